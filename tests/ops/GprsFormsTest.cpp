// The GPRS editors without widgets on the shipped sample library and reference file: the
// authorization editor's modes, its pending edits and questions, the field checks and key
// rules, the port display; the GPRS form's protocol rule; the password request's check.
#include <gtest/gtest.h>

#include <deque>

#include "library/LibraryFiles.h"
#include "ops/AccessMode.h"
#include "ops/ConfigurationState.h"
#include "ops/GprsForms.h"
#include "ops/SettingsBinder.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Both paths point into the build's sample directory; the library path keeps its trailing slash.
const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";

// Unlike the rig's host, a question with a single button is answered with that button without
// using the script, and an empty script answers None.
struct ScriptHost : Host {
  std::deque<Answer> answers;
  std::vector<std::string> questions;
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    questions.emplace_back(text);
    if (buttons.size() == 1) return buttons[0];
    if (answers.empty()) return Answer::None;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
};

class GprsForms : public ::testing::Test {
 protected:
  // Each test skips when the reference file is missing or the shared library can't be opened from
  // the sample directory.
  void SetUp() override {
    std::string m;
    if (!FileExists(kRefPath) || !SharedLibrary().Open(1, kLibDir, m))
      GTEST_SKIP() << "sample library or reference file not built";
  }
  // Builds a new configuration of the given type code and wires ctx to it; an ASSERT failure here
  // ends New only, with gtest still recording it.
  void New(uint16_t code) {
    state = std::make_unique<ConfigurationState>(kRefPath, kLibDir, host);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    std::string m;
    ASSERT_TRUE(state->ReadTypeList(choices, m)) << m;
    // typeIndex is the type's place in the type list; it picks the group descriptions' key here
    // and the editor's limit in the tests.
    typeIndex = state->FindType(code, false);
    ASSERT_GE(typeIndex, 0);
    state->MakeNewConfiguration(code, true);
    reference = std::make_unique<ReferenceFile>(ReferenceFile::Load(kRefPath));
    // Group descriptions are loaded after MakeNewConfiguration because they are loaded for that
    // configuration.
    state->Vocabulary().LoadGroupDescriptions(*reference, state->Types()[typeIndex].key,
                                              state->Configuration());
    ctx.config = state->Configuration();
    ctx.vocab = &state->Vocabulary();
    ctx.host = &host;
    // Only reports of the authorization count reach lastCount, so it stays "-" until the editor
    // first reports.
    ctx.notify = [this](int g, int p, const std::string& t) {
      if (g == kGroupAu && p == kAuthCountParam) lastCount = t;
    };
  }
  // Edited must follow each text change so the model sees the field as changed.
  static void Type(AuthEditorModel& m, int tag, const std::string& text) {
    FindByTag(m.Fields(), tag)->text = text;
    m.Edited();
  }
  static std::string Text(AuthEditorModel& m, int tag) { return FindByTag(m.Fields(), tag)->text; }
  // The GPRS form's control tree with its binder filled from the configuration.
  std::unique_ptr<Control> GprsFormTree(TBase_SE& b, bool isNew) {
    // The binder gets the display options before CreateFor binds it to the tree, and its group is
    // set before FillGroup reads the GPRS entries; isNew goes through to FillGroup.
    auto root = BuildForm(GprsForm());
    b.SetOptions(&display);
    b.CreateFor(root.get(), GprsForm());
    b.group = kGroupGprs;
    b.FillGroup(GroupEntries(state->Vocabulary(), kGroupGprs), isNew);
    return root;
  }

  ScriptHost host;
  std::unique_ptr<ConfigurationState> state;
  std::unique_ptr<ReferenceFile> reference;
  int typeIndex = -1;
  EditContext ctx;
  std::string lastCount = "-";
  DisplayOptions display;
};

