// CAN-BUS, CAN-BUS long and the modem front of the simulator.
#include <gtest/gtest.h>

#include "SimTestUtil.h"
#include "comm/Checksums.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

// Builds a 13-byte CAN frame: six header bytes (target, packet byte, two zeros, count, sender) and
// then the command, cut or zero-padded to 13. The tests pass count as the command length plus one,
// e.g. 4 for {0x02, 0x00, 0xF0}.
std::string CanFrame(int target, int pk, int count, int own, std::vector<int> cmd) {
  std::string f = B({target, pk, 0, 0, count, own});
  for (int x : cmd) f.push_back(char(x));
  f.resize(13, '\0');
  return f;
}

// Builds the 36-byte adapter initialisation block, with the sender number at every fourth byte
// from 0 to 20 and the speed code at byte 34.
std::string InitBlock(int own, int speedCode) {
  std::string b(36, '\0');
  for (int i : {0, 4, 8, 12, 16, 20}) b[size_t(i)] = char(own);
  b[24] = b[28] = char(0xFF);
  b[32] = 0x02;
  b[33] = char(0xE0);
  b[34] = char(speedCode);
  // The last byte makes all 36 bytes sum to 0 mod 256: a sum of 300 gives 300 % 256 = 44 and a
  // check byte of 212. The outer % 256 turns a sum already at 0 into 0 rather than 256.
  int sum = 0;
  for (int i = 0; i < 35; ++i) sum += uint8_t(b[size_t(i)]);
  b[35] = char((256 - sum % 256) % 256);
  return b;
}

TEST(SimCan, AdapterInitialisationAndFrames) {
  SimFixture f;
  f.AddController(3);
  LineOptions o;
  o.wire = WireKind::Can;
  o.adapter = true;
  f.MakeLine(o);
  // An accepted block is answered with three bytes. One flipped bit of the check byte gets no
  // answer at all.
  EXPECT_EQ(Hex(f.Send(InitBlock(0x7F, 0x41))), "30 0A 0D");
  std::string bad = InitBlock(0x7F, 0x41);
  bad[35] ^= 1;
  EXPECT_EQ(f.Send(bad), "");
  // The line is made again with the other adapter variant, and the same block is now answered with
  // a different first byte.
  o.adapterVariant = 1;
  f.MakeLine(o);
  EXPECT_EQ(Hex(f.Send(InitBlock(0x7F, 0x41))), "40 0A 0D");

  // Read of the type: answer to the sender with the packet bits, 1 + 2 in the length nibble.
  EXPECT_EQ(Hex(f.Send(CanFrame(3, 0xA0, 4, 0x7F, {0x02, 0x00, 0xF0}))),
            "7F A0 00 00 03 03 C9 06 00 00 00 00 00");
  // Absent parameter: length nibble 1 (no data).
  EXPECT_EQ(Hex(f.Send(CanFrame(3, 0xC0, 4, 0x7F, {0x02, 0x99, 0x99}))).substr(0, 17),
            "7F C0 00 00 01 03");
  // Other controllers' frames and frames with impossible packet bytes are not answered.
  EXPECT_EQ(f.Send(CanFrame(4, 0xE0, 4, 0x7F, {0x02, 0x00, 0xF0})), "");
  EXPECT_EQ(f.Send(CanFrame(3, 0x81, 4, 0x7F, {0x02, 0x00, 0xF0})), "");
}

TEST(SimCan, IndexedWriteNeedsItsLock) {
  SimFixture f;
  f.AddController(3);
  LineOptions o;
  o.wire = WireKind::Can;
  f.MakeLine(o);
  // Answer byte 4 is one plus the number of data bytes and byte 5 is the answering controller, so
  // 1 means a refusal without data.
  f.Send(CanFrame(3, 0x80, 3, 0x10, {0x05, 0x02}));
  // Write step without the lock: refused with the lock error.
  EXPECT_EQ(uint8_t(f.Send(CanFrame(3, 0xA0, 8, 0x10, {0x07, 0x00, 0x00, 1, 2, 3, 4}))[4]), 1);
  EXPECT_EQ(f.bus.Find(3)->LastError(), kErrNotLocked);
  // After this frame from master 0x10, a write from master 0x11 is refused as locked by another,
  // while 0x10's own write passes.
  EXPECT_EQ(Hex(f.Send(CanFrame(3, 0xC0, 4, 0x10, {0x06, 0x04, 0xF0}))).substr(0, 20),
            "10 C0 00 00 02 03 00");
  // Another master cannot write into the lock.
  EXPECT_EQ(uint8_t(f.Send(CanFrame(3, 0xE0, 8, 0x11, {0x07, 0x00, 0x00, 1, 2, 3, 4}))[4]), 1);
  EXPECT_EQ(f.bus.Find(3)->LastError(), kErrLockedByOther);
  // The lock holder's write is accepted. Length byte 2 means one data byte.
  EXPECT_EQ(uint8_t(f.Send(CanFrame(3, 0x80, 8, 0x10, {0x07, 0x01, 0x00, 1, 2, 3, 4}))[4]), 2);
  // Reads back the four bytes written, so the length byte is 1 + 4 = 5.
  EXPECT_EQ(Hex(f.Send(CanFrame(3, 0xA0, 6, 0x10, {0x08, 0x04, 0xF0, 0x01, 0x00}))).substr(0, 29),
            "10 A0 00 00 05 03 01 02 03 04");
}

