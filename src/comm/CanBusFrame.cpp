/*
 * Builds and checks the byte blocks of a CAN-BUS adapter link, without touching any port. The two
 * init builders fill fixed positions and end with CheckByte, and the adapter-answer checks judge
 * the adapter's reply to them. CheckCanAnswer validates one short answer frame against the request
 * that caused it. SplitCanLongRequest and AssembleCanLongAnswer are the two halves of a long
 * exchange: both keep the packet number in the low 3 bits of the identifier, mark the last frame
 * with bit 0x08, and number frames from 0 in byte 8.
 */
#include "comm/CanBusFrame.h"

#include <algorithm>

#include "comm/Checksums.h"
#include "comm/ResultCodes.h"

namespace ctl {

// Searches the table for an exact rate; a rate not listed falls back to the first entry, the 300
// kbit/s code.
std::uint8_t CanSpeedCode(int kbit) {
  struct Entry {
    int kbit;
    std::uint8_t code;
  };
  static constexpr Entry kTable[] = {{300, 0x41}, {150, 0x43}, {100, 0x45}, {50, 0x4B},
                                     {20, 0x5D},  {250, 0x42}, {500, 0x40}, {1000, 0x3F}};
  for (const Entry& e : kTable)
    if (e.kbit == kbit) return e.code;
  return kTable[0].code;
}

std::array<std::uint8_t, kCanInitBlockSize> MakeCanInitBlock(std::uint8_t ownCanNo, int filterMode,
                                                             int speedKbit) {
  std::array<std::uint8_t, kCanInitBlockSize> b{};
  // The own number goes at bytes 0, 4, 8, 12, 16 and 20; the array starts zeroed, so every byte
  // not set here stays 0.
  for (int i = 0; i <= 20; i += 4) b[i] = ownCanNo;
  std::uint8_t mask = filterMode == 0 ? 0xFF : 0x00;
  b[24] = mask;
  b[28] = mask;
  b[32] = 0x02;
  b[33] = 0xE0;
  b[34] = CanSpeedCode(speedKbit);
  // The check byte covers bytes 0 to 34 only; e.g. if they sum to 0x3C it is 0xC4, and the 36
  // bytes then sum to 0x100, i.e. 0.
  b[35] = CheckByte(std::span<const std::uint8_t>(b.data(), 35));
  return b;
}

std::array<std::uint8_t, kCanLongInitBlockSize> MakeCanLongInitBlock(std::uint8_t ownCanNo,
                                                                     std::int32_t speed) {
  std::array<std::uint8_t, kCanLongInitBlockSize> b{};
  for (int i = 0; i <= 20; i += 4) b[i] = ownCanNo;
  b[24] = 0xFF;
  b[28] = 0xFF;
  auto u = static_cast<std::uint32_t>(speed);
  // Speed goes out least significant byte first at bytes 32 to 35; the cast keeps the bit pattern
  // of a negative value.
  for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<std::uint8_t>(u >> (8 * i));
  b[36] = 0xF8;
  b[37] = CheckByte(std::span<const std::uint8_t>(b.data(), 37));
  return b;
}

// variant is written only on success, so the caller's earlier value survives a refused answer.
int CheckCanAdapterAnswer(std::span<const std::uint8_t> answer, int& variant) {
  if (answer.size() < 3) return rcNoParam;
  if (answer[1] != 0x0A || answer[2] != 0x0D) return rcResetAnswer;
  if (answer[0] == 0x30) {
    variant = 0;
  } else if (answer[0] == 0x40) {
    variant = 1;
  } else {
    return rcResetAnswer;
  }
  return rcOk;
}

int CheckCanLongAdapterAnswer(std::span<const std::uint8_t> answer) {
  if (answer.size() < 3) return rcNoParam;
  return answer[0] == 0x40 && answer[1] == 0x0A ? rcOk : rcResetAnswer;
}

int CheckCanAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request,
                   std::uint8_t ownCanNo, int expected, std::vector<std::uint8_t>& data) {
  data.clear();
  if (answer.size() != kCanFrameSize || request.size() != kCanFrameSize) return rcNotProtocol;
  // Only bits 0x60 of byte 1 are compared, since they carry the packet number; other bits may
  // differ.
  if ((answer[1] & 0x60) != (request[1] & 0x60)) return rcCanPacketNo;
  if (answer[0] != ownCanNo || answer[5] != request[0]) return rcOtherController;
  // The low nibble of byte 4 counts one more than the data bytes; e.g. 0x05 gives 4 data bytes at
  // offsets 6 to 9, and a nibble of 0 gives -1.
  int n = (answer[4] & 0x0F) - 1;
  // An answer without data is the controller's refusal (absent or not at this level), also
  // when the caller takes any length.
  if (n == 0) return rcNoParam;
  if (expected > 0 && n != expected) return rcLengthMismatch;
  // Bytes 6 to 12 hold at most 7 data bytes, whatever the length nibble claims.
  if (n < 0 || n > static_cast<int>(kCanFrameSize - 6)) return rcNotProtocol;
  data.assign(answer.begin() + 6, answer.begin() + 6 + n);
  return rcOk;
}

