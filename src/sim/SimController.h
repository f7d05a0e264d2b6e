// A simulated controller: its parameter store and the behaviour behind the
// requests of the exchange protocol (identity, operating mode, access levels and password,
// clock and synchronisation, queue tables, restart, last error). Framing is elsewhere
// (SimWire.h): this class sees decoded requests and gives decoded answers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/SimParams.h"
#include "sim/SimWriteLog.h"

namespace ctl {
class Clock;
}

namespace ctl::sim {

// Fixed parameter numbers of the controller.
enum SimFixedParam : uint16_t {
  kParType = 0xF000,
  kParSerial = 0xF001,
  kParVersion = 0xF002,
  kParQueue = 0xF004,
  kParGroup5 = 0xF005,
  kParGroup1 = 0xF009,
  kParParamTable = 0xF00A,
  kParDescriptors = 0xF00B,
  kParMode = 0xF01A,
  kParFeatures = 0xF01D,
  kParLatched = 0xF020,
  kParPassword = 0xF025,
  kParServicePassword = 0xF026,
  kParQueueId = 0xF028,
  kParShortNames = 0xF029,
  kParLastError = 0xF02E,
  kParSeries = 0xF040,
  kParUnlock = 0x0304,
};

// Error bytes the controller keeps in kParLastError for the last refused request.
enum SimError : uint8_t {
  kErrNone = 0,
  kErrAbsent = 2,          // no such parameter
  kErrNak = 3,             // generic refusal
  kErrChecksum = 9,        // a request frame with a bad checksum
  kErrNotLocked = 11,      // indexed write step without its lock
  kErrLockedByOther = 12,  // indexed parameter locked by another master
  kErrData = 19,           // data length or element index out of range
  kErrAccess = 20,         // access level too low
  kErrUnsupported = 25,    // command not supported
};

enum class SimOp : uint8_t {
  ReadParam,
  WriteParam,
  WriteIndexed,  // P, I, D
  LockIndexed,   // CAN-BUS lock step: P
  WriteLocked,   // CAN-BUS write step: I, D for the locked P
  ReadArray,     // P, I, C
  SetAccess,     // level, optional password
  Restart,
  Unsupported,  // a well-framed request with a command the controller does not know
  Malformed,    // a well-framed request whose body is too short for its command
};

struct SimRequest {
  SimOp op = SimOp::Unsupported;
  uint32_t target = 0;  // network number addressed
  uint32_t master = 0;  // the sender's own number (CAN-BUS kinds)
  uint8_t command = 0;  // command byte as sent
  uint16_t param = 0;
  uint16_t index = 0;
  uint16_t count = 1;
  bool several = false;  // an element count was sent
  uint8_t level = 0;
  bool hasPassword = false;
  std::array<uint8_t, 4> password{};
  std::string data;
};

struct SimAnswer {
  enum class Kind : uint8_t {
    Silent,       // nothing is sent (the controller is restarting)
    Data,         // data bytes (reads, the granted access level)
    Ack,          // positive receipt
    Nak,          // negative receipt
    Unsupported,  // the command is unknown (CAN-BUS long marks it in the frame)
  };
  Kind kind = Kind::Silent;
  std::string data;
  static SimAnswer Make(Kind k, std::string d = {}) { return SimAnswer{k, std::move(d)}; }
};

struct SimIdentity {
  uint16_t type = 0x06C9;
  uint16_t serial = 0x1234;
  uint32_t version = 0x18;  // 0xF002, little-endian in as many bytes as the parameter has
  uint32_t features = 0x0200;  // bit 9: the series parameter exists
  uint16_t series = 0x0001;
};

struct SimControllerOptions {
  uint32_t nnum = 1;
  SimIdentity identity;
  bool numbersPackets = true;  // answers FT1.2 control bytes with the packet number
  std::array<uint8_t, 4> serviceCode{0x52, 0x31, 0x34, 0x31};  // level 0x30 code ("R141")
  int stopDelayMs = 300;         // 0xF01A goes from 2 to 0x81 after this
  int runDelayMs = 100;          // 0xF01A goes to 0 after this
  int restartMs = 500;           // deaf after a restart
  int syncMs = 3000;             // a time synchronisation takes this
  bool switchesHoldRun = false;  // the device's switches keep it running: mode writes fail
  int lockIdleMs = 30000;        // an indexed-parameter lock is released after this
  int levelIdleMs = 300000;      // the access level falls back to 1 after this idle time
  int timeZoneHours = 3;         // the controller's clock runs on UTC + this
  int64_t clockSkewMs = 0;       // the controller's clock is off by this until synchronised
  // Time synchronisation parameters (0 = absent): request/status, date, time; variant 1
  // (write 1, then date and time readable) or 2 (write 0, status code after the sync).
  uint16_t syncRequest = 0, syncDate = 0, syncTime = 0;
  int syncVariant = 1;
  bool latchF020 = true;        // 0xF020 is written only right after 0x0304 was written back
  uint8_t initialMode = 0x81;  // a controller waiting for its configuration is stopped
  // How a synchronisation request ends (see SimSyncOutcome), and the status code a finished
  // variant-2 synchronisation leaves in the request parameter.
  SimSyncOutcome syncOutcome = SimSyncOutcome::Ok;
  uint8_t syncResult = 1;
  // While a password is set, settings parameters are readable only at level 2 and above.
  bool lockHidesSettings = false;
};

// A firmware quirk: an element write that also sets another parameter from its bytes
// (the element's bytes from `offset` on become the first bytes of `target`).
struct SimMirror {
  uint16_t param = 0;
  uint16_t index = 0;
  uint16_t offset = 0;
  uint16_t target = 0;
};

class SimController {
 public:
  explicit SimController(SimControllerOptions options, Clock* clock = nullptr);

