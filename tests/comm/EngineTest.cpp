// The engine and the serial transport on a scripted fake port with a fake clock: framing
// on the wire, repeats and deadlines, log lines, secrets, echo and RLM-15 channel
// selection, and failures of the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MiniController.h"
#include "comm/Comport.h"
#include "comm/FakePort.h"
#include "comm/Link.h"

namespace ctl {
namespace {

using test::AnswerFrame;
using test::Bytes;
using test::MiniController;

// Drives the serial engines (T_Comport, T_Rlm15) against a scripted FakeLine and FakeClock, and
// drives the request builders of TBase_Obmen through two in-file transports that record or log
// what they are handed. Each EngineTest shares one clock, one line wired into a PortFactory, an
// RS-232 link preset to COM3, 9600 baud, a 1 s time-out and one repeat, and a log vector that
// Attach fills from the engine's OnLog. A MiniController answers on the same line, so a test sets
// its parameters or answer hook first, then opens the engine and checks the bytes written, the log
// lines and the fake time that passed. RlmTest adds scripted modem status lines for channel
// selection; the recording and logging transports need no port at all.
struct LogLine {
  std::string text;
  int kind;
};

class EngineTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock must precede line and line must precede
  // ports; line takes the clock and the factory takes the line.
  EngineTest() : line(clock), ports(FakeFactory(line)) {
    // Defaults each test may change before opening: with a 1 s time-out every deadline below is
    // 1000 ms of fake time.
    link.COM = 3;
    link.Speed = 9600;
    link.Timeout = 1;
    link.Repeats = 1;
    link.Protocol = epFT12;
  }

  // A serial engine, opened, logging into `log`.
  std::unique_ptr<T_Comport> OpenComport() {
    auto e = std::make_unique<T_Comport>(link, ports, clock);
    Attach(*e);
    std::string name;
    // Open fills in the port name; COM 3 in the link shows as COM3.
    EXPECT_EQ(e->Open(name), rcOk);
    EXPECT_EQ(name, "COM3");
    return e;
  }
  void Attach(TBase_Obmen& e) {
    // Each line keeps its kind as well as its text; the frame lines of a normal exchange carry
    // kind 0.
    e.OnLog = [this](const std::string& t, int k) { log.push_back({t, k}); };
  }
  bool Logged(const std::string& prefix) const {
    // rfind with position 0 only looks at the start, so this is a starts-with test over every log
    // line.
    return std::any_of(log.begin(), log.end(),
                       [&](const LogLine& l) { return l.text.rfind(prefix, 0) == 0; });
  }
  std::string AllLog() const {
    // The whole log joined by newlines, streamed into failure messages so a missing prefix can be
    // seen in context.
    std::string s;
    for (const auto& l : log) s += l.text + "\n";
    return s;
  }

  FakeClock clock;
  FakeLine line;
  PortFactory ports;
  TRS232Link link;
  std::vector<LogLine> log;
};

TEST_F(EngineTest, ReadParamOnTheWireAndInTheLog) {
  MiniController ctl(line, 5);
  // Module type lives at 0xF000, low byte first: C5 06 reads back as 0x06C5.
  ctl.params[0xF000] = {0xC5, 0x06};
  auto e = OpenComport();
  std::uint16_t type = 0;
  ASSERT_EQ(e->ReadModuleType(5, type), rcOk);
  EXPECT_EQ(type, 0x06C5);
  // Fixed frame: start 0x10, control 0x41 carrying packet number 1 in the low nibble, address 5,
  // user bytes 01, F000 low byte first, 00, then the sum 0x41+0x05+0x01+0x00+0xF0+0x00 = 0x137
  // kept as 0x37, and stop 0x16.
  EXPECT_EQ(line.writes.back(), (Bytes{0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x37, 0x16}));
  EXPECT_TRUE(Logged(">> 10 41 05 01 00 F0 00 37 16 ")) << AllLog();
  // Variable answer: 68, length 4 twice, 68, control 01, address 5, data C5 06, sum
  // 0x01+0x05+0xC5+0x06 = 0xD1, stop 16.
  EXPECT_TRUE(Logged("<< 68 04 04 68 01 05 C5 06 D1 16 ")) << AllLog();
  for (const auto& l : log) EXPECT_EQ(l.kind, 0);
  // The next request carries the next packet number.
  ASSERT_EQ(e->ReadModuleType(5, type), rcOk);
  EXPECT_EQ(line.writes.back()[1], 0x42);
}

TEST_F(EngineTest, SerialLineSettingsOnOpen) {
  // Two stop bits asked for in the link must reach the line settings on open.
  link.StopBits = sb20;
  auto e = OpenComport();
  EXPECT_EQ(line.line.baud, 9600);
  EXPECT_TRUE(line.line.twoStopBits);
  EXPECT_FALSE(line.line.ctsFlow);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  // The port's own read and write time-outs as the fake line records them, apart from the 1 s
  // exchange deadline.
  EXPECT_EQ(line.readTimeoutMs, 120);
  EXPECT_EQ(line.writeTimeoutMs, 500);
  e->Close();
  EXPECT_FALSE(line.isOpen);
  e->Close();  // twice is harmless
}

TEST_F(EngineTest, ChecksumVariantsFromTheLinkProtocol) {
  struct Case {
    TExchangeProtocol protocol;
    int variant;
  } cases[] = {
      {epFT12, kCsSum}, {epFT12CRC, kCsCrc}, {epFT12CRCplus, kCsCrcSum}, {epUnknown, kCsSum}};
  for (const Case& c : cases) {
    link.Protocol = c.protocol;
    // Clears the write hook left by the previous case before a controller with this case's
    // checksum variant is built on the same line.
    line.onWrite = nullptr;
    MiniController ctl(line, 5, c.variant);
    ctl.params[0x0010] = {1, 2, 3};
    // Each case opens a fresh engine; the previous one is destroyed at the end of its loop pass.
    auto e = OpenComport();
    EXPECT_EQ(e->ChecksumVariant, c.variant);
    Bytes d;
    EXPECT_EQ(e->ReadParamOnce(5, 0x0010, 3, d), rcOk) << c.variant;
    EXPECT_EQ(d, (Bytes{1, 2, 3}));
  }
  // Line mode and frame kind follow from the RS-485 link type at construction, without Open.
  TRS485Link rs485;
  T_Comport e485(rs485, ports, clock);
  EXPECT_EQ(e485.LineMode, kLineRs485);
  EXPECT_EQ(e485.FrameKind, kFrameFt12Numbered);
}

TEST_F(EngineTest, NoiseBeforeTheStartByteIsDropped) {
  MiniController ctl(line, 5);
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    // This 0x68 is followed by 0x33 and then 0x16, not a repeated length, so it cannot start a
    // frame and the engine must search on to the real one.
    Bytes a{0x00, 0x68, 0x33, 0x16};  // a stray 0x68 among the noise
    Bytes f = AnswerFrame(r.control & 0x0F, 5, {0x11, 0x22});
    a.insert(a.end(), f.begin(), f.end());
    return a;
  };
  auto e = OpenComport();
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 2, d), rcOk);
  EXPECT_EQ(d, (Bytes{0x11, 0x22}));
  // The raw receive line shows the noise together with the start of the good frame.
  EXPECT_TRUE(Logged("<< 00 68 33 16 68 04 04 68 ")) << AllLog();
}

