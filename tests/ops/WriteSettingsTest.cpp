// Writing the whole configuration into a simulated controller and reading it back: the
// comparison outcomes between the sample types, the write order the controller records,
// round trips of every sample type over a pseudo-terminal, TCP and UDP with faults on, a
// locked controller, cancel midway, and the memory fill.
#include "ops/WriteSettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "comm/Front.h"
#include "comm/Link.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "ops/PrmFile.h"
#include "ops/ReadSettings.h"
#include "ops/Search.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "sim/SimServer.h"
#include "sim/SimSetup.h"
#include "sim/SimWriteLog.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

const std::string kBin = CTL_BIN_DIR;
const std::string kLib = kBin + "/RE-D9/";
const std::string kRef = kBin + "/R31sprav.ini";
const std::string kUserSample = kBin + "/samples/06C9-user.tsk";

bool Built() { return FileExists(kRef) && FileExists(kLib + "TASK/06C9.tsk"); }

std::string TmpDir(const std::string& name) {
  const char* base = std::getenv("CTL_TEST_TMP");
  fs::path d = fs::path(base ? base : fs::temp_directory_path().string()) /
               (name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string();
}

// A host that records and answers by a script.
class ScriptHost : public Host {
 public:
  std::vector<std::string> logs, asked;
  std::string status;
  std::map<std::string, Answer> answers;  // by the beginning of the question
  Answer otherwise = Answer::None;
  std::atomic<bool> cancel{false};
  std::function<void()> onProgress;

  void Log(std::string_view text, int) override { logs.emplace_back(text); }
  int LogLevel() const override { return 3; }
  void Status(std::string_view text, StatusColor) override { status = std::string(text); }
  void Progress(int, int) override {
    if (onProgress) onProgress();
  }
  int budget = 20;
  int skipAfter = 0;
  std::map<std::string, int> seen;  // questions answered by `otherwise` before the host gives up
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    asked.emplace_back(text);
    if (asked.size() > size_t(budget)) return Answer::Cancel;
    // A question that keeps coming back (the same element failing) is skipped after a few
    // repeats when skipping is allowed.
    if (skipAfter > 0 && ++seen[std::string(text)] > skipAfter) return Answer::Ignore;
    for (auto& [k, a] : answers)
      if (text.substr(0, k.size()) == k) return a;
    return otherwise;
  }
  bool Cancelled() const override { return cancel; }
};

// The configuration state over the built library and reference file.
struct State {
  ScriptHost& host;
  ConfigurationState state;
  ReferenceFile ref = ReferenceFile::Load(kRef);
  explicit State(ScriptHost& h) : host(h), state(kRef, kLib, h) {
    std::string m;
    SharedLibrary().OpenPath(kLib, m);
    state.CreateConfigurationState();
    std::vector<std::string> choices;
    state.ReadTypeList(choices, m);
  }
  // A new configuration of a type with every settings value of the reference file.
  Task_CL& New(uint16_t type) {
    Task_CL& c = state.MakeNewConfiguration(type, false);
    int i = state.FindType(type, false);
    state.Vocabulary().LoadGroupDescriptions(ref, state.Types()[i].key, &c);
    state.Vocabulary().BuildWriteList(-1, type);
    return c;
  }
};

// Changes every integer and text value so that a write has something to change; the network
// number and the protocol stay (the link depends on them).
void ChangeValues(GroupVocabulary& v, int salt) {
  for (WriteEntry& e : v.Entries()) {
    if (!IsSettingsParameter(e.parameter) || e.parameter == 0x0001 || e.parameter == 0x0047 ||
        e.parameter == kParamAdjusterPassword)
      continue;
    const bool text = IsTextType(e.valueType);
    const bool integer = (e.valueType & vt::kIntegerBit) != 0;
    if (!text && !integer) continue;
    for (int i = e.first; i <= e.last; ++i) {
      WriteValue& x = v.Values()[i];
      if (text) {
        x.bytes = {uint8_t('A' + (i + salt) % 26), uint8_t('0' + salt % 10), 'x', 'y'};
      } else {
        x.bytes[0] = uint8_t(x.bytes[0] + 1 + salt);
      }
      x.valid = true;
    }
  }
}

enum class Carrier { Tcp, Udp, Pty };
const char* Name(Carrier c) { return c == Carrier::Tcp ? "tcp" : c == Carrier::Udp ? "udp" : "pty"; }

// A simulated controller of a type on a carrier, set up from the library and reference file.
struct Sim {
  sim::SimBus bus;
  sim::SimServer server{bus};
  sim::SimController* c = nullptr;
  std::string appdata;

