// ctlconf-cli mode, lock, sync, modem and ipfilter against ctlsim on TCP loopback: the
// outcomes, their exit statuses and the JSON, and passwords only from the environment.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../sim/SimProcess.h"
#include "platform/Files.h"

namespace {

using ctl::simtest::Exists;
using ctl::simtest::kBin;
using ctl::simtest::SimProcess;
using Cli = ctl::simtest::CliRun;

// The env string is applied to the child only; by default it is empty, so no password reaches the
// command.
Cli RunCli(const std::string& args, const std::string& appdata, const std::string& env = "") {
  return ctl::simtest::RunCtlconfCli(args, appdata, env);
}
std::string TempAppData() { return ctl::simtest::TempAppData("devcli"); }

class DeviceCli : public ::testing::Test {
 protected:
  // A missing simulator, command-line program or library folder skips the test. Each test gets its
  // own app data folder.
  void SetUp() override {
    if (!Exists(kBin + "ctlsim") || !Exists(kBin + "ctlconf-cli") ||
        !ctl::DirectoryExists(kBin + "RE-D9"))
      GTEST_SKIP() << "programs not built";
    appdata = TempAppData();
  }
  std::string appdata;
};

TEST_F(DeviceCli, ModeLockSyncModemAndIpFilter) {
  // Port 0 lets the system pick a free port, which is then read back from the simulator. The
  // simulator starts in run mode.
  SimProcess sim({"--type", "06C9", "--nnum", "1", "--tcp", "127.0.0.1:0", "--sync-ms", "300",
                  "--mode", "run"},
                 appdata);
  ASSERT_FALSE(sim.Port("tcp").empty()) << sim.Text();
  const std::string link = " --tcp 127.0.0.1:" + sim.Port("tcp") + " --nnum 1 --json";
  const std::string pw = "CTLCONF_PASSWORD=0A0B0C0D";
  // Each step gives the arguments, extra environment, expected exit status and a substring the
  // output must hold. The steps depend on one another: once the lock is set, commands without the
  // password fail until the lock is cleared. Status 2 marks bad arguments, such as an address
  // above 255, a missing address list, or lock with no action.
  struct Step {
    const char* args;
    std::string env;
    int code;
    const char* inOut;
  } steps[] = {
      {"mode stop", "", 0, "\"ok\":true"},
      {"mode show", "", 0, "\"mode\":1"},
      // The lock question is refused without --yes; nothing is written.
      {"lock --set", pw, 1, "\"ok\":false"},
      {"lock --set --yes", pw, 0, "\"locked\":true"},
      {"mode run", "", 1, "\"ok\":false"},
      {"mode run", "CTLCONF_PASSWORD=0A0B0C0E", 1, "достоверный"},
      {"mode run", pw, 0, "\"modeText\":\"Работа\""},
      {"sync check", "", 1, "\"state\":4"},
      {"sync check", pw, 0, "\"state\":0"},
      {"sync write --value 00A2=ntp.ix.ru", pw, 0, "\"ok\":true"},
      {"sync read", pw, 0, "ntp.ix.ru"},
      {"modem info", "", 0, "\"state\":0"},
      {"ipfilter write --addresses 10.0.0.1,10.0.0.2", pw, 0, "\"written\":5"},
      {"ipfilter read", "", 0, "\"addresses\":[\"10.0.0.1\",\"10.0.0.2\",\"0.0.0.0\""},
      {"ipfilter write --addresses 300.1.1.1", pw, 2, ""},
      {"ipfilter write", pw, 2, ""},
      {"lock", pw, 2, ""},
      {"mode stop", pw, 0, "\"ok\":true"},
      {"lock --clear", "", 1, "\"ok\":false"},
      {"lock --clear", pw, 0, "\"locked\":false"},
      {"mode run", "", 0, "\"ok\":true"},
  };
  for (const auto& s : steps) {
    Cli r = RunCli(std::string(s.args) + link, appdata, s.env);
    EXPECT_EQ(r.code, s.code) << s.args << " " << s.env << "\n" << r.out;
    // An empty substring skips the output check and leaves only the status check.
    if (*s.inOut) EXPECT_NE(r.out.find(s.inOut), std::string::npos) << s.args << "\n" << r.out;
    // The password never reaches the output.
    EXPECT_EQ(r.out.find("0A0B0C0D"), std::string::npos) << s.args;
  }
}

TEST_F(DeviceCli, SyncNotSupportedAndNoController) {
  SimProcess sim({"--type", "06C9", "--nnum", "1", "--tcp", "127.0.0.1:0", "--sync", "unsupported"},
                 appdata);
  ASSERT_FALSE(sim.Port("tcp").empty()) << sim.Text();
  const std::string port = sim.Port("tcp");
  Cli r = RunCli("sync check --tcp 127.0.0.1:" + port + " --nnum 1 --json", appdata);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\"state\":5"), std::string::npos) << r.out;
  // The simulator answers only as number 1, so number 7 gets no reply. A one-unit timeout and a
  // single repeat keep this failure short.
  Cli none = RunCli("mode show --tcp 127.0.0.1:" + port + " --nnum 7 --timeout 1 --repeats 1 --json",
                    appdata);
  EXPECT_EQ(none.code, 1);
}

}  // namespace
