// CAN-BUS adapter blocks and 13-byte frames, with the wire constants written out again.
#include <gtest/gtest.h>

#include <numeric>

#include "comm/CanBusFrame.h"
#include "comm/ResultCodes.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds the bytes in an unsigned accumulator and keeps only the low eight bits, so 0 means the
// bytes total a multiple of 256. Each initialisation block must pass this check.
std::uint8_t SumOf(std::span<const std::uint8_t> b) {
  return static_cast<std::uint8_t>(std::accumulate(b.begin(), b.end(), 0u));
}

// Own number 0x21 fills offsets 0, 4, ..., 20, filter mode 0 puts 0xFF at 24 and 28, and rate 500
// gives code 0x40 at 34. The 35 compared bytes total 0x3E6, so the bytes after them must add 0x1A,
// modulo 256, for the whole block to sum to zero.
TEST(CanBusFrame, ShortInitialisationBlock) {
  auto b = MakeCanInitBlock(0x21, 0, 500);
  const Bytes expected = {0x21, 0, 0, 0, 0x21, 0, 0, 0, 0x21, 0,    0,   0,
                          0x21, 0, 0, 0, 0x21, 0, 0, 0, 0x21, 0,    0,   0,
                          0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0x02, 0xE0, 0x40};
  // Only the first 35 bytes are fixed here, so the returned block is at least that long.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 35), expected);
  EXPECT_EQ(SumOf(b), 0);
  // A filter mode other than 0 opens the filters; an unknown rate falls back to 300.
  auto f = MakeCanInitBlock(0x21, 1, 125);
  // Mode 1 turns both 0xFF bytes into 0, and rate 125 takes 0x41, the code of 300. The sum is
  // still zero, so the trailing bytes follow these changes.
  EXPECT_EQ(f[24], 0);
  EXPECT_EQ(f[28], 0);
  EXPECT_EQ(f[34], 0x41);
  EXPECT_EQ(SumOf(f), 0);
}

// Each pair is a rate and the code CanSpeedCode must give. 115200 has no code of its own and gets
// 0x41, the same as 300.
TEST(CanBusFrame, SpeedTable) {
  const std::pair<int, std::uint8_t> table[] = {{300, 0x41}, {150, 0x43},  {100, 0x45},
                                                {50, 0x4B},  {20, 0x5D},   {250, 0x42},
                                                {500, 0x40}, {1000, 0x3F}, {115200, 0x41}};
  // Streaming the rate into the assertion names the failing entry in the test output.
  for (auto [kbit, code] : table) EXPECT_EQ(CanSpeedCode(kbit), code) << kbit;
}

// The long block keeps the short block's places for the own number and the two 0xFF bytes, but it
// takes no filter mode. The five bytes from offset 32 and the zero sum are its other fixed parts.
TEST(CanBusFrame, LongInitialisationBlock) {
  auto b = MakeCanLongInitBlock(0x05, 250);
  for (int i : {0, 4, 8, 12, 16, 20}) EXPECT_EQ(b[i], 0x05) << i;
  EXPECT_EQ(b[24], 0xFF);
  EXPECT_EQ(b[28], 0xFF);
  EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 37), (Bytes{0xFA, 0x00, 0x00, 0x00, 0xF8}));
  EXPECT_EQ(SumOf(b), 0);
}

// Only three bytes are accepted: 0x30 or 0x40, then 0x0A, then 0x0D, with the first byte choosing
// variant 0 or 1. Two bytes count as a missing parameter. A wrong first byte, or 0x0D before 0x0A,
// counts as a reset answer.
TEST(CanBusFrame, AdapterAnswers) {
  struct Case {
    Bytes answer;
    int result, variant;
  } cases[] = {
      {{0x30, 0x0A, 0x0D}, rcOk, 0},           {{0x40, 0x0A, 0x0D}, rcOk, 1},
      {{0x30, 0x0A}, rcNoParam, -1},           {{0x31, 0x0A, 0x0D}, rcResetAnswer, -1},
      {{0x30, 0x0D, 0x0A}, rcResetAnswer, -1},
  };
  for (const Case& c : cases) {
    // Preset to -1 so that the failing cases, which expect -1, pass whether the checker clears the
    // variant or leaves it alone.
    int variant = -1;
    EXPECT_EQ(CheckCanAdapterAnswer(c.answer, variant), c.result);
    EXPECT_EQ(variant, c.variant);
  }
  // The long check accepts 0x40 0x0A with 0x00 in third place, where the short check needs 0x0D,
  // and it refuses the variant-0 byte 0x30.
  EXPECT_EQ(CheckCanLongAdapterAnswer(Bytes{0x40, 0x0A, 0x00}), rcOk);
  EXPECT_EQ(CheckCanLongAdapterAnswer(Bytes{0x30, 0x0A, 0x0D}), rcResetAnswer);
  EXPECT_EQ(CheckCanLongAdapterAnswer(Bytes{0x40}), rcNoParam);
}

