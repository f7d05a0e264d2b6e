// The CAN-BUS adapter transports on the fake port and fake clock: adapter initialisation
// and its answers, the carrier check, short and long frames with their answer checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "comm/CanBus.h"
#include "comm/FakePort.h"
#include "comm/Link.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

struct CanFixture : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  PortFactory ports = FakeFactory(line);
  std::vector<std::string> log;
  Bytes adapterAnswer = {0x30, 0x0A, 0x0D};
  int inits = 0;
  // The controller's answer to a 13-byte request (empty: silence).
  std::function<std::vector<Bytes>(const Bytes&)> controller;

  void SetUp() override {
    line.modemStatus = kMsRlsd;
    line.onWrite = [this](FakeLine& l, std::span<const std::uint8_t> bytes) {
      Bytes w(bytes.begin(), bytes.end());
      if (w.size() == kCanInitBlockSize || w.size() == kCanLongInitBlockSize) {
        ++inits;
        if (!adapterAnswer.empty()) l.Feed(adapterAnswer, 5);
        return;
      }
      if (controller)
        for (const Bytes& a : controller(w)) l.Feed(a, 10);
    };
  }
  template <class E>
  void Attach(E& e) {
    e.OnLog = [this](const std::string& t, int) { log.push_back(t); };
  }
};

TCANbusLink CanLink() {
  TCANbusLink link;
  link.NNum = 3;
  link.COM = 5;
  link.Speed = 500;
  link.Timeout = 1;
  link.Repeats = 2;
  return link;
}

// The controller's answer to a short request: same packet bits, to us, `n` data bytes.
Bytes ShortAnswer(const Bytes& req, Bytes data, std::uint8_t lengthNibble = 0xFF) {
  Bytes a(13, 0);
  a[0] = req[5];
  a[1] = req[1];
  a[5] = req[0];
  a[4] = lengthNibble == 0xFF ? static_cast<std::uint8_t>(1 + data.size()) : lengthNibble;
  std::copy(data.begin(), data.end(), a.begin() + 6);
  return a;
}

TEST_F(CanFixture, OpenResetsAndInitialisesTheAdapter) {
  auto link = CanLink();
  T_CanBus e(link, ports, clock);
  Attach(e);
  EXPECT_EQ(e.FrameKind, kFrameCan);
  EXPECT_EQ(e.OwnCanNo, 3);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  EXPECT_EQ(name, "COM5");
  auto block = MakeCanInitBlock(3, 0, 500);
  ASSERT_FALSE(line.writes.empty());
  EXPECT_EQ(line.writes[0], Bytes(block.begin(), block.end()));
  EXPECT_EQ(line.line.baud, 115200);
  EXPECT_TRUE(line.line.ctsFlow);
  EXPECT_FALSE(line.line.twoStopBits);
  // DTR pulse before the block.
  auto dtr1 = std::find(line.events.begin(), line.events.end(), "DTR1");
  ASSERT_NE(dtr1, line.events.end());
  EXPECT_EQ(*(dtr1 + 1), "DTR0");
  EXPECT_EQ(e.AdapterVariant, 0);
  EXPECT_FALSE(Contains(log, "Инициализация CAN-BUS"));  // variant 0 succeeds quietly
}

TEST_F(CanFixture, AdapterAnswersToInitialisation) {
  struct Case {
    const char* what;
    Bytes answer;
    int failWrites;
    int result, variant;
    const char* logged;  // nullptr: nothing logged
  } cases[] = {
      {"variant 0", {0x30, 0x0A, 0x0D}, 0, rcOk, 0, nullptr},
      {"variant 1",
       {0x40, 0x0A, 0x0D},
       0,
       rcOk,
       1,
       "Инициализация CAN-BUS получены данные : 40 0A 0D  M"},
      {"silent", {}, 0, rcCanInit, 0, "Инициализация CAN-BUS получены данные :  "},
      {"short", {0x30, 0x0A}, 0, rcNoParam, 0, "Инициализация CAN-BUS получены данные : 30 0A  "},
      {"wrong", {0x31, 0x0A, 0x0D}, 0, rcResetAnswer, 0, "получены данные : 31 0A 0D  "},
      {"block not written", {0x30, 0x0A, 0x0D}, 1, rcAddress, 0, "получены данные :  "},
  };
  for (const Case& c : cases) {
    log.clear();
    adapterAnswer = c.answer;
    line.failWrites = c.failWrites;
    auto link = CanLink();
    T_CanBus e(link, ports, clock);
    Attach(e);
    std::string name;
    EXPECT_EQ(e.Open(name), c.result) << c.what;
    EXPECT_EQ(e.AdapterVariant, c.variant) << c.what;
    if (c.logged) {
      EXPECT_TRUE(Contains(log, c.logged)) << c.what << ": " << (log.empty() ? "" : log[0]);
    } else {
      EXPECT_TRUE(log.empty()) << c.what;
    }
  }
}

