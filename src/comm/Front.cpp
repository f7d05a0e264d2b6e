/*
 * Holds a table of transport makers indexed by link type and drives the single exchange engine
 * that the chosen maker builds. The constructor fills the serial rows and then calls
 * AddOtherTransports; SetTransport can replace any row later. OpenLink clones the link, builds the
 * engine from the stored copy, wires in host, service code, progress and log, and opens it. Every
 * controller call first checks for an engine and otherwise returns rcNoLink with kNoLinkText.
 * Write, access-level and restart calls go through WithSecondAttempt, which asks the controller
 * for its last error and maps it with ControllerErrorCode.
 */
#include "comm/Front.h"

#include "comm/Comport.h"
#include "platform/Text.h"

namespace ctl {

namespace {

std::string Hex(unsigned v, int digits) {
  return IntToHex(v, digits);
}

}  // namespace

// rows_ starts with 16 empty rows; SetTransport grows the table for higher link types.
TFront::TFront(FrontEnv env) : env_(env), rows_(16) {
  // Serial lines.
  auto comport = [](const TCustomLink& l, PortFactory& p,
                    Clock& c) -> std::unique_ptr<TBase_Obmen> {
    return std::make_unique<T_Comport>(l, p, c);
  };
  // The three serial link types share one maker and one label.
  rows_[lt232] = {comport, "Com- порт"};
  rows_[lt485] = {comport, "Com- порт"};
  rows_[ltIRlm73] = {comport, "Com- порт"};
  // The RLM-15 maker takes RlmProv and Channel from the link only when it really is a TRlm15Link;
  // otherwise it passes 0 and leaves Channel as the engine sets it.
  rows_[ltIRlm15] = {
      [](const TCustomLink& l, PortFactory& p, Clock& c) -> std::unique_ptr<TBase_Obmen> {
        const auto* rlm = dynamic_cast<const TRlm15Link*>(&l);
        auto e = std::make_unique<T_Rlm15>(l, rlm ? rlm->RlmProv : 0, p, c);
        if (rlm) e->Channel = rlm->Channel;
        return e;
      },
      "RLM-15"};
  // Runs after the serial rows are set, so any row it sets for the same type replaces them.
  AddOtherTransports(*this);
}

TFront::~TFront() {
  CloseLink();
}

void TFront::SetEnv(const FrontEnv& env) {
  env_ = env;
}

void TFront::SetTransport(TLinkType type, TransportRow row) {
  // Grows the table so that `type` is a valid index, e.g. type 20 on 16 rows gives 21 rows.
  if (static_cast<std::size_t>(type) >= rows_.size()) rows_.resize(type + 1u);
  rows_[type] = std::move(row);
}

PortFactory& TFront::Ports() const {
  // Each getter falls back to the process-wide default when FrontEnv leaves its pointer null.
  return env_.ports ? *env_.ports : SystemPorts();
}
Clock& TFront::GetClock() const {
  return env_.clock ? *env_.clock : RealClock();
}
Host& TFront::GetHost() const {
  return env_.host ? *env_.host : NullHost();
}

bool TFront::OpenLink(const TCustomLink& link, ProgressEvent progress, LogEvent log,
                      std::string& message) {
  // The frame kind of the engine being replaced is remembered for the check after Open.
  int oldKind = -1;
  if (engine_) {
    oldKind = engine_->FrameKind;
    // The old engine is destroyed before a new one is made, so at most one engine exists at a
    // time.
    engine_.reset();
  }
  // Stays rcNoLink when no engine can be made for the link.
  lastOpenCode_ = rcNoLink;
  auto copy = link.Clone();
  const std::size_t t = copy->Type;
  // A type beyond the table or a row with an empty maker clears the link and fails.
  if (t >= rows_.size() || !rows_[t].make) {
    link_.reset();
    message = kNoLinkText;
    return false;
  }
  const TransportRow& row = rows_[t];
  link_ = std::move(copy);
  // The engine is built on the front's own copy of the link, not on the caller's object.
  engine_ = row.make(*link_, Ports(), GetClock());
  if (!engine_) {
    link_.reset();
    message = kNoLinkText;
    return false;
  }
  engine_->SetHost(GetHost());
  engine_->ServiceCode = env_.serviceCode;
  engine_->OnProgress = std::move(progress);
  engine_->OnLog = log;
  if (log) log("Инициализация соединения " + row.label, kLogConnection);

  std::string channel;
  const int code = engine_->Open(channel);
  lastOpenCode_ = code;
  // On a failed Open the engine is kept, and later calls report the failure from it.
  message = ResultText(code);
  if (code != rcOk && log) log(row.label + message, kLogConnection);
  // The label on a line of its own, then the reason.
  if (code > 0) message = row.label + " \n" + Trim(message);
  // If the previous engine had worked with plain FT1.2, a new engine that starts numbered is
  // switched to plain FT1.2 as well.
  if (engine_->FrameKind == kFrameFt12Numbered && oldKind == kFrameFt12)
    engine_->FrameKind = kFrameFt12;
  return code == rcOk;
}

bool TFront::CloseLink() {
  engine_.reset();  // closes the channel
  link_.reset();
  return true;
}

void TFront::SetRepeats(int n) {
  // Ignored when no link is open.
  if (engine_) engine_->RepeatCount = n;
}

int TFront::FindModule(int n, const std::function<bool(std::uint16_t)>& accept, const LogEvent& log,
                       std::uint16_t& type, std::int32_t& flags, std::uint16_t& series,
                       std::uint16_t& factory, std::string& message) {
  // Outputs are reset first, so every failure leaves type, series and factory 0 and flags -1
  // (unknown).
  type = 0;
  flags = -1;
  series = 0;
  factory = 0;
  message.clear();
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  int result = e.ReadModuleType(n, type);
  bool probed = false;
  if (result == rcPacketNo && e.FrameKind == kFrameFt12Numbered) {
    // Something answered without our packet number: a controller that numbers no packets
    // answers every numbered request so. Let the probe decide, then ask again in its way.
    std::int32_t unused = -1;
    if (e.ProbeProtocol(n, false, unused) == rcOk) {
      probed = true;
      result = e.ReadModuleType(n, type);
    }
  }
  // A null `accept` takes any module type.
  const bool accepted = result == rcOk && (!accept || accept(type));
  if (accepted) {
    std::int32_t probeFlags = -1;
    // The probe has already fixed the packet-number variant; only the flags are missing.
    const int probe =
        probed ? e.ReadFeatureFlags(n, probeFlags) : e.ProbeProtocol(n, true, probeFlags);
    if (probe != rcOk) probeFlags = -1;
    flags = probeFlags;
    // Unknown flags (-1) are passed to ReadSeries as 0.
    const std::int32_t useFlags = probeFlags < 0 ? 0 : probeFlags;
    std::string text = "Найден модуль " + Hex(type, 4);
    // The message gets the identity only when the factory number reads; otherwise it stays empty
    // even on success.
    if (e.ReadFactoryNumber(n, 1, factory) == rcOk) {
      bool present = false;
      e.ReadSeries(n, useFlags, present, series);
      if (present) text += " Серия " + Hex(series, 4) + " ";
      text += " Заводской номер " + Hex(factory, 4) + "(hex)" + " сетевой номер " +
              Hex(static_cast<unsigned>(n) & 0xFF, 2);
      message =
          present ? Hex(series, 4) + "_" + Hex(factory, 4) + "(hex)" : Hex(factory, 4) + "(hex)";
    }
    if (log) log(text, kLogFound);
  } else if (result != rcOk) {
    message = ResultText(result);
    if (log) log(ResultText(result), kLogSearchFailure);
  } else {
    // A rejected module returns its type negated, e.g. type 0x21 gives -33.
    result = -static_cast<int>(type);
    message = "Найден модуль " + Hex(type, 2) + " не соответствующий условию поиска";
    if (log) log(message, kLogSearchFailure);
  }
  // Reached on every path that touched the engine, after the probe and reads may have changed its
  // timeouts.
  e.RestoreTimeouts();
  return result;
}

int TFront::ReadIdentity(int n, int which, int form, std::uint16_t& value, std::string& message) {
  value = 0;
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  int result;
  // Any `which` other than 0, 1 or 2 yields rcNoAnswer with its text.
  switch (which) {
    case 0:
      result = engine_->ReadFactoryNumber(n, form, value);
      break;
    case 1:
      result = engine_->ReadModuleType(n, value);
      break;
    case 2: {
      std::uint8_t b = 0;
      result = engine_->ReadVersionByte(n, b);
      value = b;
      break;
    }
    default:
      result = rcNoAnswer;
      break;
  }
  message = ResultText(result);
  return result;
}

int TFront::ReadParameter(int n, std::uint16_t p, int len, std::vector<std::uint8_t>& data,
                          std::string& message, std::size_t capacity) {
  data.clear();
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  int result = engine_->ReadParam(n, p, len, true, false, data, capacity);
  message = ResultText(result);
  return result;
}

// Maps the controller's error byte to a result code; bytes not listed (for example 15, 22, 23)
// give 0, which WithSecondAttempt takes as no mapping and so keeps the original result.
int TFront::ControllerErrorCode(int b) {
  switch (b) {
    case 1:
      return 38;
    case 2:
      return 17;
    case 3:
      return 14;
    case 4:
    case 5:
    case 8:
      return 39;
    case 6:
      return 7;
    case 7:
      return 8;
    case 9:
      return 12;
    case 10:
    case 17:
      return 9;
    case 11:
      return 40;
    case 12:
      return 41;
    case 13:
      return 42;
    case 14:
      return 63;
    case 16:
      return 43;
    case 18:
      return 44;
    case 19:
      return 45;
    case 20:
      return 26;
    case 21:
      return 46;
    case 24:
      return 47;
    case 25:
      return 49;
    case 128:
      return 1;
    default:
      return 0;
  }
}

// Runs `op` at most twice and needs an engine, which every caller checks first. It stops at once
// on an answer that is neither rcNoAnswer nor an answer error. Otherwise it reads the error byte,
// appends its text and uses the mapped code as the result. A second try follows only when that
// code is a transmission error.
int TFront::WithSecondAttempt(int n, const std::function<int()>& op, std::string& message) {
  TBase_Obmen& e = *engine_;
  int result = rcNoAnswer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = op();
    message = ResultText(result);
    if (result != rcNoAnswer && !IsAnswerError(result)) break;
    // Ask the controller why.
    e.SetTimeouts(1, 1);
    std::vector<std::uint8_t> d;
    int mapped = 0;
    if (e.ReadParamOnce(n, kParLastError, 1, d) == rcOk && !d.empty()) {
      mapped = ControllerErrorCode(d[0]);
      message += " / " + ResultText(mapped);
    }
    e.RestoreTimeouts();
    e.Log(message);
    if (mapped > 0) result = mapped;
    if (mapped <= 0 || !IsTransmissionError(mapped)) break;
  }
  return result;
}