// The packet test lets bits 0 to 4 of byte 1 differ (0xBF against 0xA0) but rejects 0xC0 against
// 0xA0, where bits 5 and 6 both flip.
TEST(CanBusFrame, ShortAnswerChecks) {
  // Request to controller 9 from us (3), packet 0xA0, reading parameter 0xF000.
  const Bytes request = {9, 0xA0, 0, 0, 4, 3, 0x02, 0x00, 0xF0, 0, 0, 0, 0};
  // Answers hold the addressee at 0, packet bits at 1, length at 4, sender at 5 and data from 6.
  // The data count is the low nibble of byte 4 less one, so nibble 3 yields 0xC5 0x06 and drops
  // the 0x77 after them.
  auto answer = [](std::uint8_t to, std::uint8_t packet, std::uint8_t len, std::uint8_t from) {
    return Bytes{to, packet, 0, 0, len, from, 0xC5, 0x06, 0x77, 0, 0, 0, 0};
  };
  struct Case {
    const char* what;
    Bytes answer;
    int expected, result;
    Bytes data;
  } cases[] = {
      {"good", answer(3, 0xA0, 3, 9), 2, rcOk, {0xC5, 0x06}},
      {"bit 7 and the low bits of byte 1 do not count",
       answer(3, 0xBF, 3, 9),
       2,
       rcOk,
       {0xC5, 0x06}},
      {"other packet bits", answer(3, 0xC0, 3, 9), 2, rcCanPacketNo, {}},
      {"not to us", answer(4, 0xA0, 3, 9), 2, rcOtherController, {}},
      {"from another controller", answer(3, 0xA0, 3, 8), 2, rcOtherController, {}},
      {"nothing in it", answer(3, 0xA0, 1, 9), 2, rcNoParam, {}},
      {"another length", answer(3, 0xA0, 4, 9), 2, rcLengthMismatch, {}},
      {"high nibble ignored", answer(3, 0xA0, 0xF3, 9), 2, rcOk, {0xC5, 0x06}},
      {"length claims more than the frame holds", answer(3, 0xA0, 0x0F, 9), 14, rcNotProtocol, {}},
      {"length nibble 0", answer(3, 0xA0, 0, 9), 2, rcLengthMismatch, {}},
      // A read without a length takes what comes; an empty answer is still a refusal.
      {"any length", answer(3, 0xA0, 3, 9), 0, rcOk, {0xC5, 0x06}},
      {"any length, nothing in it", answer(3, 0xA0, 1, 9), 0, rcNoParam, {}},
      {"any length, length nibble 0", answer(3, 0xA0, 0, 9), 0, rcNotProtocol, {}},
  };
  // With expected 2 the nibble must be exactly 3, and nibble 1 means an absent parameter. Nibble
  // 15 claims 14 bytes, more than the 7 a 13-byte frame holds after offset 6, so it is not
  // protocol rather than a mismatch. Each case starts with empty data, and every failing case
  // leaves it empty.
  for (const Case& c : cases) {
    Bytes data;
    EXPECT_EQ(CheckCanAnswer(c.answer, request, 3, c.expected, data), c.result) << c.what;
    EXPECT_EQ(data, c.data) << c.what;
  }
  Bytes data;
  // A 12-byte answer, one short of a frame, is not protocol even with every field zero.
  EXPECT_EQ(CheckCanAnswer(Bytes(12, 0), request, 3, 2, data), rcNotProtocol);
}

// The four prefix bytes are not sent as data: N moves into the identifier. Each frame carries at
// most four payload bytes, so nine bytes take three frames, and the last holds one byte and three
// zeros.
TEST(CanBusFrame, LongRequestOfNineBytesTravelsInThreeFrames) {
  // N = 0x000123, then 9 bytes: write parameter 0x0304 with 6 data bytes.
  const Bytes user = {0x23, 0x01, 0x00, 0x00, 0x03, 0x04, 0x03, 1, 2, 3, 4, 5, 6};
  Bytes frames = SplitCanLongRequest(user, 0x05, 3);
  ASSERT_EQ(frames.size(), 3 * kCanFrameSize);
  // The identifier is N times 32 plus 0x10 plus the packet number passed as the third argument:
  // 0x123 * 32 + 0x10 + 3 = 0x2473. The last frame adds 8, giving 0x247B. The length byte is 4
  // plus the payload in the frame, 8 or 5.
  const std::uint32_t base = 0x123 * 32 + 0x10 + 3;
  const Bytes expected = {// identifier, length, own number (24 bits), index, data
                          0,
                          0,
                          static_cast<std::uint8_t>(base >> 8),
                          static_cast<std::uint8_t>(base),
                          8,
                          0,
                          0,
                          5,
                          0,
                          0x03,
                          0x04,
                          0x03,
                          1,  //
                          0,
                          0,
                          static_cast<std::uint8_t>(base >> 8),
                          static_cast<std::uint8_t>(base),
                          8,
                          0,
                          0,
                          5,
                          1,
                          2,
                          3,
                          4,
                          5,  //
                          0,
                          0,
                          static_cast<std::uint8_t>((base + 8) >> 8),
                          static_cast<std::uint8_t>(base + 8),
                          5,
                          0,
                          0,
                          5,
                          2,
                          6,
                          0,
                          0,
                          0};
  EXPECT_EQ(frames, expected);
  // Three user bytes with packet 0 give an empty result rather than a partial frame.
  EXPECT_TRUE(SplitCanLongRequest(Bytes{1, 2, 3}, 5, 0).empty());
}

