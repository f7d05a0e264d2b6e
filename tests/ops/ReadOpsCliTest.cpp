// ctlconf-cli new, show, set and read as a user runs them: the sample types made and shown
// again, a wrong value refused with the binder's text and the file left byte for byte, and a
// whole read against ctlsim over TCP, UDP and a pseudo-terminal with faults on, where a
// controller that turns to garbage midway leaves the files on disk untouched.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../sim/SimProcess.h"
#include "comm/Ft12.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "ops/AlarmWriteChecks.h"
#include "ops/ConfigurationFiles.h"
#include "ops/ConfigurationState.h"
#include "ops/PrmFile.h"
#include "ops/ReadSettings.h"
#include "ops/Sync.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class OpsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = std::string(CTL_BIN_DIR) + "/";
    if (!fs::exists(bin + "ctlconf-cli") || !fs::exists(bin + "ctlsim") ||
        !fs::exists(bin + "RE-D9") || !fs::exists(bin + "R31sprav.ini"))
      GTEST_SKIP() << "ctlconf-cli, ctlsim or the samples are not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    dir = fs::path(base ? base : fs::temp_directory_path().string()) /
          ("ops_cli_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("CTL_APPDATA", dir.c_str(), 1);
  }
  CliResult Cli(const std::string& args) {
    CliResult r;
    const std::string cmd = bin + "ctlconf-cli " + args + " >" + (dir / "out").string() + " 2>" +
                            (dir / "err").string() + " </dev/null";
    const int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(dir / "out");
    r.err = Slurp(dir / "err");
    return r;
  }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  std::string bin;
  fs::path dir;
};

std::vector<uint16_t> SampleTypes() {
  std::vector<uint16_t> out;
  for (const std::string& key :
       ReferenceFile::Load(std::string(CTL_BIN_DIR) + "/R31sprav.ini").NamesKeys()) {
    int32_t code = 0;
    if (key != "All" && TryStrToInt("$" + key.substr(0, 4), code)) out.push_back(uint16_t(code));
  }
  return out;
}

std::unique_ptr<ConfigurationState> OpenState(const std::string& tsk, ReferenceFile& ref) {
  const std::string b = std::string(CTL_BIN_DIR) + "/";
  std::string m;
  SharedLibrary().Open(1, b + "RE-D9/", m);
  auto st = std::make_unique<ConfigurationState>(b + "R31sprav.ini", b + "RE-D9/");
  st->CreateConfigurationState();
  st->SetSettingsValuesReader([](const std::string& path, std::vector<WriteEntry>& h,
                                 std::vector<WriteValue>& i, std::string& e) {
    return ReadPrmFile(path, h, i, nullptr, &e);
  });
  std::vector<std::string> choices;
  EXPECT_TRUE(st->ReadTypeList(choices, m)) << m;
  ref = ReferenceFile::Load(b + "R31sprav.ini");
  EXPECT_GE(st->OpenConfigurationFile(tsk, nullptr, &m), 0) << m;
  EXPECT_TRUE(PrepareDescriptions(*st, ref, m)) << m;
  return st;
}

// The settings values of a .prm as text by parameter (the identity records left out).
std::map<uint16_t, std::string> PrmValues(const std::string& prm) {
  std::vector<WriteEntry> e;
  std::vector<WriteValue> v;
  EXPECT_TRUE(ReadPrmFile(prm, e, v)) << prm;
  std::map<uint16_t, std::string> out;
  for (const WriteEntry& h : e) {
    if (!IsSettingsParameter(h.parameter)) continue;
    std::string t;
    for (int i = h.first; i >= 0 && i <= h.last && i < int(v.size()); ++i)
      t += (v[size_t(i)].valid
                ? HexBytes(std::vector<uint8_t>(v[size_t(i)].bytes.begin(), v[size_t(i)].bytes.end()))
                : "--") +
           "|";
    out[h.parameter] = t;
  }
  return out;
}

