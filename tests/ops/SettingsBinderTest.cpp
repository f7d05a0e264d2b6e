// The settings binder on abstract control trees: look-up order, visibility, the checks of
// each editing kind with their texts, the error question, the speed lists, the lock switch,
// the network-number display, filler cutting and the device defaults.
#include <gtest/gtest.h>

#include <map>

#include "ops/SettingsBinder.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Builds one detached control with only its class, id, tag and caption set. The binder works by
// tag. FindControl(n) finds the control tagged n. The label tagged 100 + n gives the name used in
// error texts for parameter n: label 111 "P11" yields "Параметр \"P11\"". Tag 200 + n is the
// companion list or switch of parameter n, as the speed list 212 and the switch 218 show.
std::unique_ptr<Control> Make(ControlClass cls, std::string id, int tag, std::string caption = {}) {
  auto c = std::make_unique<Control>();
  c->cls = cls;
  c->id = std::move(id);
  c->tag = tag;
  c->caption = std::move(caption);
  return c;
}

// The usual tree root is a panel tagged kTagNested, so lookup and visibility treat it as a
// container rather than a bound field. Its id matters only when kIpFilterFrameId is passed, which
// changes how CheckValue treats a hidden empty address.
std::unique_ptr<Control> Container(std::string id = "Panel") {
  return Make(ControlClass::Panel, std::move(id), kTagNested);
}

// Answers questions from a script and records them.
class ScriptHost : public Host {
 public:
  // Each question is recorded before it is answered, so questions also lists those answered None.
  // Scripted answers are used front first. An empty script returns Answer::None, and CheckAndStore
  // then stops at the first error as if the host could not ask. The question kind and the offered
  // answers are ignored.
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    questions.emplace_back(text);
    if (answers.empty()) return Answer::None;
    Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // Consumed front to back, one per question; extra entries simply stay unused.
  std::vector<Answer> answers;
  std::vector<std::string> questions;
};

// Tag 5 occurs inside Outer and again on Top5, and tag 7 on Outer itself and on Top7. The expected
// matches therefore prove two things: the search is depth first, and it checks a container before
// its children and before its later siblings. Deep6 shows it also descends through a group box
// with a negative tag.
TEST(FindControl, DepthFirstInChildOrder) {
  auto root = Container();
  Control& outer = root->Add(Make(ControlClass::Panel, "Outer", 7));
  outer.Add(Make(ControlClass::Edit, "Nested5", 5));
  Control& inner = outer.Add(Make(ControlClass::GroupBox, "Inner", -3));
  inner.Add(Make(ControlClass::Edit, "Deep6", 6));
  root->Add(Make(ControlClass::Edit, "Top5", 5));
  root->Add(Make(ControlClass::Edit, "Top6", 6));
  root->Add(Make(ControlClass::Edit, "Top7", 7));
  TBase_SE b;
  // The third argument of Create is the error label; with nullptr no label receives error texts.
  b.Create(root.get(), 0, nullptr);
  // A panel searched completely before its next sibling; the panel itself can be the match.
  EXPECT_EQ(b.FindControl(5)->id, "Nested5");
  EXPECT_EQ(b.FindControl(6)->id, "Deep6");
  EXPECT_EQ(b.FindControl(7)->id, "Outer");
  EXPECT_EQ(b.FindControl(8), nullptr);
  // The general form's tag 20 is the password panel, not a field.
  auto general = BuildForm(GeneralForm());
  // Calling Create again on the same binder switches it to the new tree, so tag 20 now resolves in
  // the general form.
  b.Create(general.get(), 0, nullptr);
  EXPECT_EQ(b.FindControl(20)->id, "PanelPassword");
  EXPECT_EQ(b.FindControl(12)->id, "EditPassword");
}

TEST(Visibility, FollowsTagsAndBoundNumbers) {
  auto root = Container();
  struct Row {
    ControlClass cls;
    int tag;
    bool visible;
  } rows[] = {
      {ControlClass::Edit, 15, true},    {ControlClass::Label, 115, true},
      {ControlClass::ComboBox, 215, true}, {ControlClass::Edit, 16, false},
      {ControlClass::Label, 116, false}, {ControlClass::Label, -1, true},
      {ControlClass::Panel, -3, true},   {ControlClass::Label, -2, false},
      {ControlClass::Label, -100, true}, {ControlClass::Label, -101, true},
      {ControlClass::Edit, -100, false}, {ControlClass::Label, -102, false},
      {ControlClass::CheckBox, 218, true}, {ControlClass::Edit, 0, false},
  };
  // Each control starts with the opposite of its expected visibility, so every row proves that
  // Fill set it rather than left it alone. Only 15 and 18 are bound. So 15, its label 115 and its
  // list 215 show, while 16 and 116 hide. The switch 218 of parameter 18 shows, and tag 0 hides.
  // The negative tags follow the table as written.
  for (const Row& r : rows) {
    auto c = Make(r.cls, "c" + std::to_string(r.tag), r.tag);
    c->visible = !r.visible;
    root->Add(std::move(c));
  }
  TBase_SE b;
  b.Create(root.get(), 0, nullptr);
  // Each fill entry reads number, type, value text, count, controller parameter and state, as
  // ControllerParameter, Aux and SetState confirm below. The second list holds kind rows. The last
  // flag marks a new configuration, which leaves the binder changed.
  b.Fill({{15, 0xD2, "1", 0, 0x24, 0}, {18, 0xC1, "0", 0, 0x27, 0}}, {}, 0, nullptr, nullptr, false);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(root->children[i]->visible, rows[i].visible) << "tag " << rows[i].tag;
}

TEST(Fill, ResetsControlsAndAppliesModes) {
  auto root = Container();
  Control& e = root->Add(Make(ControlClass::Edit, "E", 10));
  // The field carries both an initial and a typed text, so the check below shows that Fill
  // discards both in favour of the bound value, here empty.
  e.initialText = "init";
  e.text = "typed";
  Control& hex = root->Add(Make(ControlClass::CheckBox, "Hex", 211));
  Control& spin = root->Add(Make(ControlClass::SpinEdit, "S", 11));
  spin.value = 99;
  Control& hidden = root->Add(Make(ControlClass::Edit, "H", 12));
  DisplayOptions opt{true, false};
  TBase_SE b;
  // The options are held by pointer. Later changes to the struct take effect at the binder's next
  // rerender or key filter, so the struct must outlive the binder.
  b.SetOptions(&opt);
  b.Create(root.get(), 211, nullptr);
  // The hex option box (211) is visible with parameter 11 and not bound itself.
  b.Fill({{10, 0xD2, "", 0, 0x10, 0}, {11, 0x92, "", 0, 0x11, 0}, {12, 0xD2, "5", 0, 0x12, -11}},
         {}, 0, nullptr, nullptr, true);
  EXPECT_EQ(e.text, "");  // bound with an empty value
  EXPECT_TRUE(hex.checked) << "the hex option box follows the port display option";
  // The spin edit's 99 is replaced by the bound empty value, read as 0.
  EXPECT_EQ(spin.value, 0);
  // Entry 12 has state -11, which both hides and disables, the same as SetState(-11) in the states
  // test.
  EXPECT_FALSE(hidden.visible);
  EXPECT_FALSE(hidden.enabled);
  EXPECT_TRUE(b.Changed()) << "a new configuration counts as changed";
  // The controller parameter is kept per number from the entry's fifth field, even for a hidden
  // field.
  EXPECT_EQ(b.ControllerParameter(12), 0x12);
}

