// The POSIX serial port and the serial transport over a real pseudo-terminal pair: the
// engine opens the pty's device end, a thread of the test answers on the master end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "PtyController.h"
#include "comm/Comport.h"
#include "comm/Ft12.h"
#include "comm/Link.h"
#include "platform/ComName.h"
#include "platform/SerialPort.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::Pty;

// The controller of these tests: type 0x06C5 at network number 5.
class Answerer : public test::PtyController {
 public:
  // Parameter 0xF000 answers C5 06, which is read as 0x06C5; the thread starts here, so answers
  // can flow before the engine opens.
  Answerer(int fd, int variant) : PtyController(fd, 5, variant) {
    model.params[0xF000] = {0xC5, 0x06};
    Start();
  }
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok()) << "no pseudo-terminals here";
    char tmpl[] = "/tmp/ctl-serialtest-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The previous value is kept so that TearDown can restore it.
    const char* old = std::getenv("CTL_APPDATA");
    if (old) oldAppData = old;
    ::setenv("CTL_APPDATA", (dir + "/").c_str(), 1);
    std::filesystem::create_directories(ComPortsDir());
    // The com7 link points at the pty's device end, so the engine opens the pty when asked for
    // COM7.
    std::filesystem::create_symlink(pty.Device(), ComPortPath(7));
    link.COM = 7;
    link.Speed = 115200;
    link.Timeout = 1;
    link.Repeats = 1;
    link.Protocol = epFT12;
  }
  void TearDown() override {
    if (oldAppData.empty())
      ::unsetenv("CTL_APPDATA");
    else
      ::setenv("CTL_APPDATA", oldAppData.c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::filesystem::remove_all(dir, ec);
  }
  Pty pty;
  std::string dir, oldAppData;
  TRS232Link link;
};

TEST_F(SerialTest, ComNameResolvesThroughThePortsFolder) {
  EXPECT_EQ(ComPortName(7), "COM7");
  // Surrounding spaces and case are ignored; a name with no number gives -1.
  EXPECT_EQ(ComPortNumber(" com12 "), 12);
  EXPECT_EQ(ComPortNumber("COMX"), -1);
  EXPECT_EQ(ComPortNumber("LPT1"), -1);
  EXPECT_EQ(ComPortPath(7), dir + "/Tesmar/ports/com7");
}

TEST_F(SerialTest, PlainExchangeOverAPty) {
  Answerer answerer(pty.Master(), kCsSum);
  T_Comport e(link);
  std::vector<std::string> log;
  e.OnLog = [&](const std::string& t, int) { log.push_back(t); };
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  EXPECT_EQ(name, "COM7");
  for (int i = 0; i < 3; ++i) {
    std::uint16_t type = 0;
    ASSERT_EQ(e.ReadModuleType(5, type), rcOk) << i;
    EXPECT_EQ(type, 0x06C5);
  }
  EXPECT_EQ(answerer.Requests(), 3);
  ASSERT_GE(log.size(), 2u);
  // The request checksum is 0x41+0x05+0x01+0xF0 = 0x137, whose low byte is 0x37. The answer log
  // starts with the two noise bytes 00 55 that the answerer sends first.
  EXPECT_EQ(log[0].rfind(">> 10 41 05 01 00 F0 00 37 16", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("<< 00 55 68 04 04 68 01 05 C5 06", 0), 0u) << log[1];
}

TEST_F(SerialTest, CrcVariantOverAPty) {
  link.Protocol = epFT12CRCplus;
  // Both the link and the answerer use the CRC variant.
  Answerer answerer(pty.Master(), kCsCrcSum);
  T_Comport e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcOk);
  EXPECT_EQ(type, 0x06C5);
}

TEST_F(SerialTest, HalfAnAnswerGives50) {
  Answerer answerer(pty.Master(), kCsSum);
  // The answerer sends only the first half of each answer, which gives rcLessData.
  answerer.halfAnswer = true;
  T_Comport e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcLessData);
}

TEST_F(SerialTest, SilentLineGivesNoAnswer) {
  // No answerer runs, so the request times out with rcNoAnswer.
  T_Comport e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcNoAnswer);
}

TEST_F(SerialTest, DisappearingDeviceEndsTheExchange) {
  Answerer answerer(pty.Master(), kCsSum);
  // The answerer closes its end as soon as the first request arrives.
  answerer.closeAfterFirst = true;
  link.Timeout = 5;
  link.Repeats = 3;
  T_Comport e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  // The failure ends the operation: no waiting for an answer (which would give 1) and
  // no repeats.
  EXPECT_EQ(e.ReadModuleType(5, type), rcWriteError);
  EXPECT_EQ(answerer.Requests(), 1);
  answerer.Stop();
  pty.CloseMaster();
  EXPECT_NE(e.ReadModuleType(5, type), rcOk);  // and later calls fail at once
}

TEST_F(SerialTest, PortIsExclusiveAndMissingPortIs18) {
  SerialPort a, b;
  ASSERT_TRUE(a.Open(pty.Device())) << a.ErrorText();
  // A second open of a device already held is refused, and it succeeds once the first port is
  // closed.
  EXPECT_FALSE(b.Open(pty.Device()));
  a.Close();
  EXPECT_TRUE(b.Open(pty.Device())) << b.ErrorText();
  b.Close();

  link.COM = 8;  // no link for COM8
  T_Comport e(link);
  std::string name;
  EXPECT_EQ(e.Open(name), rcPortBusy);
  EXPECT_EQ(name, "COM8");
  SerialPort c;
  // A folder is refused because it is not a terminal.
  EXPECT_FALSE(c.Open(dir));  // not a terminal
}

TEST_F(SerialTest, LineSettingsAndRefusedModemLines) {
  SerialPort p;
  ASSERT_TRUE(p.Open(pty.Device()));
  for (int baud : {1200, 2400, 4800, 9600, 19200, 57600, 115200}) {
    // Each rate must read back through GetLine unchanged, together with the stop-bit, flow-control
    // and parity settings.
    ASSERT_TRUE(p.SetLine(baud, true, false, false)) << baud << p.ErrorText();
    int got = 0;
    bool two = false, cts = true, parity = true;
    ASSERT_TRUE(p.GetLine(got, two, cts, parity));
    EXPECT_EQ(got, baud);
    EXPECT_TRUE(two);
    EXPECT_FALSE(cts);
    EXPECT_FALSE(parity);
  }
  // 12345 is not among the accepted rates.
  EXPECT_FALSE(p.SetLine(12345, false, false, false));
  // A pty has no modem lines: the calls say so and the port stays usable.
  p.SetDtr(true);
  p.SetRts(false);
  p.SetBreak(false);
  bool cts, dsr, ri, dcd;
  p.GetModemLines(cts, dsr, ri, dcd);
  EXPECT_FALSE(p.Gone());
  const std::uint8_t x = 0x5A;
  EXPECT_EQ(p.Write(&x, 1, 100), 1);
  std::uint8_t y = 0;
  pollfd pf{pty.Master(), POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 1000), 1);
  ASSERT_EQ(::read(pty.Master(), &y, 1), 1);
  EXPECT_EQ(y, 0x5A);
  std::uint8_t buf[4];
  // Returns 0 once the 30 ms time-out passes with nothing to read.
  EXPECT_EQ(p.Read(buf, sizeof buf, 30), 0);  // time-out, nothing there
  EXPECT_TRUE(p.Purge(true, true));
}

}  // namespace
}  // namespace ctl
