// The task editors' logic on the shipped sample library and reference file: alarm and SMS
// tasks with their slots, alarm signals taken from the sample Orvel device configurations,
// the GPRS authorization recipients, the limits (32 slots, the type's maximum of
// authorization tasks, the memory of the queue) and the counts that reach the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "library/LibraryFiles.h"
#include "model/TaskFile.h"
#include "ops/AlarmSignals.h"
#include "ops/AlarmTasks.h"
#include "ops/ConfigurationState.h"
#include "ops/GprsAuth.h"
#include "ops/PrmFile.h"
#include "ops/SettingsBinder.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Paths under the build directory. The fixture skips all tests when the reference file, the pd8
// sample or the library are missing.
const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";
const std::string kSamples = std::string(CTL_BIN_DIR) + "/samples/";

// Answers questions from a script; records every question.
struct ScriptHost : Host {
  std::deque<Answer> answers;
  std::vector<std::string> questions;
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    questions.emplace_back(text);
    if (buttons.size() == 1) return buttons[0];
    // When the script runs out, every later question gets Answer::None.
    if (answers.empty()) return Answer::None;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
};

class TaskEditors : public ::testing::Test {
 protected:
  // Opens the shared sample library from kLibDir and skips the test if that fails. A per-process
  // temporary directory holds any files a test writes.
  void SetUp() override {
    std::string m;
    if (!FileExists(kRefPath) || !FileExists(kSamples + "orvel-pd8.tsk") ||
        !SharedLibrary().Open(1, kLibDir, m))
      GTEST_SKIP() << "sample library, reference file or samples not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    dir = fs::path(base ? base : fs::temp_directory_path().string()) /
          ("task_editors_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Loads the reference file's group descriptions for the chosen type into the vocabulary, then
  // points ctx at the state's configuration, vocabulary and host. It reads
  // state->Types()[typeIndex], so typeIndex and the configuration must be set before the call.
  // Every notification is kept in notes for Last().
  void Bind() {
    ReferenceFile ref = ReferenceFile::Load(kRefPath);
    state->Vocabulary().LoadGroupDescriptions(ref, state->Types()[typeIndex].key,
                                              state->Configuration());
    ctx.config = state->Configuration();
    ctx.vocab = &state->Vocabulary();
    ctx.host = &host;
    ctx.notify = [this](int g, int p, const std::string& t) { notes.emplace_back(g, p, t); };
  }
  // Builds a fresh state for each New or Open, so an opened file never mixes with the earlier
  // configuration.
  void MakeState() {
    state = std::make_unique<ConfigurationState>(kRefPath, kLibDir, host);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    std::string m;
    ASSERT_TRUE(state->ReadTypeList(choices, m)) << m;
  }
  // FindType must find the code. typeIndex is used by Bind and by MaxAuthTasks.
  void New(uint16_t code) {
    MakeState();
    typeIndex = state->FindType(code, false);
    ASSERT_GE(typeIndex, 0);
    state->MakeNewConfiguration(code, true);
    Bind();
  }
  // A negative index means the file was refused, and m then holds the reason.
  void Open(const std::string& path) {
    MakeState();
    std::string m;
    const int i = state->OpenConfigurationFile(path, nullptr, &m);
    ASSERT_GE(i, 0) << m;
    typeIndex = i;
    Bind();
  }
  // Writes the task file, then the settings values next to it, tagged with the configuration's
  // module number, and then the history. The && chain stops at the first failure, so the history
  // is not written if the values file fails.
  bool Save(const std::string& path, const SignalAssociations& history) {
    std::string e;
    if (!WriteTaskFile(*state->Configuration(), path, false, false, &e)) return false;
    PrmWriteOptions o;
    o.typeCode = state->Configuration()->moduleNumber;
    auto entries = state->Headers();
    auto values = state->Items();
    return WritePrmFile(SettingsValuesPath(path), entries, values, o, &e) &&
           history.Write(path, &e);
  }
  // Reads the signals of a sample device file that suit the given task group, resolving them
  // through the state's algorithms and folders.
  DeviceSignals Device(const std::string& name, int kind) {
    return LoadDeviceSignals(kSamples + name, kind, state->Algorithms(), state->TaskFolder(),
                             state->ModFolder(), state->AlgFolder());
  }
  // Scans the notes from the newest, so it returns the last text notified for that group and
  // parameter. It returns "-" when none was sent.
  std::string Last(int group, int param) const {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
      if (std::get<0>(*it) == group && std::get<1>(*it) == param) return std::get<2>(*it);
    return "-";
  }

  fs::path dir;
  ScriptHost host;
  std::unique_ptr<ConfigurationState> state;
  int typeIndex = -1;
  EditContext ctx;
  std::vector<std::tuple<int, int, std::string>> notes;
};

// Counts runs of characters other than a blank; only ' ' separates words. For example, "0A FF FF "
// gives 3.
size_t Words(const std::string& text) {
  size_t n = 0;
  bool in = false;
  for (char c : text) {
    if (c != ' ' && !in) ++n;
    in = c != ' ';
  }
  return n;
}

// The order is net, parameter, delay, phone, text. Phone and text default to empty for tasks
// without SMS.
AlarmFields Fields(std::string net, std::string param, std::string delay, std::string phone = {},
                   std::string text = {}) {
  return {std::move(net), std::move(param), std::move(delay), std::move(phone), std::move(text)};
}

TEST_F(TaskEditors, AlarmTasksAddEditClearDeleteAndReportCounts) {
  New(0x06C9);
  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  alarms.ShowTasks();
  EXPECT_TRUE(alarms.Tasks().empty());
  std::string m;
  // kSubCollection makes a 32-slot task. The typed signal goes into slot 0, and the other 31 slots
  // start empty.
  const int32_t a = alarms.AddTask(kSubCollection, Fields("0A", "0100", "5"), 0, m);
  ASSERT_GE(a, 0) << m;
  const AlarmTaskItem* t = alarms.Find(a);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->shortName, "Авария1");
  ASSERT_EQ(t->slots.size(), 32u);
  EXPECT_EQ(t->slots[0].net, 0x0A);
  EXPECT_EQ(t->slots[0].param, 0x100);
  EXPECT_TRUE(t->slots[1].Empty());
  EXPECT_EQ(alarms.SlotNodeText(*t, 0), "Pазряд 00  / Сетевой №  0A / № параметра  0100");
  EXPECT_EQ(alarms.SlotNodeText(*t, 31), "Pазряд 31 -");
  EXPECT_EQ(alarms.DeleteTaskItem(a), "Удалить задачу \"Авария1\"");
  EXPECT_EQ(
      alarms.ClearSlotItem(a, 0),
      "Удалить параметр \"Pазряд 00  / Сетевой №  0A / № параметра  0100 из задачи \"Авария1\"");
  // The stored rows: one value per slot, each followed by a blank.
  const std::string nets = TaskSlotText(ctx, kGroupAvar32, a, 10);
  EXPECT_EQ(nets.substr(0, 9), "0A FF FF ");
  EXPECT_EQ(nets.size(), 32u * 3);
  // Adding the task also sends a task count of 1 to the GPRS and CSD groups, not only to its own
  // group.
  EXPECT_EQ(Last(kGroupAvar32, kCountParam), "1");
  EXPECT_EQ(Last(kGroupGprs, 23), "1");
  EXPECT_EQ(Last(kGroupCsd, 20), "1");

  ASSERT_TRUE(alarms.StoreSlot(a, 31, Fields("0B", "01FF", "4"), m)) << m;
  EXPECT_EQ(alarms.Find(a)->slots[31].param, 0x1FF);
  // ClearSlots with an index empties that one slot. With -1 it empties them all.
  ASSERT_TRUE(alarms.ClearSlots(a, 0));
  EXPECT_TRUE(alarms.Find(a)->slots[0].Empty());
  EXPECT_FALSE(alarms.Find(a)->slots[31].Empty());
  ASSERT_TRUE(alarms.ClearSlots(a, -1));
  EXPECT_TRUE(alarms.Find(a)->slots[31].Empty());

  // kSubSingle makes a one-slot task that is counted under kGroupAvarSB. Its name continues the
  // Авария numbering, and the GPRS count now includes both tasks.
  const int32_t b = alarms.AddTask(kSubSingle, Fields("0C", "0200", "4"), 0, m);
  ASSERT_GE(b, 0) << m;
  EXPECT_EQ(alarms.Find(b)->shortName, "Авария2");
  EXPECT_EQ(alarms.Find(b)->slots.size(), 1u);
  EXPECT_EQ(Last(kGroupAvarSB, kCountParam), "1");
  EXPECT_EQ(Last(kGroupGprs, 23), "2");

  // Deleting all alarm tasks removes the single-signal tasks too, with their values.
  const size_t before = state->Headers().size();
  // The single-signal task is deleted as well, and its value headers go with it, so the header
  // list gets shorter.
  alarms.DeleteAllTasks();
  EXPECT_TRUE(alarms.Tasks().empty());
  EXPECT_LT(state->Headers().size(), before);
  EXPECT_EQ(Last(kGroupAvar32, kCountParam), "0");
  EXPECT_EQ(state->Configuration()->UserTaskCount(), 0);
}

TEST_F(TaskEditors, FieldChecksGiveTheBinderMessagesAndTheDelayRule) {
  New(0x06C9);
  AlarmTaskEditor alarms(ctx, kGroupAvar32), sms(ctx, kGroupSms);
  struct Case {
    AlarmTaskEditor* editor;
    int sub;
    AlarmFields f;
    // The field the check blames: in these cases 10 is the net, 11 the parameter, 12 the delay, 13
    // the phone and 14 the text.
    int faulty;
    std::string message;
  };
  // The editors' binder names the field by its caption as shown (two blanks appended).
  const std::string netError = "Параметр \"Сетевой номер Orvel по CAN-BUS  \" ";
  const std::string paramError = "Параметр \"Номер параметра Orvel  \" ";
  const std::string delayError = "Параметр \"Время задержки аварии, с  \" ";
  const std::string phoneError = "Параметр \"Номер телефона (+7...)  \" ";
  const std::string textError = "Параметр \"Текст сообщения об аварии   \" ";
  const std::vector<Case> cases = {
      {&alarms, 0, Fields("0A", "0100", "3"), 12, kMsgDelayMin4},
      {&alarms, 0, Fields("0A", "0100", "0"), 12, kMsgDelayMin4},
      {&alarms, 0, Fields("0A", "0100", ""), 12, delayError + kErrMissing},
      {&alarms, 0, Fields("0A", "0100", "x7"), 12, delayError + kErrInput},
      {&alarms, 0, Fields("0A", "0100", "256"), 12, delayError + kErrRange},
      {&alarms, 0, Fields("", "0100", "4"), 10, netError + kErrMissing},
      {&alarms, 0, Fields("1G", "0100", "4"), 10, netError + kErrInput},
      {&alarms, 0, Fields("100", "0100", "4"), 10, netError + kErrRange},
      {&alarms, 0, Fields("0A", "1FFFF", "4"), 11, paramError + kErrRange},
      {&alarms, 0, Fields("0A", "", "4"), 11, paramError + kErrMissing},
      {&sms, 2, Fields("0A", "0100", "1", "123456", "Авария"), 13, phoneError + kErrPhoneShort},
      {&sms, 2, Fields("0A", "0100", "1", "+7916", "Авария"), 13, phoneError + kErrPhoneShort},
      {&sms, 2, Fields("0A", "0100", "1", "+7916123456789012", "Авария"), 13, phoneError + kErrRange},
      {&sms, 2, Fields("0A", "0100", "1", "89161234567", ""), 14, textError + kErrMissing},
      {&sms, 2, Fields("0A", "0100", "", "89161234567", "Авария"), 12, delayError + kErrMissing},
  };
  // Each case must produce the same message from CheckFields and from AddTask. A refused AddTask
  // returns a negative number.
  for (const Case& c : cases) {
    int faulty = 0;
    EXPECT_EQ(c.editor->CheckFields(c.sub, c.f, nullptr, nullptr, nullptr, &faulty), c.message)
        << c.f.net << "|" << c.f.param << "|" << c.f.delay << "|" << c.f.phone;
    EXPECT_EQ(faulty, c.faulty) << c.message;
    std::string m;
    EXPECT_LT(c.editor->AddTask(c.sub, c.f, 0, m), 0);
    EXPECT_EQ(m, c.message);
  }
  // No case added a task.
  EXPECT_EQ(state->Configuration()->UserTaskCount(), 0);
  std::string phone;
  // A passing check gives an empty message and writes the phone in its stored form, with the
  // leading 8 turned into +7.
  EXPECT_EQ(sms.CheckFields(2, Fields("0A", "0100", "1", "89161234567", "Авария"), nullptr, &phone,
                            nullptr),
            "");
  EXPECT_EQ(phone, "+79161234567");
}

TEST_F(TaskEditors, ShortSlotListsAreCompletedAndStoredBack) {
  New(0x06C9);
  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  std::string m;
  const int32_t a = alarms.AddTask(kSubCollection, Fields("01", "0100", "6"), 0, m);
  ASSERT_GE(a, 0) << m;
  // Rows 10 (nets) and 12 (delays) are stored with fewer than 32 values. On reading, the missing
  // nets become empty slots, and the missing delays take the first slot's value.
  ASSERT_TRUE(StoreTaskSlot(ctx, kGroupAvar32, a, 10, "01 02 03 04 05"));
  ASSERT_TRUE(StoreTaskSlot(ctx, kGroupAvar32, a, 12, "6"));
  alarms.ShowTasks();
  const AlarmTaskItem* t = alarms.Find(a);
  EXPECT_EQ(t->slots[4].net, 5);
  EXPECT_TRUE(t->slots[5].Empty());
  EXPECT_EQ(alarms.SlotNodeText(*t, 5), "Pазряд 05 -");
  EXPECT_EQ(t->slots[31].delay, 6);  // the first slot's delay
  // Reading the row back gives all 32 entries again.
  EXPECT_EQ(Words(TaskSlotText(ctx, kGroupAvar32, a, 10)), 32u);
}

TEST_F(TaskEditors, SmsTasksWithOnePhoneShareItsNode) {
  New(0x06C9);
  AlarmTaskEditor sms(ctx, kGroupSms);
  std::string m;
  // The same phone is typed once as 89… and once as +79…. Both are stored as +79161234567, so the
  // two tasks show one phone node.
  ASSERT_GE(sms.AddTask(kSubSms, Fields("01", "0100", "1", "89161234567", "Котел 1"), 0, m), 0)
      << m;
  ASSERT_GE(sms.AddTask(kSubSms, Fields("02", "0101", "1", "+79161234567", "Котел 2"), 0, m), 0)
      << m;
  ASSERT_EQ(sms.Tasks().size(), 2u);
  EXPECT_EQ(sms.Tasks()[0].shortName, "SMS 1");
  EXPECT_EQ(sms.Tasks()[1].shortName, "SMS 2");
  EXPECT_EQ(sms.TaskNodeText(sms.Tasks()[0]), sms.TaskNodeText(sms.Tasks()[1]));
  EXPECT_EQ(sms.TaskNodeText(sms.Tasks()[0]), "Номер телефона +79161234567");
  EXPECT_EQ(sms.SlotNodeText(sms.Tasks()[1], 0), "Сетевой №  02 / № параметра  0101");
  EXPECT_EQ(Last(kGroupSms, kCountParam), "2");
  // The GPRS group is notified the SMS task count of 2.
  EXPECT_EQ(Last(kGroupGprs, 20), "2");
}

TEST_F(TaskEditors, DeviceTreeTakesOnlyEligibleBitParameters) {
  New(0x06C9);
  DeviceSignals tree = Device("orvel-pd8.tsk", kGroupAvar32);
  ASSERT_TRUE(tree.loaded) << testing::PrintToString(tree.messages);
  EXPECT_EQ(tree.description, "Orvel ПД-8");
  ASSERT_EQ(tree.tasks.size(), 2u);
  EXPECT_EQ(tree.tasks[0].text, "Котел1 / Входы котла 1");
  EXPECT_EQ(tree.tasks[0].type, 0);
  ASSERT_EQ(tree.tasks[0].params.size(), 8u);  // not the mark-A bit, the float, the array
  EXPECT_EQ(tree.tasks[0].params[0].text, "0100 / Пламя");
  EXPECT_EQ(tree.tasks[1].params[0].number, 0x10B);
  // For SMS the same file gives 16 parameters. bits1000 gives all of its 1000.
  EXPECT_EQ(Device("orvel-pd8.tsk", kGroupSms).ParamCount(), 16u);
  EXPECT_EQ(Device("orvel-bits1000.tsk", kGroupAvar32).ParamCount(), 1000u);

  // A damaged file, one that is not there and one of no module the library knows: no tree.
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(kSamples + "orvel-pd8.tsk", bytes));
  const fs::path cut = dir / "cut.tsk";
  // Cut to 60 bytes, the file cannot be read.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, 60);
  std::string garbage(bytes);
  // Only the two bytes at offsets 64 and 65 change. The existing comment states the module code
  // they give.
  garbage[64] = 0x77;  // module 0x2177
  garbage[65] = 0x21;
  const fs::path foreign = dir / "foreign.tsk";
  std::ofstream(foreign, std::ios::binary) << garbage;
  for (const fs::path& p : {cut, dir / "none.tsk", foreign}) {
    DeviceSignals d =
        LoadDeviceSignals(p.string(), kGroupAvar32, state->Algorithms(), state->TaskFolder(),
                          state->ModFolder(), state->AlgFolder());
    EXPECT_FALSE(d.loaded) << p;
    EXPECT_TRUE(d.tasks.empty());
    EXPECT_FALSE(d.messages.empty()) << p;
  }
}

