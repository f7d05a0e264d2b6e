#include "comm/Ft12.h"

#include <algorithm>

#include "comm/Checksums.h"
#include "comm/ResultCodes.h"

namespace ctl {

int NextPacketNo(int frameKind, int packetNo) {
  switch (frameKind) {
    case kFrameFt12Numbered:
      return (packetNo >= 1 && packetNo < 15) ? packetNo + 1 : 1;
    case kFrameCan:
      switch (packetNo) {
        case 0x80:
          return 0xA0;
        case 0xA0:
          return 0xC0;
        case 0xC0:
          return 0xE0;
        default:
          return 0x80;
      }
    case kFrameCanLong:
      return (packetNo >= 0 && packetNo < 7) ? packetNo + 1 : 0;
    default:
      return 0;
  }
}

std::uint8_t RequestControl(int frameKind, int packetNo) {
  if (frameKind == kFrameFt12Numbered) return static_cast<std::uint8_t>(0x40 + (packetNo & 0x0F));
  return 0x40;
}

std::vector<std::uint8_t> BuildFt12Frame(std::uint8_t control, std::uint8_t address,
                                         std::span<const std::uint8_t> user, bool forceLong,
                                         int checksumVariant) {
  std::vector<std::uint8_t> body;
  body.reserve(user.size() + 6);
  body.push_back(control);
  body.push_back(address);
  body.insert(body.end(), user.begin(), user.end());
  const bool variable = user.size() > 4 || forceLong;
  if (!variable) body.resize(6, 0);

  const bool withCrc = checksumVariant == kCsCrcSum || checksumVariant == kCsCrc;
  const bool withSum = checksumVariant != kCsCrc;
  if (withCrc) {
    std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  std::uint8_t sum = Sum8(body);

  std::vector<std::uint8_t> frame;
  frame.reserve(body.size() + 6);
  if (variable) {
    // L counts C, A and U, plus the CRC bytes only in the CRC-and-sum variant.
    std::size_t l = body.size() - (checksumVariant == kCsCrc ? 2 : 0);
    auto lb = static_cast<std::uint8_t>(l);
    frame.insert(frame.end(), {kStartVariable, lb, lb, kStartVariable});
  } else {
    frame.push_back(kStartFixed);
  }
  frame.insert(frame.end(), body.begin(), body.end());
  if (withSum) {
    frame.push_back(sum);
    frame.push_back(kEnd);
  }
  return frame;
}

// ---- reception -------------------------------------------------------------------------

void Ft12Receiver::Reset() {
  kept_.clear();
  needed_ = 1;
  dropped_ = 0;
}

void Ft12Receiver::Advance() {
  // Called when the count asked for has arrived: decide how much more the frame wants
  // from what is kept so far.
  const std::uint8_t first = kept_[0];
  if (first == kAck || first == kNak) {
    needed_ = 0;
  } else if (first == kStartFixed) {
    needed_ = kept_.size() == 1 ? (variant_ == kCsCrcSum ? 10 : 8) : 0;
  } else if (first == kStartVariable) {
    if (kept_.size() == 1) {
      needed_ = 3;
    } else if (kept_.size() == 4) {
      if (kept_[3] != kStartVariable || kept_[1] != kept_[2]) {
        // Not a header after all (a 0x68 in line noise): drop that byte and look for a
        // start byte again in what followed it.
        std::vector<std::uint8_t> rest(kept_.begin() + 1, kept_.end());
        ++dropped_;
        kept_.clear();
        needed_ = 1;
        Feed(rest);
        return;
      }
      needed_ = static_cast<std::size_t>(kept_[1]) + 2;
    } else {
      needed_ = 0;
    }
  } else {
    dropped_ += kept_.size();
    kept_.clear();
    needed_ = 1;
  }
}

std::size_t Ft12Receiver::Feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && needed_ > 0) {
    if (kept_.empty()) {
      std::uint8_t b = bytes[used++];
      if (!IsFt12StartByte(b)) {
        ++dropped_;
        continue;
      }
      kept_.push_back(b);
      needed_ = 0;
      Advance();
      continue;
    }
    std::size_t take = std::min(needed_, bytes.size() - used);
    kept_.insert(kept_.end(), bytes.begin() + used, bytes.begin() + used + take);
    used += take;
    needed_ -= take;
    if (needed_ == 0) Advance();
  }
  return used;
}