  Sim(uint16_t type, Carrier carrier, const std::string& faults = "", int version = 0x18,
      const std::string& password = "") {
    sim::SimControllerOptions o;
    o.nnum = 1;
    o.identity.type = type;
    o.identity.version = uint32_t(version);
    o.restartMs = 50;
    o.stopDelayMs = 20;
    c = &bus.Add(o);
    sim::SimSetup setup;
    setup.libraryDir = kLib;
    setup.sprav = kRef;
    sim::SetupController(*c, setup);
    if (!password.empty()) c->Params().Set(0xF025, password);
    if (!faults.empty()) EXPECT_TRUE(bus.Faults().Parse(faults));
    std::string error;
    bool ok = false;
    if (carrier == Carrier::Tcp) ok = server.ListenTcp("127.0.0.1", 0, {}, &error);
    if (carrier == Carrier::Udp) ok = server.ListenUdp("127.0.0.1", 0, {}, &error);
    if (carrier == Carrier::Pty) {
      appdata = TmpDir("wsapp");
      setenv("CTL_APPDATA", appdata.c_str(), 1);
      ok = server.OpenPty({}, &error) && server.LinkCom(ComNumber(), &error);
    }
    EXPECT_TRUE(ok) << error;
    server.Start();
  }
  ~Sim() { server.Stop(); }
  static int ComNumber() { return 60 + int(getpid() % 100); }

  std::unique_ptr<TCustomLink> Link(Carrier carrier) {
    std::unique_ptr<TCustomLink> link;
    if (carrier == Carrier::Pty) {
      auto l = std::make_unique<TRS232Link>();
      l->COM = ComNumber();
      l->Speed = 115200;
      l->StopBits = sb10;
      link = std::move(l);
    } else {
      std::unique_ptr<TIPLink> l;
      if (carrier == Carrier::Tcp) l = std::make_unique<TTCPLink>();
      else l = std::make_unique<TUDPLink>();
      l->IP = "127.0.0.1";
      l->Port = carrier == Carrier::Tcp ? server.TcpPort() : server.UdpPort();
      link = std::move(l);
    }
    link->NNum = 1;
    link->Repeats = 3;
    link->Timeout = 1;
    link->Protocol = epFT12;
    return link;
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(server.Mutex());
    return sim::WriteOrder(c->Writes());
  }
};

// Opens the front on the carrier and finds the controller.
ConnectedController Connect(ScriptHost& host, TFront& front, Sim& sim, Carrier carrier,
                            ConfigurationState& state) {
  auto link = sim.Link(carrier);
  std::string m;
  EXPECT_TRUE(front.OpenLink(*link, nullptr, nullptr, m)) << m;
  SearchRequest sr;
  sr.mode = kSearchBeforeWrite;
  sr.first = sr.last = 1;
  ReferenceFile ref = ReferenceFile::Load(kRef);
  sr.reference = &ref;
  SearchResult r = FindController(host, front, state, sr);
  EXPECT_EQ(r.networkNumber, 1) << r.statusText;
  return r.controller;
}

std::string simtestHex(const std::string& s) {
  std::string t;
  for (char ch : s) t += IntToHex(uint8_t(ch), 2) + " ";
  return t;
}

WriteOptions FastOptions() {
  WriteOptions o;
  o.restartPauseMs = 0;
  return o;
}

// ---- the comparison ------------------------------------------------------------------

