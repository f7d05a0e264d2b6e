// Value type codes of controller parameters and their text conversions: value bytes
// (little-endian) to display text, typed text to value bytes, key filtering while a value
// is typed, and a few small text operations (library version text, folder creation, number
// lists). All texts are UTF-8.
//
// Type codes: 0 switch (1 byte), 4 float (4), 5 time of day (4, BCD), 6 date (4, BCD),
// 7 one character (7), 8 double (8); any other code: width = code & 7, bits 0x08 with 0x80
// a text, 0x10 one integer (else separate bytes), 0x20 signed, 0x40 decimal (else
// hexadecimal); 0x98 pads a typed text with blanks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// The separators of the user's locale (Russian defaults). Settable for tests and for hosts
// that follow another locale.
struct ValueFormatSettings {
  char decimalSeparator = ',';
  char timeSeparator = ':';
  char dateSeparator = '.';
};
ValueFormatSettings& FormatSettings();

namespace vt {
constexpr uint8_t kSwitch = 0;
constexpr uint8_t kFloat = 4;
constexpr uint8_t kTime = 5;
constexpr uint8_t kDate = 6;
constexpr uint8_t kChar = 7;
constexpr uint8_t kDouble = 8;
constexpr uint8_t kTextBit = 0x08;
constexpr uint8_t kIntegerBit = 0x10;
constexpr uint8_t kSignedBit = 0x20;
constexpr uint8_t kDecimalBit = 0x40;
constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kPaddedText = 0x98;
}  // namespace vt

// Results of ParseValue.
constexpr int kParseOk = 0;
constexpr int kParseTooFew = 1;
constexpr int kParseInvalid = -1;
constexpr int kParseRange = -2;

// Weekday abbreviations, Monday first.
inline constexpr const char* kWeekdays[7] = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};

// Bytes a value of this type occupies.
int TypeWidth(uint8_t type);
// True for the text types: 0x08 set and 0x40 clear (codes above 8; in practice 0x80 is set
// too, but the display and entry rules look only at these two bits).
bool IsTextType(uint8_t type);

// Display text of a value; missing bytes (bytes shorter than the width) count as 0.
std::string FormatValue(uint8_t type, std::string_view bytes);
inline std::string FormatValue(uint8_t type, const uint8_t* bytes, size_t n) {
  return FormatValue(type, std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// Value bytes of a typed text; the bytes start as zeros. Returns kParseOk, kParseTooFew,
// kParseInvalid or kParseRange. Only the first TypeWidth(type) bytes are meaningful.
using ValueBytes = std::array<uint8_t, 8>;
int ParseValue(std::string_view text, uint8_t type, ValueBytes& out);

// Filters one typed character (a Unicode code point; 8 is Backspace); it becomes 0 when
// refused and may be replaced (decimal separator, upper-case hexadecimal digit).
void FilterKey(uint8_t type, char32_t& ch);

// "%10.2f" for a magnitude of at least 10, "%10.3f" from 1, else "%10.5f".
const char* FloatFormat(double value);

// The library version line of a version.txt content (UTF-8).
std::string LibraryVersionText(std::string_view versionFileText);

// Creates every missing folder along path when create is set; true when the folder exists
// afterwards. When it does not and report is set, *message (when given) receives
// "Невозможно создать каталог " + the path in double quotes.
bool MakeFolderPath(const std::string& path, bool report, bool create,
                    std::string* message = nullptr);

// The part of text before separator (all of it when absent), "_" dropped, split at "," into
// at most maximum numbers (decimal, or "$"/"0x" hexadecimal); a part that is not a number
// gives -1. separatorPos is the separator's byte position, or -1.
std::vector<int32_t> ParseNumberList(std::string_view text, char separator, int maximum,
                                     int* separatorPos = nullptr);

}  // namespace ctl
