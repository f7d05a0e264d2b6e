// The connection front: the one door through which the program talks to controllers. It
// owns the single exchange engine, makes it for the current link with the transport that
// fits the link's type, and offers the controller operations as plain calls that take a
// network number and return a result code with a ready message. Around the engine it adds
// the open-link check, search and identification of a module, the second attempt after
// asking the controller why a request failed, the run/stop switch and chunked array reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/BaseObmen.h"
#include "comm/BytePort.h"
#include "comm/Link.h"
#include "platform/Clock.h"
#include "platform/Host.h"

namespace ctl {

// Makes the transport of one link type.
using TransportMaker = std::function<std::unique_ptr<TBase_Obmen>(
    const TCustomLink& link, PortFactory& ports, Clock& clock)>;

struct TransportRow {
  TransportMaker make;
  std::string label;  // for connection messages ("Com- порт"); may be empty
};

// What the front needs from the program.
struct FrontEnv {
  PortFactory* ports = nullptr;  // null: SystemPorts()
  Clock* clock = nullptr;        // null: RealClock()
  Host* host = nullptr;          // null: NullHost(); pump and cancel flag while waiting
  // The 4 bytes sent with access level 0x30 (an application setting).
  std::array<std::uint8_t, 4> serviceCode{};
};

// Text of "no link open".
inline constexpr const char* kNoLinkText = "Не установлены параметры связи";

class TFront {
 public:
  explicit TFront(FrontEnv env = {});
  ~TFront();
  TFront(const TFront&) = delete;
  TFront& operator=(const TFront&) = delete;

  void SetEnv(const FrontEnv& env);
  // Replaces (or with an empty maker removes) the row of a link type.
  void SetTransport(TLinkType type, TransportRow row);

  // Makes and opens the engine for a copy of `link`. False with the message when the type
  // has no transport or Open failed (the engine then stays; later calls fail in it).
  bool OpenLink(const TCustomLink& link, ProgressEvent progress, LogEvent log,
                std::string& message);
  bool CloseLink();
  // The result code of the last OpenLink (-1 when no engine could be made).
  int LastOpenCode() const { return lastOpenCode_; }
  void SetRepeats(int n);
  TBase_Obmen* Engine() const { return engine_.get(); }

  // Reads type, protocol variant, feature flags, series and factory number. 0 when a
  // module that `accept` takes answered; minus its type when rejected; else the code.
  int FindModule(int n, const std::function<bool(std::uint16_t)>& accept, const LogEvent& log,
                 std::uint16_t& type, std::int32_t& flags, std::uint16_t& series,
                 std::uint16_t& factory, std::string& message);
  // which: 0 factory number (form 0 or 1), 1 module type, 2 version byte.
  int ReadIdentity(int n, int which, int form, std::uint16_t& value, std::string& message);
  int ReadParameter(int n, std::uint16_t p, int len, std::vector<std::uint8_t>& data,
                    std::string& message, std::size_t capacity = kMaxAnswerData);
  int WriteParameter(int n, std::uint16_t p, std::span<const std::uint8_t> data,
                     std::string& message);
  int WriteIndexedParameter(int n, std::uint16_t p, std::uint16_t index,
                            std::span<const std::uint8_t> data, bool lockFirst,
                            std::string& message);
  // password: null when absent. The message is filled only on failure.
  int SetAccessLevel(int n, int level, const std::string* password, std::string& message);
  bool SetAccessLevelOk(int n, int level, const std::string* password, std::string& message);
  int Restart(int n, std::string& message);
  bool SetStopMode(int n, bool stop, ProgressEvent progress, std::string& message);
  int ReadArrayElement(int n, std::uint16_t p, std::uint16_t index, int size,
                       std::vector<std::uint8_t>& data, std::string& message);
  // Elements [first, end) in requests of `chunk` elements, appended to data.
  int ReadArrayRange(int n, std::uint16_t p, int first, int end, int size, int chunk,
                     std::vector<std::uint8_t>& data, int& count, std::string& message);

  // The result code of a controller error byte (read from P 0xF02E).
  static int ControllerErrorCode(int errorByte);

 private:
  int WithSecondAttempt(int n, const std::function<int()>& op, std::string& message);
  PortFactory& Ports() const;
  Clock& GetClock() const;
  Host& GetHost() const;

  FrontEnv env_;
  std::vector<TransportRow> rows_;  // index: TLinkType
  std::unique_ptr<TCustomLink> link_;
  std::unique_ptr<TBase_Obmen> engine_;
  int lastOpenCode_ = rcNoLink;
};

// The application's front.
TFront& Front();

// Adds the rows of the transports other than the serial ones (FrontTransports.cpp).
void AddOtherTransports(TFront& front);

}  // namespace ctl
