/*
 * Builds and runs the requests of the controller protocol (parameter reads and writes, indexed
 * writes, array reads, access level, restart and protocol probe) in either FT1.2 framing or
 * CAN-BUS framing, as chosen from the link in the constructor. Each request method builds its user
 * data for the current FrameKind and passes it to RunPasses, which repeats Exchange and mutes the
 * log where needed. FrameKind, PacketNo, ChecksumVariant, TimeoutSec and RepeatCount are shared
 * state read by every request. ProbeProtocol can switch FrameKind between numbered and plain
 * FT1.2, so requests made after it use the framing it found. BuildRequestFrame records
 * LastRequest, which CheckAnswer matches the answer against.
 */
#include "comm/BaseObmen.h"

#include <algorithm>

#include "comm/Link.h"

namespace ctl {

namespace {

// Low byte first: 0x1234 is pushed as 0x34, then 0x12.
void PutU16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xFF));
  v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
}

// Case-insensitive; SetAccessLevel turns each password character into one nibble through it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // anything else counts as 0
}

}  // namespace

// Detaches OnLog for a scope and puts it back however the scope is left.
class TBase_Obmen::LogMute {
 public:
  // An inactive mute leaves OnLog untouched, and its destructor does nothing either.
  LogMute(TBase_Obmen& e, bool active) : e_(e), active_(active) {
    if (active_) {
      saved_ = std::move(e_.OnLog);
      e_.OnLog = nullptr;
    }
  }
  ~LogMute() {
    if (active_) e_.OnLog = std::move(saved_);
  }
  // Copying is deleted so that the saved handler is put back only once.
  LogMute(const LogMute&) = delete;
  LogMute& operator=(const LogMute&) = delete;

 private:
  TBase_Obmen& e_;
  bool active_;
  LogEvent saved_;
};

// Both CAN link types get CAN framing with the sum checksum; every other type starts as numbered
// FT1.2 (FT1.2+), with the RS-485 line mode only for lt485 and the checksum taken from the link's
// protocol. Timeout and attempts start from the link and come back to it through RestoreTimeouts.
TBase_Obmen::TBase_Obmen(const TCustomLink& link, Clock& clock)
    : Link(&link), clock_(&clock), host_(&NullHost()) {
  switch (link.Type) {
    case ltCANbus:
      FrameKind = kFrameCan;
      LineMode = kLineCanAdapter;
      ChecksumVariant = kCsSum;
      break;
    case ltCANbusLong:
      FrameKind = kFrameCanLong;
      LineMode = kLineCanLongAdapter;
      ChecksumVariant = kCsSum;
      break;
    default:
      FrameKind = kFrameFt12Numbered;
      LineMode = link.Type == lt485 ? kLineRs485 : kLinePlain;
      ChecksumVariant = link.Protocol == epFT12CRC       ? kCsCrc
                        : link.Protocol == epFT12CRCplus ? kCsCrcSum
                                                         : kCsSum;
      break;
  }
  PacketNo = 0;
  OwnCanNo = 0;
  TimeoutSec = link.Timeout;
  RepeatCount = link.Repeats;
}

TBase_Obmen::~TBase_Obmen() = default;

// Here no port settings are made and no per-byte write delay is reported.
int TBase_Obmen::ConfigurePort(int& writeMsPerByte) {
  writeMsPerByte = 0;
  return rcOk;
}
int TBase_Obmen::PrepareRequest() {
  return rcOk;
}
// These raw hooks have no implementation here and report rcUnavailableCommand.
int TBase_Obmen::ReadBlock(std::vector<std::uint8_t>&) {
  return rcUnavailableCommand;
}
int TBase_Obmen::WriteRaw(std::span<const std::uint8_t>) {
  return rcUnavailableCommand;
}
int TBase_Obmen::ReadRaw(int, std::vector<std::uint8_t>&) {
  return rcUnavailableCommand;
}