  const SimControllerOptions& Options() const { return opt_; }
  SimControllerOptions& MutableOptions() { return opt_; }
  ParamStore& Params() { return params_; }
  const ParamStore& Params() const { return params_; }
  uint32_t NetworkNumber() const { return opt_.nnum; }

  // Defines the fixed parameters (identity, mode, password, queue tables with the given
  // sizes in bytes, queue identifier, short names) with their levels; keeps values of
  // parameters already defined.
  void DefineFixed(uint16_t queueBytes = 1024, uint16_t paramTableBytes = 2048,
                   uint16_t descriptorBytes = 1024, uint16_t shortNameElem = 1,
                   uint16_t shortNameCount = 512);
  // Sets the identity parameters from the options.
  void ApplyIdentity();

  // Executes one request addressed to this controller.
  SimAnswer Execute(const SimRequest& request);
  // Records a request frame that failed its checksum (the controller does not answer it).
  void NoteBadFrame() { lastError_ = kErrChecksum; }

  // True while the controller does not answer (restarting).
  bool Deaf() const;

  // State for tests and the log.
  uint8_t Level() const { return level_; }
  uint8_t Mode();
  uint8_t LastError() const { return lastError_; }
  int Restarts() const { return restarts_; }
  bool PasswordSet() const;
  uint64_t Requests() const { return requests_; }

  // Every write that changed the controller (parameters, elements, the operating mode) and
  // every restart, in the order they were executed; the oldest are dropped beyond
  // kMaxWriteRecords. `onWrite` sees each record as it happens.
  const std::deque<SimWriteRecord>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  std::function<void(const SimWriteRecord&)> onWrite;
  // Runs once the queue tables were written, before the next request that is not part of
  // the queue transfer: the controller takes on the tasks it now holds (their parameters).
  std::function<void(SimController&)> onQueueWritten;
  static constexpr size_t kMaxWriteRecords = 100000;
  std::vector<SimMirror> mirrors;

 private:
  int64_t Now() const;
  void Tick();
  void RefreshClock();
  bool CanRead(const SimParam& p) const;
  bool CanWrite(const SimParam& p) const;
  SimAnswer Refuse(SimError e, SimAnswer::Kind k = SimAnswer::Kind::Nak);
  SimAnswer DoRead(const SimRequest& r);
  SimAnswer DoWrite(const SimRequest& r);
  SimAnswer DoWriteElement(uint16_t param, uint16_t index, const std::string& data);
  SimAnswer DoReadArray(const SimRequest& r);
  SimAnswer DoAccess(const SimRequest& r);
  void AfterWrite(uint16_t param);
  void Record(SimWriteRecord::Kind kind, uint16_t param, int32_t index, const std::string& data);
  bool SyncRefusesClock() const;
  void TakeWrittenQueue(const SimRequest& r);

  SimControllerOptions opt_;
  Clock* clock_;
  ParamStore params_;
  uint8_t level_ = kLevelPublic;
  uint8_t lastError_ = kErrNone;
  int64_t lastRequestMs_ = 0;
  int64_t deafUntil_ = 0;
  int64_t modeDue_ = -1;  // when the pending mode takes over
  uint8_t modePending_ = 0;
  uint32_t lockMaster_ = 0;  // CAN-BUS indexed-parameter lock
  uint16_t lockParam_ = 0;
  bool locked_ = false;
  int64_t lockUntil_ = 0;
  bool unlockF020_ = false;
  int64_t syncDue_ = -1;  // when a running synchronisation ends
  bool synced_ = false;
  bool syncFailing_ = false;  // a failing synchronisation keeps the clock unreadable (variant 1)
  std::deque<SimWriteRecord> writes_;
  bool queueWritten_ = false;  // queue tables changed since the tasks were last taken on
  int restarts_ = 0;
  uint64_t requests_ = 0;
};

}  // namespace ctl::sim