TEST(CompareWithController, OutcomesBetweenSampleTypes) {
  if (!Built()) GTEST_SKIP() << "library not built";
  struct Case {
    uint16_t config, controller;
    bool gprs;       // modem mode GPRS (else CSD)
    int protocol;    // value of 0047 in the configuration, -1 unchanged
    int computed, outcome;
    bool asked;      // the adaptation question
    int device = -1;  // value of 0025 (the RS channel's device), -1 unchanged
    const char* after = nullptr;  // its value afterwards
  } cases[] = {
      {0x06C9, 0x06C9, true, -1, 0, 0, false},  // same type: fits, no question
      {0x06C0, 0x06C5, true, -1, 0, 0, false},  // older family: no mismatch
      // A mode the controller cannot run is left for the user to change: nothing is
      // adapted, the type stays.
      {0x06C8, 0x06C9, true, 0, 4, 4, false},   // UDP onto a controller without UDP
      {0x06C9, 0x06C8, false, 2, 4, 4, false},  // CSD onto a controller without CSD
      {0x06C8, 0x06C9, true, 1, 5, 0, false},   // TCP: goes on
      {0x06C5, 0x06C9, true, -1, 6, 2, true},   // values added, other family
      {0x06C0, 0x06C8, true, -1, 6, 2, true},
      {0x06C9, 0x06C0, true, -1, 6, 2, true},   // values dropped, other family
      {0x06C8, 0x1108, true, -1, 5, 0, false},  // family mismatch alone goes on
      // A device the controller's type does not offer is replaced by one it does.
      {0x06C8, 0x1108, true, -1, 6, 2, true, 2, "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(IntToHex(k.config, 4) + " -> " + IntToHex(k.controller, 4));
    ScriptHost host;
    host.answers[kMsgAdaptedQuestion] = Answer::Yes;
    State s(host);
    s.New(k.config);
    for (auto [param, value] : {std::pair{0x0047, k.protocol}, std::pair{0x0025, k.device}}) {
      if (value < 0) continue;
      int i = s.state.Vocabulary().FindWriteEntry(uint16_t(param));
      ASSERT_GE(i, 0);
      s.state.Items()[s.state.Headers()[i].first].bytes[0] = uint8_t(value);
    }
    CompareRequest r;
    r.controllerType = k.controller;
    r.gprsMode = k.gprs;
    r.tempFolder = TmpDir("cmp") + "/";
    CompareResult c = CompareWithController(host, s.state, s.ref, r);
    EXPECT_EQ(c.computed, k.computed);
    EXPECT_EQ(c.outcome, k.outcome);
    EXPECT_EQ(!host.asked.empty() && host.asked[0] == kMsgAdaptedQuestion, k.asked);
    if (k.computed == 4) {
      EXPECT_EQ(s.state.Configuration()->moduleNumber, k.config);  // no type change
      EXPECT_EQ(host.status, kMsgSettingsUnsupported);
    } else {
      EXPECT_EQ(s.state.Configuration()->moduleNumber, k.controller);
    }
    if (k.computed == 6) EXPECT_EQ(host.status, kMsgParamsDiffer);
    auto& v = s.state.Vocabulary();
    if (k.protocol >= 0)  // never adapted
      EXPECT_EQ(Trim(v.WriteEntryText(v.Entries()[v.FindWriteEntry(0x0047)])),
                std::to_string(k.protocol));
    if (k.after)
      EXPECT_EQ(Trim(v.WriteEntryText(v.Entries()[v.FindWriteEntry(0x0025)])), k.after);
  }
}

// The device type of the RS channel is replaced by its name in the list, not its code.
TEST(CompareWithController, DeviceTypeReplacementMatchesTheDeviceName) {
  if (!Built()) GTEST_SKIP() << "library not built";
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(kRef, bytes));
  const size_t at = bytes.find("[ZamenaOb]");
  ASSERT_NE(at, std::string::npos);
  const size_t eol = bytes.find('\n', at);
  ASSERT_NE(eol, std::string::npos);
  bytes.insert(eol + 1, Utf8ToCp1251("06C9_0025_Электросчетчик СЕ301,СЕ303=1\r\n"
                                     "06C9_0025_0=2\r\n"));
  const ReferenceFile ref(IniFile::FromBytes(bytes));
  struct Case {
    int device;          // the configuration's device code
    int result;          // of the adaptation
    std::string after;   // the device code then
  } cases[] = {
      {2, 2, "1"},  // "Электросчетчик СЕ301,СЕ303": replaced by its name
      {0, 0, "0"},  // code 0 is the heat computer: the key "0" names no device, no change
      {1, 0, "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.device);
    ScriptHost host;
    State s(host);
    s.New(0x06C8);
    auto& v = s.state.Vocabulary();
    ASSERT_EQ(v.SlotParameter(2, 17), 0x0025);
    const int i = v.FindWriteEntry(0x0025);
    ASSERT_GE(i, 0);
    v.Values()[v.Entries()[i].first].bytes[0] = uint8_t(k.device);
    std::vector<std::string> changes;
    EXPECT_EQ(AdaptParameters(s.state, ref, 0x06C9, ltTCP, &changes), k.result);
    EXPECT_EQ(Trim(v.WriteEntryText(v.Entries()[i])), k.after);
  }
}

TEST(CompareWithController, AddedValueFromTheReferenceFileIsWrittenNext) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C5);
  auto& v = s.state.Vocabulary();
  const bool had = v.FindWriteEntry(0x0049) >= 0;
  CompareRequest r;
  r.controllerType = 0x06C9;
  r.tempFolder = TmpDir("cmp2") + "/";
  // The window's Cancel (no answer here) ends the run: outcome 2, the values stay adapted.
  CompareResult c = CompareWithController(host, s.state, s.ref, r);
  EXPECT_EQ(c.outcome, kCompareAdapted);
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked[0], kMsgAdaptedQuestion);
  int i = v.FindWriteEntry(0x0049);
  ASSERT_GE(i, 0) << "had before: " << had;
  EXPECT_EQ(Trim(v.WriteEntryText(v.Entries()[i])), "1800");
  EXPECT_EQ(s.state.CurrentTypeCode(), 0x06C9);
  // The next comparison finds the same type: fits, no question.
  host.asked.clear();
  EXPECT_EQ(CompareWithController(host, s.state, s.ref, r).outcome, kCompareFits);
  EXPECT_TRUE(host.asked.empty());
}

// What makes a user task the same task: everything the user gave it.
std::string UserTaskText(const TParam& t) {
  std::string s = t.name + "|" + t.shortName + "|" + IntToHex(t.algorithm, 4) + "|" +
                  std::to_string(t.number) + "|" + std::to_string(t.flags);
  for (const TTaskEntry& e : t.entries)
    s += "|" + std::to_string(e.internalNumber) + ":" + e.name + ":" + e.shortName + ":" +
         IntToHex(e.value0, 4) + IntToHex(e.value1, 4) + ":" + IntToHex(e.typeWord, 4);
  for (const std::string& x : t.texts) s += "|" + x;
  return s;
}

