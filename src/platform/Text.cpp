/*
 * Converts text between Windows-1251 and UTF-8, upper-cases and compares it, trims blanks, and
 * reads and writes integers in decimal and hexadecimal. The conversions meet in two helpers over
 * one 64-entry table for bytes 0x80..0xBF: Cp1251ToUnicode reads it forward and UnicodeToCp1251
 * scans it backward, while the Cyrillic block 0xC0..0xFF is computed. UpperUtf8 works through that
 * path: it converts each character to one Windows-1251 byte, upper-cases it with UpperByte and
 * converts it back. No function keeps state between calls.
 */
#include "platform/Text.h"

#include <array>
#include <cstdio>

namespace ctl {
namespace {

// 0x80..0xBF of Windows-1251; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
};

// ASCII passes through and U+0410..U+044F map arithmetically, so only the rest needs the linear
// table scan, whose index plus 0x80 is the byte. Example: U+0416 gives 0x416 - 0x410 + 0xC0 =
// 0xC6. Returns -1 when no byte exists, which Utf8ToCp1251 turns into '?'.
int UnicodeToCp1251(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

}  // namespace

// The code point's range picks 1 to 4 bytes. Example: U+0416 gives 0xC0|(0x416>>6) = 0xD0, then
// 0x80|0x16 = 0x96. Code points are not range-checked here.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// ASCII a..z and the Cyrillic lower half 0xE0..0xFF each lie 32 above their capitals. The switch
// covers lower-case letters in 0x80..0xBF whose capitals sit at irregular places, such as 0xB8 to
// 0xA8. Every other byte is returned unchanged.
uint8_t UpperByte(uint8_t b) {
  if (b >= 'a' && b <= 'z') return b - 32;
  if (b >= 0xE0) return b - 32;
  switch (b) {
    case 0x90: return 0x80;
    case 0x83: return 0x81;
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9D: return 0x8D;
    case 0x9E: return 0x8E;
    case 0x9F: return 0x8F;
    case 0xA2: return 0xA1;
    case 0xBC: return 0xA3;
    case 0xB4: return 0xA5;
    case 0xB8: return 0xA8;
    case 0xBA: return 0xAA;
    case 0xBF: return 0xAF;
    case 0xB3: return 0xB2;
    case 0xBE: return 0xBD;
    default: return b;
  }
}

}  // namespace

// Every byte value yields a code point. Example: 0xA8 reads kHigh[0x28], which is U+0401.
char32_t Cp1251ToUnicode(uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kHigh[byte - 0x80];
}

std::string Cp1251ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) AppendUtf8(out, Cp1251ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1251(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. 0 marks a continuation byte or an invalid lead,
    // which the check below turns into one '?'.
    int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      uint8_t c = static_cast<uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += '?';
      // Only the bad lead byte is consumed, so decoding picks up again at the next byte.
      ++i;
      continue;
    }
    int m = UnicodeToCp1251(cp);
    out += m < 0 ? '?' : static_cast<char>(m);
    i += len;
  }
  return out;
}

std::string UpperCp1251(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperByte(static_cast<uint8_t>(c)));
  return out;
}

std::string UpperUtf8(std::string_view s) {
  // Pure ASCII is the common case (keys, identifiers): no round trip needed.
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (ascii) return UpperCp1251(s);
  // Only letters change; keep characters outside Windows-1251 as they are.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    // The length comes from the lead byte and is cut to what remains of the text, so each
    // character is handled on its own.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    std::string_view ch = s.substr(i, len);
    std::string one = Utf8ToCp1251(ch);
    // A single byte other than '?' means the character exists in Windows-1251 and is upper-cased
    // there. Characters outside the code page and malformed bytes are copied unchanged.
    if (one.size() == 1 && one != "?")
      out += Cp1251ToUtf8(UpperCp1251(one));
    else
      out += ch;
    i += len;
  }
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return UpperUtf8(a) == UpperUtf8(b); }

std::string_view TrimView(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

bool TryStrToInt(std::string_view t, int32_t& value) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + d;
    // This is checked after every digit, so v stays below 2^36 and cannot overflow 64 bits.
    if (v > 0xFFFFFFFFull) return false;
  }
  // Hexadecimal keeps the 32-bit pattern and negates it modulo 2^32. '$FFFFFFFF' gives -1, and
  // '-$1' gives 0xFFFFFFFF, also -1.
  if (hex) {
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v));
    value = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(r)) : r;
    return true;
  }
  // Decimal allows up to 2147483647 positive and 2147483648 negative, so '-2147483648' is
  // INT32_MIN. It is negated in 64 bits.
  if (!neg && v > 0x7FFFFFFFull) return false;
  if (neg && v > 0x80000000ull) return false;
  value = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

std::string IntToHex(int64_t value, int digits) {
  uint64_t v = value < 0 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Digits are prepended from the lowest nibble, and do/while gives '0' for zero. Example:
  // IntToHex(255, 4) builds 'FF', then pads it to '00FF'; -1 prints as FFFFFFFF.
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace ctl