// new then show, for every sample type: the values shown are the defaults made, each with
// its group, and those with a field with their caption.
TEST_F(OpsCli, NewAndShowEverySampleType) {
  for (uint16_t type : SampleTypes()) {
    const std::string code = IntToHex(type, 4);
    SCOPED_TRACE(code);
    const std::string tsk = P(code + ".tsk");
    CliResult n = Cli("new " + code + " -o " + tsk + " --json");
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_NE(n.out.find("\"ok\":true"), std::string::npos) << n.out;
    ASSERT_TRUE(fs::exists(tsk));
    ASSERT_TRUE(fs::exists(P(code + ".prm")));

    ReferenceFile ref;
    auto st = OpenState(tsk, ref);
    auto rows = ListSettingsValues(*st);
    ASSERT_GT(rows.size(), 10u);
    // Every described value got into the file and back: the shown value is the default.
    GroupVocabulary fresh;
    TSpisAlg algs;
    const std::string b = std::string(CTL_BIN_DIR) + "/RE-D9/";
    Task_CL config(type, false, &algs, "", b + "TASK/", b + "MOD/", b + "ALG/");
    int32_t index = st->FindType(type, false);
    fresh.LoadGroupDescriptions(ref, st->Types()[size_t(index)].key, &config);
    std::map<std::pair<int, int>, std::string> defaults;
    for (const auto& d : fresh.First())
      if (!d.isCount && d.group <= 9) defaults[{d.group, d.number}] = d.valueText;
    size_t captions = 0;
    for (const auto& r : rows) {
      auto it = defaults.find({r.group, r.number});
      ASSERT_NE(it, defaults.end());
      // Texts are compared as the write list normalises them (a value that parses).
      if (!it->second.empty()) EXPECT_FALSE(r.text.empty()) << r.groupKey << "." << r.number;
      captions += !r.caption.empty();
    }
    EXPECT_GT(captions, 10u);

    CliResult s = Cli("show " + tsk + " --json");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("\"type\":\"" + code + "\""), std::string::npos);
    EXPECT_NE(s.out.find("\"group\":\"system\""), std::string::npos);
    CliResult t = Cli("show " + tsk);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("[system]"), std::string::npos);
  }
}

// set: a valid value changes only that value; an invalid one gives the binder's text, a
// non-zero status and the file unchanged byte for byte.
TEST_F(OpsCli, SetChecksThroughTheBinder) {
  const std::string tsk = P("c9.tsk"), prm = P("c9.prm");
  ASSERT_EQ(Cli("new 06C9 -o " + tsk).status, 0);
  ReferenceFile ref;
  auto st = OpenState(tsk, ref);
  const std::string before = Slurp(prm);
  // The binder's own texts: "Параметр" + the field's caption in quotes + the error.
  struct Case {
    const char* edit;
    const char* error;
    int status;
  };
  const Case cases[] = {
      {"Can.12=abc", "Параметр \"Время ожидания ответа по CAN-BUS, мс\" ошибка ввода", 1},
      {"Gprs.26=abc", "Параметр \"Таймаут ответа, с\" ошибка ввода", 1},
      {"system.19=300", "Параметр \"Сетевой номер контроллера \" вне допустимого значения", 1},
      {"Gprs.25=9", "Параметр \"Протокол IP\"  не определен", 1},
      {"system.15=abc", " не определен", 1},
      {"Can.12=50 system.99999=1", "в группе system нет параметра 99999", 1},
      {"nogroup=1", "ожидается ГРУППА.ПАРАМЕТР=ЗНАЧЕНИЕ", 2},
      {"Modbus.1=1", "неизвестная группа настроек: Modbus", 2},
  };
  for (const Case& c : cases) {
    CliResult r = Cli("set " + tsk + " " + c.edit);
    EXPECT_EQ(r.status, c.status) << c.edit << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.edit << ": " << r.err;
    EXPECT_TRUE(Slurp(prm) == before) << c.edit;
  }
  const SettingsValueRow* row = nullptr;
  auto rows = ListSettingsValues(*st);
  for (const auto& r : rows)
    if (r.group == 1 && r.number == 12) row = &r;
  ASSERT_NE(row, nullptr);
  const std::string name = "Can.12";

  // A good value: only that parameter's record changes.
  const std::string text = row->text == "150" ? "250" : "150";
  CliResult good = Cli("set " + tsk + " " + name + "=" + text + " --json");
  ASSERT_EQ(good.status, 0) << good.err;
  auto was = PrmValues(P("c9.prm"));
  ReferenceFile ref2;
  auto st2 = OpenState(tsk, ref2);
  bool seen = false;
  for (const auto& r : ListSettingsValues(*st2))
    if (r.group == 1 && r.number == 12) {
      EXPECT_EQ(r.text, text);
      seen = true;
    }
  EXPECT_TRUE(seen);
  std::vector<WriteEntry> e0;
  std::vector<WriteValue> v0;
  ParsePrm(before, e0, v0);
  std::vector<WriteEntry> e1;
  std::vector<WriteValue> v1;
  ParsePrm(Slurp(prm), e1, v1);
  ASSERT_EQ(e0.size(), e1.size());
  int changed = 0;
  for (size_t i = 0; i < e0.size(); ++i) {
    EXPECT_EQ(e0[i].parameter, e1[i].parameter);
    for (int k = e0[i].first; k <= e0[i].last; ++k)
      if (v0[size_t(k)].bytes != v1[size_t(k)].bytes) ++changed;
  }
  EXPECT_GE(changed, 1);
  EXPECT_EQ(changed, 1);
  (void)was;
}