std::uint32_t CanLongId(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) return 0;
  return (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
         (std::uint32_t{frame[2]} << 8) | frame[3];
}

std::vector<std::uint8_t> SplitCanLongRequest(std::span<const std::uint8_t> user,
                                              std::uint8_t ownCanNo, int packetNo) {
  if (user.size() < 4) return {};
  // The target is the low 24 bits of N read little-endian; the fourth byte of N is not sent.
  std::uint32_t target =
      (std::uint32_t{user[0]} | (std::uint32_t{user[1]} << 8) | (std::uint32_t{user[2]} << 16)) &
      0xFFFFFF;
  std::span<const std::uint8_t> body = user.subspan(4);
  // Four body bytes per frame, and at least one frame even for an empty body; e.g. 9 bytes give 3
  // frames carrying 4, 4 and 1. At most 128 frames, i.e. 512 body bytes.
  std::size_t pieces = std::max<std::size_t>(1, (body.size() + kCanLongPiece - 1) / kCanLongPiece);
  if (pieces > static_cast<std::size_t>(kCanLongMaxIndex) + 1) return {};
  std::vector<std::uint8_t> out(pieces * kCanFrameSize, 0);
  for (std::size_t i = 0; i < pieces; ++i) {
    std::uint8_t* f = out.data() + i * kCanFrameSize;
    bool last = i + 1 == pieces;
    // E.g. target 5, packet 3, single frame: 5*32 + 0x10 + 3 + 0x08 = 0xBB.
    std::uint32_t id =
        target * 32 + 0x10 + (static_cast<std::uint32_t>(packetNo) & 7) + (last ? 0x08 : 0);
    f[0] = static_cast<std::uint8_t>(id >> 24);
    f[1] = static_cast<std::uint8_t>(id >> 16);
    f[2] = static_cast<std::uint8_t>(id >> 8);
    f[3] = static_cast<std::uint8_t>(id);
    std::size_t from = i * kCanLongPiece;
    std::size_t len = std::min(kCanLongPiece, body.size() - std::min(body.size(), from));
    f[4] = static_cast<std::uint8_t>(4 + len);
    f[5] = 0;
    f[6] = 0;
    f[7] = ownCanNo;
    f[8] = static_cast<std::uint8_t>(i);
    std::copy_n(body.begin() + from, len, f + 9);
  }
  return out;
}

int AssembleCanLongAnswer(std::span<const std::uint8_t> frames, std::uint8_t ownCanNo,
                          std::uint32_t target, int packetNo, std::vector<std::uint8_t>& data) {
  data.clear();
  // Pieces are placed by index, so frames may come in any order; a repeated index overwrites the
  // earlier piece.
  std::array<std::uint8_t, (kCanLongMaxIndex + 1) * kCanLongPiece> buffer{};
  std::array<bool, kCanLongMaxIndex + 1> arrived{};
  int total = -1;
  bool unsupported = false;
  for (std::size_t at = 0; at + kCanFrameSize <= frames.size(); at += kCanFrameSize) {
    std::span<const std::uint8_t> f = frames.subspan(at, kCanFrameSize);
    std::uint32_t id = CanLongId(f);
    if ((id >> 5) != ownCanNo) return rcAddress;
    std::uint32_t sender = (std::uint32_t{f[5]} << 16) | (std::uint32_t{f[6]} << 8) | f[7];
    if (sender != (target & 0xFFFFFF)) return rcOtherController;
    if ((id & 7) != (static_cast<std::uint32_t>(packetNo) & 7)) return rcPacketNo;
    if (f[4] < 4 || f[4] > 4 + kCanLongPiece) return rcNotProtocol;
    int len = f[4] - 4;
    int index = f[8] & 0x7F;
    // Bit 0x80 of the index byte flags the command as unsupported; the data is still assembled.
    if (f[8] & 0x80) unsupported = true;
    std::copy_n(f.begin() + 9, len, buffer.begin() + index * kCanLongPiece);
    arrived[index] = true;
    // The last frame fixes the total; e.g. index 2 carrying 1 byte gives 9, and frames 0 to 2
    // ((9+3)/4 = 3) must then all have arrived.
    if (id & 0x08) total = index * static_cast<int>(kCanLongPiece) + len;
  }
  if (total < 0) return rcNoAnswer;
  for (int i = 0; i < (total + 3) / 4; ++i)
    if (!arrived[i]) return rcNoAnswer;
  data.assign(buffer.begin(), buffer.begin() + total);
  return unsupported ? rcNotSupported : rcOk;
}

}  // namespace ctl