std::vector<std::string> UserTasks(const Task_CL& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.TaskCount(); ++i)
    if (const TParam* t = c.Task(i); t && t->IsUser()) out.push_back(UserTaskText(*t));
  return out;
}

// A type change keeps every task of the user: either the controller's type runs them all and
// they move over unchanged (only the template tasks become the new type's), or the
// comparison refuses, names the algorithms the type lacks, and leaves the configuration be.
TEST(CompareWithController, TypeChangeOfTheSampleKeepsEveryUserTask) {
  if (!Built() || !FileExists(kUserSample)) GTEST_SKIP() << "library not built";
  struct Case {
    std::vector<uint16_t> types;     // compared with in turn
    int outcome;                     // of the last comparison
    std::vector<uint16_t> missing;   // algorithms listed when refused
  } cases[] = {
      {{0x06C9}, kCompareFits, {}},
      {{0x06C5}, kCompareAdapted, {}},   // older family: values adapted, tasks all run there
      {{0x06C8}, kCompareFits, {}},
      {{0x1108}, kCompareFits, {}},      // other family alone: goes on
      {{0x06C0}, kCompareUnknownTasks, {0x1920, 0x1940}},  // no GPRS authorization, no SMS
      {{0x06C5, 0x06C9}, kCompareAdapted, {}},             // there and back
      {{0x06C5, 0x06C0}, kCompareUnknownTasks, {0x1920, 0x1940}},
  };
  for (const Case& k : cases) {
    std::string trace = "06C9";
    for (uint16_t t : k.types) trace += " -> " + IntToHex(t, 4);
    SCOPED_TRACE(trace);
    ScriptHost host;
    host.answers[kMsgAdaptedQuestion] = Answer::Yes;
    State s(host);
    s.New(0x06C9);
    GroupVocabulary keep = s.state.Vocabulary();
    std::string m;
    ASSERT_GE(s.state.OpenConfigurationFile(kUserSample, nullptr, &m), 0) << m;
    s.state.Vocabulary() = keep;
    Task_CL* config = s.state.Configuration();
    const std::vector<std::string> user = UserTasks(*config);
    ASSERT_EQ(user.size(), 4u);
    CompareResult c;
    uint16_t from = 0x06C9;
    size_t tasksBefore = 0;
    std::vector<std::string> missingNames;
    for (uint16_t to : k.types) {
      from = config->moduleNumber;
      tasksBefore = config->TaskCount();
      missingNames.clear();
      for (uint16_t a : k.missing) missingNames.push_back(config->module.AlgorithmName(a, true));
      host.logs.clear();
      host.asked.clear();
      CompareRequest r;
      r.controllerType = to;
      r.gprsMode = true;
      r.tempFolder = TmpDir("cmpkeep") + "/";
      c = CompareWithController(host, s.state, s.ref, r);
      config = s.state.Configuration();
    }
    EXPECT_EQ(c.outcome, k.outcome);
    // The user's tasks, whatever the outcome.
    EXPECT_EQ(UserTasks(*config), user);
    if (k.outcome == kCompareUnknownTasks) {
      // Refused: nothing changed, the log says which algorithms and what to do.
      EXPECT_EQ(config->moduleNumber, from);
      EXPECT_EQ(size_t(config->TaskCount()), tasksBefore);
      EXPECT_EQ(host.status, kMsgWrongExecution);
      EXPECT_TRUE(host.asked.empty());
      ASSERT_EQ(host.logs.size(), missingNames.size() + 2);
      EXPECT_EQ(host.logs[0].rfind("Для модуля типа \"", 0), 0u) << host.logs[0];
      EXPECT_NE(host.logs[0].find("\" не существует алгоритма "), std::string::npos);
      for (size_t i = 0; i < missingNames.size(); ++i) EXPECT_EQ(host.logs[1 + i], missingNames[i]);
      EXPECT_EQ(host.logs.back(), kMsgRemoveUnknownTasks);
    } else {
      // Moved: the template tasks are now the new type's own.
      const uint16_t to = k.types.back();
      EXPECT_EQ(config->moduleNumber, to);
      Task_CL fresh(to, false, &s.state.Algorithms(), "", s.state.TaskFolder(),
                    s.state.ModFolder(), s.state.AlgFolder());
      EXPECT_EQ(config->templateCount, fresh.TaskCount());
      EXPECT_EQ(config->TaskCount(), fresh.TaskCount() + int(user.size()));
      for (int i = 0; i < fresh.TaskCount(); ++i)
        EXPECT_EQ(config->Task(i)->algorithm, fresh.Task(i)->algorithm) << i;
      EXPECT_TRUE(config->Messages().empty());
    }
  }
}

// ---- the write and its order ---------------------------------------------------------

