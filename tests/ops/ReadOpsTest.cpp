// Search and the whole-configuration read against the simulated controller. The engine and
// its real transports (TCP, UDP, serial) run over an in-process line on a fake clock, so
// lost answers cost no real waiting; fault plans make the line lossy and garbled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../model/QueueTransferSim.h"
#include "comm/Front.h"
#include "comm/Ft12.h"
#include "comm/Link.h"
#include "comm/ResultCodes.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "ops/ConfigurationFiles.h"
#include "ops/ConfigurationState.h"
#include "ops/PrmFile.h"
#include "ops/ReadSettings.h"
#include "ops/Search.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "sim/SimLine.h"
#include "sim/SimSetup.h"

namespace ctl {
namespace {

const std::string kBin = std::string(CTL_BIN_DIR) + "/";

bool HaveSamples() {
  std::string m;
  return FileExists(kBin + "R31sprav.ini") && DirectoryExists(kBin + "RE-D9") &&
         SharedLibrary().Open(1, kBin + "RE-D9/", m);
}

std::string TempDir() {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ForceDirectories(base);
  std::string tmpl = base + "/readops-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl + "/" : "/tmp/";
}

// ---- tables -----------------------------------------------------------------------------

TEST(CutText, Table) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t kept;
  };
  const Case cases[] = {
      {{'A', 'B', 'C'}, 3},                      // no terminator: all of it
      {{'A', 'B', 0, 'C'}, 2},                   // a zero ends it
      {{'A', 'B', 0xFF, 0xFF}, 2},               // filler up to the end of the storage
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0},             // erased memory
      {{0xEC, 0xEE, 0xFF, 0, 0}, 3},             // "моя" + zero: the final "я" is a letter
      {{0xFF, 0}, 1},                            // "я" alone
      {{'A', 0xFF, 'B', 0xFF}, 3},               // "AяB" + filler
      {{'A', 0x01, 0x02, 0}, 1},                 // control bytes before the zero go
      {{}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CutTextValue(c.bytes.data(), c.bytes.size()), c.kept) << HexBytes(c.bytes);
}