TEST_F(CanFixture, ShortFramesWithLateAndFailingAnswers) {
  auto link = CanLink();
  T_CanBus e(link, ports, clock);
  Attach(e);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);

  // A late frame of the previous packet comes first; the right one follows in time.
  controller = [](const Bytes& req) {
    Bytes late = ShortAnswer(req, {0xEE, 0xEE});
    late[1] = static_cast<std::uint8_t>(req[1] ^ 0x60);
    return std::vector<Bytes>{late, ShortAnswer(req, {0xC5, 0x06})};
  };
  std::uint16_t type = 0;
  line.writes.clear();
  EXPECT_EQ(e.ReadModuleType(9, type), rcOk);
  EXPECT_EQ(type, 0x06C5);
  ASSERT_EQ(line.writes.size(), 1u);
  EXPECT_EQ(line.writes[0], (Bytes{9, 0x80, 0, 0, 4, 3, 0x02, 0x00, 0xF0, 0, 0, 0, 0}));
  EXPECT_TRUE(line.rts);  // the carrier was there: RTS on before sending

  // Length nibble 1: the parameter is absent; no second attempt.
  controller = [](const Bytes& req) { return std::vector<Bytes>{ShortAnswer(req, {}, 1)}; };
  line.writes.clear();
  std::vector<std::uint8_t> data;
  EXPECT_EQ(e.ReadParamOnce(9, 0x1234, 2, data), rcNoParam);
  EXPECT_EQ(line.writes.size(), 1u);
  EXPECT_EQ(line.writes[0][1], 0xA0);  // the packet number moved on
  // The same without a length: still absent, not a success with nothing.
  controller = [](const Bytes& req) {
    EXPECT_EQ(req, (Bytes{9, 0xC0, 0, 0, 4, 3, 0x02, 0x34, 0x12, 0, 0, 0, 0}));
    return std::vector<Bytes>{{3, 0xC0, 0, 0, 0x01, 9, 0, 0, 0, 0, 0, 0, 0}};
  };
  data = {0xEE};
  EXPECT_EQ(e.ReadParamOnce(9, 0x1234, 0, data), rcNoParam);
  EXPECT_TRUE(data.empty());
  // And a present one without a length comes with its own.
  controller = [](const Bytes&) {
    return std::vector<Bytes>{{3, 0xE0, 0, 0, 0x04, 9, 0x0A, 0x0B, 0x0C, 0, 0, 0, 0}};
  };
  EXPECT_EQ(e.ReadParamOnce(9, 0x1234, 0, data), rcOk);
  EXPECT_EQ(data, (Bytes{0x0A, 0x0B, 0x0C}));

  // Only another controller answers: 23, kept after the deadline.
  controller = [](const Bytes& req) {
    Bytes a = ShortAnswer(req, {1, 2});
    a[5] = 4;
    return std::vector<Bytes>{a};
  };
  EXPECT_EQ(e.ReadModuleType(9, type), rcOtherController);

  // Silence: every attempt is made, 100 ms apart.
  controller = nullptr;
  line.writes.clear();
  EXPECT_EQ(e.ReadModuleType(9, type), rcNoAnswer);
  EXPECT_EQ(line.writes.size(), 2u);

  // A write of one byte is a 13-byte frame with the answer length checked.
  controller = [](const Bytes& req) { return std::vector<Bytes>{ShortAnswer(req, {0x00})}; };
  const std::uint8_t one[] = {0x42};
  EXPECT_EQ(e.WriteParam(9, 0x0304, one), rcOk);
}