TEST_F(EngineTest, HalfAFrameEndsWith50AfterTheDeadline) {
  MiniController ctl(line, 5);
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    Bytes f = AnswerFrame(r.control & 0x0F, 5, {1, 2, 3, 4, 5, 6});
    // Six bytes of a frame with six data bytes: 68, length 8 twice, 68, control and address; the
    // data, sum and stop never come.
    return Bytes(f.begin(), f.begin() + 6);
  };
  auto e = OpenComport();
  Bytes d;
  const std::int64_t start = clock.NowMs();
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 6, d), rcLessData);
  // The receive gives up only after the 1 s deadline, and before 1.5 s of fake time.
  EXPECT_GE(clock.NowMs() - start, 1000);
  EXPECT_LT(clock.NowMs() - start, 1500);
  EXPECT_TRUE(Logged("<< 68 08 08 68 ")) << AllLog();
  // The log of a timed-out receive names the start and the moment of the deadline.
  EXPECT_NE(AllLog().find(" Start="), std::string::npos);
  EXPECT_NE(AllLog().find(">= now="), std::string::npos);
  EXPECT_EQ(line.writes.size(), 1u);  // 50 is not repeated
}

TEST_F(EngineTest, ChatteringLineCannotHoldTheReceiveForever) {
  MiniController ctl(line, 5);
  ctl.silent = true;
  auto e = OpenComport();
  Bytes d;
  // A slow but whole answer gets its extensions: 1-byte chunks every 9 ms, 1.15 s in all.
  line.onWrite = [&](FakeLine& l, std::span<const std::uint8_t> w) {
    // 120 data bytes make a 128-byte frame (4 header, control, address, 120 data, sum, stop); one
    // byte per 9 ms puts the last at 127 × 9 = 1143 ms, past the 1 s deadline.
    Bytes f = AnswerFrame(w[1] & 0x0F, 5, Bytes(120, 0x33));
    for (std::size_t i = 0; i < f.size(); ++i) l.Feed({f[i]}, 9 * static_cast<int>(i));
  };
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 120, d), rcOk);
  EXPECT_EQ(d.size(), 120u);
  // A device that keeps sending bytes that never make a frame (a zero every 5 ms for a
  // minute): each chunk moves the deadline on, but only so far.
  line.onWrite = [&](FakeLine& l, std::span<const std::uint8_t>) {
    // 12000 zeros 5 ms apart would take 60 s; the bound below allows the base second, 3 s of
    // extension and 100 ms of slack.
    for (int i = 0; i < 12000; ++i) l.Feed({0x00}, 5 * i);
  };
  const std::int64_t start = clock.NowMs();
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 1, d), rcNoAnswer);
  EXPECT_LT(clock.NowMs() - start, 1000 + 3000 + 100);
}

// The line is quiet for 2 ms before every request, counted from the end of the last answer:
// work done in between is part of that pause, not added to it.
TEST_F(EngineTest, PauseBeforeARequestCountsFromTheLastAnswer) {
  MiniController ctl(line, 5);
  ctl.params[0xF000] = {0xC5, 0x06};
  auto e = OpenComport();
  std::uint16_t type = 0;
  ASSERT_EQ(e->ReadModuleType(5, type), rcOk);  // an answer ends just now
  // Wraps the controller's own write hook so each request's fake send time is noted before the
  // controller answers it.
  auto answer = line.onWrite;
  std::int64_t sentAt = -1;
  line.onWrite = [&](FakeLine& l, std::span<const std::uint8_t> w) {
    sentAt = clock.NowMs();
    answer(l, w);
  };
  struct Case {
    int workMs;   // spent between the answer and the next request
    int quietMs;  // from the end of the answer to the request
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 7}};
  for (const Case& c : cases) {
    const std::int64_t answered = clock.NowMs();
    clock.Advance(c.workMs);
    ASSERT_EQ(e->ReadModuleType(5, type), rcOk);
    EXPECT_EQ(sentAt - answered, c.quietMs) << c.workMs;
  }
  // The first request after opening waits its 2 ms as well.
  e->Close();
  // Reopening starts the pause from the moment of opening rather than from an answer.
  auto f = OpenComport();
  const std::int64_t opened = clock.NowMs();
  ASSERT_EQ(f->ReadModuleType(5, type), rcOk);
  EXPECT_EQ(sentAt - opened, 2);
}