TEST(VersionRules, Table) {
  struct Case {
    uint16_t type, param;
    int version;
    bool read;
  };
  const Case cases[] = {
      {0x06C1, 0x23, 24, true},  {0x06C1, 0x23, 20, false}, {0x06C0, 0x23, 8, true},
      {0x06C0, 0x23, 15, true},  {0x06C0, 0x23, 16, false}, {0x06C0, 0x23, 23, false},
      {0x06C2, 0x23, 7, false},  {0x06C0, 0x23, 2, false},  {0x06C0, 0x24, 2, true},
      {0x06C9, 0x23, 2, true},   {0x1100, 0x15, 9, true},   {0x1100, 0x300, 9, true},
      {0x1100, 0x30A, 9, true},  {0x1100, 0x16, 9, false},  {0x1100, 0x17, 9, false},
      {0x1100, 0x16, 12, true},  {0x1100, 0x15, 8, false},  {0x1100, 0x30B, 2, true},
      {0x1100, 0x23, 2, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VersionAllows(c.type, c.param, c.version), c.read)
        << IntToHex(c.type, 4) << " " << IntToHex(c.param, 4) << " v" << c.version;
}

TEST(SearchRange, Table) {
  struct Case {
    bool searching, twoLine;
    const char* lower;
    const char* upper;
    bool hex;
    int code, first, last;
    const char* message;
  };
  const Case cases[] = {
      {true, false, "10", "5", false, 5, 0, 0,
       "При поиске контроллера в сети значение первого сетевого номера не должено превышать "
       "значение второго"},
      {true, true, "10", "5", false, 5, 0, 0,
       "При поиске контроллера в сети значение первого сетевого номера \rне должено превышать "
       "значение второго"},
      {true, false, "", "5", false, 3, 0, 0, "Не указан первый сетевой номер контроллера R-31/R-41"},
      {true, false, "x", "5", false, 4, 0, 0, "Первый сетевой номер контроллера R-31/R-41 указан неверно"},
      {true, false, "1", "", false, 1, 0, 0, "Не указан второй сетевой номер контроллера R-31/R-41"},
      {false, false, "1", "", false, 1, 0, 0, "Не указан сетевой номер контроллера R-31/R-41"},
      {true, false, "1", "z", false, 2, 0, 0, "Второй сетевой номер контроллера R-31/R-41 указан неверно"},
      {false, false, "", "z", false, 2, 0, 0, "Сетевой номер контроллера R-31/R-41 указан неверно"},
      {false, false, "", "5", false, 0, 5, 5, ""},   // search off: only the number itself
      {true, false, "250", "255", false, 0, 250, 255, ""},
      {true, false, "0A", "1F", true, 0, 10, 31, ""},
      {true, false, "1", "256", false, 2, 0, 0, "Второй сетевой номер контроллера R-31/R-41 указан неверно"},
  };
  for (const Case& c : cases) {
    SearchRangeInput in;
    in.searching = c.searching;
    in.twoLine = c.twoLine;
    in.lower = c.lower;
    in.upper = c.upper;
    in.hex = c.hex;
    int first = 0, last = 0;
    std::string message;
    EXPECT_EQ(CheckSearchRange(in, first, last, message), c.code) << c.lower << ".." << c.upper;
    EXPECT_EQ(message, c.message);
    if (c.code == 0) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

TEST(ControllerChecks, FamiliesAndFilter) {
  EXPECT_EQ(CheckFamilyMismatch(0x06C0, 0x06C1), 0);
  EXPECT_EQ(CheckFamilyMismatch(0x06C0, 0x06C8), 5);
  EXPECT_EQ(CheckFamilyMismatch(0x06C9, 0x06C8), 5);
  EXPECT_EQ(CheckFamilyMismatch(0x06C9, 0x06C9), 0);
  std::string text;
  EXPECT_EQ(CheckNewerFamilySupport(0x06C8, 0x06C9, true, false, NullHost(), &text), 4);
  EXPECT_EQ(text, "Подключенный контроллер не поддерживает режим UDP");
  EXPECT_EQ(CheckNewerFamilySupport(0x06C9, 0x06C8, false, true, NullHost(), &text), 4);
  EXPECT_EQ(text, "Подключенный контроллер не поддерживает режим CSD");
  EXPECT_EQ(CheckNewerFamilySupport(0x06C8, 0x06C9, false, true, NullHost()), 0);
  for (uint16_t p : {0x0000, 0x0021, 0xEFFF, 0xF025}) EXPECT_TRUE(IsSettingsParameter(p)) << p;
  for (uint16_t p : {0xF000, 0xF001, 0xF01A, 0xF024, 0xF026, 0xFFFF})
    EXPECT_FALSE(IsSettingsParameter(p)) << p;
  EXPECT_EQ(ExecutionNameDisplay(0x06C5, "исп. 05"), "R-31 исп. 05");
  EXPECT_EQ(ExecutionNameDisplay(0x06C8, "R-41 GPRS"), "R-41 GPRS");
  EXPECT_EQ(ModeText(129 == 129 ? 1 : 0), "Останов");
  EXPECT_EQ(ModeButtonCaption(0), "Останов");
  EXPECT_EQ(ModeButtonCaption(-1), "Работа");
  EXPECT_EQ(ModeText(2), "Переход в стоп");
  AuthorizationCheckInput a;
  a.taskCount = 3;
  a.targetTypeIndex = 0;  // at most 1
  a.configTypeName = "A";
  a.targetTypeName = "B";
  auto r = CheckAuthorizationCount(a, NullHost());
  EXPECT_EQ(r.result, 3);
  ASSERT_EQ(r.logLines.size(), 4u);
  EXPECT_EQ(r.logLines[3], "Удалите 2 лишние задачи авторизации");
  EXPECT_EQ(r.label,
            "Удалите лишние задачи авторизации количество задач авторизации не должно превышать 1");
}

// ---- the rig ----------------------------------------------------------------------------

using Carrier = testing::SimCarrier;
const char* Name(Carrier c) {
  return c == Carrier::Tcp ? "tcp" : c == Carrier::Udp ? "udp" : "serial";
}

// Records what the operations show; answers questions from a script; cancels on request.
class TestHost : public Host {
 public:
  void Log(std::string_view text, int kind) override { logs.emplace_back(kind, std::string(text)); }
  int LogLevel() const override { return logLevel; }
  void Status(std::string_view text, StatusColor color) override {
    statuses.emplace_back(std::string(text));
    lastColor = color;
  }
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    questions.emplace_back(text);
    if (buttons.size() == 1) return buttons[0];
    return answer;
  }
  void Pump() override {
    ++pumps;
    if (cancelAfterPumps >= 0 && pumps >= cancelAfterPumps) cancelled = true;
  }
  bool Cancelled() const override { return cancelled; }

  std::vector<std::pair<int, std::string>> logs;
  std::vector<std::string> statuses, questions;
  StatusColor lastColor = StatusColor::Neutral;
  Answer answer = Answer::Cancel;
  int pumps = 0;
  int cancelAfterPumps = -1;
  bool cancelled = false;
  int logLevel = 3;
};

struct Rig {
  FakeClock clock;
  sim::SimBus bus{&clock};
  std::unique_ptr<sim::SimLine> line;
  PortFactory ports;
  TestHost host;
  TFront front;
  std::unique_ptr<TCustomLink> link;
  std::unique_ptr<ConfigurationState> state;
  ReferenceFile ref = ReferenceFile::Load(kBin + "R31sprav.ini");
  std::vector<std::string> findings;

  sim::SimController& Add(uint16_t type, uint32_t nnum, const sim::SimSetup& setup,
                          uint32_t version = 0x18) {
    sim::SimControllerOptions o;
    o.nnum = nnum;
    o.identity.type = type;
    o.identity.version = version;
    sim::SimController& c = bus.Add(o);
    findings = sim::SetupController(c, setup);
    return c;
  }
  static sim::SimSetup Setup(const std::string& tsk = {}, const std::string& prm = {}) {
    sim::SimSetup s;
    s.libraryDir = kBin + "RE-D9";
    s.sprav = kBin + "R31sprav.ini";
    s.taskFile = tsk;
    s.prmFile = prm;
    return s;
  }
  void Open(Carrier carrier, int repeats = 3) {
    link = testing::ConnectSimCarrier(carrier, bus, clock, ports, repeats, line);
    FrontEnv env;
    env.ports = &ports;
    env.clock = &clock;
    env.host = &host;
    front.SetEnv(env);
    AddOtherTransports(front);
    state = std::make_unique<ConfigurationState>(kBin + "R31sprav.ini", kBin + "RE-D9/", host);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    std::string message;
    ASSERT_TRUE(state->ReadTypeList(choices, message)) << message;
  }
  SearchResult Search(int first, int last, bool withLink = true) {
    SearchRequest req;
    req.first = first;
    req.last = last;
    req.link = withLink ? link.get() : nullptr;
    req.reference = &ref;
    return FindController(host, front, *state, req);
  }
  ReadResult Read(const ConnectedController& c) {
    ReadRequest req;
    req.controller = c;
    req.reference = &ref;
    return ReadConfiguration(host, front, *state, req);
  }
};

std::vector<uint16_t> SampleTypes() {
  std::vector<uint16_t> out;
  for (const std::string& key : ReferenceFile::Load(kBin + "R31sprav.ini").NamesKeys()) {
    int32_t code = 0;
    if (key != "All" && TryStrToInt("$" + key.substr(0, 4), code)) out.push_back(uint16_t(code));
  }
  return out;
}

// The settings values of a state's write list as text, by parameter.
std::map<uint16_t, std::string> Values(ConfigurationState& s) {
  std::map<uint16_t, std::string> out;
  for (const WriteEntry& e : s.Headers()) {
    if (!IsSettingsParameter(e.parameter)) continue;
    std::string t;
    for (int i = e.first; i >= 0 && i <= e.last && i < int(s.Items().size()); ++i) {
      const WriteValue& v = s.Items()[size_t(i)];
      t += (v.valid ? HexBytes(std::vector<uint8_t>(v.bytes.begin(), v.bytes.end())) : "--") + "|";
    }
    out[e.parameter] = t;
  }
  return out;
}

// ---- search -----------------------------------------------------------------------------

TEST(Search, FindsTheControllerAndReadsItsDetails) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  Rig rig;
  rig.Add(0x06C9, 3, Rig::Setup(), 0x18);
  rig.Open(Carrier::Tcp);
  SearchResult r = rig.Search(1, 5);
  ASSERT_EQ(r.networkNumber, 3) << r.statusText;
  EXPECT_EQ(r.controller.typeCode, 0x06C9);
  EXPECT_EQ(rig.state->CurrentTypeCode(), 0x06C9);
  EXPECT_EQ(r.statusText, "Найден контроллер 06C9 с сетевым номером 3");
  EXPECT_EQ(r.statusColor, StatusColor::Info);
  EXPECT_EQ(r.controller.mode, 1);  // 0x81 counts as stop
  EXPECT_FALSE(r.controller.serial.empty());
  EXPECT_FALSE(r.controller.version.empty());
  // Numbers 1 and 2 were tried before 3, each shown once.
  std::vector<std::string> tried;
  for (const auto& s : rig.host.statuses)
    if (s.rfind("Поиск контроллера в сети: ", 0) == 0) tried.push_back(s);
  EXPECT_EQ(tried, (std::vector<std::string>{"Поиск контроллера в сети: Сетевой номер(DEC) 1",
                                             "Поиск контроллера в сети: Сетевой номер(DEC) 2",
                                             "Поиск контроллера в сети: Сетевой номер(DEC) 3"}));
  // Found modules are logged with kind 2.
  bool found = false;
  for (const auto& [kind, text] : rig.host.logs) found = found || kind == kLogFound;
  EXPECT_TRUE(found);
}

TEST(Search, RangeAtTheTopEndsWithoutWrapping) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  Rig rig;
  rig.Add(0x06C9, 1, Rig::Setup());
  rig.Open(Carrier::Udp, 1);
  SearchResult r = rig.Search(250, 255);
  EXPECT_EQ(r.networkNumber, -1);
  EXPECT_EQ(r.numbersTried, 6);
  EXPECT_EQ(r.statusText.substr(r.statusText.size() - std::string(kMsgNotFound).size()), kMsgNotFound);
  EXPECT_EQ(r.statusColor, StatusColor::Error);
  std::vector<std::string> tried;
  for (const auto& s : rig.host.statuses)
    if (s.rfind("Поиск контроллера в сети: ", 0) == 0) tried.push_back(s.substr(s.rfind(' ') + 1));
  EXPECT_EQ(tried, (std::vector<std::string>{"250", "251", "252", "253", "254", "255"}));
  // Failures during the search are logged with kind -2.
  bool failure = false;
  for (const auto& [kind, text] : rig.host.logs) failure = failure || kind == kLogSearchFailure;
  EXPECT_TRUE(failure);
}