TEST_F(TaskEditors, ApplyingSignalsFillsSlotsAndOpensASecondTaskAfter32) {
  New(0x06C9);
  SignalAssociations history;
  AlarmSignalsRun run(ctx, kGroupAvar32, history);
  run.LoadWorkingList();
  DeviceSignals tree = Device("orvel-bits1000.tsk", kGroupAvar32);
  int ticked = 0;
  // Ticks exactly the first 33 parameters in tree order. The ++ticked > 0 always sets checked to
  // true while counting, and the guard stops at 33.
  for (auto& t : tree.tasks)
    for (auto& p : t.params)
      if (ticked < 33) p.checked = ++ticked > 0;
  // The one scripted Yes answers the question about setting the network number.
  host.answers = {Answer::Yes};
  const std::string path = kSamples + "orvel-bits1000.tsk";
  ApplyOutcome out = run.Apply(tree, path, Fields("0A", "", "5"));
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, kMsgAddedToMain);
  EXPECT_EQ(out.added, 33);
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(
      host.questions[0],
      "Назначение параметров Orvel, для формирования аварийных сигналов\rСетевой номер модуля по "
      "Can-Bus назначить равным 0A?");
  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  alarms.ShowTasks();
  ASSERT_EQ(alarms.Tasks().size(), 2u);
  // 32 signals fill the first task, 0x100 to 0x11F. The 33rd, 0x120, opens a second task in its
  // slot 0.
  EXPECT_EQ(alarms.Tasks()[0].slots[31].param, 0x11F);
  EXPECT_EQ(alarms.Tasks()[1].slots[0].param, 0x120);
  EXPECT_TRUE(alarms.Tasks()[1].slots[1].Empty());
  EXPECT_EQ(out.lastTask, alarms.Tasks()[1].number);
  // The history's first entry now links 0A to the bits1000 file.
  EXPECT_EQ(history.FindNet(0x0A), 0);
  // The signals now show highlighted for their network number only.
  run.Highlight(tree, 0x0A);
  EXPECT_TRUE(tree.tasks[0].params[0].highlighted);
  // Parameter 40 was never ticked, so it is not highlighted even at 0A.
  EXPECT_FALSE(tree.tasks[0].params[40].highlighted);
  run.Highlight(tree, 0x0B);
  EXPECT_FALSE(tree.tasks[0].params[0].highlighted);

  // The same signals again with the same delay: nothing changes, nothing is asked.
  host.questions.clear();
  host.answers = {Answer::Yes};
  tree.tasks[0].params[0].checked = tree.tasks[0].params[1].checked = true;
  out = run.Apply(tree, path, Fields("0A", "", "5"));
  ASSERT_TRUE(out.ok);
  // Both signals are found already in place with an equal delay, so only the network number
  // question is asked.
  EXPECT_EQ(out.present, 2);
  EXPECT_EQ(host.questions.size(), 1u);  // only the network number

  // Another delay: the change question; No to all keeps every value without asking again.
  host.questions.clear();
  // Yes answers the network number question. NoToAll answers the first delay change question and
  // suppresses the rest, so the delays stay at 5.
  host.answers = {Answer::Yes, Answer::NoToAll};
  for (int i = 0; i < 3; ++i) tree.tasks[0].params[i].checked = true;
  out = run.Apply(tree, path, Fields("0A", "", "7"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.present, 3);
  ASSERT_EQ(host.questions.size(), 2u);
  EXPECT_EQ(host.questions[1].substr(0, host.questions[1].find('\r')),
            "Модуль 0A параметр 0100 занесен в список ");
  alarms.ShowTasks();
  EXPECT_EQ(alarms.Tasks()[0].slots[0].delay, 5);

  // The network number is taken by this file: another file may not use it.
  DeviceSignals other = Device("orvel-pd8.tsk", kGroupAvar32);
  other.tasks[0].params[0].checked = true;
  host.answers = {Answer::Yes};
  // 0A is already tied to the bits1000 file in the history, so a signal from pd8 at 0A is refused.
  // The message names that file's path.
  out = run.Apply(other, kSamples + "orvel-pd8.tsk", Fields("0A", "", "5"));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "Сетевой номер 0A назначен для модуля \"Orvel ПД-8\"\r" + path +
                             "\rУкажите другой номер модуля");
}