TEST_F(GprsForms, AuthorizationEditorAddsEditsAndNamesTasks) {
  New(0x1108);  // at most five recipients
  // The editor's limit comes from the type's place in the type list.
  AuthEditorModel m(ctx, host, MaxAuthTasks(typeIndex));
  m.Show();
  // An empty configuration: adding, with the group's defaults.
  EXPECT_TRUE(m.Adding());
  EXPECT_EQ(m.ModeLine(), "Режим \"Добавление\"");
  EXPECT_FALSE(m.AddEnabled());
  EXPECT_EQ(Text(m, 10), "0.0.0.0");
  EXPECT_EQ(FindByTag(m.Fields(), 11)->value, 0xCAF8);
  EXPECT_EQ(Text(m, 12), "300");
  EXPECT_EQ(lastCount, "0");
  // The task kind's notes from the reference file.
  EXPECT_EQ(
      TaskKindNotes(*reference, reference->TypePrefix(state->Types()[typeIndex].key), kGroupAu),
      "Авторизация: контроллер периодически сообщает о себе\rдиспетчерскому компьютеру по "
      "указанному IP-адресу и порту.");
  // The common R31_ prefix has no notes for the GPRS group, which comes back as an empty string.
  EXPECT_EQ(TaskKindNotes(*reference, "R31_", kGroupGprs), "");

  // Each save adds a task named Auto plus its position from 0 and reports the new count, here 2.
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
    Type(m, 10, ip);
    ASSERT_EQ(m.Save(false), 0) << m.ErrorText();
  }
  ASSERT_EQ(m.Items().size(), 2u);
  EXPECT_EQ(m.Items()[0].shortName, "Auto0");
  EXPECT_EQ(m.Items()[1].shortName, "Auto1");
  EXPECT_EQ(lastCount, "2");
  // Still adding after a save, the fields back at the defaults.
  EXPECT_TRUE(m.Adding());
  EXPECT_EQ(Text(m, 10), "0.0.0.0");
  Type(m, 10, "10.0.0.3");
  ASSERT_EQ(m.Save(false), 0);
  EXPECT_EQ(m.Items()[2].shortName, "Auto2");

  // Choosing a recipient edits it; a change is stored into that task only.
  const int32_t second = m.Items()[1].number;
  ASSERT_TRUE(m.Select(second));
  EXPECT_FALSE(m.Adding());
  EXPECT_EQ(m.ModeLine(), "Режим \"Редактирование\"");
  // In editing mode Add is on again because the limit of five is not reached.
  EXPECT_TRUE(m.AddEnabled());
  EXPECT_EQ(Text(m, 10), "10.0.0.2");
  // The port field is set through its value, not its text.
  FindByTag(m.Fields(), 11)->value = 8080;
  m.Edited();
  ASSERT_EQ(m.Save(false), 0);
  // Only the selected task's port changes; the first keeps the default and the selection survives
  // the save.
  EXPECT_EQ(m.Items()[1].port, 8080);
  EXPECT_EQ(m.Items()[0].port, 0xCAF8);
  EXPECT_EQ(m.Selected(), second);

  // Cancel shows the stored values again.
  Type(m, 10, "1.1.1.1");
  // Cancel is only offered once the fields differ from the stored task.
  EXPECT_TRUE(m.CancelEnabled());
  m.Cancel();
  EXPECT_EQ(Text(m, 10), "10.0.0.2");
  EXPECT_FALSE(m.Changed());

  // The port display base rewrites the port nodes.
  EXPECT_EQ(m.PortNodeText(m.Items()[0]), "Порт CAF8");
  // Switching to decimal rewrites the item nodes and turns off the port field's hex display:
  // 0xCAF8 shows as 51960.
  m.SetPortHex(false);
  EXPECT_EQ(m.PortNodeText(m.Items()[0]), "Порт 51960");
  EXPECT_FALSE(FindByTag(m.Fields(), 11)->hexDisplay);
}