TEST(WriteConfiguration, OrderQueueIdentifierValuesNetworkNumberRestart) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C9);
  ChangeValues(s.state.Vocabulary(), 1);
  Sim sim(0x06C9, Carrier::Tcp);
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Tcp, s.state);
  s.state.SetCurrentTypeCode(0x06C9);
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  ASSERT_EQ(w.outcome, WriteOutcome::Done) << w.statusText;
  EXPECT_EQ(host.status, kMsgWriteDone);
  auto order = sim.Order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.back(), "restart");
  EXPECT_EQ(order[order.size() - 2], "0001");  // the network number last but one
  auto id = std::find(order.begin(), order.end(), "F028");
  ASSERT_NE(id, order.end());
  // The queue before its identifier, the settings after it.
  EXPECT_TRUE(std::all_of(order.begin(), id, [](const std::string& x) { return x[0] == 'F'; }));
  EXPECT_TRUE(std::none_of(id + 1, order.end() - 1,
                           [](const std::string& x) { return x.rfind("F00", 0) == 0; }));
  EXPECT_EQ(std::count(order.begin(), order.end(), "0001"), 1);
  front.CloseLink();
}

TEST(WriteConfiguration, ProtocolChangeIsWrittenLastWithoutRestart) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C8);
  auto& v = s.state.Vocabulary();
  int i = v.FindWriteEntry(0x0047);
  ASSERT_GE(i, 0);
  // Over UDP (0), the configuration switches the controller to TCP (1).
  s.state.Items()[v.Entries()[i].first].bytes[0] = 1;
  Sim sim(0x06C8, Carrier::Udp);
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Udp, s.state);
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  EXPECT_EQ(w.outcome, WriteOutcome::ProtocolSwitched) << w.statusText;
  EXPECT_NE(host.status, kMsgWriteDone);
  auto order = sim.Order();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.back(), "0047");
  EXPECT_EQ(order[order.size() - 2], "0001");
  EXPECT_EQ(std::count(order.begin(), order.end(), "restart"), 0);
  front.CloseLink();
}

TEST(WriteConfiguration, VersionRuleOneAtVersion24GoesThroughElement3Of001B) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C0);
  auto& v = s.state.Vocabulary();
  if (v.FindWriteEntry(0x0023) < 0) {
    std::string t = "1234";
    v.AddWriteValue(0x0023, 0x92, 0, 0, &t);
  }
  int i = v.FindWriteEntry(0x0023);
  auto& x = s.state.Items()[v.Entries()[i].first];
  x.bytes = {0x34, 0x12, 0, 0};
  x.valid = true;
  Sim sim(0x06C0, Carrier::Tcp, "", 24);
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Tcp, s.state);
  ASSERT_EQ(cc.versionByte, 24);
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  ASSERT_EQ(w.outcome, WriteOutcome::Done) << w.statusText;
  auto order = sim.Order();
  EXPECT_NE(std::find(order.begin(), order.end(), "001B[3]"), order.end());
  EXPECT_EQ(std::find(order.begin(), order.end(), "0023"), order.end());
  std::lock_guard<std::mutex> lock(sim.server.Mutex());
  EXPECT_EQ(sim.c->Params().Get(0x0023).substr(0, 2), std::string("\x34\x12", 2))
      << simtestHex(sim.c->Params().Get(0x001B)) << " / " << w.elementsWritten;
}

// ---- round trips ---------------------------------------------------------------------