// ---- CheckValue of each kind ---------------------------------------------------------------

struct CheckCase {
  // Each case binds field 10 with its type, kind and aux. It may then overwrite the text, the list
  // choice or the visibility before CheckValue runs, so a case can check either the bound value or
  // what was typed.
  const char* name;
  ControlClass cls;
  uint8_t type;
  int kind;
  int aux;
  std::string bound;  // value bound by BindValue
  std::string typed;  // then typed into the field ("\x01" keeps the bound text)
  int choice;         // lists: the choice after binding (−2 keeps it)
  bool hidden;
  int result;         // 0 error, else > 0
  std::string error;  // without the caption prefix
  std::string value;  // value text on success
};

// The case's name stands for it in the test listing: a dump of its bytes would carry
// addresses, which differ between the listing and the run of the test.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckValueKinds : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckValueKinds, ResultAndText) {
  const CheckCase& c = GetParam();
  auto root = Container();
  // The label tagged 110 names the parameter, so errors read "Параметр \"Поле\"" and never use the
  // field's own caption "Список".
  root->Add(Make(ControlClass::Label, "Caption", 110, "Поле"));
  Control& field = root->Add(Make(c.cls, "Field", 10, "Список"));
  // Both list classes get three items, so choices 0 to 2 are valid and -1 means no choice.
  if (c.cls == ControlClass::RadioGroup || c.cls == ControlClass::ComboBox)
    field.items = {"a", "b", "c"};
  Control& label = root->Add(Make(ControlClass::Label, "Err", kTagStatic));
  TBase_SE b;
  // The label tagged kTagStatic is passed as the error label, and every failing check must also
  // copy its error text onto that label's caption.
  b.Create(root.get(), 0, &label);
  // BindValue succeeds once field 10 exists in the tree; the controller parameter 0x40 plays no
  // part in these checks.
  ASSERT_TRUE(b.BindValue(10, c.type, c.bound, c.kind, c.aux, 0x40));
  if (c.typed != "\x01") {
    // A spin edit holds a number, so the typed text goes through StrToIntDef with fallback 0;
    // spin_zero relies on "0".
    if (c.cls == ControlClass::SpinEdit) field.value = StrToIntDef(c.typed, 0);
    else field.text = c.typed;
  }
  if (c.choice != -2) field.choice = c.choice;
  if (c.hidden) field.visible = false;
  std::array<uint8_t, 4> bytes{};
  std::string error, value;
  // CheckValue gives 0 on error, with the caption-prefixed text in error. On success it gives a
  // positive result and the normalized value text. An unbound number gives -1. bytes receives the
  // encoded value, as the network-number test shows.
  int r = b.CheckValue(10, bytes, error, value);
  if (c.result == 0) {
    EXPECT_EQ(r, 0);
    const std::string name = c.cls == ControlClass::RadioGroup ? "Поле" : "Поле";
    EXPECT_EQ(error, "Параметр \"" + name + "\" " + c.error);
    EXPECT_EQ(label.caption, error);
  } else {
    EXPECT_GT(r, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(value, c.value);
  }
}

