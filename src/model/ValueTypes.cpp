/*
 * Converts controller parameter values between their little-endian bytes and the text a user sees
 * or types, chosen by type code, and filters keys while a value is typed. FormatValue, ParseValue
 * and FilterKey all read the separators from the one shared FormatSettings object, so changing it
 * changes printing, parsing and key handling together. ParseValue is written to accept the forms
 * FormatValue prints, such as a date followed by its weekday or hexadecimal bytes with a trailing
 * blank. FormatFloat takes its digit count from FloatFormat, so both follow the same magnitude
 * thresholds.
 */
#include "model/ValueTypes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

// A function-local static, created on first use; every caller gets the same object, so a setting
// changed here applies to all later calls.
ValueFormatSettings& FormatSettings() {
  static ValueFormatSettings s;
  return s;
}

namespace {

// Packed decimal: 0x59 gives 59, and ToBcd(59) gives 0x59; ToBcd keeps only the last two decimal
// digits.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
uint8_t ToBcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string BytesInParens(const uint8_t* b) {
  std::string s = "(";
  for (int i = 0; i < 4; ++i) s += IntToHex(b[i], 2) + " ";
  return s + ")";
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; ParseValue checks the month before calling.
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}
// 0 Monday ... 6 Sunday.
int Weekday(int y, int m, int d) {
  // Days since 1970-01-01 (a Thursday) by the civil-from-days inverse.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  // 1970-01-01 gives days 0, and (0 + 7 + 3) % 7 = 3, Thursday; 2024-03-01 gives days 19783, 19783
  // % 7 = 1, and (1 + 10) % 7 = 4, Friday. Adding 7 keeps a negative remainder from dates before
  // 1970 in range.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// Keeps empty fields, so "a::b" gives "a", "", "b" and an empty text gives one empty part; the
// date parser relies on there being at least one part.
std::vector<std::string> SplitAt(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

// Runs of blanks and tabs count as one separator and produce no empty parts.
std::vector<std::string> SplitBlanks(std::string_view s) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) parts.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return parts;
}

bool AllDigits(std::string_view s) {
  // At most nine digits, so std::stoi on the result cannot overflow an int.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A number in base 10 or 16 without sign; false when not one or beyond 64 bits.
bool ParseUnsigned(std::string_view s, bool decimal, uint64_t& v) {
  // An empty text is refused rather than read as 0.
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (!decimal && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (!decimal && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    const uint64_t base = decimal ? 10 : 16;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) v = UINT64_MAX / 2;  // saturate: out of range later
    else v = v * base + static_cast<uint64_t>(d);
  }
  return true;
}

std::string FormatFloat(double v) {
  // FloatFormat's "%10.Nf" with a '.' whatever the process locale says (a GUI toolkit sets
  // the user's locale, and its ',' would defeat the separator handling below).
  const char* fmt = FloatFormat(v);
  // The precision is the digit before the final 'f': "%10.2f" gives 2.
  const int precision = fmt[std::strlen(fmt) - 2] - '0';
  char buf[96];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  std::string s = Trim(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  const size_t dot = s.find('.');
  // Trailing zeros are cut but one digit stays after the point: 2.0 prints "2.000", then "2.0",
  // then "2,0" with the default separator; 3.14 prints "3.140", then "3,14".
  if (dot != std::string::npos) {
    size_t end = s.size();
    while (end > dot + 2 && s[end - 1] == '0') --end;
    s.resize(end);
    s[dot] = FormatSettings().decimalSeparator;
  }
  return s;
}

}  // namespace

// For codes without a case the low three bits give the width: 0x52 is a two-byte unsigned decimal
// integer.
int TypeWidth(uint8_t type) {
  switch (type) {
    case vt::kSwitch: return 1;
    case vt::kFloat:
    case vt::kTime:
    case vt::kDate: return 4;
    case vt::kChar: return 7;
    case vt::kDouble: return 8;
    default: return type & 7;
  }
}

// 0x9C is a text of width 4; 0x5C is not, because its decimal bit is set.
bool IsTextType(uint8_t type) {
  return type > vt::kDouble && (type & vt::kTextBit) && !(type & vt::kDecimalBit);
}

std::string FormatValue(uint8_t type, std::string_view bytes) {
  const int width = TypeWidth(type);
  uint8_t b[8] = {};
  // Bytes beyond the given length stay 0, and bytes beyond the width are ignored.
  std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(width)));
  const ValueFormatSettings& fs = FormatSettings();
  switch (type) {
    case vt::kSwitch: return b[0] ? "1" : "0";
    case vt::kFloat:
    case vt::kDouble: {
      double v;
      bool allFF = true;
      for (int i = 0; i < width; ++i) allFF = allFF && b[i] == 0xFF;
      if (type == vt::kFloat) {
        float f;
        std::memcpy(&f, b, 4);
        v = f;
      } else {
        std::memcpy(&v, b, 8);
      }
      // A value of all 0xFF bytes, a non-finite value and a magnitude of 3e30 or more all print as
      // "***".
      if (allFF || !std::isfinite(v) || std::fabs(v) >= 3e30) return "***";
      // Magnitudes up to 1e-25 print as 0.
      if (std::fabs(v) <= 1e-25) v = 0;
      return FormatFloat(v);
    }
    case vt::kTime: {
      // Byte 1 holds seconds, byte 2 minutes and byte 3 hours, all packed decimal; byte 0 is not
      // shown.
      const int s = FromBcd(b[1]), m = FromBcd(b[2]), h = FromBcd(b[3]);
      if (h < 24 && m < 60 && s < 60)
        return TwoDigits(h) + fs.timeSeparator + TwoDigits(m) + fs.timeSeparator + TwoDigits(s);
      return BytesInParens(b);
    }
    case vt::kDate: {
      // Byte 1 is the day, byte 2 the month, byte 3 the year after 2000: bytes 04 01 03 24 print
      // "01.03.2024 пт" with the default separator.
      const int d = FromBcd(b[1]), m = FromBcd(b[2]), y = 2000 + FromBcd(b[3]);
      if (m < 1 || m > 12 || d < 1 || d > 31) return BytesInParens(b);
      std::string s = TwoDigits(d) + fs.dateSeparator + TwoDigits(m) + fs.dateSeparator +
                      std::to_string(y);
      // Byte 0 holds the weekday, 0 for Monday; a value above 6 is shown as a number in
      // parentheses.
      if (b[0] <= 6) return s + " " + kWeekdays[b[0]];
      return s + " (" + std::to_string(b[0]) + ")";
    }
    default: break;
  }
  if (type == vt::kChar || IsTextType(type)) {
    std::string cp;
    // The text ends at the width or at the first byte below 0x20, whichever comes first.
    for (int i = 0; i < width && b[i] >= 0x20; ++i) cp += static_cast<char>(b[i]);
    return Cp1251ToUtf8(cp);
  }
  const bool decimal = type & vt::kDecimalBit;
  if (type & vt::kIntegerBit) {
    if (width == 0) return {};
    uint64_t u = 0;
    // Little-endian: bytes 34 12 give 0x1234.
    for (int i = width; i-- > 0;) u = (u << 8) | b[i];
    // Exactly two hexadecimal digits per byte, with leading zeros.
    if (!decimal) return IntToHex(static_cast<int64_t>(u), 2 * width).substr(0, 2 * static_cast<size_t>(width));
    if (type & vt::kSignedBit) {
      const int bits = 8 * width;
      int64_t s = static_cast<int64_t>(u);
      // Sign extension from the width: one byte 0xFF gives 255 - 256 = -1.
      if (bits < 64 && (u >> (bits - 1)) & 1) s -= static_cast<int64_t>(1) << bits;
      return std::to_string(s);
    }
    return std::to_string(u);
  }
  std::string s;
  // Each byte prints followed by a blank, in decimal or two-digit hexadecimal.
  for (int i = 0; i < width; ++i) s += (decimal ? std::to_string(b[i]) : IntToHex(b[i], 2)) + " ";
  return s;
}

