// Text helpers shared by every layer: the program keeps text as UTF-8 in memory; files and
// the wire carry Windows-1251.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctl {

// Windows-1251 bytes to UTF-8. Every byte value has a mapping (0x98, unassigned in the code
// page, maps to U+0098 as the Windows converter does), so the conversion is lossless.
std::string Cp1251ToUtf8(std::string_view cp1251);

// UTF-8 to Windows-1251. Characters without a Windows-1251 form and malformed UTF-8
// sequences become '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The Unicode code point of one Windows-1251 byte.
char32_t Cp1251ToUnicode(uint8_t byte);

// Upper case of Windows-1251 text (Latin and Cyrillic letters).
std::string UpperCp1251(std::string_view cp1251);
// Upper case of UTF-8 text for the letters Windows-1251 knows; other text stays.
std::string UpperUtf8(std::string_view utf8);
// Case-insensitive equality of UTF-8 texts (Latin and Cyrillic).
bool SameText(std::string_view a, std::string_view b);

// Blanks (space, tab, CR, LF) trimmed from both ends.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

// The integer reader of the settings library: the whole text is a number, decimal or
// "$"/"0x" hexadecimal, with an optional sign. Hexadecimal keeps the 32-bit pattern
// ($FFFFFFFF is -1); anything else (empty, "12abc", out of range) fails.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToIntDef(std::string_view text, int32_t def);

// Upper-case hexadecimal with at least `digits` digits; negative values give their 32-bit
// pattern.
std::string IntToHex(int64_t value, int digits);

// A JSON string literal (quotes and escapes) of UTF-8 text, for the tools' --json output.
std::string JsonString(std::string_view utf8);

}  // namespace ctl