// A short alias so the case table stays readable; only plain edits use it.
constexpr ControlClass E = ControlClass::Edit;
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckValueKinds,
    ::testing::Values(
        CheckCase{"plain_empty", E, 0xD2, 1, 0, "", "", -2, false, 0, "не указан", ""},
        CheckCase{"plain_bad", E, 0xD2, 1, 0, "", "12a", -2, false, 0, "ошибка ввода", ""},
        CheckCase{"plain_range", E, 0x51, 1, 0, "", "256", -2, false, 0, "вне допустимого значения", ""},
        CheckCase{"plain_ok", E, 0xD2, 1, 0, "", " 300 ", -2, false, 1, "", "300"},
        CheckCase{"plain_array", E, 0xC1, 1, 3, "1 2 3", "\x01", -2, false, 1, "", "1 2 3"},
        CheckCase{"optional_empty", E, 0x88 | 4, 15, 0, "", "", -2, false, 1, "", ""},
        CheckCase{"positive_zero", E, 0xD2, 19, 0, "0", "\x01", -2, false, 0,
                  ", значение должно быть больше 0", ""},
        CheckCase{"positive_zero_hidden", E, 0xD2, 19, 0, "0", "\x01", -2, true, 1, "", "0"},
        CheckCase{"kind23_hidden", E, 0xD2, 23, 0, "0", "\x01", -2, true, 1, "", "0"},
        CheckCase{"kind24_hidden", E, 0xD2, 24, 0, "", "\x01", -2, true, 1, "", "0"},
        CheckCase{"password_zero", E, 0x94, 21, 0, "00000000", "\x01", -2, false, 0,
                  "введен некорректно.\rУстановите значение, отличное от 00000000 и отличное от FFFFFFFF", ""},
        CheckCase{"password_ff", E, 0x94, 21, 0, "FFFFFFFF", "\x01", -2, false, 0,
                  "введен некорректно.\rУстановите значение, отличное от 00000000 и отличное от FFFFFFFF", ""},
        CheckCase{"password_hidden", E, 0x94, 21, 0, "FFFFFFFF", "\x01", -2, true, 1, "", "00000000"},
        CheckCase{"password_ok", E, 0x94, 21, 0, "1234ABCD", "\x01", -2, false, 1, "", "1234ABCD"},
        CheckCase{"phone_8", E, 0x88 | 4, 14, 4, "+7", "89161234567", -2, false, 1, "", "+79161234567"},
        CheckCase{"phone_short", E, 0x88 | 4, 14, 4, "+7", "123456", -2, false, 0, " введен не полностью", ""},
        CheckCase{"phone_hidden_short", E, 0x88 | 4, 14, 4, "+7", "\x01", -2, true, 1, "", "+7"},
        CheckCase{"ip_zero", ControlClass::IpEdit, 0xC4, 2, -1, "0 0 0 0", "\x01", -2, false, 0, "не указан", ""},
        CheckCase{"ip_broadcast", ControlClass::IpEdit, 0xC4, 2, -1, "", "255.255.255.255", -2, false, 0, "не указан", ""},
        CheckCase{"ip_ok", ControlClass::IpEdit, 0xC4, 2, -1, "10 0 0 1", "\x01", -2, false, 1, "", "10 0 0 1"},
        CheckCase{"ip_range", ControlClass::IpEdit, 0xC4, 2, -1, "", "10.0.0.300", -2, false, 0,
                  "вне допустимого значения", ""},
        CheckCase{"spin_zero", ControlClass::SpinEdit, 0x92, 3, 0, "", "0", -2, false, 0, "не указан", ""},
        CheckCase{"spin_ok", ControlClass::SpinEdit, 0x92, 3, 0, "CAF8", "\x01", -2, false, 2, "", "CAF8"},
        CheckCase{"radio_none", ControlClass::RadioGroup, 0xC1, 1, 0, "1", "\x01", -1, false, 0, " не определен", ""},
        CheckCase{"radio_list_aux", ControlClass::RadioGroup, 0xC1, 5, 1, "2", "\x01", -2, false, 1, "", "2"},
        CheckCase{"combo_none_25", ControlClass::ComboBox, 0xC1, 25, 0, "-1", "\x01", -2, false, 0, " не определен", ""},
        CheckCase{"combo_free_empty", ControlClass::ComboBox, 0xD2, 22, 0, "", "", -2, false, 0, "не указан", ""},
        CheckCase{"combo_free_bad", ControlClass::ComboBox, 0xD2, 22, 0, "", "x1", -2, false, 0,
                  "Ошибка преобразования", ""},
        CheckCase{"combo_free_ok", ControlClass::ComboBox, 0xC1, 31, 0, "8", "\x01", -2, false, 1, "", "8"},
        CheckCase{"check_box", ControlClass::CheckBox, 0, 1, 0, "1", "\x01", -2, false, 1, "", "1"}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(CheckValue, UnboundAndIpFilterFrame) {
  auto root = Container(kIpFilterFrameId);
  Control& ip = root->Add(Make(ControlClass::IpEdit, "Ip1", 1));
  TBase_SE b;
  b.Create(root.get(), 0, nullptr);
  std::array<uint8_t, 4> bytes{};
  std::string error, value;
  // Field 1 exists but is not bound yet, so like the number -1 it gives -1, not the error result
  // 0.
  EXPECT_EQ(b.CheckValue(1, bytes, error, value), -1);
  EXPECT_EQ(b.CheckValue(-1, bytes, error, value), -1);
  ASSERT_TRUE(b.BindValue(1, 0xC4, "0 0 0 0", 2, -1, 0x90));
  ip.visible = false;
  // A hidden empty address of the IP filter is a value of its own, not a missing one.
  EXPECT_EQ(b.CheckValue(1, bytes, error, value), 4);
  // Compare ip_zero, where a visible zero address in an ordinary frame is reported as missing;
  // here the hidden one passes with result 4.
  EXPECT_EQ(value, "0 0 0 0");
}

// ---- the error question ----------------------------------------------------------------------

struct Group3 {
  // The struct sets up four parameters, 10 to 13, each an edit with a label tagged 100 + n and
  // captioned Pn, plus the error label. The Fill below leaves 11, 12 and 13 holding 0 under kind
  // 19, and marks the binder changed. So CheckAndStore meets one valid value followed by three
  // errors.
  std::unique_ptr<Control> root = Container("Box");
  Control* label;
  TBase_SE b;
  // Pairs of controller parameter and value text, in the order the binder stores them.
  std::vector<std::pair<int32_t, std::string>> stored;
  Group3() {
    for (int n : {10, 11, 12, 13}) {
      root->Add(Make(ControlClass::Label, "L" + std::to_string(n), 100 + n, "P" + std::to_string(n)));
      root->Add(Make(ControlClass::Edit, "E" + std::to_string(n), n));
    }
    label = &root->Add(Make(ControlClass::Label, "Err", kTagStatic));
    b.Create(root.get(), 0, label);
    b.group = 3;
    // Only the stored text and the last argument are recorded. The last argument is the controller
    // parameter from the fill entry, for example 0x30 for number 10. The other arguments are
    // ignored.
    b.onStore = [this](int, int, const std::string& t, int, const std::array<uint8_t, 4>&, int32_t p) {
      stored.emplace_back(p, t);
    };
    // 10 valid, 11, 12 and 13 zero where a positive value is required.
    b.Fill({{10, 0xD2, "5", 0, 0x30, 0}, {11, 0xD2, "0", 0, 0x31, 0}, {12, 0xD2, "0", 0, 0x32, 0},
            {13, 0xD2, "0", 0, 0x33, 0}},
           std::vector<KindEntry>{{11, 19, 0}, {12, 19, 0}, {13, 19, 0}}, 0, nullptr, nullptr, true);
  }
};

TEST(ErrorQuestion, NoThenNoToAllIgnoresTheRest) {
  Group3 g;
  ScriptHost host;
  // Number 11 is asked and answered No, 12 is answered NoToAll, and 13 is then skipped without a
  // question. The result 3 equals the number of faulty fields, 11 to 13, as in the silent mode
  // below.
  host.answers = {Answer::No, Answer::NoToAll};
  ErrorQuestionState q;
  int faulty = 0;
  EXPECT_EQ(g.b.CheckAndStore(host, check::kBeforeReplace, "Заголовок", nullptr, q, &faulty), 3);
  ASSERT_EQ(host.questions.size(), 2u);
  // The question joins the title, the caption-prefixed error and three answer hints with carriage
  // returns.
  EXPECT_EQ(host.questions[0],
            "Заголовок\rПараметр \"P11\" , значение должно быть больше 0\r"
            "Для исправления ошибки вернуться в режим редактирования (Да/Yes),\r"
            "Игнорировать ошибку (Нет/No),\r"
            "Игнорировать все последующие ошибки (Нет для всех/NoToAll)");
  EXPECT_TRUE(q.noToAll);
  // Only the valid 10 is stored; ignored faulty values are not written.
  ASSERT_EQ(g.stored.size(), 1u);
  EXPECT_EQ(g.stored[0], (std::pair<int32_t, std::string>{0x30, "5"}));
  EXPECT_TRUE(g.b.Changed()) << "ignored errors leave the binder changed";
}

TEST(ErrorQuestion, YesGoesBackToTheField) {
  Group3 g;
  ScriptHost host;
  host.answers = {Answer::Yes};
  ErrorQuestionState q;
  int faulty = 0;
  // Yes stops at the first fault with -1, reports number 11 in faulty, and sends the focus request
  // to that field by its id.
  EXPECT_EQ(g.b.CheckAndStore(host, check::kBeforeSave, "", nullptr, q, &faulty), -1);
  EXPECT_EQ(faulty, 11);
  EXPECT_EQ(host.questions.size(), 1u);
  // rfind at position 0 checks that the question starts with the parameter line.
  EXPECT_EQ(host.questions[0].rfind("Параметр \"P11\"", 0), 0u) << "no title line without a title";
  EXPECT_EQ(g.root->focusRequest, "E11");
}

TEST(ErrorQuestion, HostThatCannotAskStops) {
  Group3 g;
  ScriptHost host;  // no scripted answers: Answer::None
  ErrorQuestionState q;
  int faulty = 0;
  // Answer::None ends the run like Yes, with -1 and 11 as the faulty number.
  EXPECT_EQ(g.b.CheckAndStore(host, check::kBeforeReplace, "", nullptr, q, &faulty), -1);
  EXPECT_EQ(faulty, 11);
}

TEST(ErrorQuestion, OtherModes) {
  struct Case {
    int mode;
    bool changed;
    int result;
    size_t questions;
    size_t stored;
  } cases[] = {
      {check::kBeforeWrite, true, -1, 0, 1},   // stops at once, no question
      {check::kBeforeWrite, false, -1, 0, 1},  // writing always checks
      {check::kBeforeReplace, false, 0, 0, 0}, // nothing changed: nothing checked
      {check::kCheckOnly, true, -1, 0, 0},
      {check::kSilent, true, 3, 0, 0},         // no questions, nothing stored
      {check::kStoreValid, true, 3, 0, 1},     // valid values stored, errors skipped
  };
  // Each case builds a fresh Group3, so stores and questions never carry over. The three scripted
  // No answers stay unused, because none of these modes asks. kBeforeWrite stores 10, then stops
  // at 11, and it checks even when nothing changed. kStoreValid stores 10 and skips the three
  // errors.
  for (const Case& c : cases) {
    Group3 g;
    // SetChanged overrides the changed flag left by Group3's fill, so a case can take the
    // unchanged path.
    g.b.SetChanged(c.changed);
    ScriptHost host;
    host.answers = {Answer::No, Answer::No, Answer::No};
    ErrorQuestionState q;
    int faulty = 0;
    EXPECT_EQ(g.b.CheckAndStore(host, c.mode, "T", nullptr, q, &faulty), c.result) << c.mode;
    EXPECT_EQ(host.questions.size(), c.questions) << c.mode;
    EXPECT_EQ(g.stored.size(), c.stored) << c.mode;
  }
}

TEST(ErrorQuestion, ClosingAsksToSave) {
  {
    Group3 g;
    ScriptHost host;
    host.answers = {Answer::No};
    ErrorQuestionState q;
    bool declined = false;
    // With no save answer stored in q, closing asks "Сохранить изменения?" under the title. No
    // sets declined and returns 0, and no error question follows. The faulty pointer may be null
    // here.
    EXPECT_EQ(g.b.CheckAndStore(host, check::kOnClose, "Окно", &declined, q, nullptr), 0);
    EXPECT_TRUE(declined);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Окно\rСохранить изменения?");
  }
  {
    Group3 g;
    ScriptHost host;
    ErrorQuestionState q;
    q.saveAnswer = Answer::Yes;  // the window asked already
    bool declined = false;
    int faulty = 0;
    // With Yes already in q, no save question is asked. The faulty values stop the run with -1 and
    // no error question, unlike kBeforeReplace.
    EXPECT_EQ(g.b.CheckAndStore(host, check::kOnClose, "Окно", &declined, q, &faulty), -1);
    EXPECT_FALSE(declined);
    EXPECT_TRUE(host.questions.empty()) << "errors on closing stop without a question";
  }
}

TEST(ErrorQuestion, SuccessStoresAndClearsChanged) {
  Group3 g;
  // Giving 11 to 13 nonzero texts removes all three errors.
  for (int n : {11, 12, 13}) g.b.FindControl(n)->text = std::to_string(n);
  ScriptHost host;
  ErrorQuestionState q;
  // Success returns 0, stores all four values in increasing number order and clears the changed
  // flag; a null faulty pointer is accepted.
  EXPECT_EQ(g.b.CheckAndStore(host, check::kBeforeSave, "", nullptr, q, nullptr), 0);
  EXPECT_FALSE(g.b.Changed());
  EXPECT_EQ(g.stored.size(), 4u);
  EXPECT_EQ(g.stored[3], (std::pair<int32_t, std::string>{0x33, "13"}));
  // A check-only run keeps the edits marked for the next storing run.
  g.b.MarkChanged();
  EXPECT_EQ(g.b.CheckAndStore(host, check::kCheckOnly, "", nullptr, q, nullptr), 0);
  EXPECT_TRUE(g.b.Changed());
}

// ---- speed lists ----------------------------------------------------------------------------

TEST(SpeedLists, BothSettingsSets) {
  struct Case {
    bool newSet;
    bool can;
    uint8_t type;
    std::string bound;
    int choice;
    int chosen;
    std::string edit;
  } cases[] = {
      {true, false, 0xD2, "49664", 5, 5, "49664"},  // 115 200 kept as its low 16 bits
      {true, false, 0xD2, "9600", 2, 0, "2400"},
      {false, false, 0x92, "FF84", 5, 3, "FD80"},
      {false, false, 0x92, "1234", -1, 2, "FD00"},  // not in the list: no choice
      {true, true, 0xD2, "50", 3, 0, "300"},
      {false, true, 0x92, "41E0", 0, 4, "5DE0"},
  };
  // n is 11 for CAN and 12 for RS, and the speed list is tagged n + 200. The bound value picks the
  // list item. In the new set, "49664" is 115 200 cut to its low 16 bits (115200 = 0x1C200, and
  // 0xC200 = 49664), so it selects item 5. In the old set, "1234" matches no item and leaves -1.
  for (const Case& c : cases) {
    auto root = BuildForm(c.can ? CanChannelForm() : RsChannelForm());
    TBase_SE b;
    b.CreateFor(root.get(), c.can ? CanChannelForm() : RsChannelForm());
    const int n = c.can ? 11 : 12;
    if (c.can) b.FillCan({{n, c.type, c.bound, 0, 0x11, 0}}, c.newSet, false);
    else b.FillRs({{n, c.type, c.bound, 0, 0x21, 0}}, {}, c.newSet, false);
    Control* list = b.FindControl(n + 200);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->choice, c.choice) << c.bound;
    EXPECT_EQ(list->items.size(), c.can ? 5u : 6u);
    // ListChosen writes the chosen item's stored value into the edit in the selected set's form,
    // for example RS item 0 as "2400" in the new set or item 2 as "FD00" in the old one. It then
    // updates the list choice and marks the binder changed.
    b.ListChosen(n + 200, c.chosen, c.newSet, c.can ? CanSpeedTable() : RsSpeedTable());
    EXPECT_EQ(b.FindControl(n)->text, c.edit);
    EXPECT_EQ(list->choice, c.chosen);
    EXPECT_TRUE(b.Changed());
    std::array<uint8_t, 4> bytes{};
    std::string error, value;
    // The written text must pass its own check and come back unchanged as the value.
    EXPECT_GT(b.CheckValue(n, bytes, error, value), 0) << error;
    EXPECT_EQ(value, c.edit);
  }
  // Items are matched by stored value, not by item text: "49664" selected the item shown as "115
  // 200".
  EXPECT_EQ(std::string(RsSpeedTable().items[5]), "115 200");
  EXPECT_EQ(std::string(CanSpeedTable().items[3]), "  50");
}

