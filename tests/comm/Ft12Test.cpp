// Framing, checksums and answer checks on byte vectors, without any port. The wire bytes
// are written out here on purpose: a changed constant in the code must break these tests.
#include <gtest/gtest.h>

#include <string>

#include "comm/Checksums.h"
#include "comm/Ft12.h"
#include "comm/ResultCodes.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Checksums, CrcAndSum) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc16(Bytes(text.begin(), text.end())), 0x6F91);
  EXPECT_EQ(Sum8(Bytes{0x41, 0x05, 0x01, 0x00, 0xF0, 0x00}), 0x37);
  EXPECT_EQ(Sum8(Bytes{0xFF, 0x02}), 0x01);
  // The block sums to 0x120, which wraps to 0x20, so CheckByte must append the byte that brings
  // the total back to zero (0xE0 here).
  Bytes block{0x10, 0x20, 0xF0};
  block.push_back(CheckByte(block));
  EXPECT_EQ(Sum8(block), 0);
}

// A fixed frame is 0x10, C, A, the user data padded with 0x00 to four bytes, then the check bytes,
// and the end byte 0x16 in every variant but the CRC-only one.
TEST(Ft12Build, ReadRequestInEveryChecksumVariant) {
  const Bytes u{0x01, 0x00, 0xF0};  // read P 0xF000
  // The control byte is 0x40 with the packet number in the low bits, so packet 1 gives 0x41.
  const std::uint8_t c = RequestControl(kFrameFt12Numbered, 1);
  EXPECT_EQ(c, 0x41);
  // Sum8 adds bytes modulo 256: 0x41+0x05+0x05+0x01+0x00+0xF0+0x00 is 0x13C... only C, A and data
  // count here, 0x41+0x05+0x01+0xF0 = 0x137, which leaves 0x37.
  EXPECT_EQ(BuildFt12Frame(c, 5, u, false, kCsSum),
            (Bytes{0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x37, 0x16}));
  EXPECT_EQ(BuildFt12Frame(c, 5, u, false, kCsCrc),
            (Bytes{0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x6D, 0x48}));
  // In the combined variant the sum also covers the two CRC bytes: 0x37 + 0x6D + 0x48 wraps to
  // 0xEC.
  EXPECT_EQ(BuildFt12Frame(c, 5, u, false, kCsCrcSum),
            (Bytes{0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x6D, 0x48, 0xEC, 0x16}));
}

TEST(Ft12Build, ShortWriteIsAlwaysVariable) {
  // Write one byte 0x07 to P 0x0100 at address 5, packet 2.
  const Bytes u{0x05, 0x00, 0x01, 0x07};
  // Forced variable frame: 0x68 L L 0x68, with L = 6 for C, A and four data bytes, and the sum
  // 0x42+0x05+0x05+0x00+0x01+0x07 = 0x54.
  EXPECT_EQ(BuildFt12Frame(0x42, 5, u, true, kCsSum),
            (Bytes{0x68, 0x06, 0x06, 0x68, 0x42, 0x05, 0x05, 0x00, 0x01, 0x07, 0x54, 0x16}));
  // Variant 1 counts the CRC bytes in L and in the sum; variant 2 has no sum.
  Bytes v1 = BuildFt12Frame(0x42, 5, u, true, kCsCrcSum);
  // Four header bytes, six counted bytes, then two CRC bytes, the sum and 0x16.
  ASSERT_EQ(v1.size(), 4u + 6 + 4);
  EXPECT_EQ(v1[1], 8);
  EXPECT_EQ(v1[2], 8);
  // Running the CRC over the body together with its own CRC bytes gives zero, which checks where
  // the CRC sits without writing its value out.
  EXPECT_EQ(Crc16(std::span(v1).subspan(4, 8)), 0);
  // The sum covers C through the second CRC byte, offsets 4 to 11.
  EXPECT_EQ(v1[12], Sum8(std::span(v1).subspan(4, 8)));
  Bytes v2 = BuildFt12Frame(0x42, 5, u, true, kCsCrc);
  // Here L stays 6 and the frame ends right after the two CRC bytes, with neither sum nor end
  // byte.
  ASSERT_EQ(v2.size(), 4u + 6 + 2);
  EXPECT_EQ(v2[1], 6);
  EXPECT_EQ(Crc16(std::span(v2).subspan(4, 8)), 0);
  // More than four bytes after C and A make a variable frame without forcing.
  EXPECT_EQ(BuildFt12Frame(0x40, 1, Bytes{1, 2, 3, 4, 5}, false, kCsSum)[0], 0x68);
  EXPECT_EQ(BuildFt12Frame(0x40, 1, Bytes{1, 2, 3, 4}, false, kCsSum)[0], 0x10);
}

