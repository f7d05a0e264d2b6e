// The framing a controller speaks, as ctlconf-cli finds and names it: a controller that
// numbers no packets is found (and stays so for the rest of the command), `find --json`
// names the real framing, and a CAN-BUS read of an absent parameter fails with code 17.
#include <gtest/gtest.h>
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
using CliResult = ctl::simtest::CliRun;

CliResult Cli(const std::string& args, const std::string& appdata, const std::string& env = "") {
  return ctl::simtest::RunCtlconfCli(args, appdata, env);
}
std::string TempAppData() { return ctl::simtest::TempAppData("simframing"); }

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kBin + "ctlsim") || !Exists(kBin + "ctlconf-cli"))
      GTEST_SKIP() << "programs not built";
    appdata = TempAppData();
  }
  std::string appdata;
};

TEST_F(Framing, FindNamesWhatTheControllerSpeaks) {
  struct Case {
    std::vector<std::string> sim;
    std::string link, protocol;
    bool udp;
  } cases[] = {
      {{}, "", "FT1.2+", true},
      {{"--no-packet-numbers"}, "", "FT1.2", true},
      {{"--no-packet-numbers", "--crc", "2"}, " --protocol ft12crc", "FT1.2", false},
      {{"--crc", "1"}, " --protocol ft12crcplus", "FT1.2+", false},
      {{"--wire", "can"}, " --protocol canbus", "CAN-BUS", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--type", "06C9",        "--nnum", "5",
                                     "--tcp",  "127.0.0.1:0", "--udp",  "127.0.0.1:0"};
    args.insert(args.end(), c.sim.begin(), c.sim.end());
    SimProcess sim(args, appdata);
    ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
    for (const std::string& carrier :
         {"--tcp 127.0.0.1:" + sim.Port("tcp"), "--udp 127.0.0.1:" + sim.Port("udp")}) {
      if (!c.udp && carrier.rfind("--udp", 0) == 0) continue;
      const std::string link = carrier + c.link + " --timeout 1 --repeats 1";
      SCOPED_TRACE(link + " " + c.protocol);
      CliResult find = Cli("find 5 " + link + " --json", appdata);
      EXPECT_EQ(find.code, 0) << find.out;
      EXPECT_NE(find.out.find("\"type\":\"06C9\""), std::string::npos) << find.out;
      EXPECT_NE(find.out.find("\"protocol\":\"" + c.protocol + "\""), std::string::npos)
          << find.out;
      // A queue read searches first and goes on in the variant the search found: a
      // controller that numbers no packets gives its whole queue.
      if (c.protocol == "FT1.2" && c.link.empty()) {
        CliResult queue = Cli("queue read " + link + " --nnum 5 -o '" + appdata +
                                  "/q.tsk' --library '" + kBin + "RE-D9' --json",
                              appdata);
        EXPECT_EQ(queue.code, 0) << queue.out;
      }
    }
  }
}

TEST_F(Framing, CanBusReadOfAnAbsentParameterIsCode17) {
  SimProcess sim({"--type", "06C9", "--nnum", "5", "--wire", "can", "--tcp", "127.0.0.1:0"},
                 appdata);
  ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
  const std::string link =
      " --tcp 127.0.0.1:" + sim.Port("tcp") + " --protocol canbus --timeout 1 --repeats 1";
  for (const char* len : {"", " --len 2"}) {
    SCOPED_TRACE(len);
    CliResult r = Cli(std::string("param read 5 9999") + len + link + " --json", appdata);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\"code\":17"), std::string::npos) << r.out;
  }
  // A present parameter without a length comes with its own.
  CliResult r = Cli("param read 5 F000" + link + " --json", appdata);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\"length\":2,\"hex\":\"C906\""), std::string::npos) << r.out;
}

}  // namespace