int TFront::WriteParameter(int n, std::uint16_t p, std::span<const std::uint8_t> data,
                           std::string& message) {
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  auto op = [&]() {
    int r = e.WriteParam(n, p, data);
    if (p == 0xF020 && r == rcNak) {
      // The parameter is locked: touching P 0x0304 unlocks it.
      std::vector<std::uint8_t> b;
      if (e.ReadParamOnce(n, 0x0304, 1, b) == rcOk && !b.empty() &&
          e.WriteParam(n, 0x0304, std::span<const std::uint8_t>(b.data(), 1)) == rcOk)
        r = e.WriteParam(n, p, data);
    }
    return r;
  };
  return WithSecondAttempt(n, op, message);
}

int TFront::WriteIndexedParameter(int n, std::uint16_t p, std::uint16_t index,
                                  std::span<const std::uint8_t> data, bool lockFirst,
                                  std::string& message) {
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  return WithSecondAttempt(
      n, [&]() { return e.WriteIndexedParam(n, p, index, data, lockFirst); }, message);
}

int TFront::SetAccessLevel(int n, int level, const std::string* password, std::string& message) {
  message.clear();
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  std::string m;
  int result = WithSecondAttempt(
      n, [&]() { return e.SetAccessLevel(n, level, password); }, m);
  // The text of WithSecondAttempt goes into `m` and reaches the caller only on failure.
  if (result != rcOk) message = m;
  return result;
}