TEST(SimCanLong, MultiFrameRequestAndAnswer) {
  SimFixture f;
  f.AddController(0x21);
  LineOptions o;
  o.wire = WireKind::CanLong;
  o.adapter = true;
  f.MakeLine(o);
  // Read 8 elements of the short names: command, P, I, C = 6 bytes, two frames.
  std::string req = BuildCanLongRequest(0x21, 0x05, 3, B({0x0B, 0x29, 0xF0, 0x00, 0x00, 0x08}));
  // Each 13-byte frame has a 9-byte header and up to four payload bytes, so the 6-byte command
  // takes 4 + 2 bytes in two frames.
  ASSERT_EQ(req.size(), 26u);
  // The identifier: 0x21 * 32 + 0x10 + 3, the last frame with 0x08.
  EXPECT_EQ(Hex(req.substr(0, 9)), "00 00 04 33 08 00 00 05 00");
  // Byte 8 is the frame index, 0 for the first frame and 1 for the second.
  EXPECT_EQ(Hex(req.substr(13, 9)), "00 00 04 3B 06 00 00 05 01");
  // Frames out of order are assembled by index.
  std::string a = f.Send(req.substr(13) + req.substr(0, 13));
  ASSERT_EQ(a.size() % 13, 0u);
  ASSERT_EQ(a.size(), 39u);  // N4 + 8 bytes = 12 bytes, three frames
  CanLongFrame fr;
  std::string payload;
  for (size_t i = 0; i < a.size(); i += 13) {
    ASSERT_TRUE(DecodeCanLongFrame(a.substr(i, 13), fr));
    EXPECT_FALSE(fr.request);
    EXPECT_EQ(fr.network, 0x05u);
    EXPECT_EQ(fr.sender, 0x21u);
    EXPECT_EQ(fr.packet, 3);
    // Only the third frame, at offset 26, carries the last flag.
    EXPECT_EQ(fr.last, i == 26);
    payload += fr.data;
  }
  EXPECT_EQ(Hex(payload), "21 00 00 00 20 20 20 20 20 20 20 20");
  // An unknown command is marked in the frame index.
  a = f.Send(BuildCanLongRequest(0x21, 0x05, 4, B({0x55})));
  ASSERT_EQ(a.size(), 13u);
  EXPECT_EQ(uint8_t(a[8]) & 0x80, 0x80);
}

TEST(SimCanLong, AdapterInitialisation) {
  SimFixture f;
  f.AddController(1);
  LineOptions o;
  o.wire = WireKind::CanLong;
  o.adapter = true;
  f.MakeLine(o);
  // The same layout as InitBlock but 38 bytes long, with the final byte computed by CheckByte over
  // the first 37.
  std::string b(38, '\0');
  for (int i : {0, 4, 8, 12, 16, 20}) b[size_t(i)] = 0x05;
  b[24] = b[28] = char(0xFF);
  b[32] = char(0x20);
  b[33] = char(0xA1);
  b[34] = 0x07;
  b[36] = char(0xF8);
  b[37] = char(CheckByte(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), 37)));
  EXPECT_EQ(Hex(f.Send(b)), "40 0A 0D");
}

// Inherits SimFixture so the tests reach its clock, bus, Send and After directly. Make must run
// before any command.
class SimModemTest : public ::testing::Test, public SimFixture {
 protected:
  void Make(ModemKind kind, std::string pin = "") {
    AddController(1);
    LineOptions o;
    o.modem.kind = kind;
    o.modem.pin = pin;
    MakeLine(o);
  }
  // Modem commands end in CR LF, but tests that dial send a bare CR through Send.
  std::string Cmd(const std::string& c) { return Send(c + "\r\n"); }
};