TEST_F(TaskEditors, SmsSignalsMakeOneTaskEach) {
  New(0x06C9);
  SignalAssociations history;
  AlarmSignalsRun run(ctx, kGroupSms, history);
  run.LoadWorkingList();
  DeviceSignals tree = Device("orvel-pd8.tsk", kGroupSms);
  // Three ticked SMS signals make three tasks, each with one slot, the typed phone and the typed
  // text.
  for (int i = 0; i < 3; ++i) tree.tasks[0].params[i].checked = true;
  host.answers = {Answer::Yes};
  ApplyOutcome out =
      run.Apply(tree, kSamples + "orvel-pd8.tsk", Fields("05", "", "2", "89161234567", "Пламя"));
  ASSERT_TRUE(out.ok) << out.message;
  AlarmTaskEditor sms(ctx, kGroupSms);
  sms.ShowTasks();
  ASSERT_EQ(sms.Tasks().size(), 3u);
  EXPECT_EQ(sms.Tasks()[2].phone, "+79161234567");
  EXPECT_EQ(sms.Tasks()[2].text, "Пламя");
  EXPECT_EQ(sms.Tasks()[2].slots[0].param, 0x102);
}

TEST_F(TaskEditors, PlacingSignalsIntoTheWorkingList) {
  New(0x06C9);
  SignalAssociations history;
  AlarmSignalsRun alarm(ctx, kGroupAvar32, history);
  // Place(net, param, delay, type) works on the working list only. The first signal makes a
  // record, and the next fills that record's free slot.
  EXPECT_EQ(alarm.Place(1, 0x100, 5, 0), PlaceResult::New);
  EXPECT_EQ(alarm.Place(1, 0x101, 5, 0), PlaceResult::Filled);
  // The same signal in a task of another type.
  EXPECT_EQ(alarm.Place(1, 0x100, 5, 1), PlaceResult::OtherType);
  // The same signal with the same delay is reported as already present. A different delay asks
  // first, and Yes replaces it.
  EXPECT_EQ(alarm.Place(1, 0x100, 5, 0), PlaceResult::AlreadyPresent);
  host.answers = {Answer::Yes};
  EXPECT_EQ(alarm.Place(1, 0x100, 6, 0), PlaceResult::Changed);
  EXPECT_EQ(alarm.Records()[0].slots[0].delay, 6);
  // A single-signal record has one slot: the next signal makes a new record.
  EXPECT_EQ(alarm.Place(2, 0x100, 5, 1), PlaceResult::New);
  EXPECT_EQ(alarm.Place(2, 0x101, 5, 1), PlaceResult::New);
  ASSERT_EQ(alarm.Records().size(), 3u);
  EXPECT_EQ(alarm.Records()[1].slotCount, 1);

  // An SMS task whose one slot is empty takes the signal with the phone and text typed.
  AlarmTaskEditor sms(ctx, kGroupSms);
  std::string m;
  // The SMS task starts with one filled slot, and storing "FF " in row 10 empties it.
  const int32_t t = sms.AddTask(kSubSms, Fields("01", "0100", "1", "89160000000", "Старый"), 0, m);
  ASSERT_GE(t, 0) << m;
  ASSERT_TRUE(StoreTaskSlot(ctx, kGroupSms, t, 10, "FF "));
  AlarmSignalsRun run(ctx, kGroupSms, history);
  run.LoadWorkingList();
  DeviceSignals tree = Device("orvel-pd8.tsk", kGroupSms);
  tree.tasks[0].params[0].checked = true;
  host.answers = {Answer::Yes};
  // Apply puts the signal into the empty slot of the existing task instead of adding one. The task
  // takes the typed phone and text, so there is still one task.
  ASSERT_TRUE(
      run.Apply(tree, kSamples + "orvel-pd8.tsk", Fields("07", "", "2", "89161111111", "Новый"))
          .ok);
  sms.ShowTasks();
  ASSERT_EQ(sms.Tasks().size(), 1u);
  EXPECT_EQ(sms.Tasks()[0].slots[0].net, 7);
  EXPECT_EQ(sms.Tasks()[0].phone, "+79161111111");
  EXPECT_EQ(sms.Tasks()[0].text, "Новый");
}