TEST(Ft12Build, PacketNumberRuns) {
  // Numbered FT1.2 counts 1 to 15 and wraps to 1, plain FT1.2 stays 0, CAN steps by 0x20 from 0x80
  // to 0xE0 and back to 0x80, and the long CAN kind counts 1 to 7 then 0.
  struct Case {
    int kind;
    std::vector<int> run;  // from 0 on
  } cases[] = {
      {kFrameFt12Numbered, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}},
      {kFrameFt12, {0, 0, 0}},
      {kFrameCan, {0x80, 0xA0, 0xC0, 0xE0, 0x80, 0xA0}},
      {kFrameCanLong, {1, 2, 3, 4, 5, 6, 7, 0, 1}},
  };
  for (const Case& c : cases) {
    // Every run starts from packet number 0 and feeds each result back into NextPacketNo.
    int p = 0;
    for (int expected : c.run) {
      p = NextPacketNo(c.kind, p);
      EXPECT_EQ(p, expected) << "kind " << c.kind;
    }
  }
  // Values outside a kind's run restart it: 0x33 for CAN gives 0x80, and 99 for numbered FT1.2
  // gives 1.
  EXPECT_EQ(NextPacketNo(kFrameCan, 0x33), 0x80);
  EXPECT_EQ(NextPacketNo(kFrameFt12Numbered, 99), 1);
  // Plain FT1.2 leaves the packet out of the control byte (0x40 for packet 5), while numbered
  // FT1.2 puts 15 in as 0x4F.
  EXPECT_EQ(RequestControl(kFrameFt12, 5), 0x40);
  EXPECT_EQ(RequestControl(kFrameFt12Numbered, 15), 0x4F);
}

// A CAN request is 13 bytes: the first argument at offset 0, zeros at 1 to 3, the second and third
// arguments at 4 and 5, the command from offset 6 and zero padding to the end.
TEST(CanFrame, RequestLayout) {
  const Bytes cmd{0x02, 0x00, 0xF0};
  EXPECT_EQ(BuildCanRequest(7, 4, 3, cmd),
            (Bytes{0x07, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x00, 0xF0, 0, 0, 0, 0}));
  // These arguments, with eight command bytes, give an empty vector instead of a frame.
  EXPECT_TRUE(BuildCanRequest(7, 12, 3, Bytes(8, 1)).empty());
}

// ---- answer checks -------------------------------------------------------------------

struct CheckCase {
  const char* name;
  Bytes bytes;
  int variant;
  RequestInfo request;
  AnswerSpec expect;
  // code is the expected result, and data the payload expected when code is rcOk or
  // rcLengthMismatch.
  int code;
  Bytes data;
};

