// The connection front on the fake port: opening by link type, module search and
// identification, the second attempt, run/stop and chunked array reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "MiniController.h"
#include "comm/Comport.h"
#include "comm/FakePort.h"
#include "comm/Front.h"

namespace ctl {
namespace {

using test::AnswerFrame;
using test::Bytes;
using test::MiniController;

// Exercises TFront, which opens an engine for a link and turns engine results into codes and text,
// around module search, writes with a second attempt, run/stop switching, identity reads and array
// reads in chunks. The fixture builds FakeClock, FakeLine, PortFactory and the front in
// declaration order, hands the factory and clock to the front through FrontEnv, and presets an
// RS-232 link on COM2 at 19200 baud with a 1 s time-out and two repeats. Tests open through Open,
// which routes the front's log into `log`, with a MiniController answering on the fake line, and
// Has matches an exact text and kind.
struct LogLine {
  std::string text;
  int kind;
};

class FrontTest : public ::testing::Test {
 protected:
  // front is declared after ports and clock, so both exist before FrontEnv takes their addresses.
  FrontTest()
      : line(clock), ports(FakeFactory(line)), front(FrontEnv{&ports, &clock, nullptr, {}}) {
    link.COM = 2;
    link.Speed = 19200;
    link.Timeout = 1;
    link.Repeats = 2;
    link.Protocol = epFT12;
  }
  LogEvent Logger() {
    return [this](const std::string& t, int k) { log.push_back({t, k}); };
  }
  void Open() {
    std::string message;
    // Fails the test with the front's message when the link does not open.
    ASSERT_TRUE(front.OpenLink(link, nullptr, Logger(), message)) << message;
  }
  bool Has(const std::string& text, int kind) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogLine& l) { return l.text == text && l.kind == kind; });
  }

  FakeClock clock;
  FakeLine line;
  PortFactory ports;
  TFront front;
  TRS232Link link;
  std::vector<LogLine> log;
};

TEST_F(FrontTest, NoLinkAndUnknownTypes) {
  std::string message;
  std::vector<std::uint8_t> d;
  EXPECT_EQ(front.ReadParameter(1, 0xF000, 2, d, message), rcNoLink);
  EXPECT_EQ(message, "Не установлены параметры связи");
  // Preset so the test can see SetStopMode clear the message.
  message = "x";
  EXPECT_FALSE(front.SetStopMode(1, true, nullptr, message));
  EXPECT_EQ(message, "");
  TIRPSLink irps;
  // An IRPS link gets no engine and the same no-link message.
  EXPECT_FALSE(front.OpenLink(irps, nullptr, nullptr, message));
  EXPECT_EQ(message, "Не установлены параметры связи");
  EXPECT_EQ(front.Engine(), nullptr);
}

TEST_F(FrontTest, BusyPortMessage) {
  line.refuseOpen = true;
  std::string message;
  EXPECT_FALSE(front.OpenLink(link, nullptr, Logger(), message));
  EXPECT_EQ(message, "Com- порт \nНе удалось открыть порт, возможно он занят другим приложением");
  EXPECT_TRUE(Has("Инициализация соединения Com- порт", kLogConnection));
  EXPECT_TRUE(Has("Com- порт  Не удалось открыть порт, возможно он занят другим приложением",
                  kLogConnection));
  ASSERT_NE(front.Engine(), nullptr);  // stays; later calls fail in the transport
  std::vector<std::uint8_t> d;
  // The engine kept after a busy port fails at the transport, not with rcNoLink.
  EXPECT_EQ(front.ReadParameter(1, 0xF000, 2, d, message), rcWriteError);
}

TEST_F(FrontTest, EngineFollowsTheLinkType) {
  std::string message;
  Open();
  EXPECT_EQ(front.Engine()->LineMode, kLinePlain);
  TRlm15Link rlm;
  rlm.COM = 2;
  // RlmProv 1 comes through as EchoMode 1 and Channel 9 as the engine's channel.
  rlm.RlmProv = 1;
  rlm.Channel = 9;
  rlm.Timeout = 1;
  EXPECT_TRUE(front.OpenLink(rlm, nullptr, Logger(), message));
  auto* e = dynamic_cast<T_Rlm15*>(front.Engine());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Channel, 9);
  EXPECT_EQ(e->EchoMode, 1);
  EXPECT_TRUE(Has("Инициализация соединения RLM-15", kLogConnection));
  EXPECT_TRUE(front.CloseLink());
  EXPECT_EQ(front.Engine(), nullptr);
  // CloseLink drops the engine and closes the port.
  EXPECT_FALSE(line.isOpen);
}