struct TripCase {
  uint16_t type;
  Carrier carrier;
};

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, WriteReadBackCompareEveryValueAndTheQueue) {
  if (!Built()) GTEST_SKIP() << "library not built";
  const TripCase k = GetParam();
  ScriptHost host;
  host.otherwise = Answer::Yes;  // retry questions: repeat
  State s(host);
  Task_CL* config;
  if (k.type == 0x06C9 && FileExists(kUserSample)) {
    // The sample with user tasks: its queue says more than a template's.
    s.New(0x06C9);
    GroupVocabulary keep = s.state.Vocabulary();
    std::string m;
    ASSERT_GE(s.state.OpenConfigurationFile(kUserSample, nullptr, &m), 0) << m;
    s.state.Vocabulary() = keep;
    config = s.state.Configuration();
  } else {
    config = &s.New(k.type);
  }
  ChangeValues(s.state.Vocabulary(), int(k.type % 7));
  // The IP protocol stays the link's own (a change would end the link before the restart).
  if (int p = s.state.Vocabulary().FindWriteEntry(0x0047); p >= 0 && k.carrier != Carrier::Pty)
    s.state.Items()[s.state.Headers()[p].first].bytes[0] = k.carrier == Carrier::Udp ? 0 : 1;
  // Damaged, lost, duplicated, noisy and split answers across the write and the read.
  Sim sim(k.type, k.carrier, "corrupt@7+90,drop@40,dup@25+130,noise@15+60,split@33,seed=5");
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, k.carrier, s.state);
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  ASSERT_EQ(w.outcome, WriteOutcome::Done) << w.statusText << " / asked: "
                                          << (host.asked.empty() ? "" : host.asked.back());

  // Read back into a state of its own.
  ScriptHost host2;
  host2.otherwise = Answer::Yes;
  host2.skipAfter = 3;
  host2.budget = 1000;
  State back(host2);
  ConnectedController cc2 = Connect(host2, front, sim, k.carrier, back.state);
  ReadRequest rq;
  rq.controller = cc2;
  rq.reference = &back.ref;
  ReadResult r = ReadConfiguration(host2, front, back.state, rq);
  // The controller took on the written tasks' parameters with the queue: nothing is skipped.
  ASSERT_EQ(r.outcome, ReadOutcome::Done) << r.statusText;
  front.CloseLink();

  // Every settings value written is what was read.
  const auto& wv = s.state.Vocabulary();
  const auto& rv = back.state.Vocabulary();
  int compared = 0;
  for (const WriteEntry& e : wv.Entries()) {
    if (!IsSettingsParameter(e.parameter) || e.parameter == kPrmSkipped) continue;
    if (!VersionAllows(k.type, e.parameter, cc.versionByte)) continue;
    int j = rv.FindWriteEntry(e.parameter);
    ASSERT_GE(j, 0) << IntToHex(e.parameter, 4);
    const WriteEntry& f = rv.Entries()[j];
    const int width = std::clamp(TypeWidth(e.valueType), 1, 4);
    for (int i = e.first, m = f.first; i <= e.last; ++i, ++m) {
      const WriteValue& a = wv.Values()[i];
      if (!a.valid) continue;
      // Version 24 of 06C0 keeps 0x23 in element 3 of 0x1B.
      if (e.parameter == 0x1B && a.index == 3 && cc.versionByte == 24 && k.type == 0x06C0)
        continue;
      ASSERT_LE(m, f.last) << IntToHex(e.parameter, 4);
      const WriteValue& b = rv.Values()[m];
      EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + width, b.bytes.begin()))
          << IntToHex(e.parameter, 4) << "[" << i - e.first << "]";
      ++compared;
    }
  }
  EXPECT_GT(compared, 5);
  // The queue: the same tasks and the same memory image.
  Task_CL* got = back.state.Configuration();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->UserTaskCount(), config->UserTaskCount());
  BuildImage(*config, true);
  BuildImage(*got, true);
  EXPECT_EQ(CellBytes(got->image.queue), CellBytes(config->image.queue));
  EXPECT_EQ(CellBytes(got->image.params), CellBytes(config->image.params));
  EXPECT_EQ(CellBytes(got->image.flex), CellBytes(config->image.flex));
  for (int t = config->FirstUserTask(); t >= 0 && t < config->TaskCount(); ++t)
    EXPECT_EQ(Trim(got->TaskShortName(t)), Trim(config->TaskShortName(t)));  // blank-padded
}

std::vector<TripCase> Trips() {
  std::vector<TripCase> v;
  for (uint16_t t : {0x06C0, 0x06C5, 0x06C8, 0x06C9, 0x1108})
    for (Carrier c : {Carrier::Pty, Carrier::Tcp, Carrier::Udp}) v.push_back({t, c});
  return v;
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, RoundTrip, ::testing::ValuesIn(Trips()),
                         [](const auto& info) {
                           return IntToHex(info.param.type, 4) + "_" + Name(info.param.carrier);
                         });

// ---- access, cancel ------------------------------------------------------------------

TEST(WriteConfiguration, LockedControllerNeedsThePassword) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C9);
  ChangeValues(s.state.Vocabulary(), 3);
  const std::string pw("\x12\x34\x56\x78", 4);
  Sim sim(0x06C9, Carrier::Tcp, "", 0x18, pw);
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Tcp, s.state);
  // Without a password: refused, nothing written.
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  EXPECT_EQ(w.outcome, WriteOutcome::Failed);
  EXPECT_NE(w.statusText.find("В контроллере установлен пароль, запрещающий запись очереди задач "
                              "и параметров"),
            std::string::npos)
      << w.statusText;
  EXPECT_TRUE(sim.Order().empty());
  // A wrong one: refused with the other text.
  WriteOptions o = FastOptions();
  o.password = [] { return std::optional<std::string>("11111111"); };
  w = WriteConfiguration(host, front, s.state, cc, o);
  EXPECT_EQ(w.outcome, WriteOutcome::Failed);
  EXPECT_NE(w.statusText.find("выполнить нельзя"), std::string::npos) << w.statusText;
  EXPECT_TRUE(sim.Order().empty());
  // The right one: written.
  o.password = [] { return std::optional<std::string>("12345678"); };
  w = WriteConfiguration(host, front, s.state, cc, o);
  EXPECT_EQ(w.outcome, WriteOutcome::Done) << w.statusText;
  EXPECT_FALSE(sim.Order().empty());
  front.CloseLink();
}

