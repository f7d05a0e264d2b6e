/*
 * Turns write records into text. FormatWriteRecord builds the line for one record, and
 * SimWriteLogFile prefixes that line with the wall-clock time and appends it to a file opened for
 * appending. WriteOrder reduces a record queue to the targets that tests compare, using the same
 * four-digit hex form with an element index in brackets.
 */
#include "sim/SimWriteLog.h"

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/SimWire.h"

namespace ctl::sim {

// Only the exact lower-case words match; on false `out` is left as it was.
bool ParseSyncOutcome(const std::string& text, SimSyncOutcome& out) {
  if (text == "ok") {
    out = SimSyncOutcome::Ok;
  } else if (text == "fail") {
    out = SimSyncOutcome::Fail;
  } else if (text == "unsupported") {
    out = SimSyncOutcome::Unsupported;
  } else {
    return false;
  }
  return true;
}

namespace {
// For example, param 0xF004 with index 3 as an Element record gives "F004[3]"; a Param record
// leaves its index out of the text.
std::string Target(const SimWriteRecord& r) {
  std::string t = IntToHex(r.param, 4);
  if (r.kind == SimWriteRecord::Kind::Element) t += "[" + std::to_string(r.index) + "]";
  return t;
}
}  // namespace

std::string FormatWriteRecord(const SimWriteRecord& r) {
  std::string line = "nnum " + std::to_string(r.nnum);
  if (r.kind == SimWriteRecord::Kind::Restart) return line + " restart";
  line += " write " + Target(r) + " = ";
  if (r.IsSecret()) return line + "(not shown)";
  std::string hex = HexBytes(r.data);
  // HexBytes puts a blank after each byte, so the last one is dropped to end the line in "03"
  // rather than "03 "; empty data stays empty and the line ends in "= ".
  if (!hex.empty()) hex.pop_back();
  return line + hex;
}

bool SimWriteLogFile::Open(const std::string& path, std::string* error) {
  // Binary: the same bytes on every system, one "\n" a line.
  file_.reset(fopen(path.c_str(), "ab"));
  if (!file_ && error) *error = "cannot open " + path + ": " + strerror(errno);
  return file_ != nullptr;
}

void SimWriteLogFile::Append(const SimWriteRecord& r) {
  if (!file_) return;
  std::string line = FormatTimeMs(RealClock().WallMs()) + " " + FormatWriteRecord(r) + "\n";
  fwrite(line.data(), 1, line.size(), file_.get());
  fflush(file_.get());
}

std::vector<std::string> WriteOrder(const std::deque<SimWriteRecord>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records)
    out.push_back(r.kind == SimWriteRecord::Kind::Restart ? std::string("restart") : Target(r));
  return out;
}

}  // namespace ctl::sim