TEST_F(TaskEditors, TasksAreAddedOnlyWhileTheQueueFits) {
  New(0x06C9);
  AlarmTaskEditor sms(ctx, kGroupSms);
  std::string m;
  int added = 0;
  int32_t refused = 0;
  // Adds SMS tasks, each with a different parameter, until AddTask refuses. The 2000 bound stops
  // the loop if the queue never fills.
  for (int i = 0; i < 2000 && refused >= 0; ++i) {
    refused = sms.AddTask(kSubSms, Fields("01", IntToHex(i, 4), "1", "89161234567", "x"), 0, m);
    if (refused >= 0) ++added;
  }
  ASSERT_LT(refused, 0) << "the queue never filled";
  EXPECT_GT(added, 0);
  // The refusal joins the cannot-add text and the remove-extra-tasks text with \r.
  EXPECT_NE(m.find(std::string(kMsgCannotAdd) + "\r" + kMsgRemoveExtraTasks), std::string::npos)
      << m;
  EXPECT_EQ(ctx.Fill({}, false).result, 1);
  // The refusal changed nothing, and the message box showed the overflow.
  EXPECT_EQ(state->Configuration()->UserTaskCount(), added);
  EXPECT_FALSE(host.questions.empty());
  sms.ShowTasks();
  // Once the queue is full, both the SMS editor and the authorization editor refuse further adds.
  // The authorization refusal ends with the same remove-extra-tasks text.
  EXPECT_FALSE(sms.AddingAllowed());
  GprsAuthEditor auth(ctx, 5);
  auth.Rebuild();
  EXPECT_FALSE(auth.AddingAllowed());
  EXPECT_LT(auth.Add({"10.0.0.1", "CAF8", "", ""}, m), 0);
  EXPECT_EQ(m.substr(m.size() - std::string(kMsgRemoveExtraTasks).size()), kMsgRemoveExtraTasks);
}

