// Parameters that only some software versions of a controller type have. A controller
// whose version byte (the first byte of 0xF002) does not satisfy a row's rule lacks the
// row's parameters, so a configurator that reads them regardless meets "no such parameter".
// Version 24 of the first R-31 types keeps parameter 0x0023 as element 3 of 0x001B too.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimController.h"

namespace ctl::sim {

struct SimVersionRow {
  uint16_t type;
  uint16_t first, last;  // parameter range
  int rule;              // 1: version 8..15 or above 23; 2: above 8; 3: above 11
};

const std::vector<SimVersionRow>& VersionRows();

// True when `version` satisfies the rule.
bool VersionAdmits(int rule, uint8_t version);

// Removes the parameters the controller's version lacks and sets up the version-24 element
// of 0x001B (defined as four 4-byte elements when the description has none). Returns the
// numbers removed.
std::vector<uint16_t> ApplyVersionRules(SimController& c);

}  // namespace ctl::sim