// PacketNo is recorded but not advanced here; ProbeProtocol advances it itself before building its
// frame.
std::vector<std::uint8_t> TBase_Obmen::BuildRequestFrame(std::uint8_t address,
                                                         std::span<const std::uint8_t> user,
                                                         bool forceLong) {
  LastRequest.address = address;
  LastRequest.numbered = FrameKind == kFrameFt12Numbered;
  LastRequest.packetNo = PacketNo;
  return BuildFt12Frame(RequestControl(FrameKind, PacketNo), address, user, forceLong,
                        ChecksumVariant);
}

// The control byte is kept because ProbeProtocol reads its low nibble to tell the framing.
int TBase_Obmen::CheckAnswer(std::span<const std::uint8_t> bytes, const AnswerSpec& expect,
                             ExchangeAnswer& answer) {
  Ft12Answer a;
  int code = CheckFt12Answer(bytes, ChecksumVariant, LastRequest, expect, a);
  answer.data = std::move(a.data);
  answer.control = a.control;
  return code;
}

// The default branch names kFrameFt12Numbered and any other value.
std::string TBase_Obmen::FramingName() const {
  switch (FrameKind) {
    case kFrameCan:
      return "CAN-BUS";
    case kFrameCanLong:
      return "CAN-BUS long";
    case kFrameFt12:
      return "FT1.2";
    default:
      return "FT1.2+";
  }
}

// Overrides the link's values until RestoreTimeouts; Restart brackets its single request with the
// pair.
void TBase_Obmen::SetTimeouts(int seconds, int attempts) {
  TimeoutSec = seconds;
  RepeatCount = attempts;
}

void TBase_Obmen::RestoreTimeouts() {
  TimeoutSec = Link->Timeout;
  RepeatCount = Link->Repeats;
}

bool TBase_Obmen::SameLinkType(const TCustomLink& link) const {
  return link.Type == Link->Type;
}

// Little-endian: n = 258 gives 02 01 00 00.
std::vector<std::uint8_t> TBase_Obmen::LongPrefix(int n) const {
  auto u = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

// The loop runs at least once even when passes is 0 or negative, and repeats only while the last
// result is an answer or transmission error; any other result, success included, ends it.
// Cancellation is checked before each pass, and the answer is cleared so data from a failed pass
// does not reach the caller.
int TBase_Obmen::RunPasses(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
                           const AnswerSpec& expect, ExchangeAnswer& answer, int passes,
                           bool quiet) {
  // Every request of every operation passes here, whatever the transport: a request that
  // carries a secret, or an answer that may, keeps the whole exchange out of the log (the
  // transports' frame lines, their notes and any text they add on the way).
  LogMute mute(*this, quiet);
  int result = rcNoAnswer;
  for (int pass = 0; pass < std::max(passes, 1); ++pass) {
    if (pass > 0 && !IsAnswerError(result) && !IsTransmissionError(result)) break;
    if (Cancelled()) return rcCancelled;
    answer.Clear();
    result = Exchange(address, user, forceLong, expect, answer);
  }
  return result;
}

// A CAN-BUS long answer starts with the sender's number as 4 bytes; callers want the data.
static void StripLongPrefix(int frameKind, ExchangeAnswer& answer) {
  // The size check keeps an answer shorter than the prefix as it is.
  if (frameKind == kFrameCanLong && answer.data.size() >= 4)
    answer.data.erase(answer.data.begin(), answer.data.begin() + 4);
}

// The read command is 0x02 on both CAN framings and 0x01 on FT1.2, followed by the parameter
// number low byte first; parameter 0xF000 on FT1.2 becomes 01 00 F0. Repeats come from RepeatCount
// only when useRepeats is set, and the exchange is unlogged when log is false or the parameter is
// secret.
int TBase_Obmen::ReadParam(int n, std::uint16_t p, int len, bool log, bool useRepeats,
                           std::vector<std::uint8_t>& data, std::size_t capacity) {
  data.clear();
  std::vector<std::uint8_t> u;
  AnswerSpec expect{len, len, capacity};
  if (FrameKind == kFrameCan) {
    std::uint8_t cmd[] = {0x02, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)};
    u = BuildCanRequest(static_cast<std::uint8_t>(n), 4, OwnCanNo, cmd);
  } else if (FrameKind == kFrameCanLong) {
    u = LongPrefix(n);
    u.push_back(0x02);
    PutU16(u, p);
    // On CAN long the answer carries the 4-byte sender prefix, so the expected lengths and the
    // capacity grow by 4 before it is stripped.
    expect.fixedLen = expect.exactLen = len + 4;
    expect.capacity = capacity + 4;
  } else {
    u = {0x01};
    PutU16(u, p);
  }
  ExchangeAnswer answer;
  int result = RunPasses(static_cast<std::uint8_t>(n), u, false, expect, answer,
                         useRepeats ? RepeatCount : 1, !log || IsSecretParam(p));
  StripLongPrefix(FrameKind, answer);
  // An answer longer than capacity is cut to it rather than refused.
  if (answer.data.size() > capacity) answer.data.resize(capacity);
  data = std::move(answer.data);
  return result;
}

