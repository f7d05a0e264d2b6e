// TBase_Obmen: the exchange engine and the base of every transport. It turns controller
// operations into requests, frames them (FT1.2 or CAN-BUS), lets its transport send them
// and receive the answers, applies repeats and time-outs, and reports every outcome as a
// result code (ResultCodes.h). Transports fill the virtual operations.
//
// Waiting: transports call Pump() while they wait (the host's message pump) and poll
// Cancelled() (the host's cancel flag); a cancelled exchange ends with code 4.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "comm/Ft12.h"
#include "comm/ResultCodes.h"
#include "platform/Clock.h"
#include "platform/Host.h"

namespace ctl {

class TCustomLink;

using LogEvent = std::function<void(const std::string& text, int kind)>;
using ProgressEvent = std::function<void(int step)>;

// Parameter numbers the engine itself knows.
constexpr std::uint16_t kParModuleType = 0xF000;
constexpr std::uint16_t kParFactoryNumber = 0xF001;
constexpr std::uint16_t kParVersion = 0xF002;
constexpr std::uint16_t kParMode = 0xF01A;
constexpr std::uint16_t kParFeatureFlags = 0xF01D;
constexpr std::uint16_t kParAdjusterPassword = 0xF025;
constexpr std::uint16_t kParSecret2 = 0xF026;
constexpr std::uint16_t kParLastError = 0xF02E;
constexpr std::uint16_t kParSeries = 0xF040;

// Parameters whose values are secrets: never logged, never shown.
inline bool IsSecretParam(std::uint16_t p) {
  return p == kParAdjusterPassword || p == kParSecret2;
}

// Line modes (transport details of the serial family).
constexpr int kLinePlain = 0;
constexpr int kLineRs485 = 10;
constexpr int kLineCanAdapter = 12;
constexpr int kLineCanLongAdapter = 20;
constexpr int kLineRlmEcho = 7;
constexpr int kLineRlmNoEcho = 9;

// The answer of one exchange: data bytes and, for FT1.2, the answer's control byte.
struct ExchangeAnswer {
  std::vector<std::uint8_t> data;
  int control = -1;
  void Clear() {
    data.clear();
    control = -1;
  }
};

class TBase_Obmen {
 public:
  // The engine for `link` (not owned; must outlive the engine).
  explicit TBase_Obmen(const TCustomLink& link, Clock& clock = RealClock());
  virtual ~TBase_Obmen();
  TBase_Obmen(const TBase_Obmen&) = delete;
  TBase_Obmen& operator=(const TBase_Obmen&) = delete;

  // --- fields (public as in the rest of the program's records) ---
  LogEvent OnLog;
  ProgressEvent OnProgress;
  const TCustomLink* Link;
  int FrameKind = kFrameFt12Numbered;
  int ChecksumVariant = kCsSum;
  int PacketNo = 0;
  std::uint8_t OwnCanNo = 0;
  int LineMode = kLinePlain;
  int TimeoutSec = 1;
  int RepeatCount = 1;
  std::uint16_t CrcPoly = 0x8408;
  // The 4 bytes sent with access level 0x30; an application setting (see SetServiceCode).
  std::array<std::uint8_t, 4> ServiceCode{};