TEST_F(FrontTest, NonNumberingControllerStaysSoAcrossReopening) {
  MiniController ctl(line, 5);
  ctl.params[0xF000] = {0xC5, 0x06};
  Open();
  // The probe finds a controller that numbers no packets.
  ctl.numbersPackets = false;
  std::int32_t flags;
  EXPECT_EQ(front.Engine()->ProbeProtocol(5, false, flags), rcOk);
  EXPECT_EQ(front.Engine()->FrameKind, kFrameFt12);
  // Reopening the same link keeps the frame kind found by the probe.
  Open();
  EXPECT_EQ(front.Engine()->FrameKind, kFrameFt12);
  std::vector<std::uint8_t> d;
  std::string message;
  EXPECT_EQ(front.ReadParameter(5, 0xF000, 2, d, message), rcOk);
  // A link of another kind starts afresh.
  front.CloseLink();
  Open();
  // After CloseLink a new open starts numbered again.
  EXPECT_EQ(front.Engine()->FrameKind, kFrameFt12Numbered);
}

TEST_F(FrontTest, ControllerThatNumbersNoPacketsIsFound) {
  MiniController ctl(line, 5);
  ctl.numbersPackets = false;  // answers every request with C = 0x00
  ctl.params[0xF000] = {0xC5, 0x06};
  ctl.params[0xF001] = {0x34, 0x12};
  Open();
  std::uint16_t type, series, factory;
  std::int32_t flags;
  std::string message;
  EXPECT_EQ(front.FindModule(5, nullptr, Logger(), type, flags, series, factory, message), rcOk);
  EXPECT_EQ(type, 0x06C5);
  EXPECT_EQ(message, "1234(hex)");
  EXPECT_EQ(front.Engine()->FrameKind, kFrameFt12);
  EXPECT_TRUE(Has("Протокол FT1.2", 0));
  // The type read with packet number 1 (twice: the answer's C does not match), the probe
  // with 2, then the type read again without packet numbers; everything after it too.
  ASSERT_GE(line.writes.size(), 5u);
  const Bytes numbered = {0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x37, 0x16};
  EXPECT_EQ(line.writes[0], numbered);
  EXPECT_EQ(line.writes[1], numbered);
  // Packet number 2 raises the control and the sum by one each: 0x42 and 0x38.
  EXPECT_EQ(line.writes[2], (Bytes{0x10, 0x42, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x38, 0x16}));
  // Control 0x40 lowers the sum to 0x36.
  EXPECT_EQ(line.writes[3], (Bytes{0x10, 0x40, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x36, 0x16}));
  for (std::size_t i = 3; i < line.writes.size(); ++i) EXPECT_EQ(line.writes[i][1], 0x40) << i;
  EXPECT_TRUE(std::any_of(line.writes.begin(), line.writes.end(), [](const Bytes& w) {
    return w == Bytes{0x10, 0x40, 0x05, 0x01, 0x01, 0xF0, 0x00, 0x37, 0x16};  // factory number
  }));
  // The variant found is kept for what follows.
  std::vector<std::uint8_t> d;
  EXPECT_EQ(front.ReadParameter(5, 0xF001, 2, d, message), rcOk);
  EXPECT_EQ(d, (Bytes{0x34, 0x12}));
  // A controller that does number its packets is read once and probed once, as before.
  ctl.numbersPackets = true;
  front.CloseLink();
  Open();
  line.writes.clear();
  EXPECT_EQ(front.FindModule(5, nullptr, Logger(), type, flags, series, factory, message), rcOk);
  EXPECT_EQ(front.Engine()->FrameKind, kFrameFt12Numbered);
  ASSERT_GE(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[0], numbered);
  EXPECT_EQ(line.writes[1], (Bytes{0x10, 0x42, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x38, 0x16}));
}