TEST_F(CanFixture, CarrierCheckReinitialisesTheAdapter) {
  auto link = CanLink();
  link.Repeats = 1;
  T_CanBus e(link, ports, clock);
  Attach(e);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  controller = [](const Bytes& req) { return std::vector<Bytes>{ShortAnswer(req, {1, 0})}; };

  // The carrier is off at the first look and back after the adapter is set up again.
  int looks = 0;
  line.statusFn = [&](FakeLine&) { return ++looks == 1 ? 0u : std::uint32_t{kMsRlsd}; };
  inits = 0;
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(9, type), rcOk);
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(Contains(log, "(0000 and MS_RLSD_ON)<>MS_RLSD_ON  kod_v=0"));

  // No carrier and an adapter that no longer answers: two re-initialisations, nothing sent.
  line.statusFn = nullptr;
  line.modemStatus = kMsCts;
  adapterAnswer.clear();
  line.writes.clear();
  log.clear();
  EXPECT_EQ(e.ReadModuleType(9, type), rcCanInit);
  EXPECT_EQ(line.writes.size(), 2u);  // the two blocks only
  EXPECT_TRUE(Contains(log,
                       "(0010 and MS_RLSD_ON)<>MS_RLSD_ON  kod_v=20  Ошибка инициализации "
                       "CAN-контроллера - нет ответа после команды сброс"));
  EXPECT_TRUE(Contains(log, " эти данные хотели послать, но не вышло"));
}

TEST_F(CanFixture, VariantOneAdapterSkipsTheCarrierCheck) {
  adapterAnswer = {0x40, 0x0A, 0x0D};
  line.modemStatus = 0;  // no carrier shown at all
  auto link = CanLink();
  T_CanBus e(link, ports, clock);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  ASSERT_EQ(e.AdapterVariant, 1);
  controller = [](const Bytes& req) { return std::vector<Bytes>{ShortAnswer(req, {0x08, 0x11})}; };
  inits = 0;
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(9, type), rcOk);
  EXPECT_EQ(type, 0x1108);
  EXPECT_EQ(inits, 0);
}

// ---- long frames ----

TCANbusLongLink LongLink() {
  TCANbusLongLink link;
  link.NNum = 5;
  link.COM = 6;
  link.Speed = 250;
  link.Timeout = 1;
  link.Repeats = 1;
  return link;
}