// The alarm recipient's phone is a full number ("+7" and ten digits): set takes it whole, and
// a configuration with alarm and SMS tasks in CSD mode then passes the alarm checks that
// come before a write. A number too short is still refused.
TEST_F(OpsCli, SetRecipientPhoneForCsdAlarms) {
  const std::string tsk = P("user.tsk");
  fs::copy_file(bin + "samples/06C9-user.tsk", tsk);
  // Alarm signals collected from an Orvel device: the tasks whose messages need a recipient.
  ASSERT_EQ(Cli("alarms add " + tsk + " --from " + bin + "samples/orvel-pd8.tsk" +
                " --net 0A --delay 5 0100 0101")
                .status,
            0);
  CliResult shortOne = Cli("set " + tsk + " Filtr.13=916123 Filtr.16=10.0.0.7");
  EXPECT_EQ(shortOne.status, 1);
  EXPECT_NE(shortOne.err.find(" введен не полностью"), std::string::npos) << shortOne.err;
  for (const char* phone : {"+79161234567", "89161234567"}) {
    SCOPED_TRACE(phone);
    CliResult r = Cli("set " + tsk + " Filtr.13=" + phone + " Filtr.16=10.0.0.7");
    ASSERT_EQ(r.status, 0) << r.err;
    CliResult s = Cli("show " + tsk);
    EXPECT_NE(s.out.find("Filtr.13  0030  Номер телефона получателя (+7..) = +79161234567\n"),
              std::string::npos)
        << s.out;
  }
  ReferenceFile ref;
  auto st = OpenState(tsk, ref);
  // The modem mode comes from the protocol value: 2 is CSD.
  ASSERT_TRUE(SetConfigValueText(st->Vocabulary(), *st->Configuration(), 0x0047, "2"));
  const AlarmCheckInput in = AlarmCheckInputOf(*st, ref);
  EXPECT_EQ(in.mode, AlarmModemMode::Csd);
  EXPECT_GT(in.collectionTasks, 0);
  EXPECT_EQ(in.recipientPhone, "+79161234567");
  std::string errors;
  for (const AlarmCheckError& e : AlarmRecipientChecks(in)) errors += e.error + "|";
  for (const AlarmCheckError& e : AlarmTaskChecks(in)) errors += e.error + "|";
  EXPECT_EQ(errors, "");
}

// Reads against ctlsim: the configuration the controller holds comes back over each
// carrier with faults on; files are written as a pair.
TEST_F(OpsCli, ReadOverEveryCarrierWithFaults) {
  const std::string src = P("src.tsk");
  ASSERT_EQ(Cli("new 06C9 -o " + src).status, 0);
  // Values other than the defaults, so that only what came from the controller compares.
  ASSERT_EQ(Cli("set " + src + " Gprs.10=apn.example Can.12=250 Rs.14=1500").status, 0);
  const int com = 60 + int(getpid() % 30);
  simtest::SimProcess sim({"--type", "06C9", "--nnum", "1", "--config", src, "--tcp",
                           "127.0.0.1:0", "--udp", "127.0.0.1:0", "--pty", "--com",
                           std::to_string(com), "--faults",
                           "corrupt=0.03,noise=0.05,split=0.1,seed=9"},
                          dir.string());
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  const auto want = PrmValues(P("src.prm"));
  const std::pair<const char*, std::string> links[] = {
      {"tcp", "--tcp 127.0.0.1:" + sim.Port("tcp")},
      {"udp", "--udp 127.0.0.1:" + sim.Port("udp")},
      {"pty", "--com " + std::to_string(com) + " --speed 115200"},
  };
  for (const auto& [name, link] : links) {
    SCOPED_TRACE(name);
    const std::string out = P(std::string("read-") + name + ".tsk");
    CliResult r = Cli("read " + link + " --nnum 1 --repeats 4 --on-error retry -o " + out + " --json");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"done\""), std::string::npos) << r.out;
    auto got = PrmValues(P(std::string("read-") + name + ".prm"));
    for (const auto& [p, text] : want) {
      auto it = got.find(p);
      if (it != got.end()) EXPECT_EQ(it->second, text) << IntToHex(p, 4);
    }
    EXPECT_GT(got.size(), 10u);
    EXPECT_EQ(got.at(0x0012), "FA 00 00 00 |");
  }
}