int ParseValue(std::string_view text, uint8_t type, ValueBytes& out) {
  // Zeroing first leaves every byte past the parsed ones at 0.
  out.fill(0);
  const int width = TypeWidth(type);
  const ValueFormatSettings& fs = FormatSettings();
  if (type == vt::kChar) {
    const std::string cp = Utf8ToCp1251(text);
    // Only the first byte of the converted text is stored; an empty text leaves 0.
    if (!cp.empty()) out[0] = static_cast<uint8_t>(cp[0]);
    return kParseOk;
  }
  if (IsTextType(type)) {
    const std::string cp = Utf8ToCp1251(text);
    size_t n = std::min<size_t>(cp.size(), static_cast<size_t>(width));
    std::memcpy(out.data(), cp.data(), n);
    // A longer text is cut at the width; for a padded code such as 0x9C, "ab" is stored as "ab"
    // followed by two blanks.
    if ((type & vt::kPaddedText) == vt::kPaddedText)
      for (size_t i = n; i < static_cast<size_t>(width); ++i) out[i] = ' ';
    return kParseOk;
  }
  switch (type) {
    case vt::kFloat:
    case vt::kDouble: {
      std::string s;
      for (char c : text) {
        // Every character other than a digit, a sign, ',' or '.' is dropped, so "1 234,5" is read
        // as 1234.5.
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') s += c;
        else if (c == ',' || c == '.') s += '.';
      }
      // Read with '.' whatever the process locale says; a leading '+' is allowed as strtod does.
      if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') s.erase(0, 1);
      if (s.empty()) return kParseInvalid;
      double v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return kParseInvalid;
      if (type == vt::kFloat) {
        // Beyond the largest finite float the value is a range error, not infinity.
        if (std::fabs(v) > 3.4028234663852886e38) return kParseRange;
        const float f = static_cast<float>(v);
        std::memcpy(out.data(), &f, 4);
      } else {
        std::memcpy(out.data(), &v, 8);
      }
      return kParseOk;
    }
    case vt::kTime: {
      // "12:30" is read as 12 hours, 30 minutes and 0 seconds, giving bytes 00 00 30 12; fewer
      // than two fields is too few.
      auto parts = SplitAt(Trim(text), fs.timeSeparator);
      if (parts.size() < 2) return kParseTooFew;
      if (parts.size() > 4) return kParseInvalid;
      int f[4] = {0, 0, 0, 0};
      for (size_t i = 0; i < parts.size(); ++i) {
        std::string p = Trim(parts[i]);
        if (!AllDigits(p)) return kParseInvalid;
        f[i] = std::stoi(p);
      }
      // A fourth field up to 999 is accepted but is not stored.
      if (f[0] > 23 || f[1] > 59 || f[2] > 59 || f[3] > 999) return kParseInvalid;
      out[1] = ToBcd(f[2]);
      out[2] = ToBcd(f[1]);
      out[3] = ToBcd(f[0]);
      return kParseOk;
    }
    case vt::kDate: {
      std::string s = Trim(text);
      // Only the text before the first blank is read, so a weekday printed by FormatValue is
      // ignored.
      if (size_t blank = s.find(' '); blank != std::string::npos) s.resize(blank);
      for (char& c : s)
        if (c == '-' || c == '.') c = fs.dateSeparator;
      auto parts = SplitAt(s, fs.dateSeparator);
      // A year written as "20" and "yy" comes out as two fields: join them.
      if (parts.size() == 4 && parts[2] == "20" && parts[3].size() == 2) {
        parts[2] += parts[3];
        parts.pop_back();
      }
      if (parts.size() > 3) return kParseInvalid;
      if (parts.size() < 2) return parts[0].empty() ? kParseTooFew : kParseTooFew;
      int f[3] = {0, 0, 0};
      for (size_t i = 0; i < parts.size(); ++i) {
        if (!AllDigits(parts[i])) return kParseInvalid;
        f[i] = std::stoi(parts[i]);
      }
      int year;
      // Day and month alone take the current local year.
      if (parts.size() == 2) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
      } else {
        // One or two digits mean a year after 2000: "1.3.24" is 2024; "1.3.1999" is read as
        // written and then fails the range check.
        year = parts[2].size() <= 2 ? 2000 + f[2] : f[2];
      }
      const int day = f[0], month = f[1];
      // The day is checked against the given year's month before the year range, so 29.2.2023 is
      // invalid rather than out of range.
      if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return kParseInvalid;
      if (year < 2000 || year > 2099) return kParseRange;
      // The weekday is computed and stored in byte 0, as FormatValue reads it; 1.3.2024 stores 4.
      out[0] = static_cast<uint8_t>(Weekday(year, month, day));
      out[1] = ToBcd(day);
      out[2] = ToBcd(month);
      out[3] = ToBcd(year - 2000);
      return kParseOk;
    }
    case vt::kSwitch: {
      std::string s = Trim(text);
      uint64_t v;
      // A switch value is read as hexadecimal: "FF" is 255 and "100" is a range error.
      if (!ParseUnsigned(s, false, v)) return kParseInvalid;
      if (v > 0xFF) return kParseRange;
      out[0] = static_cast<uint8_t>(v);
      return kParseOk;
    }
    default: break;
  }
  const bool decimal = type & vt::kDecimalBit;
  const bool isSigned = type & vt::kSignedBit;
  auto parts = SplitBlanks(text);
  auto number = [&](const std::string& p, bool& negative, uint64_t& v) {
    negative = false;
    std::string_view s = p;
    // A leading '-' is recognised only for decimal types; for a hexadecimal type it fails as an
    // invalid digit.
    if (!s.empty() && s[0] == '-' && decimal) {
      negative = true;
      s.remove_prefix(1);
    }
    return ParseUnsigned(s, decimal, v);
  };
  if (type & vt::kIntegerBit) {
    if (width == 0) return kParseOk;
    if (parts.empty()) return kParseTooFew;
    if (parts.size() > 1) return kParseInvalid;
    bool neg;
    uint64_t v;
    if (!number(parts[0], neg, v)) return kParseInvalid;
    const int bits = 8 * width;
    // For a width of 1, umax is 255 and smax is 127, so a signed byte accepts -128..127.
    const uint64_t umax = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const uint64_t smax = umax >> 1;
    uint64_t u;
    if (neg) {
      if (!isSigned || v > smax + 1) return kParseRange;
      // Two's complement within the width: "-1" in one byte gives (~1 + 1) & 0xFF = 0xFF.
      u = (~v + 1) & umax;
    } else {
      if (v > (isSigned ? smax : umax)) return kParseRange;
      u = v;
    }
    for (int i = 0; i < width; ++i, u >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
    return kParseOk;
  }
  // Separate-byte types need exactly one field per byte of the width.
  if (static_cast<int>(parts.size()) < width) return kParseTooFew;
  if (static_cast<int>(parts.size()) > width) return kParseInvalid;
  for (int i = 0; i < width; ++i) {
    bool neg;
    uint64_t v;
    if (!number(parts[static_cast<size_t>(i)], neg, v)) return kParseInvalid;
    if (neg) {
      // Each byte accepts 0..255, or -128..-1 when the type is signed decimal.
      if (!isSigned || v > 128) return kParseRange;
      v = (~v + 1) & 0xFF;
    } else if (v > 255) {
      return kParseRange;
    }
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
  return kParseOk;
}

// Backspace passes for every type that has a rule; a character, a text type or an unmatched code
// is left unfiltered only for the character and text cases.
void FilterKey(uint8_t type, char32_t& ch) {
  const ValueFormatSettings& fs = FormatSettings();
  const char32_t bs = 8;
  auto digit = [&] { return ch >= U'0' && ch <= U'9'; };
  switch (type) {
    case vt::kSwitch:
      if (ch != bs && ch != U'0' && ch != U'1') ch = 0;
      return;
    case vt::kFloat:
    case vt::kDouble:
      if (ch == U',' || ch == U'.') ch = static_cast<char32_t>(fs.decimalSeparator);
      else if (ch != bs && ch != U'+' && ch != U'-' && !digit()) ch = 0;
      return;
    case vt::kTime:
      if (ch != bs && !digit() && ch != static_cast<char32_t>(fs.timeSeparator)) ch = 0;
      return;
    case vt::kDate:
      if (ch == U'/' || ch == U'.') ch = static_cast<char32_t>(fs.dateSeparator);
      else if (ch != bs && !digit()) ch = 0;
      return;
    case vt::kChar: return;
    default: break;
  }
  if (IsTextType(type)) return;
  // Codes without the integer bit hold separate bytes, the only case where a blank between values
  // is allowed.
  const bool separate = !(type & vt::kIntegerBit);
  if (type & vt::kDecimalBit) {
    if (ch == bs || digit()) return;
    // A minus is allowed only for a single signed decimal integer.
    if (ch == U'-' && !separate && (type & vt::kSignedBit)) return;
    if (ch == U' ' && separate) return;
    ch = 0;
    return;
  }
  // Hexadecimal types take digits and upper-case A..F as they are; lower-case letters are raised
  // below.
  if (ch == bs || digit() || (ch >= U'A' && ch <= U'F')) return;
  if (ch == U' ') {
    if (!separate) ch = 0;
    return;
  }
  if (ch >= U'a' && ch <= U'f') {
    ch = ch - U'a' + U'A';
    return;
  }
  // The Russian keyboard puts these letters on the keys of A..F.
  switch (ch) {
    case U'Ф': case U'ф': ch = U'A'; return;
    case U'И': case U'и': ch = U'B'; return;
    case U'С': case U'с': ch = U'C'; return;
    case U'В': case U'в': ch = U'D'; return;
    case U'У': case U'у': case U'Е': case U'е': ch = U'E'; return;
    case U'А': case U'а': ch = U'F'; return;
    default: ch = 0;
  }
}

// 12.345 gives "%10.2f", 1.5 gives "%10.3f" and 0.5 gives "%10.5f".
const char* FloatFormat(double value) {
  const double m = std::fabs(value);
  if (m >= 10) return "%10.2f";
  if (m >= 1) return "%10.3f";
  return "%10.5f";
}

// Trailing control characters and leading blanks are dropped and the first "ver. " is removed; the
// result then gets a fixed heading, and when the text has a blank after its first character, " от
// " is inserted between the part up to that blank and the part from it.
std::string LibraryVersionText(std::string_view versionFileText) {
  std::string s(versionFileText);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x20) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') ++lead;
  s.erase(0, lead);
  const size_t ver = s.find("ver. ");
  if (ver == std::string::npos) return s;
  std::string rest = s.substr(0, ver) + s.substr(ver + 5);
  const size_t blank = rest.find(' ');
  const size_t p = blank == std::string::npos ? 0 : blank + 1;  // 1-based position
  const std::string head = "Bерсия RE-D9 ";
  if (p < 2) return head + rest;
  return head + rest.substr(0, p) + " от " + rest.substr(p - 1);
}