Bytes LongFrame(std::uint32_t to, std::uint32_t from, int packet, int index, Bytes data, bool last,
                bool unsupported = false) {
  std::uint32_t id = to * 32 + static_cast<std::uint32_t>(packet & 7) + (last ? 8 : 0);
  Bytes f = {static_cast<std::uint8_t>(id >> 24),
             static_cast<std::uint8_t>(id >> 16),
             static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id),
             static_cast<std::uint8_t>(4 + data.size()),
             static_cast<std::uint8_t>(from >> 16),
             static_cast<std::uint8_t>(from >> 8),
             static_cast<std::uint8_t>(from),
             static_cast<std::uint8_t>(index | (unsupported ? 0x80 : 0))};
  data.resize(4, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The long answer message (N4 then data) as frames, in the order given.
std::vector<Bytes> LongAnswer(const Bytes& request, Bytes data, std::vector<int> order = {},
                              bool unsupported = false) {
  std::uint32_t id = (std::uint32_t{request[0]} << 24) | (std::uint32_t{request[1]} << 16) |
                     (std::uint32_t{request[2]} << 8) | request[3];
  std::uint32_t target = id >> 5;
  int packet = static_cast<int>(id & 7);
  std::uint8_t own = request[7];
  Bytes message = {static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(target >> 8),
                   static_cast<std::uint8_t>(target >> 16), 0};
  message.insert(message.end(), data.begin(), data.end());
  std::vector<Bytes> frames;
  int count = static_cast<int>((message.size() + 3) / 4);
  for (int i = 0; i < count; ++i) {
    Bytes piece(message.begin() + 4 * i,
                message.begin() + std::min<std::size_t>(message.size(), 4 * i + 4));
    frames.push_back(LongFrame(own, target, packet, i, piece, i + 1 == count, unsupported));
  }
  if (order.empty()) return frames;
  std::vector<Bytes> out;
  for (int i : order) out.push_back(frames[static_cast<std::size_t>(i)]);
  return out;
}

TEST_F(CanFixture, LongAdapterInitialisation) {
  adapterAnswer = {0x40, 0x0A, 0x0D};
  auto link = LongLink();
  T_CanBusLong e(link, ports, clock);
  Attach(e);
  EXPECT_EQ(e.FrameKind, kFrameCanLong);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  auto block = MakeCanLongInitBlock(5, 250);
  EXPECT_EQ(line.writes.at(0), Bytes(block.begin(), block.end()));
  EXPECT_TRUE(line.line.ctsFlow);
  EXPECT_TRUE(Contains(log, "Инициализация CAN-BUS Long получены данные : 40 0A 0D  Result=0"));

  adapterAnswer = {0x30, 0x0A, 0x0D};
  T_CanBusLong wrong(link, ports, clock);
  EXPECT_EQ(wrong.Open(name), rcResetAnswer);

  // Sposob 1: the adapter is used as it is.
  link.Sposob = 1;
  line.writes.clear();
  T_CanBusLong plain(link, ports, clock);
  EXPECT_TRUE(plain.NoInit);
  EXPECT_EQ(plain.Open(name), rcOk);
  EXPECT_TRUE(line.writes.empty());
}

TEST_F(CanFixture, LongRequestsAndMultiFrameAnswers) {
  adapterAnswer = {0x40, 0x0A, 0x0D};
  auto link = LongLink();
  T_CanBusLong e(link, ports, clock);
  Attach(e);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);

  // A read of 6 bytes: the answer (4 + 6 bytes) comes in three frames, out of order.
  controller = [](const Bytes& req) { return LongAnswer(req, {1, 2, 3, 4, 5, 6}, {2, 0, 1}); };
  std::vector<std::uint8_t> data;
  line.writes.clear();
  EXPECT_EQ(e.ReadParamOnce(0x12, 0x0304, 6, data), rcOk);
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(line.writes.size(), 1u);
  // The request: command 0x02 and the parameter in one frame flagged as last.
  const std::uint32_t id = 0x12 * 32 + 0x10 + 1 + 8;
  EXPECT_EQ(line.writes[0],
            (Bytes{0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 7, 0, 0,
                   5, 0, 0x02, 0x04, 0x03, 0}));
  EXPECT_TRUE(Contains(log, " dl=10"));
  // Request and answer lines carry the time as " ( ss:zzz )"; every whole frame of the
  // answer is followed by its stamp and "(1)   ".
  const std::regex stamped(
      R"(^>> (([0-9A-F]{2} ){13}) \( \d\d:\d\d\d \)$)");
  const std::regex answered(R"(^<< (([0-9A-F]{2} ){13} \( \d\d:\d\d\d \)\(1\)   ){3}$)");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const std::string& l) { return std::regex_match(l, stamped); }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const std::string& l) { return std::regex_match(l, answered); }));

  // A write of 6 bytes travels in three frames (9 bytes after N4).
  controller = [](const Bytes& req) { return LongAnswer(req, {}); };
  line.writes.clear();
  const std::uint8_t six[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(e.WriteParam(0x12, 0x0304, six), rcOk);
  ASSERT_EQ(line.writes.size(), 1u);
  EXPECT_EQ(line.writes[0].size(), 3 * kCanFrameSize);

  // The controller flags the command as unsupported.
  controller = [](const Bytes& req) { return LongAnswer(req, {0}, {}, true); };
  EXPECT_EQ(e.ReadParamOnce(0x12, 0x0304, 1, data), rcNotSupported);

  // Frames of an older packet: 7.
  controller = [](const Bytes& req) {
    Bytes older = req;
    older[3] = static_cast<std::uint8_t>((older[3] & ~7) | ((older[3] - 1) & 7));
    return LongAnswer(older, {1, 2});
  };
  EXPECT_EQ(e.ReadParamOnce(0x12, 0x0304, 2, data), rcPacketNo);

  // Half the answer, then silence: incomplete after the deadline.
  controller = [](const Bytes& req) { return LongAnswer(req, {1, 2, 3, 4, 5, 6}, {0, 1}); };
  log.clear();
  EXPECT_EQ(e.ReadParamOnce(0x12, 0x0304, 6, data), rcNoAnswer);
  EXPECT_TRUE(Contains(log, " (2) n=26 "));
  const std::regex incomplete(R"(^<< .* \(2\) n=26 \( \d\d:\d\d\d \)$)");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const std::string& l) { return std::regex_match(l, incomplete); }));
}

}  // namespace
}  // namespace ctl
