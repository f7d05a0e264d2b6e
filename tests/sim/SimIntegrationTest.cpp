// The exchange engine and the connection front against the simulator over real carriers:
// TCP and UDP on 127.0.0.1 (ephemeral ports) and (not on Windows) a pseudo-terminal
// published as a COM port, in every FT1.2 variant, with and without packet numbers, and with
// faults injected. Every operation either succeeds through its repeats or ends with a result
// code that fits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "SimCarriers.h"
#include "comm/CanBus.h"
#include "comm/Front.h"
#include "comm/ResultCodes.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

TExchangeProtocol ProtocolOf(int variant) {
  return variant == 2 ? epFT12CRC : variant == 1 ? epFT12CRCplus : epFT12;
}

struct Case {
  Carrier carrier;
  int variant;
  bool packetNumbers;
};

class EngineOverCarriers : public ::testing::TestWithParam<Case> {};

// A whole session as the configurator runs it: find, identify, access, write settings and
// queue elements, read them back in chunks, switch the mode, restart.
TEST_P(EngineOverCarriers, FullSession) {
  const Case c = GetParam();
  LineOptions line;
  line.checksum = c.variant;
  Sim sim(c.carrier, line);
  sim.With(5, [&](SimController& x) { x.MutableOptions().numbersPackets = c.packetNumbers; });
  TFront front;
  AddOtherTransports(front);
  std::string log, message;
  auto link = sim.Link(c.carrier, ProtocolOf(c.variant));
  ASSERT_TRUE(front.OpenLink(
      *link, nullptr, [&](const std::string& t, int) { log += t + "\n"; }, message))
      << message;

  uint16_t type = 0, series = 0, factory = 0;
  int32_t flags = 0;
  // A controller that numbers no packets answers every frame-kind-13 request with the
  // wrong control byte, so the type read that precedes the probe would fail: start as an
  // engine that found such a controller before (the front keeps kind 11 across re-opening).
  if (!c.packetNumbers) front.Engine()->FrameKind = 11;
  ASSERT_EQ(front.FindModule(5, nullptr, nullptr, type, flags, series, factory, message), 0)
      << message;
  EXPECT_EQ(type, 0x06C9);
  EXPECT_EQ(flags, 0x200);
  EXPECT_EQ(series, 1);
  EXPECT_EQ(factory, 0x1234);
  EXPECT_EQ(front.Engine()->FrameKind, c.packetNumbers ? 13 : 11);
  // Nobody at 9.
  front.SetRepeats(1);
  EXPECT_EQ(front.FindModule(9, nullptr, nullptr, type, flags, series, factory, message),
            rcNoAnswer);
  front.SetRepeats(3);

  std::string none;
  ASSERT_EQ(front.SetAccessLevel(5, 2, nullptr, message), 0) << message;
  std::vector<uint8_t> data{0x2C, 0x01};
  EXPECT_EQ(front.WriteParameter(5, 0x0003, data, message), 0) << message;
  std::vector<uint8_t> back;
  EXPECT_EQ(front.ReadParameter(5, 0x0003, 2, back, message), 0) << message;
  EXPECT_EQ(back, data);

  // Queue cells element by element, read back in chunks.
  for (uint16_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> cell{uint8_t(i), 0x10, uint8_t(i * 3), 0x00};
    ASSERT_EQ(front.WriteIndexedParameter(5, 0xF004, i, cell, i == 0, message), 0) << i << message;
  }
  std::vector<uint8_t> cells;
  int count = 0;
  ASSERT_EQ(front.ReadArrayRange(5, 0xF004, 0, 20, 4, 16, cells, count, message), 0) << message;
  ASSERT_EQ(count, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cells[size_t(i) * 4 + 2], uint8_t(i * 3));

  // Run and stop.
  EXPECT_TRUE(front.SetStopMode(5, false, nullptr, message)) << message;
  EXPECT_EQ(sim.With(5, [](SimController& x) { return x.Mode(); }), 0);
  EXPECT_TRUE(front.SetStopMode(5, true, nullptr, message)) << message;
  EXPECT_EQ(sim.With(5, [](SimController& x) { return x.Mode(); }), 0x81);

  // An absent parameter: the controller refuses and tells why.
  EXPECT_EQ(front.WriteParameter(5, 0x7777, data, message), rcNoParam) << message;
  EXPECT_EQ(front.Restart(5, message), 0) << message;
  EXPECT_EQ(sim.With(5, [](SimController& x) { return x.Restarts(); }), 1);
  front.CloseLink();
}