TEST_F(TaskEditors, AuthorizationRecipientsUpToTheTypesMaximum) {
  New(0x06C8);  // the type list's third entry: at most one recipient
  // Type 0x06C8 allows one recipient, so the second Add below hits the limit.
  ASSERT_EQ(MaxAuthTasks(typeIndex), 1);
  GprsAuthEditor auth(ctx, MaxAuthTasks(typeIndex));
  auth.Rebuild();
  EXPECT_EQ(auth.LimitLine(), "допускается не более 1 получателей авторизации");
  EXPECT_EQ(GprsAuthEditor::PendingQuestion(kAuthTitle),
            "Авторизация в режиме GPRS\rСохранить изменения ?");
  EXPECT_EQ(GprsAuthEditor::ModeLine(true), "Режим \"Добавление\"");
  EXPECT_TRUE(auth.AddingAllowed());
  std::string m;
  const int32_t a = auth.Add({"192.168.1.10", "CAF8", "", ""}, m);
  ASSERT_GE(a, 0) << m;
  ASSERT_EQ(auth.Items().size(), 1u);
  EXPECT_EQ(auth.Items()[0].shortName, "Auto0");
  EXPECT_EQ(auth.Items()[0].ip, "192.168.1.10");
  // The port is typed in hex: CAF8 is 51960.
  EXPECT_EQ(auth.Items()[0].port, 0xCAF8);
  EXPECT_EQ(auth.Items()[0].PortText(false), "Порт 51960");
  EXPECT_EQ(auth.Items()[0].IpText(), "IP-адрес  192.168.1.10");
  // The count reaches the window through kGroupGprs and is also kept in the vocabulary for
  // kGroupAu.
  EXPECT_EQ(Last(kGroupGprs, kAuthCountParam), "1");
  EXPECT_EQ(state->Vocabulary().GroupTaskCount(kGroupAu), 1);
  EXPECT_FALSE(auth.AddingAllowed());
  EXPECT_LT(auth.Add({"192.168.1.11", "CAF8", "", ""}, m), 0);
  EXPECT_EQ(m, "допускается не более 1 получателей авторизации");
  EXPECT_EQ(auth.Items().size(), 1u);

  const std::string ip = "Параметр \"IP-адрес диспетчерского компьютера\" ";
  const std::string port = "Параметр \"Порт для приема сообщений  на диспетчерском комп.\" ";
  const std::vector<std::pair<AuthFields, std::string>> bad = {
      {{"", "CAF8", "", ""}, ip + kErrMissing},
      {{"0.0.0.0", "CAF8", "", ""}, ip + kErrMissing},
      {{"10.0.0", "CAF8", "", ""}, ip + kErrInput},
      {{"10.0.0.1.5", "CAF8", "", ""}, ip + kErrInput},
      {{"10.0.x.1", "CAF8", "", ""}, ip + kErrInput},
      {{"10.0.0.256", "CAF8", "", ""}, ip + kErrRange},
      {{"10.0.0.1", "0", "", ""}, port + kErrMissing},
      {{"10.0.0.1", "FFFF", "", ""}, port + kErrRange},
      {{"10.0.0.1", "-1", "", ""}, port + kErrInput},
      {{"10.0.0.1", "CAF8", "0", ""},
       std::string("Параметр \"Период авторизации, с\" ") + kErrPositive},
  };
  // Store fails on each bad entry and leaves the stored recipient unchanged, which the ip check
  // after the loop confirms.
  for (auto& [f, message] : bad) {
    EXPECT_EQ(auth.Store(a, f, m), false) << f.ip << ":" << f.port;
    EXPECT_EQ(m, message) << f.ip << ":" << f.port;
  }
  EXPECT_EQ(auth.Items()[0].ip, "192.168.1.10");
  // 1F90 is 8080, and the period is kept as typed text.
  ASSERT_TRUE(auth.Store(a, {"10.1.2.3", "1F90", "60", "05"}, m)) << m;
  EXPECT_EQ(auth.Items()[0].port, 0x1F90);
  EXPECT_EQ(auth.Items()[0].period, "60");
  ASSERT_TRUE(auth.Delete(a));
  EXPECT_TRUE(auth.Items().empty());
  EXPECT_EQ(Last(kGroupAu, kAuthCountParam), "0");
}