TEST_F(FrontTest, FindModuleOutcomes) {
  MiniController ctl(line, 5);
  ctl.params[0xF000] = {0xC5, 0x06};
  ctl.params[0xF001] = {0x34, 0x12};
  Open();
  std::uint16_t type, series, factory;
  std::int32_t flags;
  std::string message;
  // Found, without a series (no feature flags).
  EXPECT_EQ(front.FindModule(5, nullptr, Logger(), type, flags, series, factory, message), rcOk);
  EXPECT_EQ(type, 0x06C5);
  EXPECT_EQ(factory, 0x1234);
  // Without F01D the flags come back as -1.
  EXPECT_EQ(flags, -1);
  EXPECT_EQ(message, "1234(hex)");
  EXPECT_TRUE(Has("Найден модуль 06C5 Заводской номер 1234(hex) сетевой номер 05", kLogFound));
  // With a series.
  ctl.params[0xF01D] = {0x00, 0x02, 0x00, 0x00};
  ctl.params[0xF040] = {0x02, 0x01};
  EXPECT_EQ(front.FindModule(5, nullptr, Logger(), type, flags, series, factory, message), rcOk);
  EXPECT_EQ(flags, 0x200);
  // Series bytes 02 01, low byte first, make 0102, placed before the factory number.
  EXPECT_EQ(message, "0102_1234(hex)");
  EXPECT_TRUE(
      Has("Найден модуль 06C5 Серия 0102  Заводской номер 1234(hex) сетевой номер 05", kLogFound));
  // Rejected by the caller.
  log.clear();
  auto reject = [](std::uint16_t) { return false; };
  // A rejected module yields its type negated.
  EXPECT_EQ(front.FindModule(5, reject, Logger(), type, flags, series, factory, message), -0x06C5);
  // Either spelling of the type is accepted here.
  EXPECT_TRUE(Has("Найден модуль 6C5 не соответствующий условию поиска", kLogSearchFailure) ||
              Has("Найден модуль 06C5 не соответствующий условию поиска", kLogSearchFailure));
  // Nothing at number 6.
  log.clear();
  EXPECT_EQ(front.FindModule(6, nullptr, Logger(), type, flags, series, factory, message),
            rcNoAnswer);
  EXPECT_TRUE(Has("  Нет ответа от модуля ", kLogSearchFailure));
  // The shortened search time-out is restored to the link's 1 s.
  EXPECT_EQ(front.Engine()->TimeoutSec, 1);
}

TEST_F(FrontTest, SecondAttemptAsksTheControllerWhy) {
  MiniController ctl(line, 5);
  int writes = 0;
  std::uint8_t errorByte = 2;
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    if (r.user[0] == 0x05) {
      ++writes;
      return Bytes{kNak};
    }
    // A read of 0xF02E (user bytes 01 2E F0) is answered with the error byte.
    if (r.user[0] == 0x01 && r.user[1] == 0x2E && r.user[2] == 0xF0)
      return AnswerFrame(r.control & 0x0F, 5, {errorByte});
    return std::nullopt;
  };
  Open();
  std::string message;
  // After the negative receipt the front reads the controller's error byte; byte 2 maps to 17, the
  // message joins the receipt text and the controller's reason, and the write is not tried again.
  EXPECT_EQ(front.WriteParameter(5, 0x0100, Bytes{1}, message), 17);
  EXPECT_EQ(message,
            "  Ошибки передачи (отрицательная квитанция) / "
            "  Отсутствует параметр или недоступен на данном уровне ");
  EXPECT_EQ(writes, 1);
  // A transmission error reported by the controller earns the second try.
  writes = 0;
  errorByte = 9;
  // Byte 9 maps to rcChecksum, and that result earns a second write.
  EXPECT_EQ(front.WriteParameter(5, 0x0100, Bytes{1}, message), rcChecksum);
  EXPECT_EQ(writes, 2);
  // An unknown byte maps to 0: the result stays.
  writes = 0;
  errorByte = 77;
  // Byte 77 maps to 0, so the negative receipt stays the result and the reason reads OK.
  EXPECT_EQ(front.WriteParameter(5, 0x0100, Bytes{1}, message), rcNak);
  EXPECT_EQ(message, "  Ошибки передачи (отрицательная квитанция) /   OK");
  EXPECT_EQ(front.Engine()->TimeoutSec, 1);
  EXPECT_EQ(front.Engine()->RepeatCount, 2);
}

