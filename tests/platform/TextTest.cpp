/*
 * Checks the Windows-1251 conversions against a table written independently of the converter, in
 * both directions for every byte value, then checks that UTF-8 with no mapping becomes question
 * marks, Cyrillic case folding, and hex formatting.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace ctl {
namespace {

// The upper half of Windows-1251 as Unicode code points, written out independently of the
// converter's own table.
constexpr char32_t kExpectedHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411,
    0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432,
    0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D,
    0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448,
    0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Encodes one code point as UTF-8, up to three bytes, which covers every entry of the table. For
// example, 0x0414 gives 0xC0|0x10 = 0xD0, then 0x80|0x14 = 0x94.
std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(Cp1251, EveryByteValueBothWays) {
  // Bytes below 0x80 must map to the same code point. Byte 0 is a one-character string, so both
  // converters must keep an embedded NUL.
  for (int b = 0; b < 256; ++b) {
    char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : kExpectedHigh[b - 0x80];
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp1251ToUtf8(one), Utf8Of(cp)) << "byte " << b;
    EXPECT_EQ(Utf8ToCp1251(Utf8Of(cp)), one) << "byte " << b;
  }
}

TEST(Cp1251, UnmappableAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");       // CJK character
  // Each malformed byte and the cut-off lead byte at the end each give one question mark.
  EXPECT_EQ(Utf8ToCp1251("a\xFF" "b\xC3"), "a?b?");           // malformed, truncated
  // A four-byte sequence gives one question mark, not one per byte.
  EXPECT_EQ(Utf8ToCp1251("\xF0\x9F\x98\x80"), "?");           // outside the BMP
}

TEST(Cp1251, CaseFolding) {
  EXPECT_EQ(UpperUtf8("abc Привет ёж їґ"), "ABC ПРИВЕТ ЁЖ ЇҐ");
  EXPECT_TRUE(SameText("Link", "LINK"));
  EXPECT_TRUE(SameText("Параметры", "пАРАМЕТРЫ"));
  EXPECT_FALSE(SameText("Link", "Links"));
}

// The width is a minimum that is zero-padded and never truncates. A negative value prints as its
// 32-bit two's complement.
TEST(Text, IntToHex) {
  EXPECT_EQ(IntToHex(31, 2), "1F");
  EXPECT_EQ(IntToHex(1, 2), "01");
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(51960, 4), "CAF8");
  EXPECT_EQ(IntToHex(0x123, 2), "123");
}

}  // namespace
}  // namespace ctl