// Nothing answers a write's search: the status names the configuration's type, after the
// last failure on a line of its own when the exchange log is not kept.
TEST(Search, NotFoundBeforeAWriteNamesTheTypeAfterTheLastFailure) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    Rig rig;
    rig.Add(0x06C9, 5, Rig::Setup());
    rig.Open(Carrier::Tcp, 1);
    rig.host.logLevel = level;
    rig.state->SetCurrentTypeCode(0x06C9);
    SearchRequest req;
    req.mode = kSearchBeforeWrite;
    req.first = 0;
    req.last = 1;
    req.link = rig.link.get();
    SearchResult r = FindController(rig.host, rig.front, *rig.state, req);
    EXPECT_EQ(r.networkNumber, -1);
    EXPECT_EQ(r.numbersTried, 2);
    EXPECT_EQ(r.statusText, std::string(level == 0 ? "  Нет ответа от модуля \r" : "") +
                                "Контроллер 06C9 не обнаружен");
    EXPECT_EQ(r.statusColor, StatusColor::Error);
  }
}

TEST(Search, HexDisplayAndForeignTypes) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  {
    // A type the library does not describe answers at 1; the search ends on it: message box.
    Rig rig;
    rig.Add(0x0ABC, 1, Rig::Setup());
    rig.Open(Carrier::Tcp, 1);
    SearchResult r = rig.Search(1, 1);
    EXPECT_EQ(r.networkNumber, -1);
    EXPECT_EQ(r.messageBox,
              "Найден контроллер 0ABC, описание которого отсутстует в RE-D9.\rОбновите RE-D9 на "
              "сайте предприятия-изготовителя.");
    EXPECT_EQ(rig.state->CurrentTypeCode(), 0);
  }
  {
    // Range 1..3 with the foreign module at 1: the last answer is silence, the status shows
    // the remembered message.
    Rig rig;
    rig.Add(0x0ABC, 1, Rig::Setup());
    rig.Open(Carrier::Tcp, 1);
    SearchResult r = rig.Search(1, 3);
    EXPECT_TRUE(r.messageBox.empty());
    EXPECT_NE(r.statusText.find("Найден контроллер 0ABC, описание которого отсутстует в RE-D9."),
              std::string::npos)
        << r.statusText;
  }
  {
    Rig rig;
    rig.Add(0x06C9, 10, Rig::Setup());
    rig.Open(Carrier::Tcp);
    SearchRequest req;
    req.first = req.last = 10;
    req.hex = true;
    req.link = rig.link.get();
    SearchResult r = FindController(rig.host, rig.front, *rig.state, req);
    EXPECT_EQ(r.networkNumber, 10);
    EXPECT_EQ(r.statusText, "Найден контроллер 06C9 с сетевым номером 0A");
    EXPECT_NE(std::find(rig.host.statuses.begin(), rig.host.statuses.end(),
                        "Поиск контроллера в сети: Сетевой номер(HEX) 0A"),
              rig.host.statuses.end());
  }
}