int TBase_Obmen::ReadParamOnce(int n, std::uint16_t p, int len, std::vector<std::uint8_t>& data) {
  return ReadParam(n, p, len, true, false, data);
}

// Write command 0x03 on both CAN framings, 0x05 on FT1.2; FT1.2 expects an empty answer, CAN one
// byte. Only one pass is made, and an acknowledgement counts as success.
int TBase_Obmen::WriteParam(int n, std::uint16_t p, std::span<const std::uint8_t> d) {
  std::vector<std::uint8_t> u;
  AnswerSpec expect{0, 0, kMaxAnswerData};
  if (FrameKind == kFrameCan) {
    std::vector<std::uint8_t> cmd{0x03};
    PutU16(cmd, p);
    cmd.insert(cmd.end(), d.begin(), d.end());
    u = BuildCanRequest(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(d.size() + 4),
                        OwnCanNo, cmd);
    // An empty result from BuildCanRequest means the data did not fit the CAN request.
    if (u.empty()) return rcTooMuchData;
    expect = {1, 1, kMaxAnswerData};
  } else {
    if (FrameKind == kFrameCanLong) {
      u = LongPrefix(n);
      u.push_back(0x03);
    } else {
      u = {0x05};
    }
    PutU16(u, p);
    u.insert(u.end(), d.begin(), d.end());
    // With 3 header bytes on FT1.2, at most 247 data bytes fit; 248 give 251 and are refused.
    if (u.size() > 250) return rcTooMuchData;  // L is one byte
  }
  ExchangeAnswer answer;
  int result =
      RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, IsSecretParam(p));
  return result == rcAck ? rcOk : result;
}

// On CAN this takes two requests: an optional lock (0x06 with the parameter number), then 0x07
// carrying only the index and the data. Other framings send one command (0x0C on CAN long, 0x16 on
// FT1.2) with parameter, index and data.
int TBase_Obmen::WriteIndexedParam(int n, std::uint16_t p, std::uint16_t index,
                                   std::span<const std::uint8_t> d, bool lockFirst) {
  ExchangeAnswer answer;
  const bool secret = IsSecretParam(p);
  int result;
  if (FrameKind == kFrameCan) {
    AnswerSpec expect{1, 1, kMaxAnswerData};
    if (lockFirst) {
      std::uint8_t lock[] = {0x06, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)};
      auto u = BuildCanRequest(static_cast<std::uint8_t>(n), 4, OwnCanNo, lock);
      result = RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, secret);
      if (result == rcAck) result = rcOk;
      // A failed lock stops the write before any data is sent.
      if (result != rcOk) return result;
    }
    std::vector<std::uint8_t> data(d.begin(), d.end());
    // Empty data becomes one zero byte, so the CAN command always carries data.
    if (data.empty()) data.assign(1, 0);
    std::vector<std::uint8_t> cmd{0x07};
    PutU16(cmd, index);
    cmd.insert(cmd.end(), data.begin(), data.end());
    auto u = BuildCanRequest(static_cast<std::uint8_t>(n),
                             static_cast<std::uint8_t>(data.size() + 4), OwnCanNo, cmd);
    if (u.empty()) return rcTooMuchData;
    result = RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, secret);
  } else {
    std::vector<std::uint8_t> u;
    if (FrameKind == kFrameCanLong) {
      u = LongPrefix(n);
      u.push_back(0x0C);
    } else {
      u = {0x16};
    }
    PutU16(u, p);
    PutU16(u, index);
    u.insert(u.end(), d.begin(), d.end());
    if (u.size() > 250) return rcTooMuchData;
    result = RunPasses(static_cast<std::uint8_t>(n), u, true, AnswerSpec{0, 0, kMaxAnswerData},
                       answer, 1, secret);
  }
  return result == rcAck ? rcOk : result;
}