INSTANTIATE_TEST_SUITE_P(
    Variants, EngineOverCarriers,
    ::testing::Values(Case{Carrier::Tcp, 0, true}, Case{Carrier::Tcp, 1, true},
                      Case{Carrier::Tcp, 2, true}, Case{Carrier::Tcp, 0, false},
                      Case{Carrier::Udp, 0, true}, Case{Carrier::Udp, 1, true},
                      Case{Carrier::Udp, 2, false}
#ifndef _WIN32  // no pseudo-terminals on Windows
                      ,
                      Case{Carrier::Pty, 0, true}, Case{Carrier::Pty, 1, false},
                      Case{Carrier::Pty, 2, true}
#endif
                      ),
    [](const ::testing::TestParamInfo<Case>& i) {
      return std::string(CarrierName(i.param.carrier)) + "_crc" + std::to_string(i.param.variant) +
             (i.param.packetNumbers ? "_numbered" : "_plain");
    });

TEST(EngineAgainstSim, PasswordLockedController) {
  Sim sim(Carrier::Tcp);
  sim.With(5, [](SimController& x) {
    return x.Params().Set(kParPassword, B({0x12, 0x34, 0x56, 0x78}));
  });
  TFront front;
  AddOtherTransports(front);
  std::string message;
  auto link = sim.Link(Carrier::Tcp, epFT12);
  ASSERT_TRUE(front.OpenLink(*link, nullptr, nullptr, message)) << message;
  EXPECT_EQ(front.SetAccessLevel(5, 2, nullptr, message), rcAccessLevel) << message;
  std::string wrong = "12345679", right = "12345678";
  EXPECT_EQ(front.SetAccessLevel(5, 2, &wrong, message), rcAccessLevel);
  EXPECT_EQ(front.SetAccessLevel(5, 2, &right, message), 0) << message;
  std::vector<uint8_t> pw;
  EXPECT_EQ(front.ReadParameter(5, kParPassword, 4, pw, message), 0);
  EXPECT_EQ(pw, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  // Level 0x30 with the service code reads a locked controller; another code does not.
  ASSERT_EQ(front.SetAccessLevel(5, 1, nullptr, message), 0) << message;
  EXPECT_EQ(front.SetAccessLevel(5, 0x30, nullptr, message), rcAccessLevel);
  FrontEnv env;
  env.serviceCode = sim.With(5, [](SimController& x) { return x.Options().serviceCode; });
  TFront service(env);
  AddOtherTransports(service);
  ASSERT_TRUE(service.OpenLink(*link, nullptr, nullptr, message)) << message;
  EXPECT_EQ(service.SetAccessLevel(5, 0x30, nullptr, message), 0) << message;
  EXPECT_EQ(service.ReadParameter(5, kParPassword, 4, pw, message), 0);
  std::vector<uint8_t> data{1, 0};
  EXPECT_EQ(service.WriteParameter(5, 0x0003, data, message), rcAccessLevel) << message;
}

TEST(EngineAgainstSim, SeveralControllersOnOneUdpLine) {
  Sim sim(Carrier::Udp, {}, {1, 2, 7});
  sim.With(7, [](SimController& x) {
    x.MutableOptions().identity.type = 0x1108;
    x.ApplyIdentity();
  });
  TFront front;
  AddOtherTransports(front);
  std::string message;
  auto link = sim.Link(Carrier::Udp, epFT12);
  link->Repeats = 1;
  ASSERT_TRUE(front.OpenLink(*link, nullptr, nullptr, message));
  std::vector<uint16_t> found;
  for (int n : {0, 1, 2, 3, 7}) {
    uint16_t type = 0, series = 0, factory = 0;
    int32_t flags = 0;
    if (front.FindModule(n, nullptr, nullptr, type, flags, series, factory, message) == 0) {
      found.push_back(uint16_t(n));
      found.push_back(type);
    }
  }
  EXPECT_EQ(found, (std::vector<uint16_t>{1, 0x06C9, 2, 0x06C9, 7, 0x1108}));
}

// Raw 13-byte CAN-BUS frames over IP, as through an Ethernet gateway onto a CAN-BUS.
TEST(EngineAgainstSim, CanBusFramesOverUdpAndTcp) {
  for (Carrier carrier : {Carrier::Udp, Carrier::Tcp}) {
    SCOPED_TRACE(CarrierName(carrier));
    LineOptions line;
    line.wire = WireKind::Can;
    Sim sim(carrier, line, {3});
    TFront front;
    AddOtherTransports(front);
    std::string message;
    auto link = sim.Link(carrier, epCANbus, 0x7F);
    ASSERT_TRUE(front.OpenLink(*link, nullptr, nullptr, message)) << message;
    uint16_t value = 0;
    EXPECT_EQ(front.ReadIdentity(3, 1, 0, value, message), 0) << message;
    EXPECT_EQ(value, 0x06C9);
    ASSERT_EQ(front.SetAccessLevel(3, 2, nullptr, message), 0) << message;
    std::vector<uint8_t> cell{1, 2, 3, 4};
    EXPECT_EQ(front.WriteIndexedParameter(3, 0xF00A, 2, cell, true, message), 0) << message;
    std::vector<uint8_t> back;
    EXPECT_EQ(front.ReadArrayElement(3, 0xF00A, 2, 4, back, message), 0) << message;
    EXPECT_EQ(back, cell);
    // An absent parameter: length nibble 1.
    EXPECT_EQ(front.ReadParameter(3, 0x7777, 1, back, message), rcNoParam);
  }
}

#ifndef _WIN32  // the serial adapters and modems are served on a pseudo-terminal
TEST(EngineAgainstSim, CanBusAdapterOverPty) {
  LineOptions line;
  line.wire = WireKind::Can;
  line.adapter = true;
  line.adapterVariant = 1;  // a pseudo-terminal has no carrier line to check
  Sim sim(Carrier::Pty, line, {3});
  TFront front;
  AddOtherTransports(front);
  std::string message;
  TCANbusLink link;
  link.COM = sim.com;
  link.Speed = 300;
  link.NNum = 0x7F;
  link.Repeats = 2;
  link.Timeout = 1;
  ASSERT_TRUE(front.OpenLink(link, nullptr, nullptr, message)) << message;
  uint16_t value = 0;
  EXPECT_EQ(front.ReadIdentity(3, 1, 0, value, message), 0) << message;
  EXPECT_EQ(value, 0x06C9);
}

TEST(EngineAgainstSim, CanBusLongAdapterOverPty) {
  LineOptions line;
  line.wire = WireKind::CanLong;
  line.adapter = true;
  Sim sim(Carrier::Pty, line, {0x21});
  TFront front;
  AddOtherTransports(front);
  std::string message;
  TCANbusLongLink link;
  link.COM = sim.com;
  link.Speed = 125;
  link.NNum = 0x05;
  link.Repeats = 2;
  link.Timeout = 1;
  ASSERT_TRUE(front.OpenLink(link, nullptr, nullptr, message)) << message;
  uint16_t value = 0;
  EXPECT_EQ(front.ReadIdentity(0x21, 1, 0, value, message), 0) << message;
  EXPECT_EQ(value, 0x06C9);
  ASSERT_EQ(front.SetAccessLevel(0x21, 2, nullptr, message), 0) << message;
  std::vector<uint8_t> cell{9, 8, 7, 6};
  EXPECT_EQ(front.WriteIndexedParameter(0x21, 0xF004, 3, cell, true, message), 0) << message;
  std::vector<uint8_t> names;
  int count = 0;
  EXPECT_EQ(front.ReadArrayRange(0x21, 0xF004, 2, 4, 4, 16, names, count, message), 0) << message;
  EXPECT_EQ(count, 2);
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(names.begin() + 4, names.end()), cell);
}