TEST_F(EngineTest, SilentControllerIsAskedRepeatCountTimes) {
  link.Repeats = 3;
  MiniController ctl(line, 5);
  ctl.silent = true;
  auto e = OpenComport();
  std::vector<std::int64_t> sentAt;
  // Replacing the write hook also detaches the controller, so no attempt is ever answered.
  line.onWrite = [&](FakeLine&, std::span<const std::uint8_t>) { sentAt.push_back(clock.NowMs()); };
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 1, d), rcNoAnswer);
  ASSERT_EQ(sentAt.size(), 3u);
  for (std::size_t i = 1; i < sentAt.size(); ++i)
    EXPECT_GE(sentAt[i] - sentAt[i - 1], 1000 + 100) << i;  // deadline, then 100 ms
  int sendLines = 0;
  // Every attempt writes exactly one ">> " line, so three lines mean three attempts.
  for (const auto& l : log) sendLines += l.text.rfind(">> ", 0) == 0;
  EXPECT_EQ(sendLines, 3);
}

TEST_F(EngineTest, TransmissionErrorIsRepeatedAnswerErrorIsNot) {
  link.Repeats = 3;
  MiniController ctl(line, 5);
  int n = 0;
  ctl.answer = [&](const test::Request& r) -> std::optional<Bytes> {
    Bytes f = AnswerFrame(r.control & 0x0F, 5, {0x42});
    // The byte before the 0x16 stop is the sum; flipping it makes the first answer a transmission
    // error, and the second attempt gets a good frame.
    if (n++ == 0) f[f.size() - 2] ^= 0xFF;  // bad sum first
    return f;
  };
  auto e = OpenComport();
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 1, d), rcOk);
  EXPECT_EQ(line.writes.size(), 2u);

  line.writes.clear();
  // A lone kNak is the controller's negative receipt: a definite answer, so one write despite
  // three repeats.
  ctl.answer = [](const test::Request&) -> std::optional<Bytes> { return Bytes{kNak}; };
  EXPECT_EQ(e->ReadParamOnce(5, 0x0100, 1, d), rcNak);
  EXPECT_EQ(line.writes.size(), 1u);
}

TEST_F(EngineTest, ReadParamPassesWithUseRepeats) {
  link.Repeats = 2;
  MiniController ctl(line, 5);
  ctl.answer = [](const test::Request&) -> std::optional<Bytes> { return Bytes{kNak}; };
  auto e = OpenComport();
  Bytes d;
  // Two passes for an answer error; each pass has its own attempts (one here, as 14 is
  // not repeated inside a pass).
  EXPECT_EQ(e->ReadParam(5, 0x0100, 1, true, true, d), rcNak);
  // Two repeats give two passes, each ending on the first negative receipt.
  EXPECT_EQ(line.writes.size(), 2u);
}

TEST_F(EngineTest, WritesAndReceipts) {
  MiniController ctl(line, 5);
  auto e = OpenComport();
  const Bytes v{0x07};
  EXPECT_EQ(e->WriteParam(5, 0x0100, v), rcOk);  // 0xA2 counts as success
  EXPECT_EQ(line.writes.back()[0], 0x68);        // a one-byte write is a variable frame
  // The fake controller stored the written value.
  EXPECT_EQ(ctl.params[0x0100], v);
  ctl.answer = [](const test::Request&) -> std::optional<Bytes> { return Bytes{kNak}; };
  EXPECT_EQ(e->WriteParam(5, 0x0100, v), rcNak);
  ctl.answer = nullptr;
  EXPECT_EQ(e->WriteIndexedParam(5, 0xF004, 3, Bytes{1, 2}, true), rcOk);
  // Indexed write body: 0x16, parameter F004 low byte first, index 3 as two bytes low first, then
  // the value bytes.
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x16, 0x04, 0xF0, 0x03, 0x00, 1, 2}));
}