  // --- the transport's part ---
  // Line parameters; returns a code and the write time-out per byte in ms.
  virtual int ConfigurePort(int& writeMsPerByte);
  // Work before each attempt.
  virtual int PrepareRequest();
  // Frames `user` for address `address` and runs SendReceive. For FrameKind 10 `user`
  // is the 13-byte CAN-BUS frame; for 14 it starts with N as 4 bytes.
  virtual int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
                       const AnswerSpec& expect, ExchangeAnswer& answer) = 0;
  // Sends a finished frame, receives and checks the answer, with repeats.
  virtual int SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                          ExchangeAnswer& answer) = 0;
  // Opens the channel; returns a code and the channel's name for the log.
  virtual int Open(std::string& channelName) = 0;
  // Closes the channel; never fails.
  virtual void Close() = 0;
  // Raw access, kept for completeness; no caller in this system.
  virtual int ReadBlock(std::vector<std::uint8_t>& out);
  virtual int WriteRaw(std::span<const std::uint8_t> bytes);
  virtual int ReadRaw(int count, std::vector<std::uint8_t>& out);

  // --- controller operations; N is the target network number ---
  int ReadParam(int n, std::uint16_t p, int len, bool log, bool useRepeats,
                std::vector<std::uint8_t>& data, std::size_t capacity = kMaxAnswerData);
  int ReadParamOnce(int n, std::uint16_t p, int len, std::vector<std::uint8_t>& data);
  int WriteParam(int n, std::uint16_t p, std::span<const std::uint8_t> d);
  int WriteIndexedParam(int n, std::uint16_t p, std::uint16_t index,
                        std::span<const std::uint8_t> d, bool lockFirst);
  int ReadArray(int n, std::uint16_t p, std::uint16_t first, bool several, int size, int count,
                int& gotCount, std::vector<std::uint8_t>& data,
                std::size_t capacity = kMaxAnswerData);
  // password: null when absent.
  int SetAccessLevel(int n, int level, const std::string* password);
  int Restart(int n);
  int ProbeProtocol(int n, bool readFlags, std::int32_t& flags);
  int ReadFeatureFlags(int n, std::int32_t& flags);
  int ReadModuleType(int n, std::uint16_t& value);
  int ReadFactoryNumber(int n, int form, std::uint16_t& value);
  int ReadSeries(int n, std::int32_t flags, bool& present, std::uint16_t& value);
  int ReadVersionByte(int n, std::uint8_t& value);

  static std::string ResultText(int code) { return ctl::ResultText(code); }
  // The framing now in use, by its usual name: "FT1.2" (no packet numbers), "FT1.2+",
  // "CAN-BUS" or "CAN-BUS long".
  std::string FramingName() const;
  void SetTimeouts(int seconds, int attempts);
  void RestoreTimeouts();
  bool SameLinkType(const TCustomLink& link) const;
  // A log line of kind 0 (when OnLog is set).
  void Log(const std::string& text) { LogKind(text, 0); }
  void LogKind(const std::string& text, int kind) {
    if (OnLog) OnLog(text, kind);
  }

  // Waiting and cancelling through the host (NullHost by default).
  void SetHost(Host& host) { host_ = &host; }
  Host& GetHost() const { return *host_; }
  Clock& GetClock() const { return *clock_; }

  // The request the last answer is checked against (set by Exchange implementations).
  RequestInfo LastRequest;

 protected:
  void Pump() { host_->Pump(); }
  bool Cancelled() const { return host_->Cancelled(); }
  void Progress(int step) {
    if (OnProgress) OnProgress(step);
  }
  // Advances PacketNo for the frame kind.
  void AdvancePacketNo() { PacketNo = NextPacketNo(FrameKind, PacketNo); }
  // The FT1.2 frame of a request with the current kind, packet number and variant, and
  // LastRequest set to match it.
  std::vector<std::uint8_t> BuildRequestFrame(std::uint8_t address,
                                              std::span<const std::uint8_t> user, bool forceLong);
  // Checks received bytes as the FT1.2 answer to LastRequest.
  int CheckAnswer(std::span<const std::uint8_t> bytes, const AnswerSpec& expect,
                  ExchangeAnswer& answer);

 private:
  // Keeps OnLog detached for a scope (secrets) and re-attaches it however the scope ends.
  class LogMute;
  // Runs the request in passes; `quiet` keeps the exchange out of the log (logging off, or
  // a secret in the request or its answer).
  int RunPasses(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
                const AnswerSpec& expect, ExchangeAnswer& answer, int passes, bool quiet);
  std::vector<std::uint8_t> LongPrefix(int n) const;

  Clock* clock_;
  Host* host_;
};

}  // namespace ctl
