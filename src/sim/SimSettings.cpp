/*
 * Reads and writes the configurator's settings values files and adds the reference file's extras
 * to a simulated controller. ParsePrm turns the file's bytes into records, each a little-endian
 * header followed by 8-byte elements. ApplyPrm copies their valid elements into the controller's
 * parameter store and defines any parameter the store lacks. BuildPrm writes the same layout back
 * from the store, so a saved file reads back through ParsePrm. FillReferenceExtras runs after the
 * settings values: it defines settings the reference file names but the controller lacks, fills
 * only rows whose bytes are all zero, then sets the IP filter and the sync request's write level.
 */
#include "sim/SimSettings.h"

#include <algorithm>

#include "model/ValueTypes.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "sim/SimSetup.h"

namespace ctl::sim {

namespace {

// Layout: a header is 24 bytes, with the parameter at bytes 0-1, the count at 2-3, the value type
// at 6 and the foreign mark at 20; an element is 8 bytes, with the index at 0-1, four value bytes
// at 2-5 and the valid flag at 6.
constexpr size_t kHeaderSize = 24;
constexpr size_t kElementSize = 8;

// Little-endian: bytes 0x34 then 0x12 give 0x1234. The caller keeps at + 1 inside the string.
uint16_t Word(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

// The "$" put before the trimmed key makes TryStrToInt read it as hexadecimal, so "0A1" gives
// 0x00A1; an empty key, a negative value or one above 0xFFFF is refused.
bool ParseHexKey(std::string_view key, uint32_t& v) {
  int32_t x;
  if (key.empty() || !TryStrToInt("$" + Trim(key), x) || x < 0 || x > 0xFFFF) return false;
  v = uint32_t(x);
  return true;
}

// The i-th ";"-separated field of a reference value, trimmed.
std::string Field(std::string_view value, int i) {
  // For the value "Name; 5 ;N", field 1 is "5" and field 2 is "N". A field past the last separator
  // is empty, and the last field runs to the end of the value.
  size_t start = 0;
  for (int k = 0; k < i; ++k) {
    size_t p = value.find(';', start);
    if (p == std::string_view::npos) return {};
    start = p + 1;
  }
  size_t end = value.find(';', start);
  return Trim(value.substr(start, end == std::string_view::npos ? value.npos : end - start));
}

// True when every byte is zero, and also when there are no bytes; such rows count as unset and may
// take defaults.
bool HoldsNothing(const SimParam& p) {
  return p.bytes.find_first_not_of('\0') == std::string::npos;
}

// prefix is the type's own section prefix and common the shared one; Section picks prefix + suffix
// when that section exists, else common + suffix.
struct TypeSections {
  IniFile ini;
  std::string prefix, common;
  std::string Section(const std::string& suffix) const {
    return ini.SectionExists(prefix + suffix) ? prefix + suffix : common + suffix;
  }
};

}  // namespace

bool ParsePrm(const std::string& bytes, std::vector<PrmRecord>& records,
              std::vector<std::string>& findings) {
  size_t at = 0;
  while (at + kHeaderSize <= bytes.size()) {
    PrmRecord r;
    r.param = Word(bytes, at);
    r.count = Word(bytes, at + 2);
    r.type = uint8_t(bytes[at + 6]);
    bool foreign = bytes[at + 20] != 0;
    size_t n = std::max<size_t>(r.count, 1);
    at += kHeaderSize;
    // Dividing the remaining bytes by 8 checks the count without multiplying: with 20 bytes left,
    // a record counting 3 elements fails (20 / 8 = 2). Records read so far are kept and decide the
    // result.
    if (n > (bytes.size() - at) / kElementSize) {
      findings.push_back("settings values: record " + IntToHex(r.param, 4) + " counts " +
                         std::to_string(n) + " elements, the file ends before them");
      return !records.empty();
    }
    for (size_t i = 0; i < n; ++i, at += kElementSize) {
      PrmElement e;
      e.index = Word(bytes, at);
      for (size_t k = 0; k < 4; ++k) e.bytes[k] = uint8_t(bytes[at + 2 + k]);
      // Only the value 1 marks a valid element; ApplyPrm skips every other element.
      e.valid = bytes[at + 6] == 1;
      r.elements.push_back(e);
    }
    if (foreign) {
      // Not a header the configurator writes: its elements are passed over with it, so
      // that they are not taken for the next header.
      findings.push_back("settings values: record " + IntToHex(r.param, 4) +
                         " has a foreign header (byte 20 set), skipped");
      continue;
    }
    records.push_back(std::move(r));
  }
  if (at < bytes.size() && at + kHeaderSize > bytes.size())
    findings.push_back("settings values: " + std::to_string(bytes.size() - at) +
                       " bytes at the end are not a whole record");
  // An empty file counts as read. A non-empty one succeeds only if at least one record was kept,
  // so a file whose records are all foreign gives false.
  return !records.empty() || bytes.empty();
}

std::string PrmBeside(const std::string& taskFile) {
  // A settings file is not its own configuration, whatever the letter case of its name
  // (on Windows "a.prm" and "a.PRM" are one file).
  if (taskFile.empty() || SameText(ExtractFileExt(taskFile), ".prm")) return {};
  // On case-sensitive file systems the three spellings are tried in this order, and the first that
  // exists is returned.
  for (const char* ext : {".prm", ".PRM", ".Prm"}) {
    std::string p = ChangeFileExt(taskFile, ext);
    if (FileExists(p)) return p;
  }
  return {};
}

void ApplyPrm(SimController& c, const std::vector<PrmRecord>& records,
              std::vector<std::string>& findings) {
  const SimControllerOptions& opt = c.Options();
  for (const PrmRecord& r : records) {
    // The sync request counts only when one is configured; with syncRequest 0, parameter 0 is not
    // taken for it.
    bool sync = r.param && (r.param == opt.syncRequest);
    bool settings = r.param < 0xF000 || r.param == kParPassword || sync;
    if (!settings) continue;  // identity and queue records describe, they are not settings
    SimParam* p = c.Params().Find(r.param);
    if (!p) {
      // An unknown parameter is defined from the record: element width from its value type, held
      // between 1 and 4, and an array only when the count is above 1.
      int width = std::clamp(TypeWidth(r.type), 1, 4);
      p = &c.Params().Define(r.param, uint16_t(width), r.count > 1 ? r.count : 0);
      p->typeCode = r.type;
      findings.push_back("settings values: parameter " + IntToHex(r.param, 4) +
                         " is not in the controller's description; added");
    }
    for (const PrmElement& e : r.elements) {
      if (!e.valid) continue;
      if (e.index >= p->Elements()) {
        findings.push_back("settings values: parameter " + IntToHex(r.param, 4) + " element " +
                           std::to_string(e.index) + " is beyond its " +
                           std::to_string(p->Elements()) + " elements");
        continue;
      }
      // Only min(elemSize, 4) bytes go in at index * elemSize. For a 2-byte element at index 3,
      // bytes 6-7 take the first two value bytes; a wider element keeps its bytes past the fourth.
      size_t n = std::min<size_t>(p->elemSize, 4);
      p->bytes.replace(size_t(e.index) * p->elemSize, n,
                       std::string(reinterpret_cast<const char*>(e.bytes.data()), n));
    }
  }
}

bool FillFromPrm(SimController& c, const std::string& path, std::vector<std::string>& findings) {
  if (path.empty()) return false;
  std::string bytes, error;
  if (!ReadFileBytes(path, bytes, &error)) {
    findings.push_back("settings values " + path + ": " + error);
    return false;
  }
  std::vector<PrmRecord> records;
  std::vector<std::string> more;
  // Whatever records were read are applied even when ParsePrm returns false; the result is
  // ParsePrm's.
  bool ok = ParsePrm(bytes, records, more);
  for (auto& m : more) findings.push_back(path + ": " + m);
  ApplyPrm(c, records, findings);
  return ok;
}

std::string BuildPrm(const SimController& c) {
  std::string out;
  // Low byte first, the order Word reads.
  auto word = [&](std::string& to, uint16_t v) {
    to.push_back(char(v & 0xFF));
    to.push_back(char(v >> 8));
  };
  for (const auto& [n, p] : c.Params().All()) {
    bool sync = n && n == c.Options().syncRequest;
    if ((n >= 0xF000 && !sync) || n == kParPassword) continue;
    std::string h;
    word(h, n);
    word(h, p.count);
    // Bytes 4-5 stay zero, the type goes to byte 6 and the rest up to 24 is zero, so byte 20 is
    // clear and ParsePrm keeps the record.
    h.append(2, '\0');
    h.push_back(char(p.typeCode));
    h.append(24 - h.size(), '\0');
    out += h;
    // One element per stored element, also for a single value with count 0: index, value bytes cut
    // or zero-padded to four, valid flag 1 and a zero byte.
    for (uint16_t i = 0; i < p.Elements(); ++i) {
      std::string e;
      word(e, i);
      std::string v = p.bytes.substr(size_t(i) * p.elemSize, std::min<size_t>(p.elemSize, 4));
      v.resize(4, '\0');
      e += v;
      e.push_back('\1');
      e.push_back('\0');
      out += e;
    }
  }
  return out;
}

bool SavePrm(const SimController& c, const std::string& path, std::string* error) {
  return WriteFileAtomic(path, BuildPrm(c), error);
}

bool ParseAddressList(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  size_t start = 0;
  // Setting start, or p, one past the end is what ends each loop after its last field.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string a = Trim(text.substr(start, comma == std::string::npos ? comma : comma - start));
    int parts = 0;
    size_t p = 0;
    while (p <= a.size()) {
      size_t dot = a.find('.', p);
      int32_t v;
      if (!TryStrToInt(a.substr(p, dot == std::string::npos ? dot : dot - p), v) || v < 0 ||
          v > 255)
        return false;
      ++parts;
      p = dot == std::string::npos ? a.size() + 1 : dot + 1;
    }
    if (parts != 4 || out.size() >= 16) return false;
    out.push_back(a);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
  }
  return !out.empty();
}

void FillReferenceExtras(SimController& c, const std::string& sprav, const SimExtras& extras,
                         std::vector<std::string>& findings) {
  TypeSections ref;
  if (!sprav.empty() && FileExists(sprav)) {
    ref.ini = IniFile(sprav);
    std::string type = IntToHex(c.Options().identity.type, 4);
    ref.common = ref.ini.ReadString("Names", "All", "");
    ref.prefix = ref.ini.ReadString("Names", type, ref.common);
    // Settings the reference file describes for the type but the library does not: held
    // as single 4-byte values (the IP filter as five), so that nothing it names is absent.
    auto ensure = [&](uint32_t n, uint16_t count, const std::string& def) {
      // Skips parameter 0, the fixed range from 0xF000 and anything already defined, so earlier
      // definitions stay; the default fills the first bytes only when ParseValueText accepts it.
      if (n == 0 || n >= 0xF000 || c.Params().Has(uint16_t(n))) return;
      SimParam& p = c.Params().Define(uint16_t(n), 4, count);
      std::string bytes;
      if (!def.empty() && ParseValueText(def, p.Size(), bytes))
        p.bytes.replace(0, bytes.size(), bytes);
      findings.push_back("parameter " + IntToHex(n, 4) +
                         " of the reference file is not in the device library; held as " +
                         std::to_string(p.Size()) + " bytes");
    };
    static const char* const kGroups[] = {"system", "Can",  "Rs",       "Filtr", "Gprs",
                                          "Csd",    "Coil", "Discrete", "Input", "Holding"};
    for (const char* g : kGroups) {
      for (const auto& [key, value] : ref.ini.ReadSectionValues(ref.Section(g))) {
        uint32_t n;
        // Lines with "#", without a ";" or with a key that is not a 16-bit hexadecimal number are
        // passed over; field 1 is the default.
        if (key.find('#') != std::string::npos || value.find(';') == std::string::npos ||
            !ParseHexKey(key, n))
          continue;
        ensure(n, 0, Field(value, 1));
      }
    }
    for (const char* k : {"Parity", "GPRStp"}) {
      uint32_t n;
      // Field 0 names the parameter; the "0;0" default gives parameter 0, which ensure ignores.
      if (ParseHexKey(Field(ref.ini.ReadString(ref.prefix + "NewSett", k, "0;0"), 0), n))
        ensure(n, 0, "");
    }
    {
      std::string key;
      if (ref.ini.SectionExists(ref.prefix + "IPFiltr"))
        key = ref.ini.ReadString(ref.prefix + "IPFiltr", "IPFiltr", "");
      if (Trim(key).empty()) key = ref.ini.ReadString(ref.common + "IPFiltr", "IPFiltr", "");
      uint32_t n;
      if (ParseHexKey(key, n)) ensure(n, 5, "");
    }
    // Synchronisation rows: the defaults of the shown rows (not the request, date, time).
    std::string sync = ref.ini.ReadString("SyncTime_Sup", type, "");
    if (!sync.empty()) {
      for (const auto& [key, value] : ref.ini.ReadSectionValues(sync)) {
        uint32_t n;
        if (key.find('#') != std::string::npos || !ParseHexKey(key, n)) continue;
        std::string marker = Field(value, 2), def = Field(value, 1);
        if (marker == "N" || marker == "D" || marker == "T" || def.empty()) continue;
        SimParam* p = c.Params().Find(uint16_t(n));
        std::string bytes;
        if (p && HoldsNothing(*p) && DefaultBytes(*p, def, bytes))
          c.Params().Set(uint16_t(n), bytes);
      }
    }
    // Modem information: something to show in every row that holds nothing.
    for (const auto& [key, value] : ref.ini.ReadSectionValues(ref.Section("Modem"))) {
      uint32_t n;
      if (key.find('#') != std::string::npos || !ParseHexKey(key, n)) continue;
      SimParam* p = c.Params().Find(uint16_t(n));
      if (!p || !HoldsNothing(*p)) continue;
      // Marker N takes the status word. A text type gets "ctlsim" and the number, cut to the
      // parameter's size ("ctlsim 0083" for 0x0083). A 4-byte type 0x44 or 0xC4 gets the address.
      // Any other row gets 21 when one byte wide, else 3.
      if (Field(value, 2) == "N") {
        c.Params().SetUInt(uint16_t(n), extras.modemStatus);
      } else if (p->typeCode && IsTextType(p->typeCode)) {
        c.Params().Set(uint16_t(n), ("ctlsim " + IntToHex(n, 4)).substr(0, p->Size()));
      } else if ((p->typeCode == 0x44 || p->typeCode == 0xC4) && p->elemSize == 4) {
        c.Params().Set(uint16_t(n), std::string("\x0A\x00\x00\x05", 4));  // 10.0.0.5
      } else {
        c.Params().SetUInt(uint16_t(n), p->elemSize == 1 ? 21 : 3);
      }
    }
  }
  // The IP filter, when addresses were given.
  if (extras.ipFilterGiven) {
    std::string key;
    if (ref.ini.SectionExists(ref.prefix + "IPFiltr"))
      key = ref.ini.ReadString(ref.prefix + "IPFiltr", "IPFiltr", "");
    if (Trim(key).empty()) key = ref.ini.ReadString(ref.common + "IPFiltr", "IPFiltr", "");
    uint32_t n = 0;
    if (!ParseHexKey(key, n)) n = 0x0090;  // the parameter of the built-in description
    SimParam* p = c.Params().Find(uint16_t(n));
    // Addresses are written 4 bytes per element, so a filter of another element width is reported
    // and left alone.
    if (!p || p->elemSize != 4) {
      findings.push_back("type " + IntToHex(c.Options().identity.type, 4) +
                         " has no IP filter (parameter " + IntToHex(n, 4) +
                         "); --ipfilter ignored");
    } else {
      // Zeroing first keeps earlier values, such as a settings values file's, from staying beside
      // the given addresses.
      std::fill(p->bytes.begin(), p->bytes.end(), '\0');
      for (size_t i = 0; i < extras.ipFilter.size() && i < p->Elements(); ++i) {
        std::string a = extras.ipFilter[i];
        size_t pos = 0;
        for (int k = 0; k < 4; ++k) {
          size_t dot = a.find('.', pos);
          int32_t v = 0;
          TryStrToInt(a.substr(pos, dot == std::string::npos ? dot : dot - pos), v);
          p->bytes[i * 4 + size_t(k)] = char(v);
          pos = dot == std::string::npos ? a.size() : dot + 1;
        }
      }
      // With five elements, the sixth address onward is dropped and noted.
      if (extras.ipFilter.size() > p->Elements())
        findings.push_back("the IP filter holds " + std::to_string(p->Elements()) +
                           " addresses; the rest are left out");
    }
  }
  // The sync check writes the request row whatever its library entry says.
  if (uint16_t req = c.Options().syncRequest; req) {
    if (SimParam* p = c.Params().Find(req)) p->writeLevel = kLevelAdjuster;
  }
}

}  // namespace ctl::sim