// Existence is checked again after ForceDirectories, so the result depends on the folder being
// present, not on that call's outcome.
bool MakeFolderPath(const std::string& path, bool report, bool create, std::string* message) {
  if (!DirectoryExists(path) && create) ForceDirectories(path);
  if (DirectoryExists(path)) return true;
  if (report && message) *message = "Невозможно создать каталог \"" + path + "\"";
  return false;
}

// With separator ';', "1_000,2;x" gives 1000 and 2 and a separator position of 7; a blank part
// list or a maximum of 0 or less gives an empty list, and a part TryStrToInt refuses gives -1.
std::vector<int32_t> ParseNumberList(std::string_view text, char separator, int maximum,
                                     int* separatorPos) {
  const size_t sep = text.find(separator);
  if (separatorPos) *separatorPos = sep == std::string_view::npos ? -1 : static_cast<int>(sep);
  std::string part;
  for (char c : text.substr(0, sep))
    if (c != '_') part += c;
  std::vector<int32_t> out;
  if (Trim(part).empty() || maximum <= 0) return out;
  for (auto& p : SplitAt(part, ',')) {
    if (static_cast<int>(out.size()) >= maximum) break;
    int32_t v;
    out.push_back(TryStrToInt(Trim(p), v) ? v : -1);
  }
  return out;
}

}  // namespace ctl
