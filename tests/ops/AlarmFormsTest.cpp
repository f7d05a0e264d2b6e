// The alarm editors' field panels as declared data, the adding/editing state machine of the
// task editors, and single-signal alarms taken from a device whose task runs a 32-item
// algorithm (the sample orvel-pd8-combined).
#include <gtest/gtest.h>

#include <deque>

#include "library/LibraryFiles.h"
#include "ops/AlarmForms.h"
#include "ops/AlarmSignals.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"

namespace ctl {
namespace {

// Paths under the build's binary directory: the reference file, the library folder given to both
// SharedLibrary().Open and ConfigurationState, and the folder of sample task files that SetUp
// checks before any test runs.
const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";
const std::string kSamples = std::string(CTL_BIN_DIR) + "/samples/";

// A scripted Host that records every question's text in asked. A question with a single button
// gets that button back. Any other question takes the next scripted answer, first in first out. An
// empty queue gives Answer::None.
struct Answers : Host {
  std::deque<Answer> answers;
  std::vector<std::string> asked;
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    asked.emplace_back(text);
    // A one-button question never uses up a scripted answer, so such questions between two choices
    // do not shift the queue the test set up.
    if (buttons.size() == 1) return buttons[0];
    if (answers.empty()) return Answer::None;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Gives each test a fresh ConfigurationState holding a new configuration of type 0x06C9 with its
// group descriptions loaded. It also gives an EditContext that points at that configuration, its
// vocabulary and the scripted host.
class AlarmForms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string m;
    // A missing reference file, sample task or shared library skips the test instead of failing
    // it, so a build without the samples still passes.
    if (!FileExists(kRefPath) || !FileExists(kSamples + "orvel-pd8-combined.tsk") ||
        !SharedLibrary().Open(1, kLibDir, m))
      GTEST_SKIP() << "sample library, reference file or samples not built";
    state = std::make_unique<ConfigurationState>(kRefPath, kLibDir, host);
    // FindType searches the list that ReadTypeList fills, and its index picks the type key passed
    // to LoadGroupDescriptions together with the configuration that MakeNewConfiguration created.
    // This is why the steps run in this order.
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    ASSERT_TRUE(state->ReadTypeList(choices, m)) << m;
    const int index = state->FindType(0x06C9, false);
    ASSERT_GE(index, 0);
    state->MakeNewConfiguration(0x06C9, true);
    state->Vocabulary().LoadGroupDescriptions(ReferenceFile::Load(kRefPath),
                                              state->Types()[index].key, state->Configuration());
    // ctx holds plain pointers into fixture members. state and host are declared before ctx, so
    // they outlive it.
    ctx.config = state->Configuration();
    ctx.vocab = &state->Vocabulary();
    ctx.host = &host;
  }
  // Fills the form fields and then calls Edited. After this the session reports Pending(), which
  // the save, select and settle checks below depend on.
  static void Type(AlarmEditSession& s, const AlarmFields& f) {
    SetFields(s.Form(), f);
    s.Edited();
  }
  // Gives "?" when no control has the id, so a missing control fails the comparison instead of
  // dereferencing null.
  static std::string Caption(AlarmEditSession& s, const char* id) {
    const Control* c = FindById(s.Form(), id);
    return c ? c->caption : "?";
  }