// Fixed and Var use the sum variant unless told otherwise; only Var forces the variable layout.
Bytes Fixed(std::uint8_t c, std::uint8_t a, Bytes d, int variant = kCsSum) {
  return BuildFt12Frame(c, a, d, false, variant);
}
Bytes Var(std::uint8_t c, std::uint8_t a, Bytes d, int variant = kCsSum) {
  return BuildFt12Frame(c, a, d, true, variant);
}
// Overwrites one byte to spoil a frame; at() throws on an index outside the frame, so a wrong
// offset fails loudly instead of writing past the end.
Bytes With(Bytes b, std::size_t at, std::uint8_t v) {
  b.at(at) = v;
  return b;
}
// Appends b, used to put noise before a frame or extra bytes after it.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where one frame carries two faults the cases show which is reported: packet number before
// address, CRC before sum, checksum before end byte.
TEST(Ft12Check, ChecksInTheirOrder) {
  // Address 5, numbered, packet 3, which matches the low bits of control 0x03 in the good answer;
  // the plain request ignores the packet.
  const RequestInfo numbered{5, true, 3};
  const RequestInfo plain{5, false, 0};
  const AnswerSpec two{2, 2};
  // Offsets in this frame: 0 to 3 header, 4 C, 5 A, 6 and 7 data, 8 sum, 9 end; the With cases
  // below spoil these positions.
  const Bytes good = Var(0x03, 5, {0xC5, 0x06});  // 68 04 04 68 03 05 C5 06 S 16
  // Noise before the first start byte is skipped, a lone 0xA2 is rcAck and 0xE5 is rcNak even with
  // a start byte after it, a length the bytes cannot fill is rcLessData, and a length below the
  // two bytes of C and A is rcNotProtocol.
  const std::vector<CheckCase> cases = {
      {"good", good, kCsSum, numbered, two, rcOk, {0xC5, 0x06}},
      {"noise before start",
       Cat({0x00, 0xFF, 0x13}, good),
       kCsSum,
       numbered,
       two,
       rcOk,
       {0xC5, 0x06}},
      {"no start byte", {0x00, 0x11, 0x22}, kCsSum, numbered, two, rcStartByte, {}},
      {"empty", {}, kCsSum, numbered, two, rcStartByte, {}},
      {"ack", {0xA2}, kCsSum, numbered, two, rcAck, {}},
      {"nak after noise", {0x01, 0xE5, 0x68}, kCsSum, numbered, two, rcNak, {}},
      {"second start byte", With(good, 3, 0x69), kCsSum, numbered, two, rcStartByte, {}},
      {"lengths differ", With(good, 2, 0x05), kCsSum, numbered, two, rcLength, {}},
      {"packet number", Var(0x04, 5, {0xC5, 0x06}), kCsSum, numbered, two, rcPacketNo, {}},
      {"packet before address", Var(0x04, 6, {0xC5, 0x06}), kCsSum, numbered, two, rcPacketNo, {}},
      {"plain ignores packet", Var(0x08, 5, {0xC5, 0x06}), kCsSum, plain, two, rcOk, {0xC5, 0x06}},
      {"address", Var(0x03, 6, {0xC5, 0x06}), kCsSum, numbered, two, rcAddress, {}},
      {"sum", With(good, 8, 0x00), kCsSum, numbered, two, rcChecksum, {}},
      {"end byte", With(good, 9, 0x17), kCsSum, numbered, two, rcEndByte, {}},
      {"sum before end byte",
       With(With(good, 8, 0), 9, 0x17),
       kCsSum,
       numbered,
       two,
       rcChecksum,
       {}},
      {"crc", With(Var(0x03, 5, {0xC5, 0x06}, kCsCrc), 8, 0), kCsCrc, numbered, two, rcCrc, {}},
      {"crc before sum",
       With(With(Var(0x03, 5, {1, 2}, kCsCrcSum), 8, 0), 10, 0),
       kCsCrcSum,
       numbered,
       two,
       rcCrc,
       {}},
      {"crc+sum good", Var(0x03, 5, {1, 2}, kCsCrcSum), kCsCrcSum, numbered, two, rcOk, {1, 2}},
      {"variable of other length",
       Var(0x03, 5, {1, 2, 3}),
       kCsSum,
       numbered,
       two,
       rcLengthMismatch,
       {1, 2, 3}},
      {"fixed gives caller's length",
       Fixed(0x03, 5, {9, 8, 7, 6}),
       kCsSum,
       numbered,
       two,
       rcOk,
       {9, 8}},
      {"fixed without expectation",
       Fixed(0x03, 5, {9, 8, 7, 6}),
       kCsSum,
       numbered,
       {},
       rcOk,
       {9, 8, 7, 6}},
      {"fixed crc+sum",
       Fixed(0x03, 5, {9, 8, 7, 6}, kCsCrcSum),
       kCsCrcSum,
       numbered,
       {1, 1},
       rcOk,
       {9}},
      {"capacity", Var(0x03, 5, {1, 2, 3}), kCsSum, numbered, {0, 0, 2}, rcOk, {1, 2}},
      {"bytes after the frame", Cat(good, {0x68, 0x01, 0x02}), kCsSum, numbered, two, rcOk,
       {0xC5, 0x06}},
      {"truncated", Bytes(good.begin(), good.end() - 1), kCsSum, numbered, two, rcLessData, {}},
      {"header only", {0x68, 0x04}, kCsSum, numbered, two, rcLessData, {}},
      {"lying length",
       {0x68, 0xFF, 0xFF, 0x68, 0x03, 0x05, 1, 2},
       kCsSum,
       numbered,
       two,
       rcLessData,
       {}},
      {"length below C and A",
       {0x68, 0x01, 0x01, 0x68, 0x03, 0x16},
       kCsSum,
       numbered,
       two,
       rcNotProtocol,
       {}},
  };
  // A variable answer of another length is still parsed and returns its data with
  // rcLengthMismatch; a fixed answer is cut to the expected length or to the capacity in the spec,
  // and bytes after a whole frame are ignored.
  for (const CheckCase& c : cases) {
    Ft12Answer a;
    // A fresh Ft12Answer per case keeps data from carrying over.
    EXPECT_EQ(CheckFt12Answer(c.bytes, c.variant, c.request, c.expect, a), c.code) << c.name;
    // Data is compared only where the frame is parsed through, on success or a length mismatch.
    if (c.code == rcOk || c.code == rcLengthMismatch) EXPECT_EQ(a.data, c.data) << c.name;
  }
}