// Without several, count is forced to 1 and the timeout is kept; with it the timeout is tripled.
// count is clamped so size*count stays within 240 bytes (140 on CAN long): size 7 and count 50
// give 34 elements on FT1.2 and 20 on CAN long. CAN always reads one element with command 0x08.
int TBase_Obmen::ReadArray(int n, std::uint16_t p, std::uint16_t first, bool several, int size,
                           int count, int& gotCount, std::vector<std::uint8_t>& data,
                           std::size_t capacity) {
  gotCount = 0;
  data.clear();
  // Returns before the timeout is touched, so there is nothing to restore.
  if (size <= 0) return rcNotProtocol;
  const int savedTimeout = TimeoutSec;
  if (several)
    TimeoutSec = savedTimeout * 3;
  else
    count = 1;
  if (count < 1) count = 1;
  if (size * count > 240) count = std::max(240 / size, 1);

  std::vector<std::uint8_t> u;
  AnswerSpec expect{size, size * count, capacity};
  if (FrameKind == kFrameCan) {
    std::vector<std::uint8_t> cmd{0x08};
    PutU16(cmd, p);
    PutU16(cmd, first);
    u = BuildCanRequest(static_cast<std::uint8_t>(n), 6, OwnCanNo, cmd);
    expect = {size, size, capacity};
    count = 1;
  } else if (FrameKind == kFrameCanLong) {
    if (size * count > 140) count = std::max(140 / size, 1);
    const bool multi = several && count > 1;
    u = LongPrefix(n);
    u.push_back(multi ? 0x0B : 0x08);
    PutU16(u, p);
    PutU16(u, first);
    // The count byte is sent only with the multi-element command 0x0B.
    if (multi) u.push_back(static_cast<std::uint8_t>(count));
    expect = {size + 4, size * count + 4, capacity + 4};
  } else {
    u = {0x15};
    PutU16(u, p);
    PutU16(u, first);
    // FT1.2 uses 0x15 for one or many elements; the count byte marks the multi-element form.
    if (several && count > 1) u.push_back(static_cast<std::uint8_t>(count));
    expect = {size, size * count, capacity};
  }
  ExchangeAnswer answer;
  int result =
      RunPasses(static_cast<std::uint8_t>(n), u, false, expect, answer, 1, IsSecretParam(p));
  StripLongPrefix(FrameKind, answer);
  if (answer.data.size() > capacity) answer.data.resize(capacity);
  const std::size_t got = answer.data.size();
  // An answer error with whole elements received is still accepted: size 4 and 12 bytes give rcOk
  // and 3 elements.
  if (IsAnswerError(result) && got > 0 && got % static_cast<std::size_t>(size) == 0) result = rcOk;
  if (result == rcOk) {
    gotCount = static_cast<int>(got / static_cast<std::size_t>(size));
    // A trailing partial element is dropped: 14 bytes of size 4 keep 12.
    answer.data.resize(static_cast<std::size_t>(gotCount) * static_cast<std::size_t>(size));
    data = std::move(answer.data);
  }
  // Every path after the timeout change ends here, so the saved value always comes back.
  TimeoutSec = savedTimeout;
  return result;
}