// A modem on the pty: the AT dialogue, FT1.2 over the call, hang-up on close.
TEST(EngineAgainstSim, HayesAndGsmModems) {
  for (ModemKind kind : {ModemKind::Hayes, ModemKind::Gsm}) {
    SCOPED_TRACE(kind == ModemKind::Hayes ? "hayes" : "gsm");
    LineOptions line;
    line.modem.kind = kind;
    line.modem.pin = kind == ModemKind::Gsm ? "2468" : "";
    line.modem.connectMs = 100;
    Sim sim(Carrier::Pty, line);
    TFront front;
    AddOtherTransports(front);
    std::string message, log;
    std::unique_ptr<TModem> link;
    if (kind == ModemKind::Hayes) {
      link = std::make_unique<THayesLink>();
    } else {
      auto g = std::make_unique<TGSMLink>();
      g->smth = "2468";
      link = std::move(g);
    }
    link->COM = sim.com;
    link->Speed = 9600;
    link->PhoneNumb = "5551234";
    link->TimeoutModem = 10;
    link->NNum = 5;
    link->Repeats = 2;
    link->Timeout = 1;
    link->Protocol = epFT12;
    ASSERT_TRUE(front.OpenLink(
        *link, nullptr, [&](const std::string& t, int) { log += t + "\n"; }, message))
        << message << "\n"
        << log;
    uint16_t value = 0;
    EXPECT_EQ(front.ReadIdentity(5, 1, 0, value, message), 0) << message;
    EXPECT_EQ(value, 0x06C9);
    EXPECT_EQ(log.find("2468"), std::string::npos);
    // The call drops: the modem says NO CARRIER instead of the answer.
    sim.With(5, [&](SimController&) { return sim.bus.Faults().Parse("hangup@2"); });
    EXPECT_EQ(front.ReadIdentity(5, 1, 0, value, message), rcModemNoCarrierLine) << message;
    front.CloseLink();
  }
}
#endif

