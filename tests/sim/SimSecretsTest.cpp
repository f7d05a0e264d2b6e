// Secrets on every path: every ctlconf-cli command, with the exchange log and JSON, over
// TCP, UDP, a COM port (pty), a GSM modem on a COM port, and CAN-BUS through an IP gateway
// and a serial adapter. The adjuster password, the service code, the SIM card's PIN and the
// values of parameters F025 and F026 are known; none of their bytes may reach standard
// output or standard error, in any of the forms the programs print bytes in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "comm/Link.h"
#include "platform/Files.h"

namespace {

using ctl::simtest::Exists;
using ctl::simtest::kBin;
using ctl::simtest::SimProcess;

// The adjuster password (also the value of F025), the service code of level 48, and the
// value of F026 readable at that level.
const std::string kPassword = "5AC3E791";
const std::string kServiceCode = "D4B86F2A";
const std::string kF026 = "B71D4E28";

struct CliResult {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TempFolder() {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ctl::ForceDirectories(base);
  std::string tmpl = base + "/simsecret-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl + "/" : "/tmp/";
}

// "5AC3E791" in every form bytes take in the output and the log: hex with and without
// spaces, in both cases, and the bytes themselves.
std::vector<std::string> Forms(const std::string& hex) {
  std::string spaced, lower, lowerSpaced, raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::string b = hex.substr(i, 2), l = b;
    for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    spaced += (i ? " " : "") + b;
    lowerSpaced += (i ? " " : "") + l;
    lower += l;
    raw += char(std::stoi(b, nullptr, 16));
  }
  return {hex, spaced, lower, lowerSpaced, raw};
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kBin + "ctlsim") || !Exists(kBin + "ctlconf-cli"))
      GTEST_SKIP() << "programs not built";
    folder = TempFolder();
    params = folder + "params.ini";
    std::ofstream(params) << "[Params]\nF026=4;" << kF026 << ";48;48\n";
  }

  CliResult Cli(const std::string& args) {
    CliResult r;
    const std::string out = folder + "out", err = folder + "err";
    // The value of a secret parameter to write comes on standard input.
    const std::string cmd = "echo " + kPassword + " | CTL_APPDATA='" + folder +
                            "' CTLCONF_PASSWORD=" + kPassword +
                            " CTLCONF_SERVICE_CODE=" + kServiceCode + " '" + kBin +
                            "ctlconf-cli' " + args + " >'" + out + "' 2>'" + err + "'";
    int s = std::system(cmd.c_str());
    r.code = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // ctlsim with the controller at number 1 holding the secrets.
  std::unique_ptr<SimProcess> Sim(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--type",         "06C9",      "--nnum",   "1",
                                     "--password",     kPassword,   "--params", params,
                                     "--service-code", kServiceCode};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimProcess>(args, folder);
  }

  // Every command (or the ones given) over one link with --json, and the reads also
  // without, as they print values in both forms; each must succeed, log its other
  // exchanges, and show no secret.
  void AllCommands(const std::string& link, std::vector<std::string> commands = {},
                   bool textToo = true) {
    const std::string lib = " --library '" + kBin + "RE-D9'";
    const std::string tsk = folder + "queue.tsk";
    if (commands.empty())
      commands = {"find 1",
                  "param read 1 F025 --len 4 --level 2",
                  "param read 1 F026 --len 4 --level 48",
                  "array read 1 F025 0 --size 4 --level 2",
                  "array read 1 F026 0 --size 4 --level 48",
                  "param write 1 F025 -",
                  "queue read -o '" + tsk + "'" + lib,
                  "queue write '" + tsk + "'" + lib,
                  "restart 1",
                  "ports"};
    for (const std::string& c : commands) {
      const bool read = c.rfind("param read", 0) == 0 || c.rfind("array read", 0) == 0;
      for (const char* json : {" --json", ""}) {
        if ((!read || !textToo) && *json == '\0') continue;
        const bool ports = c == "ports";
        const std::string args = c + (ports ? "" : " " + link + " --log") + json;
        SCOPED_TRACE(args);
        CliResult r = Cli(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        if (!ports) {
          EXPECT_NE(r.err.find("[0] "), std::string::npos) << r.err;
        }
        for (const auto& forms : secrets)
          for (const std::string& f : forms) {
            EXPECT_EQ(r.out.find(f), std::string::npos) << f << " in\n" << r.out;
            EXPECT_EQ(r.err.find(f), std::string::npos) << f << " in\n" << r.err;
          }
        if (read) {
          EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
        }
      }
    }
  }

  std::string folder, params;
  std::vector<std::vector<std::string>> secrets = {Forms(kPassword), Forms(kServiceCode),
                                                   Forms(kF026)};
};