TEST(Search, CancelStopsBeforeTheNextNumber) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  Rig rig;
  rig.Add(0x06C9, 200, Rig::Setup());
  rig.Open(Carrier::Tcp, 1);
  rig.host.cancelAfterPumps = 3;
  SearchResult r = rig.Search(0, 255);
  EXPECT_EQ(r.networkNumber, -1);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(r.numbersTried, 4);
}

// ---- the read ---------------------------------------------------------------------------

// A configuration of the type with its defaults, saved where the simulator can load it.
struct Saved {
  std::string tsk, prm;
};
Saved MakeSample(uint16_t type, const std::string& dir, bool perturb = false) {
  ConfigurationState st(kBin + "R31sprav.ini", kBin + "RE-D9/");
  st.CreateConfigurationState();
  std::vector<std::string> choices;
  std::string m;
  EXPECT_TRUE(st.ReadTypeList(choices, m)) << m;
  Saved s{dir + IntToHex(type, 4) + ".tsk", dir + IntToHex(type, 4) + ".prm"};
  EXPECT_TRUE(NewConfigurationFiles(st, ReferenceFile::Load(kBin + "R31sprav.ini"), type, s.tsk, m))
      << m;
  if (perturb) {
    // Values other than the defaults the simulator would hold anyway: integers moved, texts
    // replaced, so that only values that really came from the controller compare equal.
    std::vector<WriteEntry> e;
    std::vector<WriteValue> v;
    EXPECT_TRUE(ReadPrmFile(s.prm, e, v));
    for (const WriteEntry& h : e) {
      if (!IsSettingsParameter(h.parameter) || h.parameter == 0xF025) continue;
      const bool text = (h.valueType & 0x88) == 0x88;
      const bool integer = (h.valueType & 0x10) && h.valueType > 8 && !text;
      for (int i = h.first; i <= h.last && i < int(v.size()); ++i) {
        WriteValue& w = v[size_t(i)];
        if (integer) w.bytes[0] = uint8_t((w.bytes[0] + 3) & 0x07);
        if (text && i - h.first < 3) w.bytes = {uint8_t(i - h.first == 1 ? 0xFF : 'Q'), 0, 0, 0};
      }
    }
    PrmWriteOptions o;
    o.typeCode = type;
    EXPECT_TRUE(WritePrmFile(s.prm, e, v, o, &m)) << m;
  }
  return s;
}

