// T_Hayes and T_GSM on the fake port: opening with the dialogue, exchanging over the
// connection, the call dropping, hanging up; and the front making every transport of this
// family from its link.
#include <gtest/gtest.h>

#include <algorithm>

#include "comm/CanBus.h"
#include "comm/FakePort.h"
#include "comm/Front.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "comm/Modem.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reinterprets the text's characters as bytes so that scripted modem replies go through the same
// Feed path as binary frames; delayMs is passed on unchanged.
void FeedText(FakeLine& l, const std::string& text, int delayMs) {
  l.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()),
         delayMs);
}

// A modem in command mode until it answers the dial with CONNECT; then a controller
// behind it answers FT1.2 requests for the module type, until the call drops.
struct ModemLine : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  PortFactory ports = FakeFactory(line);
  std::string dialAnswer = "CONNECT 9600";
  std::string cpinAnswer = "+CPIN: READY";
  // Switches onWrite between parsing AT commands and answering frames; a dial answer starting with
  // CONNECT sets it, and a lone "+++" write or a dropped call clears it.
  bool connected = false;
  bool dropCall = false;  // the next request is answered with NO CARRIER
  // Collects command characters across writes until a carriage return, so a command split over
  // several writes is still seen whole.
  std::string pending;
  // Every completed command line in order, including an empty one for a bare carriage return.
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, int>> log;

  void SetUp() override {
    line.onWrite = [this](FakeLine& l, std::span<const std::uint8_t> bytes) {
      if (connected) {
        std::string s(bytes.begin(), bytes.end());
        // "+++" arriving as one write returns to command mode without any answer, which is how the
        // hang-up sequence reaches its ATH command.
        if (s == "+++") {
          connected = false;
          return;
        }
        if (dropCall) {
          connected = false;
          FeedText(l, "\r\nNO CARRIER\r\n", 20);
          return;
        }
        Bytes req(bytes.begin(), bytes.end());
        // Relies on each write made while connected being at least three bytes long. The answer
        // echoes the low nibble of the request's control byte and its address byte, and carries
        // 0xC9 0x06, which ReadModuleType reports as 0x06C9.
        Bytes a = {0x10, static_cast<std::uint8_t>(req[1] & 0x0F), req[2], 0xC9, 0x06, 0, 0};
        std::uint8_t sum = 0;
        // The checksum is the sum modulo 256 of every byte after the 0x10 start byte; for control
        // 0x01 and address 5: 0x01+0x05+0xC9+0x06 = 0xD5.
        for (std::size_t i = 1; i < a.size(); ++i) sum = static_cast<std::uint8_t>(sum + a[i]);
        a.push_back(sum);
        a.push_back(0x16);
        l.Feed(a, 20);
        return;
      }
      for (std::uint8_t b : bytes) {
        if (b == '\n') continue;
        if (b != '\r') {
          pending += static_cast<char>(b);
          // A "+++" typed in command mode is dropped so that the following "ATH Z" parses on its
          // own.
          if (pending == "+++") pending.clear();
          continue;
        }
        std::string cmd = pending;
        pending.clear();
        commands.push_back(cmd);
        std::string answer = "OK";
        // rfind(prefix, 0) == 0 is a prefix test, so both dial forms get dialAnswer; only an
        // answer beginning with CONNECT enters connected mode, so BUSY and the others stay in
        // command mode.
        if (cmd.rfind("ATD", 0) == 0 || cmd.rfind("AT D", 0) == 0) {
          answer = dialAnswer;
          connected = answer.rfind("CONNECT", 0) == 0;
        } else if (cmd == "AT +CPIN?") {
          answer = cpinAnswer + "\r\n\r\nOK";
        } else if (cmd == "AT +CREG ?") {
          answer = "+CREG: 0,1\r\n\r\nOK";
        } else if (cmd == "AT +CPIN=1234") {
          answer = "OK";
        } else if (cmd.rfind("AT +CPIN=", 0) == 0) {
          answer = "+CME ERROR: 16";
        }
        // Commands not matched above are answered OK; each reply is wrapped in CR LF and delivered
        // after 30 ms.
        FeedText(l, "\r\n" + answer + "\r\n", 30);
      }
    };
  }

  template <class E>
  void Attach(E& e) {
    e.OnLog = [this](const std::string& t, int k) { log.emplace_back(t, k); };
  }
  std::string AllLog() const {
    std::string s;
    for (auto& [t, k] : log) s += t + "\n";
    return s;
  }
  // Counts the writes that start with 0x10, which are the frames sent while connected, so AT text
  // is not counted.
  int FrameWrites() const {
    return static_cast<int>(
        std::count_if(line.writes.begin(), line.writes.end(),
                      [](const Bytes& w) { return !w.empty() && w[0] == 0x10; }));
  }
};