// Level 0x30 sends the service code; otherwise the password becomes 8 nibbles, big-endian. "12AB"
// gives nibbles 1, 2, A, B plus four zero nibbles, so 0x12AB0000 is sent as 12 AB 00 00. Without a
// password w stays zero and is not sent.
int TBase_Obmen::SetAccessLevel(int n, int level, const std::string* password) {
  std::array<std::uint8_t, 4> w{};
  if (level == 0x30) {
    w = ServiceCode;
  } else if (password) {
    // Eight characters from the left, each a hexadecimal digit or 0. The text is UTF-8:
    // a Cyrillic letter is one character, so its continuation bytes are not counted.
    std::uint32_t v = 0;
    int digits = 0;
    for (std::size_t i = 0; i < password->size() && digits < 8; ++i) {
      const auto b = static_cast<unsigned char>((*password)[i]);
      if ((b & 0xC0) == 0x80) continue;
      v = (v << 4) | static_cast<std::uint32_t>(HexDigit(static_cast<char>(b)));
      ++digits;
    }
    for (; digits < 8; ++digits) v <<= 4;  // missing characters count as 0
    w = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  // The password goes with every level above 1 (and the service code with 0x30).
  const bool secret = level > 1;
  // The logged level is capped at 3 for any level of 4 and above.
  if (secret) Log("Установка уровня доступа " + std::to_string(level >= 4 ? 3 : level));

  const bool sendW = level == 0x30 || (password != nullptr && level > 1);
  const auto lv = static_cast<std::uint8_t>(level);
  std::vector<std::uint8_t> u;
  if (FrameKind == kFrameCan) {
    std::vector<std::uint8_t> cmd{0x05, lv};
    if (sendW) cmd.insert(cmd.end(), w.begin(), w.end());
    u = BuildCanRequest(static_cast<std::uint8_t>(n), sendW ? 7 : 3, OwnCanNo, cmd);
  } else {
    if (FrameKind == kFrameCanLong) {
      u = LongPrefix(n);
      u.push_back(0x05);
    } else {
      u = {0x17};
    }
    u.push_back(lv);
    if (sendW) u.insert(u.end(), w.begin(), w.end());
  }
  AnswerSpec expect{1, 1, kMaxAnswerData};
  // On CAN long the granted level follows the 4-byte prefix, hence 5 bytes.
  if (FrameKind == kFrameCanLong) expect = {5, 5, kMaxAnswerData};
  ExchangeAnswer answer;
  int result = RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, secret);
  StripLongPrefix(FrameKind, answer);
  const int asked = level == 0x30 ? 3 : level;
  if (result == rcAck) result = rcOk;
  // The first answer byte is the granted level; one below the asked level (3 for 0x30) gives
  // rcAccessLevel.
  if (result == rcOk && !answer.data.empty() && answer.data[0] < asked) result = rcAccessLevel;
  return result;
}

// On CAN the restart expects a one-byte answer and keeps the usual timeouts. Other framings wait 1
// s with one attempt and count a missing answer as done.
int TBase_Obmen::Restart(int n) {
  std::vector<std::uint8_t> u;
  AnswerSpec expect{0, 0, kMaxAnswerData};
  ExchangeAnswer answer;
  int result;
  if (FrameKind == kFrameCan) {
    std::uint8_t cmd[] = {0x04};
    u = BuildCanRequest(static_cast<std::uint8_t>(n), 4, OwnCanNo, cmd);
    expect = {1, 1, kMaxAnswerData};
    result = RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, false);
  } else {
    if (FrameKind == kFrameCanLong) u = LongPrefix(n);
    u.push_back(0x04);
    SetTimeouts(1, 1);
    result = RunPasses(static_cast<std::uint8_t>(n), u, true, expect, answer, 1, false);
    RestoreTimeouts();
    // A controller that restarts at once may not answer at all.
    if (result == rcNoAnswer) result = rcOk;
  }
  return result == rcAck ? rcOk : result;
}