bool TFront::SetAccessLevelOk(int n, int level, const std::string* password, std::string& message) {
  return SetAccessLevel(n, level, password, message) == rcOk;
}

int TFront::Restart(int n, std::string& message) {
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  // The repeat count of 1 stays on the engine after this call; only the timeouts are restored.
  e.RepeatCount = 1;
  int result = WithSecondAttempt(
      n, [&]() { return e.Restart(n); }, message);
  e.RestoreTimeouts();
  return result;
}

bool TFront::SetStopMode(int n, bool stop, ProgressEvent progress, std::string& message) {
  message.clear();
  // Without an engine this returns false with an empty message, unlike the other calls.
  if (!engine_) return false;
  TBase_Obmen& e = *engine_;
  std::vector<std::uint8_t> d;
  int result = e.ReadParamOnce(n, kParMode, 1, d);
  // An empty successful answer counts as too little data, so d[0] below is always present.
  if (result == rcOk && d.empty()) result = rcLessData;
  if (result != rcOk) {
    message = ResultText(result);
    return false;
  }
  // A nonzero mode byte means stopped; already in the wanted mode, nothing is written.
  if ((d[0] != 0) == stop) {
    message = ResultText(rcOk);
    return true;
  }
  // The caller's progress handler is attached only when the engine has none, and it is detached
  // again at the end.
  const bool attach = !e.OnProgress && progress;
  if (attach) e.OnProgress = progress;
  const std::uint8_t value = stop ? 1 : 0;
  result = e.WriteParam(n, kParMode, std::span<const std::uint8_t>(&value, 1));
  if (result == rcOk) {
    Clock& clock = GetClock();
    // Polls every 100 ms for up to 10 s when stopping and 2 s when starting, until the mode byte
    // reads 0x81 or 0x00.
    const std::int64_t end = clock.NowMs() + (stop ? 10000 : 2000);
    const std::uint8_t expected = stop ? 0x81 : 0x00;
    bool reached = false;
    while (!reached && clock.NowMs() < end) {
      if (GetHost().Cancelled()) {
        result = rcCancelled;
        break;
      }
      clock.SleepMs(100);
      GetHost().Pump();
      if (e.ReadParamOnce(n, kParMode, 1, d) == rcOk && !d.empty() && d[0] == expected)
        reached = true;
    }
    // A timeout gives rcNotStopped or rcNotRunning; a cancel keeps rcCancelled.
    if (!reached && result == rcOk) result = stop ? rcNotStopped : rcNotRunning;
  }
  message = ResultText(result);
  if (attach) e.OnProgress = nullptr;
  return result == rcOk;
}