struct RoundTripCase {
  Carrier carrier;
  const char* faults;
};

class ReadRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every sample type: the controller holds a configuration (queue and settings values); the
// read gives back the same queue and every settings value, through the faults.
TEST_P(ReadRoundTrip, EverySampleType) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const RoundTripCase c = GetParam();
  const std::string dir = TempDir();
  for (uint16_t type : SampleTypes()) {
    SCOPED_TRACE(IntToHex(type, 4) + " over " + Name(c.carrier));
    Saved saved = MakeSample(type, dir, true);
    // The expected values: the file the controller was set up from.
    std::vector<WriteEntry> entries;
    std::vector<WriteValue> values;
    ASSERT_TRUE(ReadPrmFile(saved.prm, entries, values));
    Rig rig;
    rig.Add(type, 1, Rig::Setup(saved.tsk, saved.prm));
    rig.Open(c.carrier, 4);
    if (*c.faults) ASSERT_TRUE(rig.bus.Faults().Parse(c.faults));
    rig.host.answer = Answer::Yes;  // a fault that outlasts the repeats is read again
    SearchResult s = rig.Search(1, 1);
    ASSERT_EQ(s.networkNumber, 1) << s.statusText;
    ReadResult r = rig.Read(s.controller);
    ASSERT_EQ(r.outcome, ReadOutcome::Done) << r.statusText;
    EXPECT_EQ(r.statusText, kMsgReadDone);
    EXPECT_GT(r.parametersRead, 0);

    // Settings values: each one the file holds came back with the same bytes (parameters the
    // controller's version does not have are not asked for and keep their defaults).
    ConfigurationState expect(kBin + "R31sprav.ini", kBin + "RE-D9/");
    expect.Vocabulary().Entries() = entries;
    expect.Vocabulary().Values() = values;
    auto want = Values(expect);
    auto got = Values(*rig.state);
    for (const auto& [p, text] : want) {
      if (!VersionAllows(type, p, s.controller.versionByte)) continue;
      auto it = got.find(p);
      if (it == got.end()) continue;  // not described for reading (not in any group)
      EXPECT_EQ(it->second, text) << "parameter " << IntToHex(p, 4);
    }
    EXPECT_GT(got.size(), 10u);
    // The queue.
    TSpisAlg algs;
    Task_CL original(0, false, &algs, saved.tsk, kBin + "RE-D9/TASK/", kBin + "RE-D9/MOD/",
                     kBin + "RE-D9/ALG/");
    const Task_CL& read = *rig.state->Configuration();
    ASSERT_EQ(read.TaskCount(), original.TaskCount());
    for (int i = 0; i < read.TaskCount(); ++i) {
      EXPECT_EQ(read.TaskAlgorithm(i), original.TaskAlgorithm(i)) << i;
      EXPECT_EQ(read.TaskNumber(i), original.TaskNumber(i)) << i;
    }
    // Saved as a pair, and the pair reads back to the same values.
    const std::string out = dir + "read-" + IntToHex(type, 4) + ".tsk";
    std::string error;
    ASSERT_TRUE(SaveConfigurationFiles(*rig.state, out, r.passwordMask, error)) << error;
    std::vector<WriteEntry> e2;
    std::vector<WriteValue> v2;
    ASSERT_TRUE(ReadPrmFile(SettingsValuesPath(out), e2, v2));
    ConfigurationState again(kBin + "R31sprav.ini", kBin + "RE-D9/");
    again.Vocabulary().Entries() = e2;
    again.Vocabulary().Values() = v2;
    EXPECT_EQ(Values(again), got);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Carriers, ReadRoundTrip,
    ::testing::Values(RoundTripCase{Carrier::Tcp, ""}, RoundTripCase{Carrier::Udp, ""},
                      RoundTripCase{Carrier::Serial, ""},
                      RoundTripCase{Carrier::Tcp, "drop=0.05,corrupt=0.05,noise=0.05,split=0.1,seed=3"},
                      RoundTripCase{Carrier::Udp, "drop=0.05,corrupt=0.05,delay=0.02,seed=5"},
                      RoundTripCase{Carrier::Serial, "drop=0.04,corrupt=0.05,noise=0.1,split=0.1,seed=7"}),
    [](const auto& info) {
      return std::string(Name(info.param.carrier)) + (*info.param.faults ? "_faults" : "");
    });

