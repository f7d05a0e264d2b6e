// The programs as a user runs them: ctlsim started with its options, ctlconf-cli talking to
// it over TCP, UDP and its COM port, with faults on; ctlsim ending on SIGTERM and SIGINT and
// taking its COM link with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "platform/Files.h"

namespace {

using ctl::simtest::Exists;
using ctl::simtest::kBin;
using ctl::simtest::SimProcess;
using Cli = ctl::simtest::CliRun;

Cli RunCli(const std::string& args, const std::string& appdata, const std::string& env = "") {
  return ctl::simtest::RunCtlconfCli(args, appdata, env);
}
std::string TempAppData() { return ctl::simtest::TempAppData("simcli"); }

class CliAgainstSim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kBin + "ctlsim") || !Exists(kBin + "ctlconf-cli"))
      GTEST_SKIP() << "programs not built";
    appdata = TempAppData();
  }
  std::string appdata;
};

TEST_F(CliAgainstSim, FindReadAndArrayOverEveryCarrier) {
  int com = 60 + int(getpid() % 100);
  SimProcess sim({"--type", "06C9", "--nnum", "5", "--tcp", "127.0.0.1:0", "--udp", "127.0.0.1:0",
                  "--com", std::to_string(com)},
                 appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  std::string link = appdata + "/Tesmar/ports/com" + std::to_string(com);
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), sim.Line("pty"));
  const std::vector<std::string> carriers = {"--tcp 127.0.0.1:" + sim.Port("tcp"),
                                             "--udp 127.0.0.1:" + sim.Port("udp"),
                                             "--com " + std::to_string(com)};
  for (const auto& c : carriers) {
    SCOPED_TRACE(c);
    Cli find = RunCli("find 5 " + c + " --json", appdata);
    EXPECT_EQ(find.code, 0);
    EXPECT_NE(find.out.find("\"type\":\"06C9\""), std::string::npos) << find.out;
    EXPECT_NE(find.out.find("\"factory\":\"1234\""), std::string::npos) << find.out;
    Cli read = RunCli("param read 5 F001 --len 2 " + c + " --json", appdata);
    EXPECT_EQ(read.code, 0);
    EXPECT_NE(read.out.find("\"hex\":\"3412\""), std::string::npos) << read.out;
    Cli arr = RunCli("array read 5 F029 0 --count 12 --size 1 --chunk 8 " + c + " --json", appdata);
    EXPECT_EQ(arr.code, 0);
    EXPECT_NE(arr.out.find("\"count\":12"), std::string::npos) << arr.out;
  }
  // Nothing at another number: the failure is the no-answer code.
  Cli none = RunCli("find 9 " + carriers[0] + " --timeout 1 --repeats 1 --json", appdata);
  EXPECT_NE(none.code, 0);
  EXPECT_NE(none.out.find("\"code\":1"), std::string::npos) << none.out;
  // SIGTERM ends it cleanly and takes the COM link away.
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST_F(CliAgainstSim, RepeatsCarryReadsThroughFaults) {
  SimProcess sim({"--nnum", "1,2", "--tcp", "127.0.0.1:0", "--crc", "2", "--faults",
                  "drop@1+4,corrupt@2,noise@3,nak@5,seed=4"},
                 appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  std::string c =
      " --tcp 127.0.0.1:" + sim.Port("tcp") + " --protocol ft12crc --timeout 1 --repeats 3 --json";
  Cli read = RunCli("param read 2 F000 --len 2" + c, appdata);
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_NE(read.out.find("\"hex\":\"C906\""), std::string::npos) << read.out;
  // The type read of the search is a single pass: after the lost request its repeat gets
  // the negative receipt, and that is the search's answer.
  Cli find = RunCli("find 1" + c, appdata);
  EXPECT_NE(find.code, 0) << find.out;
  EXPECT_NE(find.out.find("\"code\":14"), std::string::npos) << find.out;
  find = RunCli("find 1" + c, appdata);
  EXPECT_EQ(find.code, 0) << find.out;
  EXPECT_EQ(sim.Stop(SIGINT), 0);
}

// Writing a setting takes the adjuster's level first, with the password from the
// environment only; the level is dropped again afterwards.
TEST_F(CliAgainstSim, ParamWriteObtainsWriteAccessWithThePasswordFromTheEnvironment) {
  SimProcess sim({"--nnum", "3", "--tcp", "127.0.0.1:0", "--password", "1A2B3C4D"}, appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  const std::string c = " --tcp 127.0.0.1:" + sim.Port("tcp") + " --json";
  Cli refused = RunCli("param write 3 0040 41424344" + c, appdata, "env -u CTLCONF_PASSWORD");
  EXPECT_NE(refused.code, 0) << refused.out;
  EXPECT_NE(refused.out.find("\"code\":26"), std::string::npos) << refused.out;
  Cli wrong = RunCli("param write 3 0040 41424344" + c, appdata, "CTLCONF_PASSWORD=11111111");
  EXPECT_NE(wrong.code, 0) << wrong.out;
  Cli written = RunCli("param write 3 0040 41424344" + c, appdata, "CTLCONF_PASSWORD=1A2B3C4D");
  EXPECT_EQ(written.code, 0) << written.out;
  Cli read = RunCli("param read 3 0040" + c, appdata);
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_NE(read.out.find("\"hex\":\"41424344"), std::string::npos) << read.out;
  // Level 1 again after the write: a second write without the password is refused.
  Cli again = RunCli("param write 3 0040 45464748 --level 1" + c, appdata);
  EXPECT_NE(again.code, 0) << again.out;
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

// A simulator published as a COM port shows in the port list with its pseudo-terminal.
TEST_F(CliAgainstSim, PortListShowsThePublishedSimulator) {
  int com = 160 + int(getpid() % 50);
  SimProcess sim({"--nnum", "1", "--com", std::to_string(com)}, appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  Cli ports = RunCli("ports --json", appdata);
  EXPECT_EQ(ports.code, 0) << ports.out;
  const std::string entry = "{\"name\":\"COM" + std::to_string(com) + "\"";
  EXPECT_NE(ports.out.find(entry), std::string::npos) << ports.out;
  EXPECT_NE(ports.out.find("\"device\":\"" + sim.Line("pty") + "\""), std::string::npos)
      << ports.out;
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  ports = RunCli("ports --json", appdata);
  EXPECT_EQ(ports.out.find(entry), std::string::npos) << ports.out;
}

TEST_F(CliAgainstSim, BadOptionsAreRefused) {
  const char* bad[] = {"--faults drop=7 --tcp 127.0.0.1:0", "--crc 3 --tcp 127.0.0.1:0",
                       "--nnum 300 --pty", "--frobnicate", ""};
  for (const char* b : bad) {
    std::string cmd =
        "CTL_APPDATA='" + appdata + "' '" + kBin + "ctlsim' " + b + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << b;
  }
}

// A port another simulator holds is a failure to open the carrier, not a usage error.
TEST_F(CliAgainstSim, TakenPortIsAFailureWithTheReason) {
  SimProcess sim({"--tcp", "127.0.0.1:0"}, appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  std::string cmd = "CTL_APPDATA='" + appdata + "' '" + kBin + "ctlsim' --tcp 127.0.0.1:" +
                    sim.Port("tcp") + " 2>&1 >/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string err;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
  int status = pclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
  EXPECT_NE(err.find("ctlsim: TCP 127.0.0.1:" + sim.Port("tcp")), std::string::npos) << err;
}

}  // namespace