// CAN framings have no probe and only read the flags when asked. Otherwise a numbered FT1.2 read
// of parameter 0xF000 is built with FrameKind set to numbered only for the build, then sent
// through SendReceive, not RunPasses, at most twice. An rcPacketNo answer whose control byte has a
// zero low nibble selects plain FT1.2 and resets PacketNo; any other success selects FT1.2+.
int TBase_Obmen::ProbeProtocol(int n, bool readFlags, std::int32_t& flags) {
  flags = -1;
  if (FrameKind == kFrameCan || FrameKind == kFrameCanLong) {
    if (readFlags) ReadFeatureFlags(n, flags);
    return rcOk;
  }
  const int savedRepeats = RepeatCount;
  // RepeatCount is held at 1 for the probe and restored after the loop.
  RepeatCount = 1;
  PacketNo = NextPacketNo(kFrameFt12Numbered, PacketNo);
  const int savedKind = FrameKind;
  FrameKind = kFrameFt12Numbered;
  const std::uint8_t probe[] = {0x01, 0x00, 0xF0};
  auto frame = BuildRequestFrame(static_cast<std::uint8_t>(n), probe, false);
  FrameKind = savedKind;
  AnswerSpec expect{2, 2, kMaxAnswerData};
  ExchangeAnswer answer;
  int result = rcNoAnswer;
  for (int i = 0; i < 2; ++i) {
    if (Cancelled()) {
      result = rcCancelled;
      break;
    }
    answer.Clear();
    result = SendReceive(frame, expect, answer);
    if (result == rcOk || result == rcPacketNo) break;
  }
  RepeatCount = savedRepeats;
  if (result != rcOk && result != rcPacketNo) return result;
  if (result == rcPacketNo && answer.control >= 0 && (answer.control & 0x0F) == 0) {
    FrameKind = kFrameFt12;
    PacketNo = 0;
    Log("Протокол FT1.2");
  } else {
    FrameKind = kFrameFt12Numbered;
    Log("Протокол FT1.2+");
  }
  if (readFlags) ReadFeatureFlags(n, flags);
  return rcOk;
}

// Little-endian 32 bits; flags stays -1 unless exactly 4 bytes come back.
int TBase_Obmen::ReadFeatureFlags(int n, std::int32_t& flags) {
  flags = -1;
  std::vector<std::uint8_t> d;
  int result = ReadParamOnce(n, kParFeatureFlags, 4, d);
  if (result == rcOk && d.size() == 4)
    flags = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
        (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24));
  return result;
}

int TBase_Obmen::ReadModuleType(int n, std::uint16_t& value) {
  value = 0;
  std::vector<std::uint8_t> d;
  int result = ReadParamOnce(n, kParModuleType, 2, d);
  // Little-endian: bytes 08 11 give 0x1108.
  if (result == rcOk && d.size() >= 2) value = static_cast<std::uint16_t>(d[1] * 256 + d[0]);
  return result;
}

int TBase_Obmen::ReadFactoryNumber(int n, int form, std::uint16_t& value) {
  value = 0;
  std::vector<std::uint8_t> d;
  int result = ReadParamOnce(n, kParFactoryNumber, 2, d);
  if (result == rcOk && d.size() >= 2)
    value = static_cast<std::uint16_t>(form == 0 ? d[1] * 100 + d[0] : d[1] * 256 + d[0]);
  return result;
}

int TBase_Obmen::ReadSeries(int n, std::int32_t flags, bool& present, std::uint16_t& value) {
  present = false;
  value = 0;
  // No request is made unless flags is positive with bit 0x200 set; then rcOk comes back with
  // present false.
  if (flags <= 0 || (flags & 0x200) == 0) return rcOk;
  std::vector<std::uint8_t> d;
  int result = ReadParamOnce(n, kParSeries, 2, d);
  if (result == rcOk && d.size() >= 2) {
    present = true;
    value = static_cast<std::uint16_t>(d[1] * 256 + d[0]);
  }
  return result;
}

int TBase_Obmen::ReadVersionByte(int n, std::uint8_t& value) {
  value = 0;
  std::vector<std::uint8_t> d;
  int result = ReadParamOnce(n, kParVersion, 1, d);
  if (result == rcOk && !d.empty()) value = d[0];
  return result;
}

}  // namespace ctl