// ---- answer check ----------------------------------------------------------------------

int CheckFt12Answer(std::span<const std::uint8_t> bytes, int checksumVariant,
                    const RequestInfo& request, const AnswerSpec& expect, Ft12Answer& answer) {
  answer = Ft12Answer{};
  // 1. The first start byte; what precedes it is noise.
  auto it = std::find_if(bytes.begin(), bytes.end(), IsFt12StartByte);
  if (it == bytes.end()) return rcStartByte;
  std::span<const std::uint8_t> f = bytes.subspan(static_cast<std::size_t>(it - bytes.begin()));

  // 2. Single characters.
  if (f[0] == kAck) return rcAck;
  if (f[0] == kNak) return rcNak;

  const bool withCrc = checksumVariant == kCsCrcSum || checksumVariant == kCsCrc;
  const bool withSum = checksumVariant != kCsCrc;
  const std::size_t trailer = (withCrc ? 2 : 0) + (withSum ? 2 : 0);

  // 3. Header and data length.
  std::size_t headerLen;
  std::size_t dataLen;
  if (f[0] == kStartVariable) {
    if (f.size() < 4) return rcLessData;
    if (f[3] != kStartVariable) return rcStartByte;
    if (f[1] != f[2]) return rcLength;
    const int l = f[1];
    const int len = l - (checksumVariant == kCsCrcSum ? 4 : 2);
    if (len < 0) return rcNotProtocol;
    headerLen = 4;
    dataLen = static_cast<std::size_t>(len);
    answer.variable = true;
  } else {
    headerLen = 1;
    dataLen = 4;
  }
  // The whole frame must be there before its fields are read.
  const std::size_t total = headerLen + 2 + dataLen + trailer;
  if (f.size() < total) return rcLessData;
  f = f.first(total);
  const std::uint8_t c = f[headerLen];
  const std::uint8_t a = f[headerLen + 1];
  answer.control = c;

  // 4. Packet number (numbered requests only).
  if (request.numbered && (c & 0x0F) != (request.packetNo & 0x0F)) return rcPacketNo;
  // 5. Address.
  if (a != request.address) return rcAddress;
  // 6. CRC, then sum and end byte.
  const std::size_t bodyLen = 2 + dataLen;  // C, A, data
  if (withCrc && Crc16(f.subspan(headerLen, bodyLen + 2)) != 0) return rcCrc;
  if (withSum) {
    const std::size_t sumAt = headerLen + bodyLen + (withCrc ? 2 : 0);
    if (Sum8(f.subspan(headerLen, sumAt - headerLen)) != f[sumAt]) return rcChecksum;
    if (f[sumAt + 1] != kEnd) return rcEndByte;
  }
  // 7. Expected length.
  // A variable frame of another length still hands out its data, so that a caller that
  // accepts fewer elements (an array read) can use them.
  std::size_t take = dataLen;
  int code = rcOk;
  if (expect.exactLen > 0 && static_cast<std::size_t>(expect.exactLen) != dataLen) {
    if (answer.variable)
      code = rcLengthMismatch;
    else
      take = std::min<std::size_t>(static_cast<std::size_t>(std::max(expect.fixedLen, 0)), 4);
  }
  // 8. The data.
  take = std::min({take, kMaxAnswerData, expect.capacity});
  answer.data.assign(f.begin() + headerLen + 2, f.begin() + headerLen + 2 + take);
  return code;
}

std::vector<std::uint8_t> BuildCanRequest(std::uint8_t target, std::uint8_t count,
                                          std::uint8_t ownCanNo,
                                          std::span<const std::uint8_t> command) {
  if (command.size() > 7) return {};
  std::vector<std::uint8_t> f(13, 0);
  f[0] = target;
  f[4] = count;
  f[5] = ownCanNo;
  std::copy(command.begin(), command.end(), f.begin() + 6);
  return f;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
    s += ' ';
  }
  return s;
}

}  // namespace ctl