TEST_F(TaskEditors, SaveThenOpenKeepsTasksValuesAndHistory) {
  New(0x06C9);
  SignalAssociations history;
  AlarmSignalsRun run(ctx, kGroupAvar32, history);
  run.LoadWorkingList();
  DeviceSignals tree = Device("orvel-pd8.tsk", kGroupAvar32);
  for (auto& p : tree.tasks[1].params) p.checked = true;
  host.answers = {Answer::Yes};
  // Ticks every parameter of pd8's second task at net 0x21 with a delay of 9. Its first parameter,
  // 0x10B, lands in slot 0.
  ASSERT_TRUE(run.Apply(tree, kSamples + "orvel-pd8.tsk", Fields("21", "", "9")).ok);
  AlarmTaskEditor sms(ctx, kGroupSms);
  std::string m;
  ASSERT_GE(sms.AddTask(kSubSms, Fields("21", "0105", "3", "89161234567", "Дверь котла"), 0, m), 0)
      << m;
  GprsAuthEditor auth(ctx, 5);
  ASSERT_GE(auth.Add({"10.0.0.7", "1F90", "120", ""}, m), 0) << m;
  // A second history entry whose file is not part of this configuration must also survive the
  // save.
  history.Assign("/data/other device.tsk", 0x22);

  const std::string path = (dir / "saved.tsk").string();
  ASSERT_TRUE(Save(path, history));
  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  alarms.ShowTasks();
  sms.ShowTasks();
  auth.Rebuild();
  // The snapshots are taken from freshly rebuilt editors after the save. The reopened
  // configuration is compared with these.
  const auto alarmTasks = alarms.Tasks();
  const auto smsTasks = sms.Tasks();
  const auto authItems = auth.Items();

  // notes is cleared, so Last below sees only the notifications sent by the reopen.
  notes.clear();
  Open(path);
  AlarmTaskEditor alarms2(ctx, kGroupAvar32), sms2(ctx, kGroupSms);
  GprsAuthEditor auth2(ctx, 5);
  alarms2.ShowTasks();
  sms2.ShowTasks();
  auth2.Rebuild();
  ASSERT_EQ(alarms2.Tasks().size(), alarmTasks.size());
  for (size_t i = 0; i < alarmTasks.size(); ++i) {
    EXPECT_EQ(alarms2.Tasks()[i].shortName, alarmTasks[i].shortName);
    for (int s = 0; s < 32; ++s) {
      EXPECT_EQ(alarms2.Tasks()[i].slots[s].net, alarmTasks[i].slots[s].net);
      EXPECT_EQ(alarms2.Tasks()[i].slots[s].param, alarmTasks[i].slots[s].param);
      EXPECT_EQ(alarms2.Tasks()[i].slots[s].delay, alarmTasks[i].slots[s].delay);
    }
  }
  EXPECT_EQ(alarms2.Tasks()[0].slots[0].param, 0x10B);
  ASSERT_EQ(sms2.Tasks().size(), 1u);
  EXPECT_EQ(sms2.Tasks()[0].phone, smsTasks[0].phone);
  EXPECT_EQ(sms2.Tasks()[0].text, "Дверь котла");
  ASSERT_EQ(auth2.Items().size(), 1u);
  EXPECT_EQ(auth2.Items()[0].ip, authItems[0].ip);
  EXPECT_EQ(auth2.Items()[0].port, 0x1F90);
  EXPECT_EQ(auth2.Items()[0].period, "120");
  EXPECT_EQ(Last(kGroupAvar32, kCountParam), "1");

  SignalAssociations back;
  ASSERT_TRUE(back.Read(path));
  // The entries come back in the order they were added: pd8 at 0x21 first, then the other path.
  ASSERT_EQ(back.Entries().size(), 2u);
  EXPECT_EQ(back.Entries()[0].path, kSamples + "orvel-pd8.tsk");
  EXPECT_EQ(back.Entries()[0].net, 0x21);
  EXPECT_EQ(back.Entries()[1].path, "/data/other device.tsk");
}