// The version rules, against a controller whose version has the parameter or not: a
// parameter its version lacks is never asked for (the controller would refuse it).
TEST(ReadVersions, ParameterReadOnlyWhenTheVersionHasIt) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const std::string dir = TempDir();
  Saved saved = MakeSample(0x06C0, dir);
  std::map<uint32_t, int> read;
  for (uint32_t version : {24u, 20u, 9u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Rig rig;
    rig.Add(0x06C0, 1, Rig::Setup(saved.tsk, saved.prm), version);
    rig.Open(Carrier::Tcp);
    SearchResult s = rig.Search(1, 1);
    ASSERT_EQ(s.networkNumber, 1);
    ASSERT_EQ(s.controller.versionByte, int(version)) << s.controller.version;
    ASSERT_GE(rig.state->Vocabulary().FindDescription(2, 0x23), -1);
    ReadResult r = rig.Read(s.controller);
    EXPECT_EQ(r.outcome, ReadOutcome::Done) << r.statusText;
    // No question was needed: the parameter the version lacks was not requested.
    EXPECT_TRUE(rig.host.questions.empty());
    read[version] = r.parametersRead;
  }
  // 0x0023 is read by versions 24 and 9 only.
  EXPECT_EQ(read[24], read[20] + 1);
  EXPECT_EQ(read[9], read[24]);
}

