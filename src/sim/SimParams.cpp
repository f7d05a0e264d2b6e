/*
 * Keeps parameters in a map keyed by number. Define creates or resizes an entry, Set, Get and the
 * little-endian integer helpers work on bytes that already exist, and LoadList builds the store
 * from rows of a parameter list using the text parsers below. The parsers signal failure by
 * returning false, while LoadList turns each unusable row into a finding and carries on with the
 * next.
 */
#include "sim/SimParams.h"

#include <cctype>

#include "platform/Text.h"

namespace ctl::sim {

SimParam& ParamStore::Define(uint16_t number, uint16_t elemSize, uint16_t count, uint8_t fill) {
  // A new number gets a default SimParam. An existing one keeps its access levels and typeCode.
  SimParam& p = params_[number];
  p.number = number;
  p.elemSize = elemSize ? elemSize : 1;
  p.count = count;
  // Resizing keeps the leading bytes and pads any growth with fill. An elemSize of 0 was already
  // turned into 1.
  p.bytes.resize(p.Size(), char(fill));
  return p;
}

SimParam* ParamStore::Find(uint16_t number) {
  auto it = params_.find(number);
  return it == params_.end() ? nullptr : &it->second;
}

const SimParam* ParamStore::Find(uint16_t number) const {
  auto it = params_.find(number);
  return it == params_.end() ? nullptr : &it->second;
}

bool ParamStore::Set(uint16_t number, std::string_view bytes) {
  SimParam* p = Find(number);
  // A value longer than the parameter is rejected. A shorter one overwrites only the prefix: "AB"
  // written to a 4-byte parameter changes only its first two bytes.
  if (!p || bytes.size() > p->bytes.size()) return false;
  p->bytes.replace(0, bytes.size(), bytes);
  return true;
}

std::string ParamStore::Get(uint16_t number) const {
  const SimParam* p = Find(number);
  return p ? p->bytes : std::string();
}

bool ParamStore::SetUInt(uint16_t number, uint32_t value) {
  SimParam* p = Find(number);
  if (!p) return false;
  // Writes at most min(size, 4) bytes, low byte first. For example, 0x12345678 in a 2-byte
  // parameter becomes 78 56.
  for (size_t i = 0; i < p->bytes.size() && i < 4; ++i)
    p->bytes[i] = char((value >> (8 * i)) & 0xFF);
  return true;
}

uint32_t ParamStore::GetUInt(uint16_t number, uint32_t def) const {
  const SimParam* p = Find(number);
  if (!p) return def;
  uint32_t v = 0;
  // A parameter shorter than 4 bytes reads as an unsigned value of its own width. A 1-byte 0xFF
  // reads as 255.
  for (size_t i = 0; i < p->bytes.size() && i < 4; ++i)
    v |= uint32_t(uint8_t(p->bytes[i])) << (8 * i);
  return v;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseValueText(std::string_view text, size_t size, std::string& bytes) {
  text = TrimView(text);
  bytes.clear();
  if (text.substr(0, 2) == "t:" || text.substr(0, 2) == "T:") {
    // The converted text must fit size; it is not padded here.
    bytes = Utf8ToCp1251(text.substr(2));
    return bytes.size() <= size;
  }
  if (text.substr(0, 2) == "u:" || text.substr(0, 2) == "U:") {
    int32_t v;
    if (!TryStrToInt(TrimView(text.substr(2)), v)) return false;
    // The number is read as int32 and written as min(size, 4) low bytes. Negative values therefore
    // wrap: "u:-1" with size 2 gives FF FF.
    uint64_t u = uint32_t(v);
    for (size_t i = 0; i < size && i < 4; ++i) bytes.push_back(char((u >> (8 * i)) & 0xFF));
    return true;
  }
  // Spaces and tabs may sit anywhere, even inside a pair. An odd digit count fails, and empty text
  // parses to no bytes.
  int hi = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    int d = HexDigit(c);
    if (d < 0) return false;
    if (hi < 0) {
      hi = d;
    } else {
      bytes.push_back(char(hi * 16 + d));
      hi = -1;
    }
  }
  return hi < 0 && bytes.size() <= size;
}

bool ParseSizeText(std::string_view text, uint16_t& elemSize, uint16_t& count) {
  text = TrimView(text);
  // With no separator the count is 0, a single value. So "2" gives 2 and 0, while "4x10" gives 4
  // and 10.
  size_t x = text.find_first_of("xX*");
  int32_t s, c = 0;
  if (!TryStrToInt(TrimView(text.substr(0, x)), s)) return false;
  if (x != std::string_view::npos && !TryStrToInt(TrimView(text.substr(x + 1)), c)) return false;
  if (s < 1 || s > 255 || c < 0 || c > 8192) return false;
  elemSize = uint16_t(s);
  count = uint16_t(c);
  return true;
}

static std::vector<std::string_view> SplitFields(std::string_view v) {
  // Always yields at least one field, and empty fields are kept: "4;;-" gives three fields.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = v.find(';', start);
    out.push_back(TrimView(v.substr(start, p == std::string_view::npos ? v.npos : p - start)));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

static bool ParseLevel(std::string_view t, uint8_t& level) {
  // An empty field leaves the caller's default level in place.
  if (t.empty()) return true;
  if (t == "-") {
    level = kLevelNever;
    return true;
  }
  int32_t v;
  if (!TryStrToInt(t, v) || v < 0 || v > 255) return false;
  level = uint8_t(v);
  return true;
}

std::vector<std::string> ParamStore::LoadList(
    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<std::string> findings;
  for (const auto& [key, value] : rows) {
    if (key.empty() || key[0] == '#') continue;
    int32_t number;
    // The key must give a number from 0 to 0xFFFF when read with a '$' prefix.
    if (!TryStrToInt("$" + Trim(key), number) || number < 0 || number > 0xFFFF) {
      findings.push_back("parameter number is not hexadecimal: " + key);
      continue;
    }
    auto f = SplitFields(value);
    uint16_t size, count;
    if (!ParseSizeText(f[0], size, count)) {
      findings.push_back("parameter " + key + ": size is not S or SxC: " + std::string(f[0]));
      continue;
    }
    // The probe computes the size before anything is defined, so a row that fails changes nothing
    // in the store.
    SimParam probe;
    probe.elemSize = size;
    probe.count = count;
    std::string bytes;
    if (f.size() > 1 && !f[1].empty() && !ParseValueText(f[1], probe.Size(), bytes)) {
      findings.push_back("parameter " + key + ": value does not parse or is too long");
      continue;
    }
    uint8_t rl = kLevelPublic, wl = kLevelAdjuster;
    if ((f.size() > 2 && !ParseLevel(f[2], rl)) || (f.size() > 3 && !ParseLevel(f[3], wl))) {
      findings.push_back("parameter " + key + ": access level is not a number");
      continue;
    }
    // Define keeps the bytes of an earlier definition, so they are zeroed first. The row's value
    // then starts a zero-filled parameter, and a repeated key takes the later row.
    SimParam& p = Define(uint16_t(number), size, count);
    p.readLevel = rl;
    p.writeLevel = wl;
    std::fill(p.bytes.begin(), p.bytes.end(), '\0');
    p.bytes.replace(0, bytes.size(), bytes);
  }
  return findings;
}

}  // namespace ctl::sim
