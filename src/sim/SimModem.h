// A Hayes or GSM modem in front of the simulated controllers: AT commands in command mode
// (echo, word or numeric results, SIM PIN, signal, network registration, dialling), then a
// connection in which the bytes reach the controllers, the "+++" escape with its guard
// times, hang-up, and NO CARRIER when the call drops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ctl {
class Clock;
}

namespace ctl::sim {

enum class ModemKind { None, Hayes, Gsm };

struct ModemOptions {
  ModemKind kind = ModemKind::None;
  std::string pin;                     // GSM: the SIM asks for this PIN (empty: no PIN asked)
  std::string dialResult = "CONNECT";  // or BUSY, NO ANSWER, NO DIAL TONE, NO CARRIER
  int connectMs = 300;                 // from the dial command to CONNECT
  int registerMs = 0;                  // GSM: from the accepted PIN to registration
  int guardMs = 500;                   // silence around "+++"
  bool echo = false;                   // echo commands (E1)
};

class SimModem {
 public:
  // emit(bytes, delayMs): bytes the modem sends to the computer.
  using Emit = std::function<void(std::string bytes, int delayMs)>;
  // log(line): a line for the simulator's log (the PIN never reaches it).
  using LogFn = std::function<void(const std::string& line)>;

  SimModem(ModemOptions options, Clock* clock);
  // Feeds bytes from the computer; returns the bytes that pass to the controllers.
  std::string Feed(std::string_view bytes, const Emit& emit, const LogFn& log = {});
  // Timers (the escape's guard time, a pending CONNECT).
  void Poll(const Emit& emit);
  // The call drops from the far side: NO CARRIER.
  void DropCall(const Emit& emit);

  bool Online() const { return online_; }
  bool Connected() const { return connected_; }
  int64_t NextTimerMs() const;  // -1 when none

 private:
  void Command(const std::string& line, const Emit& emit, const LogFn& log);
  std::string Result(int code, const char* word) const;
  std::string Info(const std::string& text) const { return "\r\n" + text + "\r\n"; }
  bool Registered() const;

  ModemOptions opt_;
  Clock* clock_;
  std::string line_;
  bool online_ = false;     // bytes go to the controllers
  bool connected_ = false;  // a call is up (online or escaped to command mode)
  bool numeric_ = false;
  bool echo_;
  bool pinOk_;
  int64_t registeredAt_ = 0;
  int64_t connectAt_ = -1;
  int plusCount_ = 0;
  int64_t lastDataMs_ = 0;
  int64_t escapeAt_ = -1;
};

}  // namespace ctl::sim
