// ctlsim's options for the controller operations, as a user starts it: the password, the
// version, the sync outcome, the IP filter, the modem status and the write log, checked
// with hand-written frames over UDP on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "SimProcess.h"
#include "platform/Files.h"

namespace {

using ctl::simtest::Exists;
using ctl::simtest::kBin;
using ctl::simtest::SimProcess;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

std::string TempDir() {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ctl::ForceDirectories(base);
  std::string tmpl = base + "/simopt-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl + "/" : "/tmp/";
}

// One request datagram, one answer datagram (empty after 3 s of silence).
class Udp {
 public:
  explicit Udp(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Udp() { close(fd_); }
  std::string Ask(const std::string& request) {
    send(fd_, request.data(), request.size(), 0);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return {};
    char buf[300];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

 private:
  int fd_ = -1;
};

TEST(CtlsimOptions, OperationsOptionsReachTheWire) {
  if (!Exists(kBin + "ctlsim")) GTEST_SKIP() << "ctlsim not built";
  if (!ctl::DirectoryExists(kBin + "RE-D9")) GTEST_SKIP() << "sample library not built";
  std::string dir = TempDir();
  std::string log = dir + "writes.log";
  SimProcess sim({"--udp", "127.0.0.1:0", "--type", "06C9", "--password", "12345678", "--version",
                  "2A", "--sync", "unsupported", "--ipfilter", "10.1.2.3", "--modem-status", "5",
                  "--write-log", log, "--save-prm", dir + "held.prm"},
                 dir);
  std::string port = sim.Port("udp");
  ASSERT_FALSE(port.empty()) << sim.Text();
  Udp u(std::stoi(port));
  // Access with the password (level 2).
  EXPECT_EQ(u.Ask(B({0x68, 0x08, 0x08, 0x68, 0x41, 0x01, 0x17, 0x02, 0x12, 0x34, 0x56, 0x78, 0x6F,
                     0x16})),
            B({0x10, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04, 0x16}));
  // A settings write is accepted; the sync request is not (no synchronisation).
  EXPECT_EQ(u.Ask(B({0x68, 0x06, 0x06, 0x68, 0x42, 0x01, 0x05, 0x03, 0x00, 0x07, 0x52, 0x16})),
            B({0xA2}));
  EXPECT_EQ(u.Ask(B({0x68, 0x06, 0x06, 0x68, 0x43, 0x01, 0x05, 0xA5, 0x00, 0x00, 0xEE, 0x16})),
            B({0xE5}));
  // The version byte, the IP filter's first address, the modem status word.
  EXPECT_EQ(u.Ask(B({0x10, 0x44, 0x01, 0x01, 0x02, 0xF0, 0x00, 0x38, 0x16})),
            B({0x10, 0x04, 0x01, 0x2A, 0x00, 0x00, 0x00, 0x2F, 0x16}));
  EXPECT_EQ(
      u.Ask(B({0x68, 0x07, 0x07, 0x68, 0x45, 0x01, 0x15, 0x90, 0x00, 0x00, 0x00, 0xEB, 0x16})),
      B({0x10, 0x05, 0x01, 0x0A, 0x01, 0x02, 0x03, 0x16, 0x16}));
  EXPECT_EQ(u.Ask(B({0x10, 0x46, 0x01, 0x01, 0x87, 0x00, 0x00, 0xCF, 0x16})),
            B({0x10, 0x06, 0x01, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x16}));
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  std::string text;
  ASSERT_TRUE(ctl::ReadFileBytes(log, text));
  EXPECT_NE(text.find(" nnum 1 write 0003 = 07\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("00A5"), std::string::npos) << text;
  // The settings held at exit, as a settings values file: 0x0003 (type 0x11) holds what
  // was written, in an element marked valid.
  std::string prm;
  ASSERT_TRUE(ctl::ReadFileBytes(dir + "held.prm", prm));
  std::string header = B({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11}) + std::string(17, '\0');
  std::string element = B({0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00});
  EXPECT_NE(prm.find(header + element), std::string::npos);
}

TEST(CtlsimOptions, WrongOperationsOptionsEndWithStatus2) {
  if (!Exists(kBin + "ctlsim")) GTEST_SKIP() << "ctlsim not built";
  const char* bad[] = {"--sync maybe", "--sync-result 300", "--ipfilter 10.0.0", "--stop-ms x",
                       "--utc-offset 20"};
  for (const char* b : bad) {
    std::string cmd = "'" + kBin + "ctlsim' --udp 127.0.0.1:0 " + b + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << b;
  }
}

}  // namespace