TEST(WriteConfiguration, RunningControllerIsRefused) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C9);
  Sim sim(0x06C9, Carrier::Tcp);
  {
    std::lock_guard<std::mutex> lock(sim.server.Mutex());
    sim.c->Params().SetUInt(0xF01A, 0);
  }
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Tcp, s.state);
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  EXPECT_EQ(w.outcome, WriteOutcome::Failed);
  EXPECT_EQ(w.statusText, kMsgSwitchesOn);
  EXPECT_TRUE(sim.Order().empty());
  front.CloseLink();
}

TEST(WriteConfiguration, CancelMidwayStopsWithoutSuccessOrRestart) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  State s(host);
  s.New(0x06C9);
  ChangeValues(s.state.Vocabulary(), 4);
  Sim sim(0x06C9, Carrier::Tcp);
  TFront front;
  AddOtherTransports(front);
  ConnectedController cc = Connect(host, front, sim, Carrier::Tcp, s.state);
  // Cancel once the settings pass has begun (the progress of the values).
  int steps = 0;
  host.onProgress = [&] {
    if (++steps == 6) host.cancel = true;
  };
  WriteResult w = WriteConfiguration(host, front, s.state, cc, FastOptions());
  EXPECT_EQ(w.outcome, WriteOutcome::Cancelled) << w.statusText;
  EXPECT_NE(host.status, kMsgWriteDone);
  auto order = sim.Order();
  EXPECT_FALSE(order.empty());
  EXPECT_EQ(std::count(order.begin(), order.end(), "restart"), 0);
  EXPECT_EQ(std::count(order.begin(), order.end(), "0001"), 0);
  front.CloseLink();
}

// ---- the memory fill -----------------------------------------------------------------

TEST(EvaluateMemoryFill, GaugesOfTheSampleAndNoConfiguration) {
  if (!Built()) GTEST_SKIP() << "library not built";
  ScriptHost host;
  EXPECT_EQ(EvaluateMemoryFill(host, nullptr).result, -1);
  State s(host);
  Task_CL& c = s.New(0x06C9);
  MemoryFill f = EvaluateMemoryFill(host, &c);
  EXPECT_EQ(f.result, 0) << f.text;
  EXPECT_TRUE(f.text.empty());
  for (int k = 0; k < 4; ++k) {
    const FillGauge& g = f.gauges[k];
    EXPECT_EQ(g.tag, k + 1);
    if (c.module.AreaValue(0, k) == 0) EXPECT_FALSE(g.enabled);
    if (g.enabled) EXPECT_LT(g.percent, 100);
  }
}

// ---- ctlconf-cli write ---------------------------------------------------------------