// Faults on every carrier: each operation succeeds through its repeats or ends with a
// code that belongs to the fault (no answer, a transmission error, a negative receipt).
class FaultsOverCarriers : public ::testing::TestWithParam<Carrier> {};

TEST_P(FaultsOverCarriers, OperationsSucceedOrFailWithTheRightCode) {
  Carrier carrier = GetParam();
  Sim sim(carrier);
  {
    std::lock_guard<std::mutex> lock(sim.server.Mutex());
    ASSERT_TRUE(
        sim.bus.Faults().Parse("drop=0.08,corrupt=0.08,noise=0.1,dup=0.1,nak=0.04,split=0.1,"
                               "delay@7,delayms=1300,gapms=20,seed=11"));
  }
  TFront front;
  AddOtherTransports(front);
  std::string message;
  auto link = sim.Link(carrier, epFT12);
  ASSERT_TRUE(front.OpenLink(*link, nullptr, nullptr, message)) << message;
  const std::set<int> allowed = {rcOk, rcNoAnswer, rcLessData, rcCrc, rcPacketNo, rcAddress,
                                 rcLength, rcStartByte, rcEndByte, rcChecksum, rcNak,
                                 rcLengthMismatch, rcDataError,
                                 // A late duplicate of a receipt carries no packet number:
                                 // a datagram link takes it for the answer.
                                 rcAck};
  int ok = 0, failed = 0;
  for (int i = 0; i < 40; ++i) {
    int r;
    std::vector<uint8_t> data;
    switch (i % 4) {
      case 0:
        r = front.ReadParameter(5, 0xF000, 2, data, message);
        if (r == 0) EXPECT_EQ(data, (std::vector<uint8_t>{0xC9, 0x06}));
        break;
      case 1:
        r = front.SetAccessLevel(5, 2, nullptr, message);
        break;
      case 2: {
        std::vector<uint8_t> cell{uint8_t(i), 0, 0, 0};
        r = front.WriteIndexedParameter(5, 0xF00A, uint16_t(i), cell, false, message);
        break;
      }
      default: {
        int count = 0;
        r = front.ReadArrayRange(5, 0xF029, 0, 24, 1, 8, data, count, message);
        if (r == 0) EXPECT_EQ(count, 24);
      }
    }
    EXPECT_TRUE(allowed.count(r)) << i << ": " << r << message;
    (r == 0 ? ok : failed)++;
  }
  // The repeats carry most operations through.
  EXPECT_GT(ok, 28) << failed;
}

INSTANTIATE_TEST_SUITE_P(Carriers, FaultsOverCarriers,
                         ::testing::Values(Carrier::Tcp, Carrier::Udp
#ifndef _WIN32
                                           ,
                                           Carrier::Pty
#endif
                                           ),
                         [](const ::testing::TestParamInfo<Carrier>& i) {
                           return CarrierName(i.param);
                         });

}  // namespace