// Needed is what the next step still lacks: one start byte, then three for L, L and the second
// 0x68, then L + 2 for the body, sum and end byte.
TEST(Ft12Receive, SaysHowManyBytesItStillNeeds) {
  Ft12Receiver rx(kCsSum);
  EXPECT_EQ(rx.Needed(), 1u);
  rx.Feed(Bytes{0x00, 0x33});  // noise is dropped
  EXPECT_FALSE(rx.Started());
  // Dropped counts the discarded noise bytes.
  EXPECT_EQ(rx.Dropped(), 2u);
  rx.Feed(Bytes{0x68});
  EXPECT_EQ(rx.Needed(), 3u);
  rx.Feed(Bytes{0x05, 0x05, 0x68});
  EXPECT_EQ(rx.Needed(), 7u);  // L + 2
  const Bytes rest{0x03, 0x05, 1, 2, 3, 0x0E, 0x16, 0xAA};
  EXPECT_EQ(rx.Feed(rest), 7u);  // the byte after the frame is not taken
  EXPECT_TRUE(rx.Complete());
  // Four header bytes, five counted bytes, the sum and the end byte.
  EXPECT_EQ(rx.Frame().size(), 4u + 5 + 2);
}

// Each noise prefix begins like a header and then breaks it; the receiver must still find the real
// frame after it, whether bytes arrive one, three or 64 at a time.
TEST(Ft12Receive, ResyncsAfterANoiseHeader) {
  const Bytes good = Var(0x01, 5, {0xC5, 0x06});
  struct Case {
    const char* name;
    Bytes noise;
  } cases[] = {
      {"second start byte wrong", {0x68, 0x04, 0x04, 0x00}},
      {"lengths differ", {0x68, 0x04, 0x05, 0x68}},
      {"start byte inside the bad header", {0x68, 0x22, 0x68, 0x11}},
      {"two noise starts", {0x68, 0x68, 0x01, 0x02, 0x03}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      Ft12Receiver rx(kCsSum);
      Bytes all = Cat(c.noise, good);
      // Feeding stops once a frame is complete; the last piece may be shorter.
      for (std::size_t i = 0; i < all.size() && !rx.Complete(); i += piece)
        rx.Feed(std::span(all).subspan(i, std::min(piece, all.size() - i)));
      ASSERT_TRUE(rx.Complete()) << c.name << " piece " << piece;
      EXPECT_EQ(rx.Frame(), good) << c.name << " piece " << piece;
    }
  }
}

