// FT1.2 and CAN-BUS request framing and the FT1.2 answer parser and checks, as pure
// functions over bytes (no port, no clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ctl {

// Frame kinds of the engine.
constexpr int kFrameCan = 10;           // 13-byte CAN-BUS frames
constexpr int kFrameFt12 = 11;          // FT1.2 without packet numbers
constexpr int kFrameFt12Numbered = 13;  // FT1.2 with the packet number in C
constexpr int kFrameCanLong = 14;       // CAN-BUS long (29-bit identifiers)

// FT1.2 checksum variants.
constexpr int kCsSum = 0;     // S, 0x16
constexpr int kCsCrcSum = 1;  // CRC lo, CRC hi, S, 0x16
constexpr int kCsCrc = 2;     // CRC lo, CRC hi

constexpr std::uint8_t kStartFixed = 0x10;
constexpr std::uint8_t kStartVariable = 0x68;
constexpr std::uint8_t kAck = 0xA2;
constexpr std::uint8_t kNak = 0xE5;
constexpr std::uint8_t kEnd = 0x16;

constexpr std::size_t kMaxAnswerData = 256;

inline bool IsFt12StartByte(std::uint8_t b) {
  return b == kStartFixed || b == kStartVariable || b == kAck || b == kNak;
}

// The packet number that follows `packetNo` for the frame kind: 1..15 for numbered FT1.2,
// always 0 for plain FT1.2, 0x80/0xA0/0xC0/0xE0 for CAN-BUS, 0..7 for CAN-BUS long.
int NextPacketNo(int frameKind, int packetNo);

// Control byte of a request: 0x40 + packet number for numbered FT1.2, else 0x40.
std::uint8_t RequestControl(int frameKind, int packetNo);

// A request frame: fixed (0x10) when the data after C and A fits in four bytes and no
// variable frame is forced (padded with zeros), variable (0x68) otherwise.
std::vector<std::uint8_t> BuildFt12Frame(std::uint8_t control, std::uint8_t address,
                                         std::span<const std::uint8_t> user, bool forceLong,
                                         int checksumVariant);

// Incremental reception of one FT1.2 answer. Feed() takes what arrived; Needed() says how
// many more bytes the frame wants (0 when it is complete). Bytes before a start byte are
// dropped; a variable frame is complete after 4 + L + 2 bytes in every checksum variant.
// A variable header whose second start byte or duplicated length is wrong was noise: its
// first byte is dropped and the search goes on in the bytes after it.
class Ft12Receiver {
 public:
  explicit Ft12Receiver(int checksumVariant) : variant_(checksumVariant) {}
  void Reset();
  // Takes bytes until the frame is complete; returns how many of them it used.
  std::size_t Feed(std::span<const std::uint8_t> bytes);
  std::size_t Needed() const { return needed_; }
  bool Complete() const { return needed_ == 0; }
  bool Started() const { return !kept_.empty(); }
  const std::vector<std::uint8_t>& Frame() const { return kept_; }
  std::size_t Dropped() const { return dropped_; }

 private:
  void Advance();
  int variant_;
  std::vector<std::uint8_t> kept_;
  std::size_t needed_ = 1;
  std::size_t dropped_ = 0;
};

// What the caller expects of an answer.
struct AnswerSpec {
  int fixedLen = 0;  // data length taken from a fixed frame (0: all four bytes)
  int exactLen = 0;  // exact data length of a variable frame (0: any)
  std::size_t capacity = kMaxAnswerData;  // caller's buffer
};

// The request an answer is checked against.
struct RequestInfo {
  std::uint8_t address = 0;
  bool numbered = false;  // sent with numbered FT1.2
  int packetNo = 0;
};

struct Ft12Answer {
  std::vector<std::uint8_t> data;
  int control = -1;  // C of the answer frame, -1 for single characters / none
  bool variable = false;
};

// The answer checks in their order; returns the result code (0, 13, 14 or an error) and
// fills the answer's data (also with 61, the data of the frame as it came). Truncated
// frames give 50, impossible lengths 62.
int CheckFt12Answer(std::span<const std::uint8_t> bytes, int checksumVariant,
                    const RequestInfo& request, const AnswerSpec& expect, Ft12Answer& answer);

// A 13-byte CAN-BUS request: byte 0 target, byte 1 packet number (0 until the transport
// sets it), byte 4 the meaningful count, byte 5 own number, bytes 6.. the command and its
// data, zero-padded. More than 7 command bytes do not fit: the result is empty.
std::vector<std::uint8_t> BuildCanRequest(std::uint8_t target, std::uint8_t count,
                                          std::uint8_t ownCanNo,
                                          std::span<const std::uint8_t> command);

// "41 05 01 " — every byte as two upper-case hex digits and a space.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace ctl