  Answers host;
  std::unique_ptr<ConfigurationState> state;
  EditContext ctx;
};

// For every field number n, a form has an edit control tagged n and a label tagged 100 + n. For
// example, the alarm editor's delay is the edit tagged 12, with its caption on the label tagged
// 112. Captions are compared exactly, trailing spaces included.
TEST(AlarmFormDecls, FieldsCaptionsAndKindsAsDeclared) {
  struct Row {
    const FormDecl* form;
    std::vector<std::pair<int, std::string>> captions;
  } rows[] = {
      {&AlarmTaskForm(),
       {{10, "Сетевой номер Orvel по CAN-BUS  "},
        {11, "Номер параметра Orvel  "},
        {12, "Время задержки аварии, с  "}}},
      {&SmsTaskForm(),
       {{10, "Сетевой номер Orvel по CAN-BUS  "},
        {13, "Номер телефона (+7...)  "},
        {14, "Текст сообщения об аварии   "}}},
      {&AlarmSignalsForm(),
       {{10, "Сетевой номер Orvel по  CAN-BUS "},
        {12, "Время задержки аварии, с"},
        {13, "Номер телефона (+7...)"},
        {14, "Cообщение"}}},
  };
  for (const Row& r : rows) {
    auto root = BuildForm(*r.form);
    for (const auto& [n, caption] : r.captions) {
      Control* label = FindByTag(*root, 100 + n);
      ASSERT_TRUE(label) << r.form->id << " " << n;
      EXPECT_EQ(label->caption, caption);
      Control* edit = FindByTag(*root, n);
      ASSERT_TRUE(edit && edit->cls == ControlClass::Edit) << r.form->id << " " << n;
    }
    // Every form declares its own error label id, and that label must be built red.
    Control* error = FindById(*root, r.form->errorLabelId);
    ASSERT_TRUE(error) << r.form->id;
    EXPECT_TRUE(error->red);
  }
  // The alarm editor has no phone or text; the SMS editor has "Добавить"; the dialog keeps
  // its phone and text in a frame of their own.
  EXPECT_FALSE(FindByTag(*BuildForm(AlarmTaskForm()), 13));
  EXPECT_FALSE(FindById(*BuildForm(AlarmTaskForm()), alarmform::kAdd));
  EXPECT_EQ(FindById(*BuildForm(SmsTaskForm()), alarmform::kAdd)->caption, "Добавить");
  auto dialog = BuildForm(AlarmSignalsForm());
  EXPECT_EQ(FindByTag(*dialog, 13)->parent, FindById(*dialog, alarmform::kDialogSmsFrame));
  // Fixed declared values: the dialog's hex option tag is 211, the dialog offers four kinds with
  // 19 second, and the task editors offer two with 13 second.
  EXPECT_EQ(AlarmSignalsForm().hexOptionTag, 211);
  ASSERT_EQ(SignalsDialogKinds().size(), 4u);
  EXPECT_EQ(SignalsDialogKinds()[1].kind, 19);
  ASSERT_EQ(TaskEditorKinds().size(), 2u);
  EXPECT_EQ(TaskEditorKinds()[1].kind, 13);
}

TEST_F(AlarmForms, AddingModeSavesAndAdvancesEditingModeGuardsTheSelection) {
  AlarmEditSession s(ctx, kGroupAvar32);
  s.ShowTasks();
  // An empty list starts adding a collection task.
  EXPECT_TRUE(s.Adding());
  EXPECT_EQ(s.SubKind(), kSubCollection);
  EXPECT_EQ(Caption(s, alarmform::kMode), "Режим \"Добавление\"");
  EXPECT_EQ(Caption(s, alarmform::kTitle), "Задача \"Сбор битовых аварийных сигналов\"\r№ разряда 0");
  EXPECT_TRUE(s.Nodes().empty());

  // The delay rule keeps the edits pending with the message and the delay field focused.
  Type(s, {"0A", "0100", "3"});
  // A delay of 3 is refused and nothing is stored. The delay of 4 below passes and leaves exactly
  // one task.
  EXPECT_FALSE(s.Save());
  EXPECT_TRUE(s.Pending());
  EXPECT_EQ(Caption(s, alarmform::kError), kMsgDelayMin4);
  EXPECT_EQ(s.Form().focusRequest, "EditTaskDelay");
  Type(s, {"0A", "0100", "4"});
  ASSERT_TRUE(s.Save());
  ASSERT_EQ(s.Editor().Tasks().size(), 1u);
  // The task number is read back from the editor after the save instead of being assumed.
  const int32_t task = s.Editor().Tasks()[0].number;
  // Auto-advance: slot 1 of the new task, in editing mode.
  EXPECT_FALSE(s.Adding());
  EXPECT_EQ(s.SelectedTask(), task);
  EXPECT_EQ(s.SelectedSlot(), 1);
  EXPECT_TRUE(s.AutoAdvance());
  // One node per slot of the collection task.
  EXPECT_EQ(s.Nodes().size(), 32u);
  EXPECT_EQ(FieldsOf(s.Form()).net, "");  // an empty slot shows no number
  // Slots count from 0. This save stores slot 1, so slots[1].param is 0x101 from the hex text
  // "0101", and the session moves on to slot 2.
  Type(s, {"0B", "0101", "6"});
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(s.SelectedSlot(), 2);
  EXPECT_EQ(s.Editor().Tasks()[0].slots[1].param, 0x101);

  // While the fields hold unsaved edits, another node cannot be selected.
  ASSERT_TRUE(s.Select(task, 0));
  EXPECT_EQ(FieldsOf(s.Form()).param, "0100");
  Type(s, {"0A", "0177", "9"});
  // The refused selection leaves the session on slot 0 and shows kMsgSaveOrCancel.
  EXPECT_FALSE(s.Select(task, 1));
  EXPECT_EQ(Caption(s, alarmform::kError), kMsgSaveOrCancel);
  EXPECT_EQ(s.SelectedSlot(), 0);
  // Cancel reloads the stored values and shows "Добавление".
  s.Cancel();
  EXPECT_FALSE(s.Pending());
  EXPECT_EQ(FieldsOf(s.Form()).param, "0100");
  EXPECT_EQ(Caption(s, alarmform::kMode), "Режим \"Добавление\"");

  // Settling edits in editing mode asks; No discards, Yes stores.
  ASSERT_TRUE(s.Select(task, 0));
  Type(s, {"0A", "0177", "9"});
  host.answers = {Answer::No};
  EXPECT_TRUE(s.Settle());
  EXPECT_EQ(host.asked.back(),
            "Задача \"Сбор битовых аварийных сигналов\"\r№ разряда 0\rСохранить изменения?");
  EXPECT_EQ(s.Editor().Tasks()[0].slots[0].param, 0x100);
  ASSERT_TRUE(s.Select(task, 0));
  Type(s, {"0A", "0177", "9"});
  // With Yes the edited values are stored: "0177" gives 0x177 and the delay is 9.
  host.answers = {Answer::Yes};
  EXPECT_TRUE(s.Settle());
  EXPECT_EQ(s.Editor().Tasks()[0].slots[0].param, 0x177);
  EXPECT_EQ(s.Editor().Tasks()[0].slots[0].delay, 9);
}

TEST_F(AlarmForms, MenuStateClearAndDeleteWithTheirConfirmations) {
  AlarmEditSession s(ctx, kGroupAvar32);
  s.ShowTasks();
  Type(s, {"0A", "0100", "4"});
  ASSERT_TRUE(s.Save());
  // The single-signal task is added while the collection task already exists, so two tasks exist
  // after the save.
  ASSERT_TRUE(s.StartAdding(kSubSingle));
  EXPECT_EQ(Caption(s, alarmform::kTitle),
            "Задача \"Аварийный сигнал из объединенного\r32-х битного параметра\"");
  Type(s, {"0C", "0200", "5"});
  ASSERT_TRUE(s.Save());
  ASSERT_EQ(s.Editor().Tasks().size(), 2u);
  const int32_t collection = s.Editor().Tasks()[0].number;
  const int32_t single = s.Editor().Tasks()[1].number;
  // 33 = the 32 slot nodes of the collection task plus one node for the single-signal task.
  EXPECT_EQ(s.Nodes().size(), 33u);

  // Over a filled slot of a collection task: the clear items, with the slot named.
  ASSERT_TRUE(s.Select(collection, 0));
  // m is kept so that the question asked at the clear can be checked later as clearSlotText
  // followed by "?".
  AlarmMenuState m = s.Menu();
  EXPECT_TRUE(m.fromFileEnabled);
  EXPECT_TRUE(m.clearVisible);
  EXPECT_EQ(m.clearSlotText,
            "Удалить параметр \"Pазряд 00  / Сетевой №  0A / № параметра  0100 из задачи \"" +
                s.Editor().Tasks()[0].shortName + "\"");
  EXPECT_TRUE(m.deleteTaskVisible);
  EXPECT_TRUE(m.deleteAllVisible);
  // Over an empty slot or a single-signal task: none.
  ASSERT_TRUE(s.Select(collection, 5));
  EXPECT_FALSE(s.Menu().clearVisible);
  ASSERT_TRUE(s.Select(single, 0));
  EXPECT_FALSE(s.Menu().clearVisible);
  // With unsaved edits the delete item is hidden.
  Type(s, {"0C", "0201", "5"});
  EXPECT_FALSE(s.Menu().deleteTaskVisible);
  // Cancel drops the pending edits; otherwise the next Select would be refused.
  s.Cancel();

  ASSERT_TRUE(s.Select(collection, 0));
  // No leaves the slot filled and makes ClearSelected return false. Yes empties it.
  host.answers = {Answer::No};
  EXPECT_FALSE(s.ClearSelected(false));
  EXPECT_FALSE(s.Editor().Tasks()[0].slots[0].Empty());
  host.answers = {Answer::Yes};
  EXPECT_TRUE(s.ClearSelected(false));
  EXPECT_EQ(host.asked.back(), m.clearSlotText + "?");
  EXPECT_TRUE(s.Editor().Find(collection)->slots[0].Empty());

  // Deleting the first task selects its neighbour.
  ASSERT_TRUE(s.Select(collection, 0));
  host.answers = {Answer::Yes};
  // The question names the first task by the short name it was given, "Авария1". After the
  // deletion the remaining single-signal task becomes the selection.
  EXPECT_TRUE(s.DeleteSelectedTask());
  EXPECT_EQ(host.asked.back(), "Удалить задачу \"" + std::string("Авария1") + "\"?");
  EXPECT_EQ(s.SelectedTask(), single);
  host.answers = {Answer::Yes};
  // Once every task is deleted, the session returns to adding mode.
  EXPECT_TRUE(s.DeleteAll());
  EXPECT_EQ(host.asked.back(), "Удалить все задачи?");
  EXPECT_TRUE(s.Editor().Tasks().empty());
  EXPECT_TRUE(s.Adding());
}

TEST_F(AlarmForms, SmsEditorGroupsByPhoneAndRefusesGarbage) {
  AlarmEditSession s(ctx, kGroupSms);
  s.ShowTasks();
  EXPECT_EQ(s.SubKind(), kSubSms);
  // Taken before the bad rows so that each refused save can be shown to add no task.
  const size_t tasks = static_cast<size_t>(state->Configuration()->TaskCount());
  // Each row pairs bad input with the number of the field that holds it. ids maps field numbers 10
  // to 14 to the edit that gets focus. Indexes 0 to 9 are unused padding. For example, the short
  // phone "+7916" is field 13, which focuses "EditTaskPhone".
  struct Bad {
    AlarmFields f;
    int faulty;
  } bad[] = {
      {{"ZZ", "0100", "2", "+79161234567", "Пламя"}, 10},
      {{"1FF", "0100", "2", "+79161234567", "Пламя"}, 10},
      {{"05", "XYZ", "2", "+79161234567", "Пламя"}, 11},
      {{"05", "0100", "2", "12ab", "Пламя"}, 13},
      {{"05", "0100", "2", "+7916", "Пламя"}, 13},
      {{"05", "0100", "2", "+79161234567", ""}, 14},
  };
  const char* ids[] = {"", "", "", "", "", "", "", "", "", "", "EditTaskNet", "EditTaskParam",
                       "EditTaskDelay", "EditTaskPhone", "EditTaskText"};
  for (const Bad& b : bad) {
    Type(s, b.f);
    EXPECT_FALSE(s.Save()) << b.f.net << b.f.param << b.f.phone;
    EXPECT_FALSE(Caption(s, alarmform::kError).empty());
    EXPECT_EQ(s.Form().focusRequest, ids[b.faulty]);
    EXPECT_EQ(static_cast<size_t>(state->Configuration()->TaskCount()), tasks);
  }
  // This task is saved with an 8-prefixed phone, and the next with "+79161234567". Both then fall
  // under one phone node, so the two spellings are grouped as one number.
  Type(s, {"05", "0100", "2", "89161234567", "Пламя"});
  ASSERT_TRUE(s.Save()) << Caption(s, alarmform::kError);
  ASSERT_TRUE(s.StartAdding(kSubSms));
  Type(s, {"06", "0101", "2", "+79161234567", "Тяга"});
  ASSERT_TRUE(s.Save());
  const auto phones = s.PhoneNodes();
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].text, "Номер телефона +79161234567");
  EXPECT_EQ(phones[0].tasks.size(), 2u);
  // In the SMS editor the task nodes number one per task, two here.
  EXPECT_EQ(s.Nodes().size(), 2u);
}