TEST_F(GprsForms, PendingEditsAreAskedForBeforeTheyAreLeft) {
  New(0x1108);
  AuthEditorModel m(ctx, host, MaxAuthTasks(typeIndex));
  m.Show();
  Type(m, 10, "10.0.0.1");
  ASSERT_EQ(m.Save(false), 0);
  Type(m, 10, "10.0.0.2");
  ASSERT_EQ(m.Save(false), 0);
  const int32_t first = m.Items()[0].number, second = m.Items()[1].number;
  ASSERT_TRUE(m.Select(first));

  // The window's question, and "No" leaves the edit pending and unstored.
  Type(m, 10, "10.9.9.9");
  host.answers = {Answer::No};
  EXPECT_EQ(m.CheckPending(kAuthTitle), -1);
  EXPECT_EQ(host.questions.back(), "Авторизация в режиме GPRS\rСохранить изменения ?");
  EXPECT_TRUE(m.Changed());
  EXPECT_EQ(m.Items()[0].ip, "10.0.0.1");
  host.answers = {Answer::Yes};
  EXPECT_EQ(m.CheckPending(kAuthTitle), 0);
  EXPECT_EQ(m.SavePending(), 0);
  EXPECT_EQ(m.Items()[0].ip, "10.9.9.9");
  EXPECT_EQ(m.CheckPending(kAuthTitle), -1);  // nothing pending: no question

  // Leaving a task with edits: the binder's question; "No" drops the edits.
  const size_t asked = host.questions.size();
  Type(m, 10, "10.8.8.8");
  host.answers = {Answer::No};
  // Select still succeeds on No: the edit is dropped and the second task is shown.
  ASSERT_TRUE(m.Select(second));
  ASSERT_EQ(host.questions.size(), asked + 1);
  // This question comes from the binder, with the heading and no space before the question mark,
  // unlike the window's question above.
  EXPECT_EQ(host.questions.back(), std::string(kAuthHeading) + "\rСохранить изменения?");
  EXPECT_EQ(m.Items()[0].ip, "10.9.9.9");
  EXPECT_EQ(Text(m, 10), "10.0.0.2");

  // A faulty edit keeps the selection where it is.
  Type(m, 10, "10.0.0.999");
  host.answers = {Answer::Yes};
  EXPECT_FALSE(m.Select(first));
  EXPECT_EQ(m.Selected(), second);
  EXPECT_NE(m.ErrorText().find(kErrRange), std::string::npos) << m.ErrorText();

  // Deleting asks the item's caption with "?".
  m.Cancel();
  host.answers = {Answer::No};
  // No keeps both tasks; the question quotes the task's caption, Auto1.
  EXPECT_FALSE(m.Delete(second));
  EXPECT_EQ(host.questions.back(), "Удалить задачу авторизации \"Auto1\"?");
  EXPECT_EQ(m.Items().size(), 2u);
  host.answers = {Answer::Yes};
  EXPECT_TRUE(m.Delete(second));
  EXPECT_EQ(m.Items().size(), 1u);
  host.answers = {Answer::Yes};
  // After DeleteAll the editor goes back to adding and reports a count of 0.
  EXPECT_TRUE(m.DeleteAll());
  EXPECT_EQ(host.questions.back(), "Удалить все задачи?");
  EXPECT_TRUE(m.Items().empty());
  EXPECT_TRUE(m.Adding());
  EXPECT_EQ(lastCount, "0");
}

TEST_F(GprsForms, GarbageInTheFieldsIsRefusedAndChangesNothing) {
  New(0x1108);
  AuthEditorModel m(ctx, host, MaxAuthTasks(typeIndex));
  m.Show();
  // The configuration's task count before the refused saves, checked unchanged afterwards.
  const size_t tasks = state->Configuration()->UserTaskCount();
  const std::string ip = "Параметр \"IP-адрес диспетчерского компьютера\" ";
  struct Case {
    std::string ip, period;
    std::string message;
    std::string focus;
  };
  const Case cases[] = {
      {"0.0.0.0", "300", ip + kErrMissing, "IpEditAuth"},
      {"10.0.x.1", "300", ip + kErrInput, "IpEditAuth"},
      {"10.0.0.256", "300", ip + kErrRange, "IpEditAuth"},
      {"10.0.0.1", "0", std::string("Параметр \"Период авторизации, с\" ") + kErrPositive,
       "EditAuthPeriod"},
  };
  // Each refused save must request focus once more, name that field, and leave the edit pending.
  for (const Case& c : cases) {
    Type(m, 10, c.ip);
    Type(m, 12, c.period);
    const int requests = m.Fields().focusRequests;
    EXPECT_EQ(m.Save(false), -1) << c.ip;
    EXPECT_EQ(m.ErrorText(), c.message);
    EXPECT_EQ(m.Fields().focusRequests, requests + 1);
    EXPECT_EQ(m.Fields().focusRequest, c.focus);
    EXPECT_TRUE(m.Changed());
  }
  EXPECT_EQ(state->Configuration()->UserTaskCount(), tasks);
  EXPECT_TRUE(m.Items().empty());

  // Key rules of the fields.
  struct Key {
    int tag;
    char32_t in, out;
  };
  // Per field: tag 10 takes digits and turns a comma into a dot, tag 12 takes digits, tag 13 takes
  // hex digits uppercased while ctx.netHex is on, backspace (8) passes, tag 1 is not filtered; 0
  // means refused.
  const Key keys[] = {{10, '5', '5'}, {10, ',', '.'}, {10, 'a', 0}, {12, '7', '7'}, {12, 'x', 0},
                      {13, 'f', 'F'}, {13, 'z', 0},   {10, 8, 8},   {1, 'z', 'z'}};
  ctx.netHex = true;
  for (const Key& k : keys)
    EXPECT_EQ(m.FilterKey(k.tag, k.in), k.out) << k.tag << " " << char(k.in);
  ctx.netHex = false;
  // With netHex off, tag 13 refuses even an uppercase hex letter.
  EXPECT_EQ(m.FilterKey(13, 'F'), 0u);
}