THayesLink HayesLink() {
  THayesLink link;
  link.COM = 2;
  link.Timeout = 1;
  link.Repeats = 3;
  link.TimeoutModem = 40;
  link.PhoneNumb = "5551234";
  link.Protocol = epFT12;
  return link;
}

TGSMLink GsmLink(const std::string& pin) {
  TGSMLink link;
  link.COM = 2;
  link.Timeout = 1;
  link.Repeats = 3;
  link.TimeoutModem = 40;
  link.PhoneNumb = "+70001112233";
  link.smth = pin;
  link.Protocol = epFT12;
  return link;
}

TEST_F(ModemLine, HayesConnectsExchangesAndHangsUp) {
  auto link = HayesLink();
  // With NaborPT set, the dial command is expected to take the "AT DP" form.
  link.NaborPT = true;
  {
    T_Hayes e(link, ports, clock);
    Attach(e);
    std::string name;
    ASSERT_EQ(e.Open(name), rcOk);
    EXPECT_EQ(name, "COM2");
    EXPECT_EQ(line.line.baud, 9600);
    EXPECT_FALSE(line.line.ctsFlow);
    EXPECT_EQ(commands.back(), "AT DP 5551234");
    std::uint16_t type = 0;
    EXPECT_EQ(e.ReadModuleType(5, type), rcOk);
    EXPECT_EQ(type, 0x06C9);
    // Cleared so that only the bytes written by the destructor remain.
    line.writes.clear();
  }  // destruction hangs up
  std::string written;
  for (const Bytes& w : line.writes) written.append(w.begin(), w.end());
  // The first ten bytes must be "+++" followed by "ATH Z" and CR LF; the fake leaves connected
  // mode on the "+++" write.
  EXPECT_EQ(written.substr(0, 10), "+++ATH Z\r\n");
  EXPECT_FALSE(line.isOpen);
}

TEST_F(ModemLine, DialOutcomesAreOpenResults) {
  const std::pair<const char*, int> cases[] = {{"BUSY", rcBusy},
                                               {"NO DIAL TONE", rcNoDialTone},
                                               {"NO ANSWER", rcNoAnswerModem},
                                               {"NO CARRIER", rcNoCarrier},
                                               {"ERROR", rcModemError}};
  for (auto [answer, result] : cases) {
    // onWrite reads dialAnswer when the dial command arrives, so each engine sees its own answer.
    dialAnswer = answer;
    auto link = HayesLink();
    T_Hayes e(link, ports, clock);
    std::string name;
    EXPECT_EQ(e.Open(name), result) << answer;
  }
  // The fake port now refuses to open, which Open reports as rcPortBusy.
  line.refuseOpen = true;
  auto link = HayesLink();
  T_Hayes busy(link, ports, clock);
  std::string name;
  EXPECT_EQ(busy.Open(name), rcPortBusy);
}

TEST_F(ModemLine, DroppedCallEndsTheExchangeWithCode51) {
  auto link = HayesLink();
  T_Hayes e(link, ports, clock);
  Attach(e);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  // The next frame gets NO CARRIER in place of an answer.
  dropCall = true;
  line.writes.clear();
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcModemNoCarrierLine);
  EXPECT_EQ(FrameWrites(), 1);  // not repeated: the call is gone
  EXPECT_TRUE(e.CarrierLost());
  // Later requests fail at once.
  EXPECT_EQ(e.ReadModuleType(5, type), rcModemNoCarrierLine);
  EXPECT_EQ(FrameWrites(), 1);
  EXPECT_EQ(ResultText(rcModemNoCarrierLine).find("  Разрыв соединения"), 0u);
}