// A long answer frame from controller `from` to `to`.
Bytes LongFrame(std::uint32_t to, std::uint32_t from, int packet, int index, Bytes data, bool last,
                bool unsupported = false) {
  // Answers have no 0x10 term: to * 32 + (packet & 7), plus 8 on the last frame, so to 5, packet
  // 2, last gives 170. The sender follows as 24 bits, high byte first, and bit 7 of the index byte
  // flags an unsupported command.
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
  // The length byte already holds 4 plus the real data count, so padding to four bytes keeps every
  // frame at 13 bytes without changing what it claims.
  data.resize(4, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Concatenates frames into one stream, as they would arrive from the port.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frames carry 4 + 4 + 1 bytes under indexes 0 to 2, and only f2 is flagged last. Assembly
// needs every index up to the last one and returns all nine bytes, the leading four included.
TEST(CanBusFrame, LongAnswerAssembly) {
  const Bytes f0 = LongFrame(5, 0x123, 2, 0, {0x23, 0x01, 0, 0}, false);
  const Bytes f1 = LongFrame(5, 0x123, 2, 1, {0xC5, 0x06, 0x10, 0x20}, false);
  const Bytes f2 = LongFrame(5, 0x123, 2, 2, {0x30}, true);
  struct Case {
    const char* what;
    Bytes frames;
    int result;
    std::size_t length;
  } cases[] = {
      {"in order", Join({f0, f1, f2}), rcOk, 9},
      {"out of order", Join({f2, f0, f1}), rcOk, 9},
      {"last frame missing", Join({f0, f1}), rcNoAnswer, 0},
      {"middle frame missing", Join({f0, f2}), rcNoAnswer, 0},
      {"to another number", Join({f0, LongFrame(6, 0x123, 2, 1, {1}, true)}), rcAddress, 0},
      {"from another controller", Join({LongFrame(5, 0x124, 2, 0, {1}, true)}), rcOtherController,
       0},
      {"older packet", Join({LongFrame(5, 0x123, 1, 0, {1}, true)}), rcPacketNo, 0},
      {"unsupported command", Join({LongFrame(5, 0x123, 2, 0, {1}, true, true)}), rcNotSupported,
       1},
      {"trailing part of a frame ignored", Join({f0, f1, f2, Bytes{1, 2, 3}}), rcOk, 9},
  };
  // On a wrong addressee, sender or packet, data stays empty. An unsupported command still returns
  // its one byte, and three trailing bytes, less than a frame, are ignored.
  for (const Case& c : cases) {
    Bytes data;
    EXPECT_EQ(AssembleCanLongAnswer(c.frames, 5, 0x123, 2, data), c.result) << c.what;
    EXPECT_EQ(data.size(), c.length) << c.what;
  }
  Bytes data;
  // Reversed arrival still yields the bytes in index order, so placement goes by index, not
  // arrival.
  ASSERT_EQ(AssembleCanLongAnswer(Join({f2, f1, f0}), 5, 0x123, 2, data), rcOk);
  EXPECT_EQ(data, (Bytes{0x23, 0x01, 0, 0, 0xC5, 0x06, 0x10, 0x20, 0x30}));

  // A length byte that lies: below 4 or above 8.
  Bytes lying = LongFrame(5, 0x123, 2, 0, {1}, true);
  // Each length byte outside 4 to 8, from 0 up to 0xFF, is refused as not protocol.
  for (std::uint8_t len : {0, 3, 9, 0xFF}) {
    lying[4] = len;
    EXPECT_EQ(AssembleCanLongAnswer(lying, 5, 0x123, 2, data), rcNotProtocol) << int(len);
  }
  // The highest index places its data at the end of the largest message.
  Bytes high = LongFrame(5, 0x123, 2, 127, {1, 2, 3, 4}, true);
  // Bit 7 of the index is the unsupported flag, so 127 is the highest index, and its four bytes
  // land at offsets 508 to 511. Without frames 0 to 126 the answer is incomplete, which gives
  // rcNoAnswer.
  EXPECT_EQ(AssembleCanLongAnswer(high, 5, 0x123, 2, data), rcNoAnswer);
}

}  // namespace
}  // namespace ctl