TEST(SpeedLists, FromListWithoutChoiceIsMissing) {
  auto root = BuildForm(CanChannelForm());
  TBase_SE b;
  b.CreateFor(root.get(), CanChannelForm());
  b.FillCan({{11, 0xD2, "77", 0, 0x11, 0}}, true, false);
  std::array<uint8_t, 4> bytes{};
  std::string error, value;
  // "77" matches no CAN speed, so the list has no choice and the speed reads as missing, named by
  // the form's own label.
  EXPECT_EQ(b.CheckValue(11, bytes, error, value), 0);
  EXPECT_EQ(error, "Параметр \"Скорость обмена по шине CAN-BUS (кбит/с)\" не указан");
}

// ---- the general group's lock switch ------------------------------------------------------

TEST(LockSwitch, FollowsThePassword) {
  struct Case {
    std::string password;
    bool locked;
  } cases[] = {{"1234ABCD", true}, {"00000000", false}, {"FFFFFFFF", false}, {"", false}};
  // A password other than 00000000 and FFFFFFFF checks the lock switch 220 and shows the password
  // panel 20; an empty text counts as unlocked. Every case then writes successfully, since a
  // hidden password passes its check.
  for (const Case& c : cases) {
    auto root = BuildForm(GeneralForm());
    TBase_SE b;
    b.CreateFor(root.get(), GeneralForm());
    std::vector<std::pair<int32_t, std::string>> stored;
    b.onStore = [&](int, int, const std::string& t, int, const std::array<uint8_t, 4>&, int32_t p) {
      stored.emplace_back(p, t);
    };
    b.FillGeneral({{19, 0xC1, "1", 0, 0x0001, 0}, {20, 0xC1, "1", 0, 0x0003, 10},
                   {12, 0x94, c.password, 0, 0xF025, 0}},
                  true);
    Control* lock = b.FindControl(220);
    Control* panel = b.FindControl(20);
    EXPECT_EQ(lock->checked, c.locked) << c.password;
    EXPECT_EQ(panel->visible, c.locked) << c.password;
    ScriptHost host;
    ErrorQuestionState q;
    int faulty = 0;
    EXPECT_EQ(b.CheckAndStore(host, check::kBeforeWrite, "", nullptr, q, &faulty), 0) << c.password;
    ASSERT_EQ(stored.size(), 3u);  // 12, 19, 220 in increasing order; 20 is the panel
    // Unlocked: the hidden password is stored as no password.
    EXPECT_EQ(stored[0], (std::pair<int32_t, std::string>{0xF025, c.locked ? c.password : "00000000"}));
    // The lock switch has no fill entry of its own and is stored with parameter 0xFFFF, as "1" or
    // "0".
    EXPECT_EQ(stored[2], (std::pair<int32_t, std::string>{0xFFFF, c.locked ? "1" : "0"}));
  }
}