TEST_F(SimModemTest, HayesDialsConnectsServesAndHangsUp) {
  Make(ModemKind::Hayes);
  EXPECT_EQ(Cmd("ATZ"), "\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT +CSQ"), "\r\nERROR\r\n");  // not a GSM modem
  // The dial gets no immediate reply. CONNECT comes only once After lets 500 ms pass.
  EXPECT_EQ(Send("AT D T 5551234\r"), "");
  EXPECT_EQ(After(500), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(Send(Sum0(0x41, 1, {0x01, 0x00, 0xF0})).size(), 9u);
  // "+++" with silence around it returns to command mode; the call stays up.
  clock.Advance(1100);
  EXPECT_EQ(Send("+++"), "");
  EXPECT_EQ(After(1100), "\r\nOK\r\n");
  EXPECT_EQ(Cmd("ATH Z"), "\r\nOK\r\n");
  // Numeric results.
  EXPECT_EQ(Cmd("ATV0"), "0\r");
  EXPECT_EQ(Send("ATDT1\r"), "");
  EXPECT_EQ(After(500), "1\r");
}

TEST_F(SimModemTest, PlusesInsideDataDoNotEscape) {
  Make(ModemKind::Hayes);
  Send("ATD1\r");
  After(500);
  // A data byte just before the pluses removes the silence before them, so even 2000 ms later no
  // OK appears.
  EXPECT_EQ(Send("x+++"), "");
  EXPECT_EQ(After(2000), "");
}

TEST_F(SimModemTest, GsmPinRegistrationAndNoCarrier) {
  Make(ModemKind::Gsm, "1234");
  EXPECT_EQ(Cmd("ATE0"), "\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT V1 +CSQ"), "\r\n+CSQ: 21,0\r\n\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT +CPIN?"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT +CREG ?"), "\r\n+CREG: 0,2\r\n\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT +CPIN=0000"), "\r\nERROR\r\n");
  // The correct PIN gives OK and then the unsolicited READY, and registration moves from 0,2 to
  // 0,1.
  EXPECT_EQ(Cmd("AT +CPIN=1234"), "\r\nOK\r\n\r\n+CPIN: READY\r\n");
  EXPECT_EQ(Cmd("AT +CPIN?"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
  EXPECT_EQ(Cmd("AT +CREG ?"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
  EXPECT_EQ(Cmd("ATD5551234"), "");
  EXPECT_EQ(After(500), "\r\nCONNECT 9600\r\n");
  // With the hangup fault, the next data frame is answered with NO CARRIER, and the modem then
  // takes commands again.
  ASSERT_TRUE(bus.Faults().Parse("hangup@1"));
  EXPECT_EQ(Send(Sum0(0x41, 1, {0x01, 0x00, 0xF0})), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Cmd("AT"), "\r\nOK\r\n");
}

TEST_F(SimModemTest, GsmWithoutPinNeverConnects) {
  Make(ModemKind::Gsm, "1234");
  // Without the PIN entered, a dial ends in NO CARRIER.
  EXPECT_EQ(Cmd("ATD5551234"), "");
  EXPECT_EQ(After(500), "\r\nNO CARRIER\r\n");
}

TEST_F(SimModemTest, BusyLine) {
  // Builds the line itself rather than through Make, so that the dial result BUSY replaces
  // CONNECT.
  AddController(1);
  LineOptions o;
  o.modem.kind = ModemKind::Hayes;
  o.modem.dialResult = "BUSY";
  MakeLine(o);
  Send("AT D T 1\r");
  EXPECT_EQ(After(500), "\r\nBUSY\r\n");
}

TEST(SimLog, PasswordsNeverReachTheLog) {
  SimFixture f;
  f.AddController(1);
  std::string log;
  f.bus.logger = [&](const std::string& l) { log += l + "\n"; };
  LineOptions o;
  o.modem.kind = ModemKind::Gsm;
  o.modem.pin = "4321";
  f.MakeLine(o);
  f.Send("AT +CPIN=4321\r");
  f.Send("ATD1\r");
  f.After(500);
  // Both frames carry DE AD BE EF. The log may show neither these bytes nor the PIN and must say
  // "not shown" instead.
  f.Send(Sum0(0x41, 1, {0x17, 0x02, 0xDE, 0xAD, 0xBE, 0xEF}));
  f.Send(Sum0(0x42, 1, {0x05, 0x25, 0xF0, 0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(log.find("4321"), std::string::npos) << log;
  EXPECT_EQ(log.find("DE AD"), std::string::npos) << log;
  EXPECT_NE(log.find("not shown"), std::string::npos);
}

}  // namespace