TEST_F(TaskEditors, HistoryFileFormatAndBoundedRead) {
  const std::string config = (dir / "k.tsk").string();
  // The history path replaces .tsk with _hist.ini next to the configuration.
  EXPECT_EQ(SignalAssociations::HistoryPath(config), (dir / "k_hist.ini").string());
  // Other sections stay; the section is written anew.
  std::ofstream(dir / "k_hist.ini", std::ios::binary)
      << "[Other]\r\nx=1\r\n[Way_Tsk]\r\n01=old.tsk\r\n";
  SignalAssociations h;
  h.Assign("C:\\Orvel\\котел.tsk", 0x0A);
  h.Assign("b.tsk", 0xFF);
  ASSERT_TRUE(h.Write(config));
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes((dir / "k_hist.ini").string(), bytes));
  // The [Other] section is kept, and the old 01 entry in [Way_Tsk] is dropped. Keys are two
  // uppercase hex digits, and paths are written in CP1251 with CRLF.
  EXPECT_EQ(bytes, "[Other]\r\nx=1\r\n[Way_Tsk]\r\n0A=C:\\Orvel\\" + Utf8ToCp1251("котел") +
                       ".tsk\r\nFF=b.tsk\r\n");

  // Keys that are not network numbers, empty values and repeats are skipped; at most one
  // entry per network number.
  std::string text = "[Way_Tsk]\r\nzz=a.tsk\r\n100=b.tsk\r\n05=\r\n06=c.tsk\r\n07=c.tsk\r\n";
  for (int i = 0; i < 600; ++i) text += "k" + std::to_string(i) + "=x\r\n";
  // 300 entries cycle the nets 00 to FF. Only the first file for each net is kept, and 06 already
  // belongs to c.tsk, so there are 256 entries in all.
  for (int i = 0; i < 300; ++i)
    text += IntToHex(i % 256, 2) + "=f" + std::to_string(i) + ".tsk\r\n";
  std::ofstream(dir / "k_hist.ini", std::ios::binary) << text;
  SignalAssociations r;
  ASSERT_TRUE(r.Read(config));
  EXPECT_EQ(r.Entries().size(), 256u);
  EXPECT_EQ(r.Entries()[0].path, "c.tsk");
  EXPECT_EQ(r.Entries()[0].net, 6);
  // A file far beyond any history is not read.
  std::ofstream(dir / "k_hist.ini", std::ios::binary) << std::string(8u << 20, 'x');
  std::string error;
  EXPECT_FALSE(r.Read(config, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(r.Entries().empty());
}

}  // namespace
}  // namespace ctl