TEST_F(GprsForms, TheTypesMaximumDisablesAdding) {
  New(0x06C8);  // at most one recipient
  AuthEditorModel m(ctx, host, MaxAuthTasks(typeIndex));
  m.Show();
  EXPECT_EQ(m.LimitLine(), "допускается не более 1 получателей авторизации");
  // Saving the single allowed recipient switches the editor to editing it, and both Add and
  // StartAdding then refuse.
  Type(m, 10, "10.0.0.1");
  ASSERT_EQ(m.Save(false), 0) << m.ErrorText();
  // Full: editing mode, adding refused.
  EXPECT_FALSE(m.Adding());
  EXPECT_FALSE(m.AddEnabled());
  EXPECT_FALSE(m.StartAdding());
  EXPECT_FALSE(m.Adding());
  // The refused StartAdding leaves the stored task in the fields.
  EXPECT_EQ(Text(m, 10), "10.0.0.1");
}

TEST_F(GprsForms, ProtocolRuleShowsTheTcpTimeoutOnlyForTcp) {
  struct Case {
    uint16_t code;
    bool hasProtocol;
  };
  // Each case is copied, and each type gets a fresh configuration from New.
  for (const Case c : {Case{0x06C0, false}, Case{0x1108, true}}) {
    New(c.code);
    TBase_SE b;
    auto root = GprsFormTree(b, true);
    // 0x06C0 has no protocol binding and 0x1108 has one; PrepareGprsForm gets that result and
    // enables the protocol choice only with it.
    ASSERT_EQ(b.IsBound(kParamProtocol), c.hasProtocol) << c.code;
    PrepareGprsForm(*root, b, b.IsBound(kParamProtocol));
    Control* protocol = FindByTag(*root, kParamProtocol);
    Control* timeout = FindByTag(*root, kParamTcpTimeout);
    // The timeout's caption carries a tag 100 above the timeout's own.
    Control* caption = FindByTag(*root, 100 + kParamTcpTimeout);
    EXPECT_EQ(caption->caption, "Таймаут сессии TCP, с");
    EXPECT_EQ(protocol->enabled, c.hasProtocol);
    // Choice 0 is UDP and 1 is TCP; GprsProtocolRule shows the timeout and its caption only while
    // TCP is chosen, and must run again after each change of choice.
    EXPECT_EQ(protocol->choice, 0);  // UDP
    EXPECT_FALSE(timeout->visible);
    EXPECT_FALSE(caption->visible);
    // Without a protocol the rule and the key checks below are skipped.
    if (!c.hasProtocol) continue;
    protocol->choice = 1;
    GprsProtocolRule(*root, b);
    EXPECT_TRUE(timeout->visible);
    EXPECT_TRUE(caption->visible);
    protocol->choice = 0;
    GprsProtocolRule(*root, b);
    EXPECT_FALSE(timeout->visible);
    // The PIN takes digits only; the password field is a secret.
    EXPECT_EQ(b.FilterKey(13, 'a'), 0u);
    EXPECT_EQ(b.FilterKey(13, '4'), U'4');
    EXPECT_TRUE(FindByTag(*root, 12)->secret);
  }
}

TEST_F(GprsForms, ModemFormClosesOnlyWithValidEditsOrWhenDeclined) {
  New(0x1108);
  TBase_SE b;
  auto root = GprsFormTree(b, false);
  // With nothing changed the form may close without any question.
  EXPECT_TRUE(ModemFormMayClose(b, host, kGprsHeading));
  EXPECT_TRUE(host.questions.empty());
  // Tag 26 set to 0 and marked changed: with Yes the check refuses the value and the form stays
  // open, with No the edits are dropped and it may close.
  FindByTag(*root, 26)->text = "0";
  b.MarkChanged();
  host.answers = {Answer::Yes};
  EXPECT_FALSE(ModemFormMayClose(b, host, kGprsHeading));
  EXPECT_EQ(host.questions.front(), std::string(kGprsHeading) + "\rСохранить изменения?");
  host.answers = {Answer::No};
  EXPECT_TRUE(ModemFormMayClose(b, host, kGprsHeading));
}