TEST_F(AlarmForms, RefusedTaskLeavesTheConfigurationAndTheFields) {
  AlarmEditSession s(ctx, kGroupAvar32);
  s.ShowTasks();
  // The stub makes every fill fail with code 1 and its own message. The error caption below is
  // that message, then kMsgCannotAdd, then kMsgRemoveExtraTasks, joined by \r.
  ctx.fill = [](Task_CL&, const std::string&, bool) { return FillResult{1, "Переполнение"}; };
  const int before = state->Configuration()->TaskCount();
  Type(s, {"0A", "0100", "4"});
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(state->Configuration()->TaskCount(), before);
  EXPECT_EQ(Caption(s, alarmform::kError),
            std::string("Переполнение\r") + kMsgCannotAdd + "\r" + kMsgRemoveExtraTasks);
  EXPECT_EQ(FieldsOf(s.Form()).param, "0100");
  EXPECT_TRUE(s.Pending());
  // While the refused edits stay pending, loading from a file is disabled.
  EXPECT_FALSE(s.Menu().fromFileEnabled);
}

TEST_F(AlarmForms, ThirtyTwoItemAlgorithmGivesSingleSignals) {
  // Loads the sample task file's signals for one group kind, using the state's algorithms and
  // folders.
  auto load = [&](int kind) {
    return LoadDeviceSignals(kSamples + "orvel-pd8-combined.tsk", kind, state->Algorithms(),
                             state->TaskFolder(), state->ModFolder(), state->AlgFolder());
  };
  DeviceSignals tree = load(kGroupAvar32);
  ASSERT_TRUE(tree.loaded) << testing::PrintToString(tree.messages);
  ASSERT_EQ(tree.tasks.size(), 2u);
  // Task 0 is of type 0 with 4 parameters. Task 1, the 32-item one, is of type 1 with 8 combined
  // parameters. Parameter 0x200 is listed as "0200 / " followed by its name.
  EXPECT_EQ(tree.tasks[0].type, 0);
  EXPECT_EQ(tree.tasks[0].params.size(), 4u);
  // The 32-item task: its combined parameters (type not 0), none of its 32 mark-A bits.
  EXPECT_EQ(tree.tasks[1].type, 1);
  EXPECT_EQ(tree.tasks[1].text, "ОбАв / Объединенные аварии");
  ASSERT_EQ(tree.tasks[1].params.size(), 8u);
  EXPECT_EQ(tree.tasks[1].params[0].number, 0x200);
  EXPECT_EQ(tree.tasks[1].params[0].text, "0200 / Котел 1: объединенная авария");
  // SMS: bit parameters only.
  DeviceSignals sms = load(kGroupSms);
  ASSERT_EQ(sms.tasks.size(), 1u);
  EXPECT_EQ(sms.tasks[0].type, 2);

  // Ticked combined parameters become single-signal tasks (one each), the bits a
  // collection task.
  SignalAssociations history;
  // The run is bound to an empty association history. LoadWorkingList runs before Apply.
  AlarmSignalsRun run(ctx, kGroupAvar32, history);
  run.LoadWorkingList();
  // Three combined parameters of task 1 and one bit of task 0 are ticked, and Yes answers Apply's
  // question. The result is one collection task plus three single-signal tasks, which kGroupAvarSB
  // also counts as 3.
  for (int i = 0; i < 3; ++i) tree.tasks[1].params[static_cast<size_t>(i)].checked = true;
  tree.tasks[0].params[0].checked = true;
  host.answers = {Answer::Yes};
  const ApplyOutcome out =
      run.Apply(tree, kSamples + "orvel-pd8-combined.tsk", {"0C", "", "5", "", ""});
  ASSERT_TRUE(out.ok) << out.message;
  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  alarms.ShowTasks();
  EXPECT_EQ(alarms.Count(kSubCollection), 1);
  EXPECT_EQ(alarms.Count(kSubSingle), 3);
  EXPECT_EQ(ctx.vocab->GroupTaskCount(kGroupAvarSB), 3);
  // The same signal offered as a bit of a collection task is of another type.
  for (auto& t : tree.tasks)
    for (auto& p : t.params) p.checked = false;
  // Offered again as a type-0 bit, parameter 0x200 is still applied. It is counted in otherType,
  // with a single note naming module 0C and parameter 0200.
  tree.tasks[1].type = 0;
  tree.tasks[1].params[0].checked = true;
  host.answers = {Answer::Yes};
  const ApplyOutcome again =
      run.Apply(tree, kSamples + "orvel-pd8-combined.tsk", {"0C", "", "5", "", ""});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.otherType, 1);
  ASSERT_EQ(again.notes.size(), 1u);
  EXPECT_EQ(again.notes[0],
            "Модуль 0C параметр 0200 занесен в список \rаварийных сигналов  для задачи другого "
            "типа\rПроверьте правильность задания параметра и номер модуля");
}

}  // namespace
}  // namespace ctl
