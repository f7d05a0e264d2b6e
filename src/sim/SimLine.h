// One line of the simulator: the bytes of one carrier (a pseudo-terminal, one TCP
// connection, the datagrams of a UDP socket, or a test feeding bytes in process), read as
// requests of one framing, answered by the controllers of a bus, with the modem front and
// the injected faults. Time comes from the bus's clock; answers are queued with the time
// they are due, so delayed and split answers work the same on every carrier.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimController.h"
#include "sim/SimFaults.h"
#include "sim/SimModem.h"
#include "sim/SimWire.h"

namespace ctl {
class Clock;
}

namespace ctl::sim {

enum class WireKind { Ft12, Can, CanLong };

struct LineOptions {
  WireKind wire = WireKind::Ft12;
  int checksum = 0;          // FT1.2 checksum variant: 0 sum, 1 CRC and sum, 2 CRC
  bool fixedAnswers = true;  // short answers in fixed frames (else always variable)
  bool adapter = false;      // a serial CAN-BUS adapter: initialisation blocks are answered
  int adapterVariant = 0;    // 0 or 1: the adapter's answer to initialisation
  ModemOptions modem;        // a modem in front of the controllers
  bool echo = false;         // the line returns every byte the computer sends
  int frameGapMs = 300;      // a partial frame older than this is given up
};

// The controllers reachable on the lines, the fault plan and the log, shared by all lines.
class SimBus {
 public:
  explicit SimBus(Clock* clock = nullptr);
  SimController& Add(SimControllerOptions options);
  SimController* Find(uint32_t nnum);
  std::vector<std::unique_ptr<SimController>>& Controllers() { return controllers_; }
  FaultPlan& Faults() { return faults_; }
  Clock& GetClock() { return *clock_; }

  // Log of requests, answers and faults (nothing when unset). Passwords and PIN codes
  // never reach it.
  std::function<void(const std::string&)> logger;
  void Log(const std::string& line) {
    if (logger) logger(line);
  }
  uint64_t answered = 0;  // answers produced (before faults)

 private:
  Clock* clock_;
  std::vector<std::unique_ptr<SimController>> controllers_;
  FaultPlan faults_;
};

class SimLine {
 public:
  // datagram: every Receive() is one whole datagram (UDP); else a byte stream.
  SimLine(SimBus& bus, LineOptions options, std::string name, bool datagram = false);

  // Bytes from the computer.
  void Receive(std::string_view bytes);
  // Runs the timers (partial frames, the modem); call before TakeDue.
  void Poll();
  // Answers due now, in order; each chunk is written on its own (one datagram each).
  std::vector<std::string> TakeDue();
  // When the next chunk or timer is due (monotonic ms), or -1.
  int64_t NextDueMs() const;
  // The carrier was closed and reopened: partial input and queued output are dropped, the
  // modem forgets its call.
  void Reset();

  const LineOptions& Options() const { return opt_; }
  const std::string& Name() const { return name_; }

 private:
  void ProcessInput();
  void ProcessFt12();
  void ProcessCan();
  void ProcessCanLong();
  void Serve(SimController& c, const SimRequest& req, const std::string& raw,
             const std::function<std::string(const SimAnswer&)>& build, bool repeatable);
  void Queue(std::string bytes, int64_t due);
  int64_t Now() const;
  static bool Secret(const SimRequest& r);

  SimBus& bus_;
  LineOptions opt_;
  std::string name_;
  bool datagram_;
  std::unique_ptr<SimModem> modem_;
  Ft12Reader ft12_;
  std::string canBuf_;
  CanLongAssembler assembler_;
  int64_t lastRxMs_ = 0;
  std::multimap<int64_t, std::string> out_;
  std::string lastRequest_;  // raw bytes of the last executed request
  std::string lastAnswer_;   // the answer it got, as built (before faults)
  uint32_t lastTarget_ = 0;
};

}  // namespace ctl::sim