TEST(LockSwitch, ShowingThePanelAsksForAPassword) {
  auto root = BuildForm(GeneralForm());
  TBase_SE b;
  b.CreateFor(root.get(), GeneralForm());
  b.FillGeneral({{12, 0x94, "FFFFFFFF", 0, 0xF025, 0}}, false);
  // The erased password leaves the lock off. Clicking the switch on returns true, shows the panel
  // and marks the binder changed, so the unchanged password now fails on writing.
  EXPECT_TRUE(b.SwitchClicked(220, true));
  EXPECT_TRUE(b.FindControl(20)->visible);
  EXPECT_TRUE(b.Changed());
  ScriptHost host;
  ErrorQuestionState q;
  int faulty = 0;
  EXPECT_EQ(b.CheckAndStore(host, check::kBeforeWrite, "", nullptr, q, &faulty), -1);
  EXPECT_EQ(faulty, 12);
  // The caption comes from the form's label for parameter 12, and the same text lands on the error
  // label.
  EXPECT_EQ(b.ErrorLabel()->caption,
            "Параметр \"Пароль Наладчика\" введен некорректно.\rУстановите значение, отличное от "
            "00000000 и отличное от FFFFFFFF");
  EXPECT_EQ(root->focusRequest, "EditPassword");
}

// ---- network numbers ----------------------------------------------------------------------

TEST(NetworkNumbers, DisplayModes) {
  DisplayOptions opt;
  auto root = BuildForm(GeneralForm());
  TBase_SE b;
  b.SetOptions(&opt);
  b.CreateFor(root.get(), GeneralForm());
  b.FillGeneral({{19, 0xC1, "31", 0, 0x0001, 0}, {14, 0xC1, "0", 0, 0x0002, 0}}, false);
  Control* e = b.FindControl(19);
  // The options start in decimal, so 31 shows as "31".
  EXPECT_EQ(e->text, "31");
  // Decimal mode: only digits pass.
  EXPECT_EQ(b.FilterKey(19, U'A'), 0u);
  EXPECT_EQ(b.FilterKey(19, U'7'), U'7');
  opt.netHex = true;
  int renders = 0;
  b.onRender = [&](int) { ++renders; };
  // Rerendering the whole tree (second argument -1) redraws both network numbers, 31 as "1F" and 0
  // as "00", with one onRender call per field.
  b.RerenderNetworkNumbers(root.get(), -1);
  EXPECT_EQ(e->text, "1F");
  EXPECT_EQ(b.FindControl(14)->text, "00");
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(b.FilterKey(19, U'a'), U'A');
  // 'ф' shares its key with A in the Russian layout and is taken as 'A'; 'g' is outside
  // hexadecimal and is refused.
  EXPECT_EQ(b.FilterKey(19, U'ф'), U'A');
  EXPECT_EQ(b.FilterKey(19, U'g'), 0u);
  // Typed in hexadecimal, stored in the type's decimal form, shown in hexadecimal again.
  e->text = "20";
  std::array<uint8_t, 4> bytes{};
  std::string error, value;
  EXPECT_GT(b.CheckValue(19, bytes, error, value), 0) << error;
  // Typed "20" is hexadecimal 0x20, so the value text is its decimal 32, the first byte holds 0x20
  // and the field keeps "20".
  EXPECT_EQ(value, "32");
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(e->text, "20");
  e->text = "1FF";
  // "1FF" is 511, beyond this parameter's range.
  EXPECT_EQ(b.CheckValue(19, bytes, error, value), 0);
  EXPECT_NE(error.find("вне допустимого значения"), std::string::npos);
  // Back to decimal: a text that is not a number stays for its check to report.
  opt.netHex = false;
  e->text = "G1";
  b.RerenderNetworkNumbers(root.get(), -1);
  // Each text is parsed in the old base before it is redrawn: "G1" is not hexadecimal, so it
  // stays, while "00" becomes "0".
  EXPECT_EQ(e->text, "G1");
  EXPECT_EQ(b.FindControl(14)->text, "0");
}

TEST(Ports, SpinEditsFollowTheDisplayOption) {
  DisplayOptions opt;
  auto root = BuildForm(AlarmRecipientForm());
  TBase_SE b;
  b.SetOptions(&opt);
  b.CreateFor(root.get(), AlarmRecipientForm());
  b.FillGroup({{18, 0x92, "CAF8", 0, 0x33, 0}}, false);
  Control* spin = b.FindControl(18);
  // A hexadecimal port is read in its type's base also while ports are shown in decimal.
  EXPECT_EQ(spin->value, 0xCAF8);
  // 0xCAF8 is 51960, shown in decimal until portHex is set. RerenderPorts then shows "CAF8", and
  // GetValueText gives the type's hexadecimal text.
  EXPECT_EQ(spin->SpinText(), "51960");
  opt.portHex = true;
  b.RerenderPorts(root.get());
  EXPECT_EQ(spin->SpinText(), "CAF8");
  EXPECT_EQ(b.GetValueText(18), "CAF8");
}

// ---- text values and the 0xFF filler -----------------------------------------------------