TEST_F(FrontTest, ControllerErrorTable) {
  const std::pair<int, int> table[] = {
      {1, 38},  {2, 17},  {3, 14},  {4, 39},  {5, 39},  {6, 7},   {7, 8},   {8, 39}, {9, 12},
      {10, 9},  {11, 40}, {12, 41}, {13, 42}, {14, 63}, {15, 0},  {16, 43}, {17, 9}, {18, 44},
      {19, 45}, {20, 26}, {21, 46}, {24, 47}, {25, 49}, {128, 1}, {0, 0},   {255, 0}};
  // Each controller error byte and the code it maps to; bytes not in the list give 0.
  for (auto [b, code] : table) EXPECT_EQ(TFront::ControllerErrorCode(b), code) << b;
}

TEST_F(FrontTest, UnlockRuleForF020) {
  MiniController ctl(line, 5);
  ctl.params[0x0304] = {0x5C};
  bool unlocked = false;
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    // The fake controller refuses F020 until 0x0304 is written with 0x5C, the value it holds, so
    // success shows the front made such a write first.
    if (r.user[0] == 0x05 && r.user[1] == 0x20 && r.user[2] == 0xF0)
      return Bytes{unlocked ? kAck : kNak};
    if (r.user[0] == 0x05 && r.user[1] == 0x04 && r.user[2] == 0x03) {
      unlocked = r.user[3] == 0x5C;
      return Bytes{kAck};
    }
    return ctl.DefaultAnswer(r);
  };
  Open();
  std::string message;
  EXPECT_EQ(front.WriteParameter(5, 0xF020, Bytes{1, 2}, message), rcOk);
  EXPECT_TRUE(unlocked);
}

TEST_F(FrontTest, StopModeSwitch) {
  MiniController ctl(line, 5);
  // 0x81 in F01A is read as already stopped.
  ctl.params[0xF01A] = {0x81};
  Open();
  std::string message;
  // Already stopped: nothing is written.
  EXPECT_TRUE(front.SetStopMode(5, true, nullptr, message));
  EXPECT_EQ(std::count_if(ctl.requests.begin(), ctl.requests.end(),
                          [](const test::Request& r) { return r.user[0] == 0x05; }),
            0);
  // Run: written 0, read back 0.
  EXPECT_TRUE(front.SetStopMode(5, false, nullptr, message));
  // Running writes 0 and reads it back.
  EXPECT_EQ(ctl.params[0xF01A], Bytes{0x00});
  // Stop: the controller takes a while to report 0x81.
  int reads = 0;
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    // 0x81 is reported only on the fourth read after 0x01 was written, so the front must poll.
    if (r.user[0] == 0x01 && r.user[1] == 0x1A && ctl.params[0xF01A] == Bytes{0x01} && ++reads > 3)
      return AnswerFrame(r.control & 0x0F, 5, {0x81});
    return ctl.DefaultAnswer(r);
  };
  std::vector<int> steps;
  EXPECT_TRUE(front.SetStopMode(
      5, true, [&](int s) { steps.push_back(s); }, message));
  EXPECT_FALSE(steps.empty());
  // The progress callback is attached only while switching.
  EXPECT_FALSE(front.Engine()->OnProgress);  // detached again
  // A controller that never gets there.
  ctl.params[0xF01A] = {0x00};
  // Every write is acknowledged but F01A stays 0, so the front gives up with a message.
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    if (r.user[0] == 0x05) return Bytes{kAck};
    return ctl.DefaultAnswer(r);
  };
  EXPECT_FALSE(front.SetStopMode(5, true, nullptr, message));
  EXPECT_EQ(message, "  Контроллер не перешел в состояние \"СТОП\"");
}

