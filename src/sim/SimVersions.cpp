/*
 * Removes from a controller's parameter set the parameters its software version lacks, using a
 * fixed table of per-type rows, and for version 24 of types 0x06C0 to 0x06C2 adds a mirror so
 * element 3 of 0x001B follows 0x0023. The version byte is the first byte of 0xF002 when that
 * parameter holds a value, else the identity version from the options.
 */
#include "sim/SimVersions.h"

namespace ctl::sim {

const std::vector<SimVersionRow>& VersionRows() {
  static const std::vector<SimVersionRow> rows = {
      {0x06C0, 0x0023, 0x0023, 1}, {0x06C1, 0x0023, 0x0023, 1}, {0x06C2, 0x0023, 0x0023, 1},
      {0x1100, 0x0015, 0x0015, 2}, {0x1100, 0x0300, 0x030A, 2}, {0x1100, 0x0016, 0x0017, 3},
  };
  return rows;
}

bool VersionAdmits(int rule, uint8_t v) {
  switch (rule) {
    case 1:
      // Example: rule 1 with version 16 fails, so a 0x06C0 controller at version 16 loses 0x0023,
      // while versions 8, 15 and 24 keep it.
      return (v >= 8 && v <= 15) || v > 23;
    case 2:
      return v > 8;
    case 3:
      return v > 11;
    default:
      // An unknown rule number admits every version, so its row never removes anything.
      return true;
  }
}

std::vector<uint16_t> ApplyVersionRules(SimController& c) {
  std::vector<uint16_t> removed;
  uint16_t type = c.Options().identity.type;
  // The version byte as the controller answers it: the first byte of 0xF002.
  std::string v = c.Params().Get(kParVersion);
  uint8_t version = v.empty() ? uint8_t(c.Options().identity.version) : uint8_t(v[0]);
  for (const SimVersionRow& r : VersionRows()) {
    if (r.type != type || VersionAdmits(r.rule, version)) continue;
    // A 32-bit counter lets a row end at 0xFFFF without the loop wrapping round forever.
    for (uint32_t n = r.first; n <= r.last; ++n) {
      if (!c.Params().Has(uint16_t(n))) continue;
      c.Params().Remove(uint16_t(n));
      removed.push_back(uint16_t(n));
    }
  }
  if (version == 24 && type >= 0x06C0 && type <= 0x06C2 && c.Params().Has(0x0023)) {
    // Element 3 of 0x001B carries 0, 0 and the two bytes of 0x0023.
    SimParam* p = c.Params().Find(0x001B);
    // 0x001B is redefined only when it is missing or not four 4-byte elements; the previous read
    // level carries over.
    if (!p || p->elemSize != 4 || p->Elements() < 4) {
      uint8_t rl = p ? p->readLevel : kLevelPublic;
      p = &c.Params().Define(0x001B, 4, 4);
      p->readLevel = rl;
      p->writeLevel = kLevelAdjuster;
    }
    c.mirrors.push_back(SimMirror{0x001B, 3, 2, 0x0023});
  }
  return removed;
}

}  // namespace ctl::sim