TEST(TextFiller, OnlyFillerThatReachesTheEndIsCut) {
  struct Case {
    uint8_t type;
    int count;
    std::string bound;
    std::string shown;
  } cases[] = {
      {0x8C, 2, "abcdefяя", "abcdef"},  // fills its 8 bytes: the 0xFF run is filler
      {0x8C, 2, "яяяяяяяя", ""},        // erased storage
      {0x8C, 2, "дядя", "дядя"},        // ended by a zero byte: the letter stays
      {0x8C, 2, "моя", "моя"},
      {0x88, 0, "яяя", ""},             // no known width: only all-filler is cut
      {0x88, 0, "Вася", "Вася"},
      {0x8C, 2, "abcяdefg", "abcяdefg"},  // a letter inside stays
  };
  // In Windows-1251, 'я' is the byte 0xFF, the filler. For type 0x8C the width is four bytes per
  // count: count 2 gives 8, and count 3 gives maxLength 12 below. A run of filler is cut only when
  // it reaches that width. "abcdefяя" has 8 bytes and loses its tail, while "дядя" has 4 and keeps
  // its last letter.
  for (const Case& c : cases) {
    auto root = Container();
    root->Add(Make(ControlClass::Edit, "E", 10));
    TBase_SE b;
    b.Create(root.get(), 0, nullptr);
    b.Fill({{10, c.type, c.bound, c.count, 0x40, 0}}, {}, 0, nullptr, nullptr, false);
    EXPECT_EQ(b.FindControl(10)->text, c.shown) << c.bound;
  }
  // With width 4, "abяя" reaches 4 bytes and its tail is cut; "abя" stops at 3 and keeps its
  // letter.
  EXPECT_EQ(CutFiller("abяя", 4), "ab");
  EXPECT_EQ(CutFiller("abя", 4), "abя");
}

TEST(TextFiller, ArrayTextWidthAndValue) {
  auto root = Container();
  root->Add(Make(ControlClass::Edit, "E", 10));
  TBase_SE b;
  b.Create(root.get(), 0, nullptr);
  b.Fill({{10, 0x8C, "internet", 3, 0x40, 0}}, {}, 0, nullptr, nullptr, false);
  // Aux returns the entry's count, 3, and the field is limited to 3 × 4 = 12 bytes. "internet" has
  // 8 bytes and no filler, so it comes back unchanged.
  EXPECT_EQ(b.Aux(10), 3);
  EXPECT_EQ(b.FindControl(10)->maxLength, 12);
  EXPECT_EQ(b.GetValueText(10), "internet");
}

// ---- states -------------------------------------------------------------------------------

TEST(States, SetStateAndShowWhen) {
  auto root = BuildForm(GprsForm());
  TBase_SE b;
  b.CreateFor(root.get(), GprsForm());
  b.FillGroup({{25, 0xC1, "1", 0, 0x47, 0}, {22, 0xD2, "60", 0, 0x46, 0}, {21, 0xC1, "0", 0, -10, -11}}, false);
  // Entry 21 has state -11, so it starts hidden and disabled.
  EXPECT_FALSE(b.IsVisible(21));
  EXPECT_FALSE(b.FindControl(21)->enabled);
  struct S {
    int code;
    bool enabled, visible;
  } states[] = {{0, true, true}, {1, true, true}, {-1, false, true}, {10, true, false},
                {-10, false, false}, {-11, false, false}, {11, true, false}};
  // In this table a negative code disables and a code of magnitude 10 or more hides. So 0 and 1
  // leave the field enabled and visible, -1 only disables, 10 and 11 only hide, and -10 and -11 do
  // both.
  for (const S& s : states) {
    b.SetState(22, s.code);
    EXPECT_EQ(b.FindControl(22)->enabled, s.enabled) << s.code;
    EXPECT_EQ(b.FindControl(22)->visible, s.visible) << s.code;
  }
  // The PIN field takes digits only, before the binder's own rule.
  b.BindValue(13, 0x8C, "", kind::kOptional, 2, 0x43);
  EXPECT_EQ(b.FilterKey(13, U'a'), 0u);
  EXPECT_EQ(b.FilterKey(13, U'5'), U'5');
  // The TCP timeout follows the protocol choice "TCP" (item 1).
  Control* protocol = b.FindControl(25);
  EXPECT_EQ(protocol->choice, 1);
  // ShowWhen(list, field, code) with code 11 shows 22 while the protocol choice is 1 and hides it
  // at choice 0. With choice 0, code -1 shows it, and codes 2 and -5 hide it.
  b.ShowWhen(25, 22, 11);
  EXPECT_TRUE(b.IsVisible(22));
  protocol->choice = 0;
  b.ShowWhen(25, 22, 11);
  EXPECT_FALSE(b.IsVisible(22));
  b.ShowWhen(25, 22, -1);
  EXPECT_TRUE(b.IsVisible(22));
  b.ShowWhen(25, 22, 2);  // inverted visibility of the protocol choice
  EXPECT_FALSE(b.IsVisible(22));
  b.ShowWhen(25, 22, -5);
  EXPECT_FALSE(b.IsVisible(22));
}

TEST(States, FocusNeedsAVisibleEnabledField) {
  auto root = BuildForm(GeneralForm());
  TBase_SE b;
  b.CreateFor(root.get(), GeneralForm());
  std::string diagnostic;
  b.onDiagnostic = [&](const std::string& t) { diagnostic = t; };
  b.FillGeneral({{12, 0x94, "00000000", 0, 0xF025, 0}}, false);
  EXPECT_FALSE(b.Focus(12));  // its panel is hidden while unlocked
  // The diagnostic names the field and the hidden container that blocks the focus.
  EXPECT_EQ(diagnostic, "EditPassword PanelPassword");
  b.SwitchClicked(220, true);
  // Once the switch shows the panel, the focus request goes to the field's id.
  EXPECT_TRUE(b.Focus(12));
  EXPECT_EQ(root->focusRequest, "EditPassword");
}

TEST(Keys, KindFilters) {
  DisplayOptions opt;
  auto root = Container();
  for (int n : {10, 11, 12, 13, 14})
    root->Add(Make(n == 10 ? ControlClass::IpEdit : ControlClass::Edit, "E" + std::to_string(n), n));
  TBase_SE b;
  b.SetOptions(&opt);
  b.Create(root.get(), 0, nullptr);
  // Kind rows set the kind and aux per number: 10 is an address, 11 has kind 19, 12 is the phone
  // kind, 13 has kind 3 and 14 has kind 10. The last flag, false, leaves the binder unchanged.
  b.Fill({{10, 0xC4, "", 0, 1, 0}, {11, 0xD2, "", 0, 2, 0}, {12, 0x88 | 4, "", 4, 3, 0},
          {13, 0xD2, "", 0, 4, 0}, {14, 0x92, "", 0, 5, 0}},
         std::vector<KindEntry>{{10, 2, -1}, {11, 19, 0}, {12, 14, 0}, {13, 3, 0}, {14, 10, 0}},
         0, nullptr, nullptr, false);
  EXPECT_FALSE(b.Changed());
  struct K {
    int n;
    char32_t in, out;
  } keys[] = {{10, U'/', U'.'}, {10, U' ', U'.'}, {10, U'5', U'5'}, {10, U'a', 0},
              {11, U'5', U'5'}, {11, U'a', 0},    {12, U'+', U'+'}, {12, U'x', 0},
              {13, U'a', 0},    {14, U'a', 0},    {10, 8, 8}};
  // Address fields turn '/' and ' ' into '.' and refuse letters. Backspace (8) passes, and the
  // phone kind lets '+' through.
  for (const K& k : keys) EXPECT_EQ(b.FilterKey(k.n, k.in), k.out) << k.n << " " << int(k.in);
  opt.portHex = true;
  // With portHex set, the port kinds 13 and 14 accept hexadecimal letters in upper case; 'в', on
  // the D key, gives 'D'.
  EXPECT_EQ(b.FilterKey(13, U'a'), U'A') << "a decimal port in hexadecimal display";
  EXPECT_EQ(b.FilterKey(14, U'в'), U'D');
  // Accepted keys count as edits, so the binder is now changed.
  EXPECT_TRUE(b.Changed());
}