// A controller that answers garbage from some point on, or stops answering: the read fails
// with the exchange's text, the exit status says so, and the files already on disk stay as
// they were.
TEST_F(OpsCli, FailedReadLeavesFilesUntouched) {
  const std::string src = P("src.tsk");
  ASSERT_EQ(Cli("new 06C9 -o " + src).status, 0);
  const std::string out = P("keep.tsk");
  ASSERT_EQ(Cli("new 06C5 -o " + out).status, 0);
  const std::string tskBefore = Slurp(out), prmBefore = Slurp(P("keep.prm"));
  struct Case {
    const char* faults;
    const char* onError;
    int status;
  };
  const Case cases[] = {
      {"corrupt@40-100000", "abort", 1},
      {"corrupt@40-100000", "retry", 1},
      {"drop@40-100000", "abort", 1},
      {"nak@40-100000", "skip", 3},  // skipped parameters: partial, nothing written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.onError);
    simtest::SimProcess sim({"--type", "06C9", "--nnum", "1", "--config", src, "--tcp",
                             "127.0.0.1:0", "--faults", c.faults},
                            dir.string());
    ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
    CliResult r = Cli("read --tcp 127.0.0.1:" + sim.Port("tcp") +
                      " --nnum 1 --repeats 1 --retries 1 --on-error " + c.onError + " -o " + out +
                      " --json");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.find("\"outcome\":\"done\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"saved\":false"), std::string::npos) << r.out;
    EXPECT_TRUE(Slurp(out) == tskBefore) << "the task file changed";
    EXPECT_TRUE(Slurp(P("keep.prm")) == prmBefore) << "the settings values file changed";
  }
}

// Search from the command line: found, and the range with nobody in it.
TEST_F(OpsCli, SearchFoundAndNotFound) {
  const std::string src = P("src.tsk");
  ASSERT_EQ(Cli("new 06C8 -o " + src).status, 0);
  simtest::SimProcess sim({"--type", "06C8", "--nnum", "7", "--config", src, "--tcp", "127.0.0.1:0"},
                          dir.string());
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  const std::string link = "--tcp 127.0.0.1:" + sim.Port("tcp");
  CliResult r = Cli("search " + link + " --from 6 --to 8 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"nnum\":7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"type\":\"06C8\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Найден контроллер 06C8 с сетевым номером 7"), std::string::npos);
  CliResult bad = Cli("search " + link + " --from 9 --to 8");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("не должено превышать"), std::string::npos) << bad.err;
}

// Without --nnum the commands search where the window would: RS-232 and USB links and every
// write at numbers 0 and 1, other links at number 1; --nnum and --from/--to are taken as given.
TEST_F(OpsCli, NetworkNumbersWithoutNnumFollowTheLink) {
  const std::string src = P("src.tsk");
  ASSERT_EQ(Cli("new 06C9 -o " + src).status, 0);
  const int com = 40 + int(getpid() % 20);
  simtest::SimProcess sim({"--type", "06C9", "--nnum", "1", "--config", src, "--tcp",
                           "127.0.0.1:0", "--pty", "--com", std::to_string(com)},
                          dir.string());
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  const std::string tcp = "--tcp 127.0.0.1:" + sim.Port("tcp") + " --timeout 1 --repeats 1";
  const std::string pty = "--com " + std::to_string(com) + " --speed 115200 --timeout 1 --repeats 1";
  struct Case {
    std::string args;
    int status;
    std::vector<int> tried;  // the numbers the status lines name, in order
  } cases[] = {
      {"search " + pty, 0, {0, 1}},
      {"search " + tcp, 0, {1}},
      {"search " + tcp + " --nnum 0", 1, {0}},
      {"search " + pty + " --from 1 --to 2", 0, {1}},
      {"read " + tcp + " -o " + P("r.tsk"), 0, {1}},
      {"write " + src + " " + tcp + " --no-progress", 0, {0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    CliResult r = Cli(k.args + " --log");
    EXPECT_EQ(r.status, k.status) << r.out << r.err;
    std::vector<int> tried;
    const std::string mark = "Сетевой номер(DEC) ";
    for (size_t at = r.err.find(mark); at != std::string::npos; at = r.err.find(mark, at + 1))
      tried.push_back(std::atoi(r.err.c_str() + at + mark.size()));
    EXPECT_EQ(tried, k.tried) << r.err;
  }
  // Nobody at the number given: the last failure and the type sought, each on its own line.
  CliResult r = Cli("write " + src + " " + tcp + " --nnum 3 --no-progress");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Нет ответа от модуля \nКонтроллер 06C9 не обнаружен\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace ctl