TEST_F(EngineTest, SecretsNeverReachTheLog) {
  MiniController ctl(line, 5);
  ctl.params[0xF025] = {0x12, 0x34, 0x56, 0x78};
  auto e = OpenComport();
  // Drops the lines logged while opening, so only the secret exchanges are checked.
  log.clear();
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0xF025, 4, d), rcOk);
  EXPECT_EQ(e->WriteParam(5, 0xF026, Bytes{0xAB, 0xCD}), rcOk);
  // Reading 0xF025 and writing 0xF026 leave no log line at all, not even the frames.
  EXPECT_TRUE(log.empty()) << AllLog();
  ASSERT_TRUE(e->OnLog);  // attached again

  const std::string pw = "1234";
  EXPECT_EQ(e->SetAccessLevel(5, 2, &pw), rcOk);
  ASSERT_EQ(log.size(), 1u) << AllLog();
  EXPECT_EQ(log[0].text, "Установка уровня доступа 2");
  // The password text 1234 travels as bytes 12 34 padded with zeros to four bytes, after command
  // 0x17 and the level.
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x17, 0x02, 0x12, 0x34, 0x00, 0x00}));
  log.clear();
  // The log line names level 3, the level the controller granted, and the result reports that it
  // falls short of 7.
  EXPECT_EQ(e->SetAccessLevel(5, 7, &pw), rcAccessLevel);  // granted 3 < 7
  EXPECT_EQ(log[0].text, "Установка уровня доступа 3");
  EXPECT_EQ(log.size(), 1u);
  // Level 1 is not secret; no password goes with it.
  log.clear();
  EXPECT_EQ(e->SetAccessLevel(5, 1, &pw), rcOk);
  // The level-1 request is just command and level, and its frames are logged as usual.
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x17, 0x01}));
  EXPECT_TRUE(Logged(">> "));
  ASSERT_TRUE(e->OnLog);
}

TEST_F(EngineTest, PasswordTextAndServiceCode) {
  MiniController ctl(line, 5);
  auto e = OpenComport();
  struct Case {
    const char* text;
    Bytes w;
  } cases[] = {{"1234", {0x12, 0x34, 0, 0}},
               {"DEADBEEF77", {0xDE, 0xAD, 0xBE, 0xEF}},
               {"z1", {0x01, 0, 0, 0}},
               {"Ж123", {0x01, 0x23, 0, 0}},  // a Cyrillic letter is one character
               {"ЖЖЖЖЖЖЖ9", {0, 0, 0, 0x09}},
               {"", {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    std::string pw = c.text;
    // The result is ignored; only the request body is compared.
    e->SetAccessLevel(5, 3, &pw);
    Bytes u = ctl.requests.back().user;
    EXPECT_EQ(Bytes(u.begin() + 2, u.end()), c.w) << c.text;
  }
  // With no password text the four service-code bytes go out as they are after 0x17 and the level.
  e->ServiceCode = {9, 8, 7, 6};
  EXPECT_EQ(e->SetAccessLevel(5, 0x30, nullptr), rcOk);  // 0x30 counts as 3
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x17, 0x30, 9, 8, 7, 6}));
}

TEST_F(EngineTest, ReadArrayLimitsAndShortAnswers) {
  MiniController ctl(line, 5);
  Bytes elements;
  for (int i = 0; i < 400; ++i) elements.push_back(static_cast<std::uint8_t>(i));
  ctl.arrays[0xF004] = {4, elements};
  auto e = OpenComport();
  int got = 0;
  Bytes d;
  EXPECT_EQ(e->ReadArray(5, 0xF004, 0, true, 4, 100, got, d), rcOk);
  // Asked for 100 four-byte elements, the request carries a count of 60 and 60 elements, 240
  // bytes, come back.
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x15, 0x04, 0xF0, 0x00, 0x00, 60}));
  EXPECT_EQ(got, 60);
  EXPECT_EQ(d.size(), 240u);
  EXPECT_EQ(e->TimeoutSec, 1);  // restored after tripling
  // Fewer elements than asked: an answer error, but whole elements are taken.
  ctl.maxElementsPerAnswer = 3;
  // Starting at element 10 with at most three per answer: three whole elements are kept, and the
  // first begins at byte 10 × 4 = 40, whose value is 40.
  EXPECT_EQ(e->ReadArray(5, 0xF004, 10, true, 4, 8, got, d), rcOk);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(d[0], 40);
  // One element: no count byte.
  EXPECT_EQ(e->ReadArray(5, 0xF004, 1, false, 4, 8, got, d), rcOk);
  // No count byte follows the two-byte start index.
  EXPECT_EQ(ctl.requests.back().user, (Bytes{0x15, 0x04, 0xF0, 0x01, 0x00}));
  EXPECT_EQ(got, 1);
}

TEST_F(EngineTest, RestartWithoutAnswerCountsAsSuccess) {
  link.Repeats = 3;
  link.Timeout = 5;
  MiniController ctl(line, 5);
  auto e = OpenComport();
  const std::int64_t start = clock.NowMs();
  // The engine sends one restart request with a shortened time-out and treats a missing answer as
  // success.
  EXPECT_EQ(e->Restart(5), rcOk);
  EXPECT_EQ(line.writes.size(), 1u);       // one attempt
  EXPECT_LT(clock.NowMs() - start, 2000);  // with a 1 s time-out
  // Time-out and repeat count are back to the link's values afterwards.
  EXPECT_EQ(e->TimeoutSec, 5);
  EXPECT_EQ(e->RepeatCount, 3);
}

TEST_F(EngineTest, ProbeFindsWhetherTheControllerNumbersPackets) {
  MiniController ctl(line, 5);
  ctl.params[0xF000] = {0xC8, 0x06};
  ctl.params[0xF01D] = {0x00, 0x02, 0x00, 0x00};
  auto e = OpenComport();
  std::int32_t flags = 0;
  EXPECT_EQ(e->ProbeProtocol(5, true, flags), rcOk);
  EXPECT_EQ(e->FrameKind, kFrameFt12Numbered);
  // F01D holds 00 02 00 00, low byte first, which gives flags 0x200.
  EXPECT_EQ(flags, 0x200);
  EXPECT_TRUE(Logged("Протокол FT1.2+"));

  log.clear();
  // With the controller no longer numbering packets, the probe must settle on plain FT1.2.
  ctl.numbersPackets = false;  // answers C = 0x00
  EXPECT_EQ(e->ProbeProtocol(5, false, flags), rcOk);
  EXPECT_EQ(e->FrameKind, kFrameFt12);
  EXPECT_EQ(e->PacketNo, 0);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const LogLine& l) { return l.text == "Протокол FT1.2"; }));
  // From now on the answer's C is not compared.
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0xF000, 2, d), rcOk);
  // Control 0x40 carries packet number 0 from now on.
  EXPECT_EQ(line.writes.back()[1], 0x40);
}

