// The controller's side of the wire: reading request frames (FT1.2 in its three checksum
// variants, 13-byte CAN-BUS frames, multi-frame CAN-BUS long messages, the CAN-BUS
// adapters' initialisation blocks) and building the answers. Written independently of the
// exchange engine's framing so that a misreading on one side is not mirrored on the other;
// only the checksum helpers are shared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimController.h"

namespace ctl::sim {

// ---- FT1.2 ----

struct Ft12Frame {
  uint8_t control = 0;
  uint8_t address = 0;
  std::string user;  // user data (a fixed frame gives its four data bytes)
  bool fixed = false;
  std::string raw;  // the whole frame as received
};

// Incremental reader of FT1.2 request frames from a byte stream. Bytes before a start byte
// are skipped; a frame whose header, checksum or end byte is wrong loses its first byte and
// the search goes on from the next one.
class Ft12Reader {
 public:
  enum class Step { NeedMore, Frame, BadFrame };
  explicit Ft12Reader(int checksumVariant) : variant_(checksumVariant) {}
  void Push(std::string_view bytes);
  // Frame: `out` holds the next frame. BadFrame: a frame-shaped run of bytes failed its
  // checks (address in out.address when it was read) and one byte was dropped. NeedMore:
  // nothing complete is buffered.
  Step Next(Ft12Frame& out);
  // A partial frame is buffered.
  bool Partial() const { return !buf_.empty(); }
  // Gives up on the buffered partial frame: drops its first byte (the rest is searched again
  // by the next call of Next).
  void DropOne();
  void Clear() { buf_.clear(); }
  size_t Buffered() const { return buf_.size(); }
  int Variant() const { return variant_; }

 private:
  int variant_;
  std::string buf_;
};

// The request carried by FT1.2 user data.
SimRequest DecodeFt12Request(uint8_t address, std::string_view user);

// The answer frame: data in a fixed frame when allowed and it fits (padded to four bytes),
// else a variable frame; receipts as single characters; Silent gives nothing.
std::string BuildFt12Answer(int checksumVariant, uint8_t control, uint8_t address,
                            const SimAnswer& answer, bool fixedAllowed);
// A fixed or variable frame around the user data, as the master builds requests (for tests
// and the benchmark client).
std::string BuildFt12Frame(int checksumVariant, uint8_t control, uint8_t address,
                           std::string_view user, bool forceVariable);

// ---- CAN-BUS (13-byte frames) ----

constexpr size_t kCanFrameSize = 13;
constexpr size_t kCanInitSize = 36;
constexpr size_t kCanLongInitSize = 38;

// Decodes a 13-byte request frame; false when it is not one (wrong packet bits, non-zero
// bytes 2 and 3, impossible length).
bool DecodeCanRequest(std::string_view frame, SimRequest& out, uint8_t& packetByte);
std::string BuildCanAnswer(uint8_t master, uint8_t packetByte, uint8_t nnum,
                           const SimAnswer& answer);

// Adapter initialisation blocks: true when the bytes are a block of that kind (check byte
// and marker bytes right). The answer is three bytes.
bool IsCanInitBlock(std::string_view block);
bool IsCanLongInitBlock(std::string_view block);
std::string CanInitAnswer(bool good, int adapterVariant);

// ---- CAN-BUS long ----

struct CanLongFrame {
  uint32_t network = 0;  // from the identifier
  bool request = false;  // 0x10 bit of the identifier
  bool last = false;     // 0x08 bit
  uint8_t packet = 0;    // low three bits
  uint32_t sender = 0;   // bytes 5 to 7
  uint8_t index = 0;     // byte 8 without bit 7
  bool unsupported = false;
  std::string data;  // byte 4 - 4 bytes from byte 9
};
bool DecodeCanLongFrame(std::string_view frame, CanLongFrame& out);

// Collects the frames of one master's request until its message is complete.
class CanLongAssembler {
 public:
  // Adds a request frame; true when its message is complete (then `user` holds the bytes
  // after N4 and the assembler is empty again).
  bool Add(const CanLongFrame& f, std::string& user);
  void Clear() { parts_.clear(); }

 private:
  struct Pending {
    uint8_t packet = 0;
    uint32_t target = 0;
    std::map<uint8_t, std::string> pieces;
    int lastIndex = -1;
  };
  std::map<uint32_t, Pending> parts_;  // by sender
};

SimRequest DecodeCanLongRequest(uint32_t target, uint32_t master, std::string_view user);
// Answer frames for a request: every answer but a refusal starts with N4 (the controller's
// number, 32-bit little-endian) before its data; refusals are one empty frame with the
// command-not-supported mark.
std::string BuildCanLongAnswer(uint32_t master, uint8_t packet, uint32_t nnum, SimOp op,
                               const SimAnswer& answer);
// Request frames as the master sends them (tests and the benchmark client).
std::string BuildCanLongRequest(uint32_t target, uint32_t own, uint8_t packet,
                                std::string_view user);

// Upper-case hexadecimal bytes each followed by a blank.
std::string HexBytes(std::string_view bytes);

}  // namespace ctl::sim