// Cancel pressed midway: the read stops, no success is shown, the outcome says cancelled.
TEST(ReadStops, CancelMidway) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const std::string dir = TempDir();
  Saved saved = MakeSample(0x06C9, dir);
  Rig rig;
  rig.Add(0x06C9, 1, Rig::Setup(saved.tsk, saved.prm));
  rig.Open(Carrier::Tcp);
  SearchResult s = rig.Search(1, 1);
  ASSERT_EQ(s.networkNumber, 1);
  rig.host.cancelAfterPumps = rig.host.pumps + 30;
  ReadResult r = rig.Read(s.controller);
  EXPECT_EQ(r.outcome, ReadOutcome::Cancelled);
  for (const auto& st : rig.host.statuses) EXPECT_NE(st, kMsgReadDone);
  // The level raised for reading is dropped again.
  EXPECT_EQ(rig.bus.Controllers()[0]->Level(), 1);
}

// A controller whose password hides its settings: without the password the user is asked
// whether to read what is open; Yes gives a partial read without error questions, Cancel
// ends the read with the refusal.
TEST(ReadStops, PasswordHidesSettings) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const std::string dir = TempDir();
  Saved saved = MakeSample(0x06C9, dir);
  for (Answer answer : {Answer::Yes, Answer::Cancel}) {
    Rig rig;
    sim::SimController& c = rig.Add(0x06C9, 1, Rig::Setup(saved.tsk, saved.prm));
    c.MutableOptions().lockHidesSettings = true;
    ASSERT_TRUE(c.Params().Set(0xF025, std::string("\x11\x22\x33\x44", 4)));
    ASSERT_TRUE(c.PasswordSet());
    rig.Open(Carrier::Tcp);
    SearchResult s = rig.Search(1, 1);
    ASSERT_EQ(s.networkNumber, 1);
    rig.host.answer = answer;
    ReadResult r = rig.Read(s.controller);
    ASSERT_EQ(rig.host.questions.size(), 1u);
    EXPECT_NE(rig.host.questions[0].find("В контроллере установлен пароль, запрещающий чтение "
                                         "некоторых настроечных параметров"),
              std::string::npos)
        << rig.host.questions[0];
    if (answer == Answer::Yes) {
      EXPECT_EQ(r.outcome, ReadOutcome::Partial) << r.statusText;
      EXPECT_FALSE(r.skipped.empty());
    } else {
      EXPECT_EQ(r.outcome, ReadOutcome::Failed);
      EXPECT_EQ(rig.host.lastColor, StatusColor::Error);
    }
    EXPECT_EQ(c.Level(), 1);
  }
}