TEST_F(EngineTest, EchoIsReadBackBeforeTheAnswer) {
  MiniController ctl(line, 5);
  ctl.params[0x0001] = {0x5A};
  line.echo = true;
  auto e = OpenComport();
  // With EchoMode -1 the engine expects its own request back on the line before the answer, and
  // logs it with a "2x " line.
  e->EchoMode = -1;
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcOk);
  EXPECT_EQ(d, Bytes{0x5A});
  EXPECT_TRUE(Logged("2x 10 41 05 01 01 00 00 ")) << AllLog();
}

TEST_F(EngineTest, DeviceFailuresEndTheExchange) {
  MiniController ctl(line, 5);
  auto e = OpenComport();
  Bytes d;
  // One failed write and then one short write: each ends the exchange with rcWriteError.
  line.failWrites = 1;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcWriteError);
  line.shortWrites = 1;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcWriteError);

  // The adapter is unplugged right after the request went out.
  ctl.silent = true;
  // The line vanishes after the next write, the request of this exchange.
  line.disappearAfterWrites = static_cast<int>(line.writes.size()) + 1;
  link.Repeats = 5;
  // Both link and engine allow five repeats, so a single quick failure shows the lost device is
  // not retried.
  e->RepeatCount = 5;
  const std::int64_t start = clock.NowMs();
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcWriteError);
  EXPECT_LT(clock.NowMs() - start, 1000);  // no waiting for the deadline, no repeats
  // Later exchanges keep failing the same way without the device.
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcWriteError);
}

TEST_F(EngineTest, PortThatCannotBeOpened) {
  line.refuseOpen = true;
  T_Comport e(link, ports, clock);
  std::string name;
  // Open fills in the name even when the port refuses to open.
  EXPECT_EQ(e.Open(name), rcPortBusy);
  EXPECT_EQ(name, "COM3");
  Bytes d;
  EXPECT_EQ(e.ReadParamOnce(5, 0x0001, 1, d), rcWriteError);  // fails in the transport
}

class CancellingHost : public Host {
 public:
  // Counts each pump; Cancelled turns true from the fourth pump on.
  void Pump() override { ++pumps; }
  bool Cancelled() const override { return pumps > 3; }
  int pumps = 0;
};

TEST_F(EngineTest, CancelEndsTheWait) {
  MiniController ctl(line, 5);
  ctl.silent = true;
  link.Timeout = 30;
  auto e = OpenComport();
  CancellingHost host;
  // The engine pumps the host while it waits, so cancellation is seen long before the 30 s
  // deadline.
  e->SetHost(host);
  Bytes d;
  EXPECT_EQ(e->ReadParamOnce(5, 0x0001, 1, d), rcCancelled);
  EXPECT_LT(clock.NowMs(), 30000);
}

// ---- RLM-15 ---------------------------------------------------------------------------

class RlmTest : public EngineTest {
 protected:
  // A second link of the RLM-15 type with channel 0xA5, opened on the same fake line through the
  // shared factory.
  RlmTest() {
    rlm.COM = 4;
    rlm.Speed = 9600;
    rlm.Timeout = 1;
    rlm.Repeats = 1;
    rlm.Channel = 0xA5;
  }
  // A modem that answers the channel bits on CTS: bit i of `reply`, most significant
  // first, for the i-th status reading after the selection pulses.
  void ConfirmWith(std::uint8_t reply) {
    line.statusFn = [this, reply](FakeLine&) -> std::uint32_t {
      // reads counts every status reading, so each run of eight gives bits 7 down to 0 of reply,
      // most significant first.
      int bit = 7 - (reads++ % 8);
      // DSR is always on; CTS is on only for a 1 bit.
      return ((reply >> bit) & 1) ? kMsCts | kMsDsr : kMsDsr;
    };
  }
  TRlm15Link rlm;
  int reads = 0;
};

TEST_F(RlmTest, ChannelBitsOnTheControlLines) {
  ConfirmWith(0xA5);
  T_Rlm15 e(rlm, 1, ports, clock);
  Attach(e);
  e.Channel = 0xA5;
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  // Drops the line events of opening, leaving only those of the selection.
  line.events.clear();
  EXPECT_TRUE(e.SelectChannel(0xA5));
  // 0xA5 = 1010 0101: break is set for the 0 bits, each bit clocked by an RTS pulse.
  std::vector<std::string> expected = {"RTS0", "DTR0"};
  for (int bit = 7; bit >= 0; --bit) {
    expected.push_back(((0xA5 >> bit) & 1) ? "BRK0" : "BRK1");
    expected.push_back("RTS1");
    expected.push_back("RTS0");
  }
  for (auto s : {"BRK0", "DTR1", "RTS1", "DTR0"}) expected.push_back(s);
  for (int bit = 0; bit < 8; ++bit) {
    expected.push_back("BRK1");
    expected.push_back("BRK0");
  }
  expected.push_back("DTR1");
  EXPECT_EQ(line.events, expected);
  // The channel sent and the channel read back, both A5.
  EXPECT_TRUE(Logged(">> A5 << A5"));
  // The bits of A5, most significant first, logged as 30 for a 1 and 20 for a 0.
  EXPECT_TRUE(Logged("30 20 30 20 20 30 20 30 ")) << AllLog();
}