TEST_F(FrontTest, ArrayRangeInChunks) {
  MiniController ctl(line, 5);
  Bytes elements;
  for (int i = 0; i < 40; ++i)
    elements.insert(elements.end(), {static_cast<std::uint8_t>(i), 0xEE});
  ctl.arrays[0xF004] = {2, elements};
  Open();
  std::string message;
  Bytes data;
  int count = 0;
  EXPECT_EQ(front.ReadArrayRange(5, 0xF004, 0, 10, 2, 16, data, count, message), rcOk);
  EXPECT_EQ(count, 10);
  ASSERT_EQ(ctl.requests.size(), 1u);
  // Ten elements fit within a chunk of 16, so one request asks for all ten.
  EXPECT_EQ(ctl.requests[0].user.back(), 10);
  EXPECT_EQ(data.size(), 20u);
  // Byte 18 starts element 9.
  EXPECT_EQ(data[18], 9);

  // A controller that gives one element per answer is then asked one at a time.
  ctl.requests.clear();
  ctl.maxElementsPerAnswer = 1;
  data.clear();
  EXPECT_EQ(front.ReadArrayRange(5, 0xF004, 20, 25, 2, 4, data, count, message), rcOk);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(data[0], 20);
  // Element 24 is the fifth one read, starting at byte 8.
  EXPECT_EQ(data[8], 24);
  EXPECT_EQ(ctl.requests[0].user.size(), 6u);  // with a count byte
  EXPECT_EQ(ctl.requests[1].user.size(), 5u);  // then without
}

TEST_F(FrontTest, ArrayRangeHalvesTheChunkOnShortAnswers) {
  MiniController ctl(line, 5);
  ctl.arrays[0xF004] = {4, Bytes(4 * 16, 0xAB)};
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    // Array requests asking for more than two elements get a truncated answer, so the chunk must
    // shrink to two before reads succeed.
    if (r.user[0] == 0x15 && r.user.size() > 5 && r.user[5] > 2) {
      // Claims a long answer but stops early: 50 at the deadline.
      Bytes f = AnswerFrame(r.control & 0x0F, 5, Bytes(4 * r.user[5], 0xAB));
      return Bytes(f.begin(), f.begin() + 8);
    }
    return ctl.DefaultAnswer(r);
  };
  Open();
  std::string message;
  Bytes data;
  int count = 0;
  EXPECT_EQ(front.ReadArrayRange(5, 0xF004, 0, 8, 4, 8, data, count, message), rcOk);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(data.size(), 32u);
  // A success without a whole element does not loop forever.
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    return AnswerFrame(r.control & 0x0F, 5, {});
  };
  data.clear();
  // An answer with no whole element ends the read with an error and a count of 0.
  EXPECT_NE(front.ReadArrayRange(5, 0xF004, 0, 8, 4, 8, data, count, message), rcOk);
  EXPECT_EQ(count, 0);
}

TEST_F(FrontTest, RestartAndAccessLevel) {
  link.Repeats = 3;
  MiniController ctl(line, 5);
  ctl.grantedLevel = 2;
  Open();
  std::string message;
  EXPECT_EQ(front.Restart(5, message), rcOk);
  // The repeat count is back to the link's 3 after the restart.
  EXPECT_EQ(front.Engine()->RepeatCount, 3);
  const std::string pw = "ABCD";
  EXPECT_TRUE(front.SetAccessLevelOk(5, 2, &pw, message));
  EXPECT_EQ(message, "");
  // The controller grants 2, so asking for 3 gives rcAccessLevel and a message.
  EXPECT_EQ(front.SetAccessLevel(5, 3, &pw, message), rcAccessLevel);
  EXPECT_EQ(message, "  Несоответствие пароля и уровня доступа к параметрам");
}

TEST_F(FrontTest, IdentityReads) {
  MiniController ctl(line, 5);
  ctl.params[0xF001] = {0x07, 0x03};
  ctl.params[0xF002] = {0x2A};
  Open();
  std::uint16_t v = 0;
  std::string message;
  EXPECT_EQ(front.ReadIdentity(5, 0, 0, v, message), rcOk);
  // F001 holds 07 03: high 3 × 100 + low 7 = 307.
  EXPECT_EQ(v, 307);  // high × 100 + low
  EXPECT_EQ(front.ReadIdentity(5, 0, 1, v, message), rcOk);
  // The other format gives the two bytes as they are, 0x0307.
  EXPECT_EQ(v, 0x0307);
  EXPECT_EQ(front.ReadIdentity(5, 2, 0, v, message), rcOk);
  EXPECT_EQ(v, 0x2A);
  // Selector 9 gets rcNoAnswer here.
  EXPECT_EQ(front.ReadIdentity(5, 9, 0, v, message), rcNoAnswer);
}

}  // namespace
}  // namespace ctl