// A controller that starts answering garbage, or stops answering, midway: the read fails
// with the parameter and the exchange text; retry offered, abort taken.
TEST(ReadStops, GarbageOrSilenceMidway) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const std::string dir = TempDir();
  Saved saved = MakeSample(0x06C9, dir);
  struct Case {
    const char* faults;
    std::set<int> codes;
  };
  const Case cases[] = {
      {"corrupt@40-100000", {rcChecksum, rcCrc, rcLength, rcEndByte, rcStartByte, rcAddress,
                               rcPacketNo, rcLengthMismatch, rcDataError, rcLessData}},
      {"drop@40-100000", {rcNoAnswer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Rig rig;
    rig.Add(0x06C9, 1, Rig::Setup(saved.tsk, saved.prm));
    rig.Open(Carrier::Tcp, 2);
    SearchResult s = rig.Search(1, 1);
    ASSERT_EQ(s.networkNumber, 1);
    ASSERT_TRUE(rig.bus.Faults().Parse(c.faults));
    rig.host.answer = Answer::Cancel;
    ReadResult r = rig.Read(s.controller);
    EXPECT_EQ(r.outcome, ReadOutcome::Failed);
    EXPECT_EQ(rig.host.lastColor, StatusColor::Error);
    EXPECT_NE(r.statusText, kMsgReadDone);
    // Either the queue read failed (its texts) or a parameter did ("Параметр XXXX\r…").
    const bool parameter = r.statusText.rfind("Параметр ", 0) == 0;
    if (parameter) {
      EXPECT_TRUE(c.codes.count(r.lastCode)) << r.lastCode << " " << r.statusText;
      EXPECT_NE(r.statusText.find("\r" + ResultText(r.lastCode)), std::string::npos) << r.statusText;
      ASSERT_FALSE(rig.host.questions.empty());
      EXPECT_NE(rig.host.questions[0].find("При чтении возникла ошибка \r"), std::string::npos);
    }
  }
}

// Skipping a parameter after an error: the read goes on, the value stays empty, and the
// result is partial, never done.
TEST(ReadStops, SkippedParameterMakesAPartialRead) {
  if (!HaveSamples()) GTEST_SKIP() << "samples not built";
  const std::string dir = TempDir();
  Saved saved = MakeSample(0x06C9, dir);
  Rig rig;
  rig.Add(0x06C9, 1, Rig::Setup(saved.tsk, saved.prm));
  rig.Open(Carrier::Tcp, 1);
  SearchResult s = rig.Search(1, 1);
  ASSERT_EQ(s.networkNumber, 1);
  // A settings parameter the controller does not have: refused, the user skips it.
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  ASSERT_TRUE(ReadPrmFile(saved.prm, entries, values));
  uint16_t missing = 0;
  for (const WriteEntry& e : entries)
    if (e.parameter > 0 && e.parameter < 0xF000 && e.parameter != 0x0001) {
      missing = e.parameter;
      break;
    }
  ASSERT_NE(missing, 0);
  rig.bus.Controllers()[0]->Params().Remove(missing);
  rig.host.answer = Answer::Ignore;
  ReadResult r = rig.Read(s.controller);
  ASSERT_EQ(r.outcome, ReadOutcome::Partial) << r.statusText;
  ASSERT_FALSE(r.skipped.empty());
  EXPECT_EQ(r.statusText.rfind(kMsgReadPartial, 0), 0u) << r.statusText;
  EXPECT_EQ(r.skipped, std::vector<uint16_t>{missing});
  EXPECT_NE(r.statusText.find(IntToHex(missing, 4)), std::string::npos);
  // The question named the parameter; its value stayed empty, the others were read.
  ASSERT_EQ(rig.host.questions.size(), 1u);
  EXPECT_EQ(rig.host.questions[0].rfind("Параметр " + IntToHex(missing, 4) + "\r", 0), 0u)
      << rig.host.questions[0];
  std::string text;
  rig.state->Vocabulary().FindDescription(-1, missing, &text);
  EXPECT_GT(r.parametersRead, 10);
}

}  // namespace
}  // namespace ctl