TEST_F(SecretsTest, Ft12OverTcp) {
  auto sim = Sim({"--tcp", "127.0.0.1:0"});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  AllCommands("--tcp 127.0.0.1:" + sim->Port("tcp") + " --timeout 1 --repeats 2");
}

TEST_F(SecretsTest, Ft12OverUdp) {
  auto sim = Sim({"--udp", "127.0.0.1:0"});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  AllCommands("--udp 127.0.0.1:" + sim->Port("udp") + " --timeout 1 --repeats 2");
}

// The COM ports folder is this test's own (CTL_APPDATA), so any number will do.
TEST_F(SecretsTest, Ft12OverAComPort) {
  auto sim = Sim({"--com", "11"});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  AllCommands("--com 11 --timeout 1 --repeats 2");
}

TEST_F(SecretsTest, CanBusThroughAnIpGateway) {
  auto sim = Sim({"--wire", "can", "--tcp", "127.0.0.1:0"});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  AllCommands("--tcp 127.0.0.1:" + sim->Port("tcp") + " --protocol canbus --timeout 1 --repeats 2");
}

TEST_F(SecretsTest, CanBusThroughASerialAdapter) {
  auto sim = Sim({"--wire", "can", "--com", "12"});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  AllCommands("--com 12 --type ltCANbus --timeout 1 --repeats 2");
}

// A GSM modem on a COM port, its PIN in the link file: the PIN joins the secrets. Every
// command makes a call of some seconds, so one that carries the PIN, the password and a
// secret value is enough here.
TEST_F(SecretsTest, GsmModemOnAComPort) {
  const int com = 13;
  const std::string pin = "8642";
  auto sim = Sim({"--modem", "gsm", "--pin", pin, "--com", std::to_string(com)});
  ASSERT_NE(sim->Text().find("ready"), std::string::npos) << sim->Text();
  // The link file as the configurator writes it (the PIN protected for this user).
  const std::string linkFile = folder + "link.ini";
  {
    const char* before = std::getenv("CTL_APPDATA");
    const std::string saved = before ? before : "";
    setenv("CTL_APPDATA", folder.c_str(), 1);
    auto gsm = std::make_unique<ctl::TGSMLink>();
    gsm->COM = com;
    gsm->Speed = 9600;
    gsm->PhoneNumb = "5551234";
    gsm->TimeoutModem = 10;
    gsm->NNum = 1;
    gsm->Repeats = 2;
    gsm->Timeout = 1;
    gsm->Protocol = ctl::epFT12;
    gsm->smth = pin;
    ctl::TConfiguration conf;
    conf.SetLink(std::move(gsm));
    std::string error;
    const bool ok = conf.Save(linkFile, "Link", &error);
    if (before)
      setenv("CTL_APPDATA", saved.c_str(), 1);
    else
      unsetenv("CTL_APPDATA");
    ASSERT_TRUE(ok) << error;
  }
  ASSERT_EQ(Slurp(linkFile).find(pin), std::string::npos);
  secrets.push_back(Forms("38363432"));  // the PIN's characters as bytes
  secrets.push_back({pin});
  AllCommands("--link '" + linkFile + "'", {"array read 1 F025 0 --size 4 --level 2"}, false);
}

}  // namespace