int TFront::ReadArrayElement(int n, std::uint16_t p, std::uint16_t index, int size,
                             std::vector<std::uint8_t>& data, std::string& message) {
  data.clear();
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  int got = 0;
  int result = engine_->ReadArray(n, p, index, false, size, 1, got, data);
  message = ResultText(result);
  return result;
}

int TFront::ReadArrayRange(int n, std::uint16_t p, int first, int end, int size, int chunk,
                           std::vector<std::uint8_t>& data, int& count, std::string& message) {
  count = 0;
  if (!engine_) {
    message = kNoLinkText;
    return rcNoLink;
  }
  TBase_Obmen& e = *engine_;
  // A chunk of zero or less becomes 1.
  if (chunk <= 0) chunk = 1;
  bool several = true;
  int pos = first;
  int result = rcOk;
  std::vector<std::uint8_t> buf;
  while (pos < end && result == rcOk) {
    if (GetHost().Cancelled()) {
      result = rcCancelled;
      break;
    }
    // The last request is trimmed to what is left: first 0, end 10, chunk 4 reads 4, 4, then 2.
    if (pos + chunk >= end) chunk = end - pos;
    int got = 0;
    result = e.ReadArray(n, p, static_cast<std::uint16_t>(pos), several, size, chunk, got, buf);
    // A success without a whole element would never advance: count it as too little data.
    if (result == rcOk && got <= 0) result = rcLessData;
    // Once an answer carries a single element, requests for several elements stop for the rest of
    // the range.
    if (result == rcOk && several) several = got > 1;
    // Too little data in multi-element mode halves the chunk and retries the same position (8, 4,
    // 2, 1), then drops to single elements; in single mode the error ends the loop.
    if (result == rcLessData) {
      if (several) {
        result = rcOk;
        if (chunk >= 2)
          chunk /= 2;
        else
          several = false;
      }
      continue;
    }
    if (result == rcOk) {
      // Only `got` whole elements of `size` bytes are appended, and pos and count advance by the
      // same number.
      data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got) * size);
      pos += got;
      count += got;
    }
  }
  message = ResultText(result);
  return result;
}

TFront& Front() {
  // A function-local static: one front for the program, built with the default environment on
  // first use.
  static TFront front;
  return front;
}

}  // namespace ctl
