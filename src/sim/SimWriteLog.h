// The record of what a simulated controller was told to change: every parameter and
// element write, every operating-mode write and every restart, in execution order. Tests
// read it to check the order a configurator writes in (the network number last but one, a
// protocol change last); ctlsim can append it to a file as it happens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ctl::sim {

// How the controller answers a time-synchronisation request.
enum class SimSyncOutcome : uint8_t {
  Ok,           // the clock is synchronised after the sync time
  Fail,         // the synchronisation never finishes
  Unsupported,  // the firmware has none: the request is refused, date and time are absent
};
// "ok", "fail", "unsupported"; false for anything else.
bool ParseSyncOutcome(const std::string& text, SimSyncOutcome& out);

struct SimWriteRecord {
  enum class Kind : uint8_t {
    Param,    // a whole-parameter write (data from the first byte)
    Element,  // one element of an array parameter
    Restart,
  };
  Kind kind = Kind::Param;
  int64_t ms = 0;     // the controller's clock (monotonic milliseconds)
  uint32_t nnum = 0;  // the controller's network number
  uint16_t param = 0;
  int32_t index = -1;  // element index; -1 for a whole parameter
  std::string data;    // the bytes written

  bool IsSecret() const { return param == 0xF025 || param == 0xF026; }
};

// One line for a log: "nnum 1 write F028 = 01 02 03 04", "nnum 1 write F004[3] = ...",
// "nnum 1 restart". Password values are never shown.
std::string FormatWriteRecord(const SimWriteRecord& r);

// Appends records to a file, one line each with a time stamp, flushed at once so that a
// test or a user can follow it while the simulator runs.
class SimWriteLogFile {
 public:
  // Opens (creating or appending to) the file; false with a message when it cannot.
  bool Open(const std::string& path, std::string* error = nullptr);
  void Append(const SimWriteRecord& r);
  bool IsOpen() const { return file_ != nullptr; }

 private:
  struct Closer {
    void operator()(FILE* f) const {
      if (f) fclose(f);
    }
  };
  std::unique_ptr<FILE, Closer> file_;
};

// Parameter numbers of the records of one controller, in order, for tests: whole writes
// as "0001", element writes as "F004[3]", restarts as "restart".
std::vector<std::string> WriteOrder(const std::deque<SimWriteRecord>& records);

}  // namespace ctl::sim