TEST_F(RlmTest, UnconfirmedChannelGives36WithoutSending) {
  // 0xA4 differs from the wanted 0xA5 only in the lowest bit, which is enough to refuse the
  // channel.
  ConfirmWith(0xA4);
  T_Rlm15 e(rlm, 1, ports, clock);
  e.Channel = 0xA5;
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  Bytes d;
  EXPECT_EQ(e.ReadParamOnce(5, 0x0001, 1, d), rcRlmChannel);
  // Nothing is written when the channel is not confirmed.
  EXPECT_TRUE(line.writes.empty());
  // A line without modem lines (a pseudo-terminal) cannot confirm either, and nothing
  // breaks.
  line.noModemLines = true;
  // Status reads fail without modem lines, and the result is the same channel error.
  EXPECT_EQ(e.ReadParamOnce(5, 0x0001, 1, d), rcRlmChannel);
}

TEST_F(RlmTest, ConfirmedChannelThenTheExchange) {
  ConfirmWith(0xA5);
  MiniController ctl(line, 5);
  ctl.params[0x0001] = {0x77};
  T_Rlm15 e(rlm, 1, ports, clock);
  e.Channel = 0xA5;
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  Bytes d;
  EXPECT_EQ(e.ReadParamOnce(5, 0x0001, 1, d), rcOk);
  EXPECT_EQ(d, Bytes{0x77});
}

TEST_F(RlmTest, EchoDetection) {
  struct Case {
    int arg;
    bool echoes;
    int mode;
    int lineMode;
  } cases[] = {{0, true, -1, kLineRlmEcho},
               {0, false, 1, kLineRlmNoEcho},
               {-1, false, -1, kLineRlmEcho},
               {2, true, 2, kLineRlmNoEcho}};
  for (const Case& c : cases) {
    // Each case gets its own line and factory so probe bytes and echoes of one case do not mix
    // with another.
    FakeLine l(clock);
    PortFactory f = FakeFactory(l);
    l.echo = c.echoes;
    T_Rlm15 e(rlm, c.arg, f, clock);
    std::string name;
    ASSERT_EQ(e.Open(name), rcOk);
    EXPECT_EQ(e.EchoMode, c.mode) << c.arg << c.echoes;
    EXPECT_EQ(e.LineMode, c.lineMode) << c.arg << c.echoes;
    // The echo probe shows as a 0xFF byte among the bytes written.
    const bool probed = std::find(l.written.begin(), l.written.end(), 0xFF) != l.written.end();
    EXPECT_EQ(probed, c.arg == 0);
  }
}

TEST_F(RlmTest, EchoingLineEndToEnd) {
  ConfirmWith(0xA5);
  line.echo = true;
  MiniController ctl(line, 5);
  ctl.params[0x0001] = {0x31};
  // Argument 0 makes the engine probe the line on open, and the echoing line sets EchoMode to -1.
  T_Rlm15 e(rlm, 0, ports, clock);
  Attach(e);
  e.Channel = 0xA5;
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  ASSERT_EQ(e.EchoMode, -1);
  Bytes d;
  EXPECT_EQ(e.ReadParamOnce(5, 0x0001, 1, d), rcOk);
  EXPECT_EQ(d, Bytes{0x31});
  EXPECT_TRUE(Logged("2x 10 41 05 ")) << AllLog();
}

}  // namespace
}  // namespace ctl