// Completion must come exactly at the last byte in every variant, including the single-byte 0xA2
// and 0xE5 answers.
TEST(Ft12Receive, FrameLengthsPerVariant) {
  struct Case {
    int variant;
    Bytes frame;
  };
  const Case cases[] = {
      {kCsSum, Fixed(0x01, 5, {1, 2, 3, 4})},
      {kCsCrc, Fixed(0x01, 5, {1, 2, 3, 4}, kCsCrc)},
      {kCsCrcSum, Fixed(0x01, 5, {1, 2, 3, 4}, kCsCrcSum)},  // 0x10 and 10 more
      {kCsSum, Var(0x01, 5, {1, 2, 3, 4, 5, 6})},
      {kCsCrc, Var(0x01, 5, {1, 2, 3, 4, 5, 6}, kCsCrc)},
      {kCsCrcSum, Var(0x01, 5, {1, 2, 3, 4, 5, 6}, kCsCrcSum)},
      {kCsSum, {0xA2}},
      {kCsCrcSum, {0xE5}},
  };
  for (const Case& c : cases) {
    Ft12Receiver rx(c.variant);
    // One byte at a time, as the serial receiver reads.
    for (std::size_t i = 0; i < c.frame.size(); ++i) {
      EXPECT_FALSE(rx.Complete()) << "variant " << c.variant << " byte " << i;
      rx.Feed(std::span(c.frame).subspan(i, 1));
    }
    EXPECT_TRUE(rx.Complete()) << "variant " << c.variant;
    EXPECT_EQ(rx.Frame(), c.frame);
  }
  // In the combined variant a fixed frame is 0x10 and ten more: C, A, four data, two CRC, sum and
  // end.
  EXPECT_EQ(Fixed(0x01, 5, {1, 2, 3, 4}, kCsCrcSum).size(), 11u);
}

// Codes 0 to 63 have fixed texts, 64 gives the bare number, codes above 64 a generic text holding
// the number, and -1 its own text.
TEST(ResultTexts, FixedMessages) {
  EXPECT_EQ(ResultText(0), "  OK");
  EXPECT_EQ(ResultText(1), "  Нет ответа от модуля ");
  EXPECT_EQ(ResultText(18), "  Не удалось открыть порт, возможно он занят другим приложением");
  EXPECT_EQ(ResultText(29), "  Контроллер не перешел в состояние \"СТОП\"");
  EXPECT_EQ(ResultText(63), "  Перегрузка MBuus");
  EXPECT_EQ(ResultText(64), "64");
  EXPECT_EQ(ResultText(65), "Неопределенный код ошибки 65");
  EXPECT_EQ(ResultText(-1), "Не установлены параметры связи");
  for (int code = 0; code <= 64; ++code) EXPECT_FALSE(ResultText(code).empty()) << code;
  // The groups overlap: 7 is both a transmission and a packet number error, and 1 belongs to none.
  for (int c : {14, 17, 49, 61, 62}) EXPECT_TRUE(IsAnswerError(c)) << c;
  for (int c : {5, 7, 8, 9, 10, 11, 12, 39}) EXPECT_TRUE(IsTransmissionError(c)) << c;
  EXPECT_TRUE(IsPacketNumberError(7));
  EXPECT_TRUE(IsPacketNumberError(22));
  EXPECT_FALSE(IsAnswerError(1) || IsTransmissionError(1) || IsPacketNumberError(1));
}

TEST(HexLine, TwoUpperCaseDigitsAndASpace) {
  EXPECT_EQ(HexBytes(Bytes{0x0A, 0xFF, 0x00}), "0A FF 00 ");
  EXPECT_EQ(HexBytes(Bytes{}), "");
}

}  // namespace
}  // namespace ctl