// ---- RS channel: devices, defaults and notes ---------------------------------------------

const char* kReference =
    "[SPT]\r\n212=2;+\r\n13=1;z\r\n14=1500;+\r\n4_25=1;-E;\r\n"
    "L0=Строка ноль\r\nL1=Строка один\r\nLVer=06C8 версия не ниже 2.0\r\n"
    "[SET]\r\n212=5;z\r\n51=0;+\r\n14=-V\r\nL=Только строка\r\n";

struct RsFixture {
  // The reference text is converted to Windows-1251 bytes, as a stored INI file would hold it. It
  // has one section per device code. Its "number=value;flags" lines give defaults, its L0/L1 or L
  // lines join into one note, and its LVer line carries a hexadecimal type that limits its note.
  // The key "4_25" addresses parameter 25 of the modem editor.
  std::unique_ptr<Control> rsRoot = BuildForm(RsChannelForm());
  std::unique_ptr<Control> gprsRoot = BuildForm(GprsForm());
  TBase_SE rs, gprs;
  IniFile ini = IniFile::FromBytes(Utf8ToCp1251(kReference));
  // Each device gives a code, the name shown in the list and its list value: "SPT" is 0 and "SET"
  // is 1.
  std::vector<DeviceEntry> devices{{"SPT", "Тепловычислитель", 0, true}, {"SET", "Электросчетчик", 1, true}};
  // Fills the RS binder with the device value deviceValue and, unless with51 is false, the word
  // size 51. The GPRS protocol 25 starts at choice 0, so a device default can be seen changing it.
  RsFixture(std::string deviceValue, bool with51 = true) {
    rs.CreateFor(rsRoot.get(), RsChannelForm());
    gprs.CreateFor(gprsRoot.get(), GprsForm());
    std::vector<BinderEntry> e{{12, 0xD2, "9600", 0, 0x21, 0}, {13, 0xC1, "1", 0, 0x22, 0},
                               {14, 0xD2, "1000", 0, 0x23, 0}, {17, 0xC1, deviceValue, 0, 0x25, 0},
                               {218, 0xC1, "0", 0, 0x26, 0}, {18, 0xC1, "0", 0, 0x27, 0}};
    if (with51) e.push_back({51, 0xC1, "8", 0, 0x2A, 0});
    rs.FillRs(e, devices, true, false);
    gprs.FillGroup({{25, 0xC1, "0", 0, 0x47, 0}}, false);
  }
};

TEST(Devices, ListAndSelection) {
  RsFixture f("1");
  Control* list = f.rs.FindControl(17);
  EXPECT_EQ(list->items, (std::vector<std::string>{"Тепловычислитель", "Электросчетчик"}));
  // The device list shows the names in entry order, and value "1" selects "Электросчетчик".
  EXPECT_EQ(list->choice, 1);
  EXPECT_EQ(f.rs.FindControl(13)->items, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f.rs.FindControl(13)->choice, 0) << "stop bits 1 is the first item";
  RsFixture unknown("7");
  // "7" matches no device and falls to the last item.
  EXPECT_EQ(unknown.rs.FindControl(17)->choice, 1) << "an unknown code selects the last device";
  EXPECT_FALSE(f.rs.FindControl(18)->visible) << "parity kind hidden while the switch is off";
}

TEST(Devices, DefaultsAndNotes) {
  RsFixture f("0");
  std::string asked;
  // The ask callback receives the device code. Returning false makes ApplyDeviceDefaults return
  // false with nothing applied, while a null callback applies without asking.
  EXPECT_FALSE(TBase_SE::ApplyDeviceDefaults(f.ini, f.devices[0], &f.gprs, f.rs,
                                             [&](const std::string& s) { asked = s; return false; },
                                             0x06C8));
  EXPECT_EQ(asked, "SPT");
  EXPECT_EQ(f.rs.FindControl(14)->text, "1000") << "a refusal applies nothing";
  ASSERT_TRUE(TBase_SE::ApplyDeviceDefaults(f.ini, f.devices[0], &f.gprs, f.rs, nullptr, 0x06C8));
  // 212=2;+ : the list had a choice (9600) and "+" keeps it; its speed goes to the edit.
  EXPECT_EQ(f.rs.FindControl(212)->choice, 2);
  EXPECT_EQ(f.rs.FindControl(12)->text, "9600");
  // 13=1;z : shown value, state 2 (enabled, visible).
  EXPECT_EQ(f.rs.FindControl(13)->choice, 0);
  // 14=1500;+ : not shown (state ≥ 0 without "z"), enabled.
  EXPECT_EQ(f.rs.FindControl(14)->text, "1000");
  // 4_25=1;-E; : the modem editor's protocol shows TCP and is disabled.
  EXPECT_EQ(f.gprs.FindControl(25)->choice, 1);
  EXPECT_FALSE(f.gprs.FindControl(25)->enabled);
  // L0 and L1 join with "\r" into the note's caption.
  EXPECT_EQ(f.rs.FindControl(kTagNote0)->caption, "Строка ноль\rСтрока один");
  EXPECT_TRUE(f.rs.FindControl(kTagNote0)->enabled);
  // The version note drops its "06C8 " prefix and shows for type 0x06C8; ShowDeviceNotes with
  // 0x06C9 hides it.
  EXPECT_EQ(f.rs.FindControl(kTagVersionNote)->caption, "версия не ниже 2.0");
  EXPECT_TRUE(f.rs.FindControl(kTagVersionNote)->visible);
  f.rs.ShowDeviceNotes(f.ini, "SPT", "\r", 0x06C9);
  EXPECT_FALSE(f.rs.FindControl(kTagVersionNote)->visible) << "a note for older types only";
}

TEST(Devices, MarkersAndWordSize) {
  RsFixture f("1");
  ASSERT_TRUE(TBase_SE::ApplyDeviceDefaults(f.ini, f.devices[1], &f.gprs, f.rs, nullptr, 0x06C8));
  // 212=5;z : "z" always selects; the speed edit takes the item's stored value.
  EXPECT_EQ(f.rs.FindControl(212)->choice, 5);
  // Item 5's stored value is 49664, the 16-bit form of 115 200.
  EXPECT_EQ(f.rs.FindControl(12)->text, "49664");
  // 51=0;+ : the first word size.
  EXPECT_EQ(f.rs.FindControl(51)->choice, 0);
  EXPECT_TRUE(f.rs.FindControl(51)->enabled);
  // 14=-V : only a marker, hidden.
  EXPECT_FALSE(f.rs.FindControl(14)->visible);
  EXPECT_EQ(f.rs.FindControl(kTagNote0)->caption, "Только строка");
  RsFixture no51("1", false);
  ASSERT_TRUE(TBase_SE::ApplyDeviceDefaults(no51.ini, no51.devices[1], &no51.gprs, no51.rs, nullptr, 0x06C8));
  EXPECT_FALSE(no51.rs.FindControl(51)->visible) << "no description of the word size: hidden";
}