namespace ctl {
namespace {

// A transport that records what the engine hands it and answers from a script.
class RecordingTransport : public TBase_Obmen {
 public:
  // Overrides the transport step only: Exchange stores address, user bytes, forceLong and the
  // expected answer spec, then returns the scripted data and result; SendReceive always answers
  // rcNoAnswer and Open always succeeds as "rec".
  explicit RecordingTransport(const TCustomLink& link) : TBase_Obmen(link) {}
  struct Call {
    std::uint8_t address;
    Bytes user;
    bool forceLong;
    AnswerSpec expect;
  };
  std::vector<Call> calls;
  int result = rcOk;
  Bytes data;
  int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
               const AnswerSpec& expect, ExchangeAnswer& answer) override {
    calls.push_back({address, Bytes(user.begin(), user.end()), forceLong, expect});
    answer.data = data;
    return result;
  }
  int SendReceive(std::span<const std::uint8_t>, const AnswerSpec&, ExchangeAnswer&) override {
    return rcNoAnswer;
  }
  int Open(std::string& name) override {
    name = "rec";
    return rcOk;
  }
  void Close() override {}
};

TEST(EngineRequests, CanBusFrames) {
  TCANbusLink link;
  link.NNum = 0x21;  // our own number on the bus
  RecordingTransport e(link);
  // Our own bus number, expected right after the length byte in each CAN request.
  e.OwnCanNo = 0x21;
  ASSERT_EQ(e.FrameKind, kFrameCan);
  ASSERT_EQ(e.LineMode, kLineCanAdapter);
  Bytes d;
  int got;
  e.data = {0xC5, 0x06};
  e.ReadParamOnce(7, 0xF000, 2, d);
  e.data = {0x01};
  e.WriteParam(7, 0x0102, Bytes{0xAA, 0xBB});
  e.WriteIndexedParam(7, 0xF004, 0x0203, Bytes{0x11}, true);
  e.data = {1, 2};
  // Asked for ten 2-byte elements, the CAN request carries no count and expects one element, {2,
  // 2}.
  e.ReadArray(7, 0xF029, 0x0005, true, 2, 10, got, d);
  e.data = {3};
  e.SetAccessLevel(7, 1, nullptr);
  const std::string pw = "12345678";
  // On CAN the level goes with command 0x05 and the eight-digit password packs into 12 34 56 78.
  e.SetAccessLevel(7, 3, &pw);
  e.data = {};
  e.result = rcNoAnswer;
  EXPECT_EQ(e.Restart(7), rcNoAnswer);  // CAN-BUS: a missing answer stays a failure
  // Each CAN request is 13 bytes: the target 7 and three zeros, a length byte, our number 0x21,
  // the command and its operands, then zero padding; the indexed write is split into two requests.
  const std::vector<std::pair<Bytes, AnswerSpec>> expected = {
      {{7, 0, 0, 0, 4, 0x21, 0x02, 0x00, 0xF0, 0, 0, 0, 0}, {2, 2}},
      {{7, 0, 0, 0, 6, 0x21, 0x03, 0x02, 0x01, 0xAA, 0xBB, 0, 0}, {1, 1}},
      {{7, 0, 0, 0, 4, 0x21, 0x06, 0x04, 0xF0, 0, 0, 0, 0}, {1, 1}},
      {{7, 0, 0, 0, 5, 0x21, 0x07, 0x03, 0x02, 0x11, 0, 0, 0}, {1, 1}},
      {{7, 0, 0, 0, 6, 0x21, 0x08, 0x29, 0xF0, 0x05, 0x00, 0, 0}, {2, 2}},
      {{7, 0, 0, 0, 3, 0x21, 0x05, 0x01, 0, 0, 0, 0, 0}, {1, 1}},
      {{7, 0, 0, 0, 7, 0x21, 0x05, 0x03, 0x12, 0x34, 0x56, 0x78, 0}, {1, 1}},
      {{7, 0, 0, 0, 4, 0x21, 0x04, 0, 0, 0, 0, 0, 0}, {1, 1}},
  };
  ASSERT_EQ(e.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e.calls[i].user, expected[i].first) << i;
    EXPECT_EQ(e.calls[i].address, 7) << i;
    EXPECT_EQ(e.calls[i].expect.fixedLen, expected[i].second.fixedLen) << i;
    EXPECT_EQ(e.calls[i].expect.exactLen, expected[i].second.exactLen) << i;
  }
  // A write that does not fit into one frame.
  e.calls.clear();
  EXPECT_EQ(e.WriteParam(7, 0x0102, Bytes(5, 1)), rcTooMuchData);
  // Nothing is sent when the value does not fit.
  EXPECT_TRUE(e.calls.empty());
}

TEST(EngineRequests, CanBusLongAndFt12Bodies) {
  TCANbusLongLink longLink;
  RecordingTransport l(longLink);
  ASSERT_EQ(l.FrameKind, kFrameCanLong);
  Bytes d;
  int got;
  l.data = {7, 0, 0, 0, 0xC5, 0x06};  // answers start with the sender's number
  std::uint16_t type = 0;
  EXPECT_EQ(l.ReadModuleType(7, type), rcOk);
  EXPECT_EQ(type, 0x06C5);
  l.data = {};
  l.WriteParam(7, 0x0102, Bytes{0xAA});
  // On long CAN the indexed write is one request with command 0x0C, unlike the two requests of
  // short CAN.
  l.WriteIndexedParam(7, 0xF004, 3, Bytes{0x11}, true);
  l.ReadArray(7, 0xF029, 5, true, 2, 100, got, d);
  l.ReadArray(7, 0xF029, 5, false, 2, 100, got, d);
  l.Restart(7);
  const std::vector<std::pair<Bytes, bool>> expected = {
      {{7, 0, 0, 0, 0x02, 0x00, 0xF0}, false},
      {{7, 0, 0, 0, 0x03, 0x02, 0x01, 0xAA}, true},
      {{7, 0, 0, 0, 0x0C, 0x04, 0xF0, 0x03, 0x00, 0x11}, true},
      {{7, 0, 0, 0, 0x0B, 0x29, 0xF0, 0x05, 0x00, 70}, false},  // 140 div 2
      {{7, 0, 0, 0, 0x08, 0x29, 0xF0, 0x05, 0x00}, false},
      {{7, 0, 0, 0, 0x04}, true},
  };
  ASSERT_EQ(l.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(l.calls[i].user, expected[i].first) << i;
    EXPECT_EQ(l.calls[i].forceLong, expected[i].second) << i;
  }
  // The expected length counts the 4-byte sender prefix ahead of the two type bytes.
  EXPECT_EQ(l.calls[0].expect.exactLen, 2 + 4);
  // 70 elements of 2 bytes are 140 bytes, plus the 4-byte prefix.
  EXPECT_EQ(l.calls[3].expect.exactLen, 140 + 4);

  TRS232Link link;
  RecordingTransport f(link);
  f.WriteIndexedParam(7, 0xF004, 3, Bytes{0x11}, true);  // FT1.2: only the write step
  f.SetAccessLevel(7, 2, nullptr);                       // no password text: no W
  f.Restart(7);
  f.ReadArray(7, 0xF029, 5, true, 4, 1, got, d);  // one element: no count byte
  ASSERT_EQ(f.calls.size(), 4u);
  EXPECT_EQ(f.calls[0].user, (Bytes{0x16, 0x04, 0xF0, 0x03, 0x00, 0x11}));
  EXPECT_EQ(f.calls[1].user, (Bytes{0x17, 0x02}));
  // A two-byte access-level body still goes out as a variable frame.
  EXPECT_TRUE(f.calls[1].forceLong);
  EXPECT_EQ(f.calls[2].user, (Bytes{0x04}));
  EXPECT_EQ(f.calls[3].user, (Bytes{0x15, 0x29, 0xF0, 0x05, 0x00}));
}

}  // namespace
}  // namespace ctl