TEST_F(ModemLine, GsmPinFromTheLinkAndNeverInTheLog) {
  // Makes the engine send the PIN stored in the link.
  cpinAnswer = "+CPIN: SIM PIN";
  {
    auto link = GsmLink("1234");
    T_GSM e(link, ports, clock);
    Attach(e);
    std::string name;
    EXPECT_EQ(e.Open(name), rcOk);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT +CPIN=1234"), commands.end());
    EXPECT_EQ(commands.back(), "ATD+70001112233");
    // GSM raises DTR and RTS on opening.
    ASSERT_GE(line.events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(line.events.begin(), line.events.begin() + 3),
              (std::vector<std::string>{"LINE9600", "DTR1", "RTS1"}));
  }
  // The PIN must appear in the log neither as text nor as a hex dump of its characters.
  EXPECT_EQ(AllLog().find("1234"), std::string::npos);
  EXPECT_EQ(AllLog().find("31 32 33 34"), std::string::npos);
  for (auto& [text, kind] : log) EXPECT_TRUE(kind == 3 || kind == 2 || kind == 0) << text;

  // A PIN asked and none stored: "PIN code required".
  auto link = GsmLink("");
  T_GSM none(link, ports, clock);
  std::string name;
  // An empty stored PIN with the SIM asking for one gives rcPinRequired.
  EXPECT_EQ(none.Open(name), rcPinRequired);
  // A wrong PIN.
  auto wrong = GsmLink("9999");
  T_GSM refused(wrong, ports, clock);
  EXPECT_EQ(refused.Open(name), rcPinWrong);
}

TEST_F(ModemLine, FrontMakesTheTransportOfEachLinkType) {
  FrontEnv env;
  env.ports = &ports;
  env.clock = &clock;
  TFront front(env);
  std::string message;

  TCANbusLink can;
  can.NNum = 3;
  // Replaces the modem script: a write of either CAN init block size is answered with three bytes
  // after 5 ms, and every other write is ignored.
  line.onWrite = [](FakeLine& l, std::span<const std::uint8_t> b) {
    if (b.size() == kCanInitBlockSize || b.size() == kCanLongInitBlockSize)
      l.Feed({0x40, 0x0A, 0x0D}, 5);
  };
  EXPECT_TRUE(front.OpenLink(can, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_CanBus*>(front.Engine()), nullptr);

  TCANbusLongLink canLong;
  EXPECT_TRUE(front.OpenLink(canLong, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_CanBusLong*>(front.Engine()), nullptr);

  TTCPLink tcp;
  tcp.IP = "127.0.0.1";
  tcp.Port = 5000;
  EXPECT_TRUE(front.OpenLink(tcp, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_TCPObmen*>(front.Engine()), nullptr);

  TUDPLink udp;
  udp.IP = "127.0.0.1";
  udp.Port = 5000;
  EXPECT_TRUE(front.OpenLink(udp, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_UdpObmen*>(front.Engine()), nullptr);

  // Reinstalls the scripted modem, because the CAN handler above replaced onWrite.
  SetUp();  // the scripted modem again
  auto hayes = HayesLink();
  EXPECT_TRUE(front.OpenLink(hayes, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_Hayes*>(front.Engine()), nullptr);
  // A Hayes link gives a T_Hayes engine and not a T_GSM one.
  EXPECT_EQ(dynamic_cast<T_GSM*>(front.Engine()), nullptr);

  auto gsm = GsmLink("");
  EXPECT_TRUE(front.OpenLink(gsm, nullptr, nullptr, message)) << message;
  EXPECT_NE(dynamic_cast<T_GSM*>(front.Engine()), nullptr);
  front.CloseLink();
}

}  // namespace
}  // namespace ctl
