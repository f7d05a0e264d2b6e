// The settings a simulated controller holds beyond its library description: the values of
// a configuration's settings values file (".prm", as the configurator saves it beside the
// task file), the reference file's defaults of the time-synchronisation rows, plausible
// modem information, and the IP filter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimController.h"

namespace ctl::sim {

// One element of a settings values record: its index, four value bytes and whether the
// value was set from a valid text.
struct PrmElement {
  uint16_t index = 0;
  std::array<uint8_t, 4> bytes{};
  bool valid = false;
};

// One record of a settings values file: a 24-byte header (parameter number, element count,
// value type) followed by its 8-byte elements.
struct PrmRecord {
  uint16_t param = 0;
  uint16_t count = 0;  // as in the header: 0 and 1 both mean one element
  uint8_t type = 0;
  std::vector<PrmElement> elements;
};

// Reads the records of a settings values file. A header whose byte 20 is set is not one the
// configurator writes: the record is skipped with its elements. A record cut short or
// counting more elements than the file holds ends the reading with a finding. Returns
// false when nothing at all could be read from a non-empty file.
bool ParsePrm(const std::string& bytes, std::vector<PrmRecord>& records,
              std::vector<std::string>& findings);

// FILE.prm beside FILE.tsk (any case of the extension), or empty when there is none.
std::string PrmBeside(const std::string& taskFile);

// Puts a settings values file into the controller: every valid element of every settings
// parameter (below 0xF000, and 0xF025) and of the synchronisation rows. A parameter the
// controller does not have is defined from the record (element size from its value type)
// and noted.
bool FillFromPrm(SimController& c, const std::string& path, std::vector<std::string>& findings);
void ApplyPrm(SimController& c, const std::vector<PrmRecord>& records,
              std::vector<std::string>& findings);

// The settings the controller holds, as a settings values file: one record per settings
// parameter (below 0xF000, and the synchronisation request) with every element marked
// valid; elements wider than four bytes keep their first four. The adjuster password is
// left out: a dump of the controller must not carry it in the clear.
std::string BuildPrm(const SimController& c);
// Writes BuildPrm atomically; false with a message when it cannot.
bool SavePrm(const SimController& c, const std::string& path, std::string* error = nullptr);

// What the simulator shows beyond the configuration.
struct SimExtras {
  uint32_t modemStatus = 0x80;        // the modem status word (bit 7: a TCP connection is up)
  std::vector<std::string> ipFilter;  // addresses "a.b.c.d" for the IP filter, in order
  bool ipFilterGiven = false;
};

// From the reference file, for the controller's type: the defaults of the synchronisation
// rows that still hold nothing, a value for every modem-information row that holds
// nothing (by its value type: a text, an address, a number; the status row gets
// `modemStatus`), and the IP filter addresses when given. The synchronisation request
// stays writable whatever its library entry says: the sync check writes it.
void FillReferenceExtras(SimController& c, const std::string& sprav, const SimExtras& extras,
                         std::vector<std::string>& findings);

// Parses "a.b.c.d[,a.b.c.d...]" (at most 16 addresses). False when an address is malformed.
bool ParseAddressList(const std::string& text, std::vector<std::string>& out);

}  // namespace ctl::sim