TEST(Operations, SetValueTextByClass) {
  auto root = BuildForm(RsChannelForm());
  TBase_SE b;
  b.CreateFor(root.get(), RsChannelForm());
  b.FillRs({{13, 0xC1, "1", 0, 0x22, 0}, {218, 0xC1, "0", 0, 0x26, 0}, {18, 0xC1, "0", 0, 0x27, 0},
            {10, 0xC1, "1", 0, 0x20, 0}, {51, 0xC1, "8", 0, 0x2A, 0}},
           {}, true, false);
  b.SetValueText(13, "2");  // kind 5, aux 1: stored 2 is the second item
  EXPECT_EQ(b.FindControl(13)->choice, 1);
  b.SetValueText(13, "9");  // out of range
  // Stop bits has two items, so "9" is out of range and selects item 0 rather than leaving no
  // choice.
  EXPECT_EQ(b.FindControl(13)->choice, 0);
  EXPECT_FALSE(b.IsVisible(18));
  b.SetValueText(218, "1");  // a check box runs its switch
  EXPECT_TRUE(b.FindControl(218)->checked);
  EXPECT_TRUE(b.IsVisible(18));
  b.SetValueText(51, "7");  // an editable list takes the text
  EXPECT_EQ(b.FindControl(51)->text, "7");
  EXPECT_EQ(b.GetValueText(51), "7");
  // GetValueText gives back the stored form: item 0 plus aux 1 gives "1".
  EXPECT_EQ(b.GetValueText(13), "1");
  b.SetValueText(10, "x");
  EXPECT_EQ(b.GetValueText(10), "") << "empty on error";
  EXPECT_EQ(b.ErrorLabel()->caption, "") << "reading a value shows no error";
}

TEST(Operations, ApplyButtonCheckOneAndTypes) {
  Group3 g;
  Control apply;
  g.b.applyButton = &apply;
  int changes = 0;
  g.b.onChanged = [&](int v) { changes += v; };
  g.b.Fill({{10, 0xD2, "5", 0, 0x30, 0}, {11, 0xD2, "0", 0, 0x31, 0}},
           std::vector<KindEntry>{{11, 19, 0}}, 0, nullptr, nullptr, false);
  // A fill disables the apply button without calling onChanged; the first accepted key enables it
  // and reports one change.
  EXPECT_FALSE(apply.enabled) << "a fill disables the apply button";
  EXPECT_EQ(changes, 0) << "filling is not an edit";
  EXPECT_EQ(g.b.FilterKey(10, U'7'), U'7');
  EXPECT_TRUE(apply.enabled);
  EXPECT_EQ(changes, 1);
  // One parameter on its own, with the question.
  ScriptHost host;
  host.answers = {Answer::No};
  ErrorQuestionState q;
  // CheckOne checks a single number. 11 fails, is asked once and answered No, giving 1. 10 passes,
  // gives 0 and is stored.
  EXPECT_EQ(g.b.CheckOne(host, check::kBeforeReplace, 11, q, "T"), 1);
  EXPECT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(g.b.CheckOne(host, check::kBeforeReplace, 10, q, "T"), 0);
  ASSERT_EQ(g.stored.size(), 1u);
  // Controller parameters can be replaced after the fill.
  const int numbers[] = {10};
  const int32_t params[] = {0x1234};
  // SetControllerParameters pairs numbers with parameters, so the next store for 10 uses 0x1234
  // instead of 0x30.
  g.b.SetControllerParameters(numbers, params);
  g.b.CheckOne(host, check::kBeforeReplace, 10, q, "T");
  EXPECT_EQ(g.stored.back().first, 0x1234);
  // A new type limits the field and shows the text; the same type changes nothing.
  EXPECT_TRUE(g.b.ChangeType(10, 0x8C, "abcdef"));
  // With the fill's count 0, type 0x8C limits the field to 4 bytes, yet the given longer text is
  // still shown.
  EXPECT_EQ(g.b.FindControl(10)->maxLength, 4);
  EXPECT_EQ(g.b.FindControl(10)->text, "abcdef");
  // ChangeType returns false and keeps the text when the type is unchanged or the number is
  // unknown.
  EXPECT_FALSE(g.b.ChangeType(10, 0x8C, "zz"));
  EXPECT_EQ(g.b.FindControl(10)->text, "abcdef");
  EXPECT_FALSE(g.b.ChangeType(99, 0x8C, "zz"));
  g.b.SetItems(11, {"x"});  // not a list: nothing happens
  // SetLabel changes label 111, the caption label of parameter 11.
  g.b.SetLabel(111, "Новая подпись");
  EXPECT_EQ(g.b.FindControl(111)->caption, "Новая подпись");
}

TEST(Forms, EveryFormBuildsWithUniqueIds) {
  for (const FormDecl* f : AllForms()) {
    auto root = BuildForm(*f);
    std::map<std::string, int> ids;
    ids[root->id]++;
    size_t count = 0;
    // The root is counted separately, so a control that shares the root's id also fails the
    // uniqueness check. count covers only what ForEachControl visits and must equal the declared
    // controls.
    ForEachControl(*root, [&](Control& c) {
      ids[c.id]++;
      ++count;
    });
    EXPECT_EQ(count, f->controls.size()) << f->id;
    for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << f->id << " " << id;
    if (f->errorLabelId) {
      EXPECT_NE(FindById(*root, f->errorLabelId), nullptr) << f->id;
    }
    // Every kind-table row names a control of the form (or a count kept elsewhere).
    TBase_SE b;
    b.CreateFor(root.get(), *f);
    for (const KindEntry& k : f->kinds)
      if (k.number != 30 && k.number != 31) {
        EXPECT_NE(b.FindControl(k.number), nullptr) << f->id << " " << k.number;
      }
  }
  // ParameterCaption(group, number) returns the form's label text, and "" for an unknown number or
  // group; FormOfGroup(-1) gives nullptr.
  EXPECT_EQ(FormOfGroup(2), &RsChannelForm());
  EXPECT_EQ(ParameterCaption(2, 14), "Время ожидания начала ответа (по RS), мс");
  EXPECT_EQ(ParameterCaption(2, 13), "Количество стоповых бит");
  EXPECT_EQ(ParameterCaption(0, 220), "Заблокировать изменение настроек");
  EXPECT_EQ(ParameterCaption(4, 25), "Протокол IP");
  EXPECT_EQ(ParameterCaption(4, 99), "");
  EXPECT_EQ(ParameterCaption(9, 10), "");
  EXPECT_EQ(FormOfGroup(-1), nullptr);
}

}  // namespace
}  // namespace ctl
