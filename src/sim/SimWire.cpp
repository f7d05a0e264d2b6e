/*
 * Encodes and decodes the simulator's wire traffic for three links: FT1.2 byte streams, fixed-size
 * short CAN-BUS frames with an adapter init handshake, and long CAN-BUS messages split into 4-byte
 * pieces. Incoming bytes are turned into a SimRequest, and a SimAnswer is turned back into bytes
 * for the same link. For FT1.2 the checksum variant decides the trailer: 1 is CRC16, then Sum8
 * over body and CRC, then 0x16; 2 is the CRC16 alone; any other value is Sum8 and 0x16. Ft12Reader
 * keeps a buffer fed by Push and drained by Next until NeedMore; CanLongAssembler keeps partial
 * messages per sender between calls.
 */
#include "sim/SimWire.h"

#include <span>

#include "comm/Checksums.h"

namespace ctl::sim {

namespace {

// The span points into the string's own memory, so it is valid only while that string lives.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
uint8_t B(std::string_view s, size_t i) {
  return uint8_t(s[i]);
}
// Little-endian: bytes 0x34 0x12 give 0x1234. There is no bounds check; callers check sizes first.
uint16_t W(std::string_view s, size_t i) {
  return uint16_t(B(s, i) | (B(s, i + 1) << 8));
}

// Appends the trailer of a frame body (C, A, U) for the checksum variant.
void AppendTrailer(std::string& out, std::string_view body, int variant) {
  // The CRC goes low byte first. The separate copy exists because for variant 1 the Sum8 covers
  // the CRC bytes as well as the body.
  if (variant == 1 || variant == 2) {
    uint16_t crc = Crc16(Bytes(body));
    std::string withCrc(body);
    withCrc.push_back(char(crc & 0xFF));
    withCrc.push_back(char(crc >> 8));
    out.push_back(char(crc & 0xFF));
    out.push_back(char(crc >> 8));
    if (variant == 1) {
      out.push_back(char(Sum8(Bytes(withCrc))));
      out.push_back(char(0x16));
    }
    return;
  }
  out.push_back(char(Sum8(Bytes(body))));
  out.push_back(char(0x16));
}

// Checks the trailer that follows `body` in `frame` at `pos`.
bool TrailerOk(std::string_view frame, size_t pos, std::string_view body, int variant) {
  if (variant == 1 || variant == 2) {
    if (frame.size() < pos + 2) return false;
    // `pos - body.size()` is where the body starts, so the residue check runs over the body and
    // the two CRC bytes.
    if (!CrcResidueOk(Bytes(frame.substr(pos - body.size(), body.size() + 2)))) return false;
    if (variant == 2) return true;
    std::string_view summed = frame.substr(pos - body.size(), body.size() + 2);
    return frame.size() >= pos + 4 && B(frame, pos + 2) == Sum8(Bytes(summed)) &&
           B(frame, pos + 3) == 0x16;
  }
  // For variants other than 1 and 2, the trailer is the Sum8 of the body followed by 0x16.
  return frame.size() >= pos + 2 && B(frame, pos) == Sum8(Bytes(body)) && B(frame, pos + 1) == 0x16;
}

}  // namespace

// Each byte becomes two upper-case hex digits and a space, so "\x0A\xFF" gives "0A FF " with a
// trailing space.
std::string HexBytes(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (char c : bytes) {
    s.push_back(d[uint8_t(c) >> 4]);
    s.push_back(d[uint8_t(c) & 15]);
    s.push_back(' ');
  }
  return s;
}

// ---- FT1.2 ----

void Ft12Reader::Push(std::string_view bytes) {
  buf_.append(bytes);
  // A master never has more than one frame on its way; a flood of noise is cut short.
  if (buf_.size() > 4096) buf_.erase(0, buf_.size() - 4096);
}

// Skips one byte, so the next Next() looks for a frame start one position later.
void Ft12Reader::DropOne() {
  if (!buf_.empty()) buf_.erase(0, 1);
}

Ft12Reader::Step Ft12Reader::Next(Ft12Frame& out) {
  for (;;) {
    size_t start = 0;
    while (start < buf_.size() && B(buf_, start) != 0x10 && B(buf_, start) != 0x68) ++start;
    // Bytes before the first 0x10 or 0x68 are thrown away.
    buf_.erase(0, start);
    if (buf_.empty()) return Step::NeedMore;
    // The trailer is CRC, sum and end byte (4) for variant 1; for the others it is 2 bytes, either
    // the CRC or the sum and end byte.
    size_t trailer = variant_ == 1 ? 4 : 2;
    if (B(buf_, 0) == 0x10) {
      // A fixed frame is the start byte, six body bytes (C, A and four user bytes) and the
      // trailer, e.g. 9 bytes for variant 0.
      size_t need = 1 + 6 + trailer;
      if (buf_.size() < need) return Step::NeedMore;
      std::string_view body = std::string_view(buf_).substr(1, 6);
      // A bad trailer drops only the start byte, so a real frame beginning inside these bytes is
      // still found. The address is still filled in for the caller.
      if (!TrailerOk(buf_, 7, body, variant_)) {
        out.address = B(buf_, 2);
        buf_.erase(0, 1);
        return Step::BadFrame;
      }
      out.control = B(buf_, 1);
      out.address = B(buf_, 2);
      out.user.assign(buf_, 3, 4);
      out.fixed = true;
      out.raw.assign(buf_, 0, need);
      buf_.erase(0, need);
      return Step::Frame;
    }
    if (buf_.size() < 4) return Step::NeedMore;
    uint8_t l = B(buf_, 1);
    size_t minL = variant_ == 1 ? 4 : 2;  // C, A (and the CRC for variant 1)
    // A header must repeat L and 0x68 and be long enough for C and A (plus the CRC under variant
    // 1); otherwise the search goes on.
    if (B(buf_, 2) != l || B(buf_, 3) != 0x68 || l < minL) {
      buf_.erase(0, 1);  // not a header: search again from the next byte
      continue;
    }
    // For variant 1, L already counts the CRC, so only the sum and end byte are added. Example,
    // variant 1: L=6 gives a 4-byte body and 12 bytes in all. Variant 0: L=5 gives 11 bytes.
    size_t need = 4 + size_t(l) + 2;
    if (buf_.size() < need) return Step::NeedMore;
    size_t bodyLen = variant_ == 1 ? l - 2u : l;
    std::string_view body = std::string_view(buf_).substr(4, bodyLen);
    if (!TrailerOk(buf_, 4 + bodyLen, body, variant_)) {
      out.address = B(buf_, 5);
      buf_.erase(0, 1);
      return Step::BadFrame;
    }
    out.control = B(buf_, 4);
    out.address = B(buf_, 5);
    // The user data is the body without C and A.
    out.user.assign(buf_, 6, bodyLen - 2);
    out.fixed = false;
    out.raw.assign(buf_, 0, need);
    buf_.erase(0, need);
    return Step::Frame;
  }
}

// Decodes the user data of an FT1.2 frame. The command is byte 0, followed by a little-endian
// parameter number and, for some commands, an index. Short data gives Malformed and unknown
// commands give Unsupported.
SimRequest DecodeFt12Request(uint8_t address, std::string_view u) {
  SimRequest r;
  r.target = address;
  if (u.empty()) {
    r.op = SimOp::Malformed;
    return r;
  }
  r.command = B(u, 0);
  auto malformed = [&] {
    r.op = SimOp::Malformed;
    return r;
  };
  switch (r.command) {
    case 0x01:
      if (u.size() < 3) return malformed();
      r.op = SimOp::ReadParam;
      r.param = W(u, 1);
      return r;
    case 0x05:
      if (u.size() < 4) return malformed();
      r.op = SimOp::WriteParam;
      r.param = W(u, 1);
      r.data.assign(u.substr(3));
      return r;
    case 0x16:
      if (u.size() < 6) return malformed();
      r.op = SimOp::WriteIndexed;
      r.param = W(u, 1);
      r.index = W(u, 3);
      r.data.assign(u.substr(5));
      return r;
    case 0x15:
      if (u.size() < 5) return malformed();
      r.op = SimOp::ReadArray;
      r.param = W(u, 1);
      r.index = W(u, 3);
      // A sixth byte asks for several elements; with exactly five bytes only one is read.
      if (u.size() >= 6) {
        r.several = true;
        r.count = B(u, 5);
      }
      return r;
    case 0x17:
      if (u.size() < 2) return malformed();
      r.op = SimOp::SetAccess;
      r.level = B(u, 1);
      // The password is taken only when four bytes follow the level; with two to five bytes the
      // level stands alone.
      if (u.size() >= 6) {
        r.hasPassword = true;
        for (int i = 0; i < 4; ++i) r.password[i] = B(u, 2 + i);
      }
      return r;
    case 0x04:
      r.op = SimOp::Restart;
      return r;
    default:
      r.op = SimOp::Unsupported;
      return r;
  }
}

// User data of at most 4 bytes goes in a fixed frame, with the body zero-padded to six bytes
// before the trailer is computed. Longer data, or forceVariable, uses the 0x68 form, where L is
// the body length plus 2 for variant 1's CRC.
std::string BuildFt12Frame(int variant, uint8_t control, uint8_t address, std::string_view user,
                           bool forceVariable) {
  std::string body;
  body.push_back(char(control));
  body.push_back(char(address));
  body.append(user);
  std::string out;
  if (!forceVariable && user.size() <= 4) {
    body.resize(6, '\0');
    out.push_back(char(0x10));
    out.append(body);
  } else {
    uint8_t l = uint8_t(body.size() + (variant == 1 ? 2 : 0));
    out = {char(0x68), char(l), char(l), char(0x68)};
    out.append(body);
  }
  AppendTrailer(out, body, variant);
  return out;
}

std::string BuildFt12Answer(int variant, uint8_t control, uint8_t address, const SimAnswer& a,
                            bool fixedAllowed) {
  switch (a.kind) {
    case SimAnswer::Kind::Silent:
      return {};
    case SimAnswer::Kind::Ack:
      return std::string(1, char(0xA2));
    case SimAnswer::Kind::Nak:
    case SimAnswer::Kind::Unsupported:
      return std::string(1, char(0xE5));
    case SimAnswer::Kind::Data:
      break;
  }
  // Ack, Nak and Unsupported are single bytes with no frame; Data goes in a fixed frame only when
  // allowed and 4 bytes or fewer.
  return BuildFt12Frame(variant, control, address, a.data, !(fixedAllowed && a.data.size() <= 4));
}

// ---- CAN-BUS ----

bool DecodeCanRequest(std::string_view f, SimRequest& r, uint8_t& packetByte) {
  // Layout: byte 0 target, 1 packet byte (bits 5 and 6 free), 2 and 3 zero, 4 count n (2 to 8), 5
  // master, 6 command, 7 onward numbers and data.
  if (f.size() != kCanFrameSize) return false;
  uint8_t pk = B(f, 1);
  uint8_t n = B(f, 4);
  if ((pk & 0x9F) != 0x80 || B(f, 2) != 0 || B(f, 3) != 0 || n < 2 || n > 8) return false;
  packetByte = pk;
  r = SimRequest{};
  r.target = B(f, 0);
  r.master = B(f, 5);
  r.command = B(f, 6);
  // n counts master, command and the two number bytes: n=6 gives two data bytes, at offsets 9 and
  // 10.
  size_t dataLen = n >= 4 ? n - 4u : 0;  // data after the command's two number bytes
  switch (r.command) {
    case 0x02:
      r.op = SimOp::ReadParam;
      r.param = W(f, 7);
      break;
    case 0x03:
      r.op = dataLen ? SimOp::WriteParam : SimOp::Malformed;
      r.param = W(f, 7);
      r.data.assign(f.substr(9, dataLen));
      break;
    case 0x06:
      r.op = SimOp::LockIndexed;
      r.param = W(f, 7);
      break;
    case 0x07:
      r.op = dataLen ? SimOp::WriteLocked : SimOp::Malformed;
      r.index = W(f, 7);
      r.data.assign(f.substr(9, dataLen));
      break;
    case 0x08:
      // The index occupies bytes 9 and 10, so n must reach 6.
      r.op = n >= 6 ? SimOp::ReadArray : SimOp::Malformed;
      r.param = W(f, 7);
      r.index = W(f, 9);
      break;
    case 0x05:
      r.op = SimOp::SetAccess;
      r.level = B(f, 7);
      if (n >= 7) {
        r.hasPassword = true;
        for (int i = 0; i < 4; ++i) r.password[i] = B(f, 8 + i);
      }
      break;
    case 0x04:
      r.op = SimOp::Restart;
      break;
    default:
      r.op = SimOp::Unsupported;
  }
  return true;
}

// The answer frame carries master, packet byte, length 1+data, nnum, then data from byte 6. Ack
// sends one zero byte and a refusal sends none. Data over 7 bytes is left empty, so it goes out
// the same as a refusal.
std::string BuildCanAnswer(uint8_t master, uint8_t packetByte, uint8_t nnum, const SimAnswer& a) {
  std::string data;
  switch (a.kind) {
    case SimAnswer::Kind::Silent:
      return {};
    case SimAnswer::Kind::Ack:
      data.assign(1, '\0');
      break;
    case SimAnswer::Kind::Nak:
    case SimAnswer::Kind::Unsupported:
      break;
    case SimAnswer::Kind::Data:
      // What does not fit into one frame is refused: the adapter link reads arrays element
      // by element.
      if (a.data.size() <= 7) data = a.data;
      break;
  }
  std::string f(kCanFrameSize, '\0');
  f[0] = char(master);
  f[1] = char(packetByte);
  f[4] = char(1 + data.size());
  f[5] = char(nnum);
  f.replace(6, data.size(), data);
  return f;
}

bool IsCanInitBlock(std::string_view b) {
  // An init block must be the exact size, sum to zero over all its bytes, and carry the marker
  // bytes at 32 and 33.
  return b.size() == kCanInitSize && Sum8(Bytes(b)) == 0 && B(b, 32) == 0x02 && B(b, 33) == 0xE0;
}

bool IsCanLongInitBlock(std::string_view b) {
  return b.size() == kCanLongInitSize && Sum8(Bytes(b)) == 0 && B(b, 36) == 0xF8;
}

std::string CanInitAnswer(bool good, int adapterVariant) {
  // Three bytes are returned: the status byte, then 0x0A and 0x0D.
  if (!good) return {char(0x45), char(0x0A), char(0x0D)};
  return {char(adapterVariant == 1 ? 0x40 : 0x30), char(0x0A), char(0x0D)};
}

// ---- CAN-BUS long ----

bool DecodeCanLongFrame(std::string_view f, CanLongFrame& out) {
  if (f.size() != kCanFrameSize) return false;
  // The identifier is big-endian in bytes 0 to 3 and must fit 29 bits. It holds the network number
  // above bit 5, then the request flag 0x10, the last flag 0x08 and the packet number in bits 0 to
  // 2.
  uint32_t id =
      (uint32_t(B(f, 0)) << 24) | (uint32_t(B(f, 1)) << 16) | (uint32_t(B(f, 2)) << 8) | B(f, 3);
  uint8_t len = B(f, 4);
  if ((id >> 29) != 0 || len < 4 || len > 8) return false;
  out.network = id >> 5;
  out.request = (id & 0x10) != 0;
  out.last = (id & 0x08) != 0;
  out.packet = uint8_t(id & 7);
  out.sender = (uint32_t(B(f, 5)) << 16) | (uint32_t(B(f, 6)) << 8) | B(f, 7);
  out.index = B(f, 8) & 0x7F;
  out.unsupported = (B(f, 8) & 0x80) != 0;
  // len counts the three sender bytes and the index byte, so a frame carries 0 to 4 data bytes.
  out.data.assign(f.substr(9, len - 4u));
  return true;
}

// Parts are collected per sender. A different packet or network starts over, and a repeated index
// overwrites its piece. The message completes only when every index up to the last is present; the
// pieces are then joined in index order and the entry is dropped.
bool CanLongAssembler::Add(const CanLongFrame& f, std::string& user) {
  Pending& p = parts_[f.sender];
  if (p.pieces.empty() || p.packet != f.packet || p.target != f.network) {
    p = Pending{};
    p.packet = f.packet;
    p.target = f.network;
  }
  p.pieces[f.index] = f.data;
  if (f.last) p.lastIndex = f.index;
  if (p.lastIndex < 0) return false;
  for (int i = 0; i <= p.lastIndex; ++i)
    if (!p.pieces.count(uint8_t(i))) return false;
  user.clear();
  for (int i = 0; i <= p.lastIndex; ++i) user += p.pieces[uint8_t(i)];
  parts_.erase(f.sender);
  return true;
}

SimRequest DecodeCanLongRequest(uint32_t target, uint32_t master, std::string_view u) {
  SimRequest r;
  r.target = target;
  r.master = master;
  if (u.empty()) {
    r.op = SimOp::Malformed;
    return r;
  }
  r.command = B(u, 0);
  // Sets Malformed when fewer than n bytes are present; the case then leaves the request as
  // Malformed.
  auto need = [&](size_t n) {
    if (u.size() < n) r.op = SimOp::Malformed;
    return u.size() >= n;
  };
  switch (r.command) {
    case 0x02:
      if (need(3)) {
        r.op = SimOp::ReadParam;
        r.param = W(u, 1);
      }
      break;
    case 0x03:
      if (need(4)) {
        r.op = SimOp::WriteParam;
        r.param = W(u, 1);
        r.data.assign(u.substr(3));
      }
      break;
    case 0x0C:
      if (need(6)) {
        r.op = SimOp::WriteIndexed;
        r.param = W(u, 1);
        r.index = W(u, 3);
        r.data.assign(u.substr(5));
      }
      break;
    case 0x08:
    case 0x0B:
      if (need(5)) {
        r.op = SimOp::ReadArray;
        r.param = W(u, 1);
        r.index = W(u, 3);
        // Both commands read an array, but only 0x0B takes the optional count byte.
        if (r.command == 0x0B && u.size() >= 6) {
          r.several = true;
          r.count = B(u, 5);
        }
      }
      break;
    case 0x05:
      if (need(2)) {
        r.op = SimOp::SetAccess;
        r.level = B(u, 1);
        if (u.size() >= 6) {
          r.hasPassword = true;
          for (int i = 0; i < 4; ++i) r.password[i] = B(u, 2 + i);
        }
      }
      break;
    case 0x04:
      r.op = SimOp::Restart;
      break;
    default:
      r.op = SimOp::Unsupported;
  }
  return r;
}

static std::string LongFrames(uint32_t idBase, uint32_t sender, std::string_view payload,
                              bool unsupported) {
  std::string out;
  // An empty payload still yields one frame with no data. Example: 9 bytes give three frames
  // carrying 4, 4 and 1 bytes, with length bytes 8, 8 and 5; only the third has the last flag.
  size_t pieces = payload.empty() ? 1 : (payload.size() + 3) / 4;
  for (size_t i = 0; i < pieces; ++i) {
    std::string_view piece = payload.substr(std::min(payload.size(), i * 4), 4);
    uint32_t id = idBase | (i + 1 == pieces ? 0x08 : 0);
    std::string f(kCanFrameSize, '\0');
    f[0] = char(id >> 24);
    f[1] = char(id >> 16);
    f[2] = char(id >> 8);
    f[3] = char(id);
    f[4] = char(4 + piece.size());
    f[5] = char(sender >> 16);
    f[6] = char(sender >> 8);
    f[7] = char(sender);
    // The low seven bits hold the piece index; the top bit marks a refusal.
    f[8] = char((i & 0x7F) | (unsupported ? 0x80 : 0));
    f.replace(9, piece.size(), piece);
    out += f;
  }
  return out;
}

std::string BuildCanLongAnswer(uint32_t master, uint8_t packet, uint32_t nnum, SimOp op,
                               const SimAnswer& a) {
  if (a.kind == SimAnswer::Kind::Silent) return {};
  // An answer is addressed to the master with the request bit clear.
  uint32_t idBase = ((master & 0xFFFFFF) << 5) | (packet & 7);
  bool refused = a.kind == SimAnswer::Kind::Nak || a.kind == SimAnswer::Kind::Unsupported;
  std::string payload;
  if (!refused) {
    // The payload is nnum as four little-endian bytes followed by the data. A refusal sends an
    // empty payload with the unsupported bit set.
    for (int i = 0; i < 4; ++i) payload.push_back(char((nnum >> (8 * i)) & 0xFF));
    payload += a.data;
  }
  return LongFrames(idBase, nnum, payload, refused);
}

std::string BuildCanLongRequest(uint32_t target, uint32_t own, uint8_t packet,
                                std::string_view user) {
  // Requests set the 0x10 request bit and carry the own number as sender.
  return LongFrames(((target & 0xFFFFFF) << 5) | 0x10 | (packet & 7), own, user, false);
}

}  // namespace ctl::sim