namespace cli {

struct CliRun {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& p) {
  std::string s;
  ReadFileBytes(p, s, nullptr, 1 << 20);
  return s;
}

CliRun Cli(const std::string& dir, const std::string& args) {
  CliRun r;
  const std::string cmd = kBin + "/ctlconf-cli write " + args + " >" + dir + "/out 2>" + dir +
                          "/err </dev/null";
  const int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = Slurp(dir + "/out");
  r.err = Slurp(dir + "/err");
  return r;
}

// A configuration of a type saved as FILE.tsk and FILE.prm.
std::string Save(uint16_t type, const std::string& dir) {
  ScriptHost host;
  State s(host);
  s.New(type);
  ChangeValues(s.state.Vocabulary(), 2);
  if (int p = s.state.Vocabulary().FindWriteEntry(0x0047); p >= 0)
    s.state.Items()[s.state.Headers()[p].first].bytes[0] = 1;  // TCP, the link's own
  const std::string tsk = dir + "/conf.tsk";
  std::string error;
  EXPECT_TRUE(WriteTaskFile(*s.state.Configuration(), tsk, false, false, &error)) << error;
  EXPECT_TRUE(WritePrmFile(dir + "/conf.prm", s.state.Headers(), s.state.Items(),
                           PrmWriteOptions{type, false}, &error))
      << error;
  return tsk;
}

TEST(WriteCli, WritesRefusesFindingsAndAdaptsOnlyWhenAsked) {
  if (!Built() || !FileExists(kBin + "/ctlconf-cli")) GTEST_SKIP() << "not built";
  const std::string dir = TmpDir("write_cli");
  const std::string tsk = Save(0x06C9, dir);
  unsetenv("CTLCONF_PASSWORD");
  const std::string lib = " --library " + kLib + " --reference " + kRef + " --no-progress";
  {
    Sim sim(0x06C9, Carrier::Tcp);
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1 --json";
    CliRun r = Cli(dir, tsk + link + lib);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"outcome\":\"done\""), std::string::npos) << r.out;
    auto order = sim.Order();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "restart");
  }
  {
    // A different type: refused with the comparison's outcome unless --adapt is given.
    Sim sim(0x06C5, Carrier::Tcp);
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1";
    CliRun r = Cli(dir, tsk + link + lib);
    EXPECT_EQ(r.status, 10 + kCompareAdapted) << r.out << r.err;
    EXPECT_NE(r.err.find("--adapt"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.Order().empty());
    r = Cli(dir, tsk + link + lib + " --adapt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(sim.Order().empty());
  }
  if (FileExists(kUserSample)) {
    // The sample with user tasks onto an older type that runs them all: with --adapt the
    // controller gets the queue of every one of them, as the comparison here adapts it.
    ScriptHost host;
    State s(host);
    s.New(0x06C9);
    GroupVocabulary keep = s.state.Vocabulary();
    std::string m;
    ASSERT_GE(s.state.OpenConfigurationFile(kUserSample, nullptr, &m), 0) << m;
    s.state.Vocabulary() = keep;
    if (int p = s.state.Vocabulary().FindWriteEntry(0x0047); p >= 0)
      s.state.Items()[s.state.Headers()[p].first].bytes[0] = 1;
    const std::string user = dir + "/user.tsk";
    std::string error;
    ASSERT_TRUE(WriteTaskFile(*s.state.Configuration(), user, false, false, &error)) << error;
    ASSERT_TRUE(WritePrmFile(dir + "/user.prm", s.state.Headers(), s.state.Items(),
                             PrmWriteOptions{0x06C9, false}, &error))
        << error;
    ScriptHost host2;
    State expected(host2);
    std::vector<std::string> findings;
    ASSERT_TRUE(OpenConfigurationForWrite(expected.state, expected.ref, user, findings));
    CompareRequest r;
    r.controllerType = 0x06C5;
    r.gprsMode = true;
    r.writeAdapted = true;
    r.linkKind = ltTCP;
    r.tempFolder = TmpDir("cli_expected") + "/";
    host2.answers[kMsgAdaptedQuestion] = Answer::Yes;
    ASSERT_EQ(CompareWithController(host2, expected.state, expected.ref, r).outcome, kCompareFits);
    Task_CL& adapted = *expected.state.Configuration();
    ASSERT_EQ(adapted.UserTaskCount(), 4);
    BuildImage(adapted, true);
    const std::string queue = CellBytes(adapted.image.queue);

    Sim sim(0x06C5, Carrier::Tcp);
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1";
    CliRun run = Cli(dir, user + link + lib + " --adapt");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::lock_guard<std::mutex> lock(sim.server.Mutex());
    EXPECT_EQ(simtestHex(sim.c->Params().Get(0xF004).substr(0, queue.size())), simtestHex(queue));
  }
  {
    // A damaged values file: nothing is written.
    Sim sim(0x06C9, Carrier::Tcp);
    std::string prm = Slurp(dir + "/conf.prm");
    ASSERT_TRUE(WriteFileAtomic(dir + "/conf.prm", prm.substr(0, prm.size() - 3)));
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1";
    CliRun r = Cli(dir, tsk + link + lib);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(sim.Order().empty());
  }
}

// An element of the queue that keeps failing asks "Продолжить?" (Yes/No): --on-error retry
// answers it like the settings' retry question, and the write then holds in the controller.
TEST(WriteCli, QueueElementFailureIsRetriedOnRequest) {
  if (!Built() || !FileExists(kBin + "/ctlconf-cli")) GTEST_SKIP() << "not built";
  const std::string dir = TmpDir("write_cli_retry");
  const std::string tsk = Save(0x06C9, dir);
  unsetenv("CTLCONF_PASSWORD");
  const std::string lib = " --library " + kLib + " --reference " + kRef + " --no-progress";
  for (const char* onError : {"retry", "abort"}) {
    SCOPED_TRACE(onError);
    // A run of lost answers long enough to outlast the engine's own repeats.
    Sim sim(0x06C9, Carrier::Tcp, "drop@12-17");
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1 --repeats 1";
    CliRun r = Cli(dir, tsk + link + lib + " --on-error " + onError);
    EXPECT_NE(r.err.find("Продолжить?"), std::string::npos) << r.err;
    if (std::string(onError) == "retry") {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      auto order = sim.Order();
      ASSERT_FALSE(order.empty());
      EXPECT_EQ(order.back(), "restart");
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.err.find("Выполнена запись настроек"), std::string::npos) << r.err;
    }
  }
  {
    // --retries counts per element: two elements that each fail once both go through.
    Sim sim(0x06C9, Carrier::Tcp, "drop@12-13+60-61");
    const std::string link = " --tcp 127.0.0.1:" + std::to_string(sim.server.TcpPort()) +
                             " --nnum 1 --timeout 1 --repeats 1";
    CliRun r = Cli(dir, tsk + link + lib + " --on-error retry --retries 1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t asked = 0;
    for (size_t p = r.err.find("-> Да"); p != std::string::npos; p = r.err.find("-> Да", p + 1))
      ++asked;
    EXPECT_EQ(asked, 2u) << r.err;
  }
}

}  // namespace cli

}  // namespace
}  // namespace ctl