namespace ctl {
namespace {

// A transport that logs its frame lines as the IP transports do (with the host in front)
// and the serial ones (without), and answers with the secret itself.
class LoggingTransport : public TBase_Obmen {
 public:
  // Stands in for a transport that logs three lines per exchange: request, answer and a data line
  // with its length, each frame line led by the given prefix.
  LoggingTransport(const TCustomLink& link, std::string prefix)
      : TBase_Obmen(link), prefix_(std::move(prefix)) {}
  Bytes answer;
  std::vector<Bytes> requests;
  int Exchange(std::uint8_t, std::span<const std::uint8_t> user, bool, const AnswerSpec&,
               ExchangeAnswer& a) override {
    requests.emplace_back(user.begin(), user.end());
    Log(prefix_ + ">> " + HexBytes(user));
    Log(prefix_ + "<< " + HexBytes(answer));
    // The third line puts the answer bytes in the log too, so a secret could leak through any of
    // the three.
    Log("data " + HexBytes(answer) + " dl=" + std::to_string(answer.size()));
    a.data = answer;
    return rcOk;
  }
  int SendReceive(std::span<const std::uint8_t>, const AnswerSpec&, ExchangeAnswer&) override {
    return rcNoAnswer;
  }
  int Open(std::string& name) override {
    name = "log";
    return rcOk;
  }
  void Close() override {}

 private:
  std::string prefix_;
};

bool HasBytes(const Bytes& hay, const Bytes& needle) {
  // A contiguous match anywhere in hay; an empty needle matches at the start.
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(EngineSecrets, NoOperationOnAnyLinkKindLogsASecret) {
  const Bytes secret = {0x5A, 0xC3, 0xE7, 0x91};
  const std::string password = "5AC3E791";
  TRS232Link serial;
  TCANbusLink can;
  TCANbusLongLink canLong;
  TTCPLink tcp;
  TUDPLink udp;
  THayesLink hayes;
  struct Kind {
    const char* what;
    const TCustomLink& link;
    std::string prefix;
  } kinds[] = {{"serial", serial, ""},
               {"CAN-BUS", can, ""},
               {"CAN-BUS long", canLong, ""},
               {"TCP", tcp, "127.0.0.1 (1F90) "},
               {"UDP", udp, "127.0.0.1 (1F90) "},
               {"modem", hayes, ""}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    LoggingTransport e(k.link, k.prefix);
    e.ServiceCode = {0xD4, 0xB8, 0x6F, 0x2A};
    std::vector<std::string> log;
    e.OnLog = [&](const std::string& t, int) { log.push_back(t); };
    e.answer = secret;
    // Long CAN answers start with the sender's 4-byte number, which the engine strips, so the
    // caller still gets the bare secret.
    if (e.FrameKind == kFrameCanLong) e.answer.insert(e.answer.begin(), {7, 0, 0, 0});
    Bytes d;
    int got = 0;
    e.ReadParamOnce(7, 0xF025, 4, d);
    EXPECT_EQ(d, secret);  // the caller gets the value; only the log must not
    e.ReadParam(7, 0xF026, 4, true, true, d);
    e.WriteParam(7, 0xF025, secret);
    e.WriteIndexedParam(7, 0xF026, 0, secret, true);
    e.ReadArray(7, 0xF025, 0, false, 4, 1, got, d);
    e.ReadArray(7, 0xF026, 0, true, 4, 3, got, d);
    e.SetAccessLevel(7, 2, &password);
    e.SetAccessLevel(7, 0x30, nullptr);
    // The secrets did travel: in the requests, not in the log.
    bool sentPassword = false, sentCode = false;
    for (const Bytes& r : e.requests) {
      sentPassword |= HasBytes(r, secret);
      sentCode |= HasBytes(r, Bytes{0xD4, 0xB8, 0x6F, 0x2A});
    }
    EXPECT_TRUE(sentPassword);
    EXPECT_TRUE(sentCode);
    // Only the two access-level lines survive; the 0x30 request is logged as level 3.
    EXPECT_EQ(log, (std::vector<std::string>{"Установка уровня доступа 2",
                                             "Установка уровня доступа 3"}));
    ASSERT_TRUE(e.OnLog);  // attached again
    // Other parameters are logged as ever, by the same transport.
    e.ReadParamOnce(7, 0xF001, 2, d);
    e.ReadArray(7, 0xF004, 0, false, 4, 1, got, d);
    // Two more exchanges of three lines each: 2 + 6 lines.
    EXPECT_EQ(log.size(), 2u + 6u);
    // The first line after the access-level lines is the request, carrying this transport's host
    // prefix.
    EXPECT_EQ(log[2].rfind(k.prefix + ">> ", 0), 0u) << log[2];
  }
}

}  // namespace
}  // namespace ctl