// The authorization editor reports its count to the GPRS form's hidden count fields. The
// count descriptions carry no type of their own; read back they must give the count itself,
// not a switch's 0/1, and a check must neither rewrite the field nor store under a real
// controller parameter.
TEST_F(GprsForms, CountReportReadsBackAsTheNumberOfTasks) {
  New(0x1108);
  TBase_SE b;
  auto root = GprsFormTree(b, false);
  ASSERT_TRUE(b.IsBound(kAuthCountParam));
  // The count is bound to the negated group number rather than a controller parameter, and reads 0
  // on a fresh form.
  EXPECT_EQ(b.ControllerParameter(kAuthCountParam), -kGroupAu);
  EXPECT_EQ(b.GetValueText(kAuthCountParam), "0");
  // The editor's reports now go straight into the binder, so each save updates the hidden field.
  ctx.notify = [&](int g, int p, const std::string& t) {
    if (g == kGroupGprs && p == kAuthCountParam) b.SetValueText(p, t);
  };
  AuthEditorModel m(ctx, host, MaxAuthTasks(typeIndex));
  m.Show();
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    Type(m, 10, ip);
    ASSERT_EQ(m.Save(false), 0) << m.ErrorText();
  }
  Control* field = FindByTag(*root, kAuthCountParam);
  EXPECT_EQ(field->text, "3");
  EXPECT_EQ(b.GetValueText(kAuthCountParam), "3");
  EXPECT_EQ(field->text, "3");
  // A count above a byte and the other count fields behave alike.
  for (int n : {20, 21, 23}) {
    if (!b.IsBound(n)) continue;
    b.SetValueText(n, "300");
    EXPECT_EQ(b.GetValueText(n), "300") << n;
  }
  // The count is set back to 3 before the store check.
  b.SetValueText(kAuthCountParam, "3");
  // A full check stores the count only under its negated (count) parameter.
  std::vector<std::pair<int32_t, std::string>> stored;
  // Every store is recorded with its parameter so the loop below can pick out the ones under
  // -kGroupAu.
  b.onStore = [&](int, int, const std::string& text, int, const std::array<uint8_t, 4>&,
                  int32_t parameter) { stored.emplace_back(parameter, text); };
  b.MarkChanged();
  ErrorQuestionState q;
  int faulty = -1;
  b.CheckAndStore(host, check::kStoreValid, kGprsHeading, nullptr, q, &faulty);
  bool seen = false;
  // Stores under other parameters are ignored; each under -kGroupAu must carry 3, and at least one
  // must exist.
  for (const auto& [parameter, text] : stored) {
    if (parameter != -kGroupAu) continue;
    seen = true;
    EXPECT_EQ(text, "3");
  }
  EXPECT_TRUE(seen);
  // The check leaves the field text as it was.
  EXPECT_EQ(field->text, "3");
}

TEST(PasswordForm, KeysAndCheck) {
  struct Key {
    char32_t in;
    int length;
    char32_t out;
  };
  // Each row: key, current length, expected key. Hex letters are uppercased, other letters and '-'
  // refused, ф gives A, and at length 11 a digit is refused while backspace still passes.
  const Key keys[] = {{'a', 0, 'A'}, {'9', 3, '9'}, {'g', 0, 0}, {U'ф', 0, 'A'},
                      {'1', 11, 0},  {8, 11, 8},    {'-', 0, 0}};
  for (const Key& k : keys) EXPECT_EQ(PasswordFormKey(k.in, k.length), k.out) << int(k.in);

  // The configuration holds password 12 34 56 78.
  std::vector<WriteEntry> entries(1);
  entries[0].parameter = kParamPassword;
  entries[0].valueType = 0x84;
  entries[0].elementCount = 1;
  entries[0].first = 0;
  entries[0].last = 0;
  GroupVocabulary scratch;
  const std::string text = "12 34 56 78";
  scratch.AddWriteValue(kParamPassword, 0x84, 1, 0, &text);
  std::vector<WriteValue> values(scratch.Values().begin(), scratch.Values().end());
  // Masked and read from a controller; each refused try must keep it masked.
  PasswordMask mask{true, PasswordOrigin::Controller};
  struct Case {
    std::string typed, message;
  };
  // Empty, too short and too long entries each get their own message; eight digits that differ get
  // the mismatch message.
  const Case refused[] = {{"", kMsgEmptyPassword},
                          {"1234", kMsgBadPassword},
                          {"12345678AB", kMsgBadPassword},
                          {"87654321", kMsgPasswordMismatch}};
  std::string message;
  for (const Case& c : refused) {
    EXPECT_FALSE(PasswordFormSubmit(c.typed, entries, values, mask, message)) << c.typed;
    EXPECT_EQ(message, c.message) << c.typed;
    EXPECT_TRUE(mask.masked);
  }
  // Typing the stored digits without spaces is accepted and unmasks.
  EXPECT_TRUE(PasswordFormSubmit("12345678", entries, values, mask, message)) << message;
  EXPECT_FALSE(mask.masked);
}

}  // namespace
}  // namespace ctl
