/*
 * Checks the value-type helpers: the byte width of each type, the text FormatValue makes from
 * stored bytes, the bytes ParseValue makes from typed text, key filtering while typing, and a few
 * text and folder utilities. Most tests are tables of type, input and expected result run in a
 * loop, and one table checks that parsing then formatting gives the text back. The format settings
 * are shared global state, reset around every test. The locale test and the folder test change
 * process state or the file system, and both put things back themselves.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "model/ValueTypes.h"

namespace ctl {
namespace {

// Builds a byte string from a list of ints, each cut to a char, so the tables can write stored
// bytes as numbers.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Shows the first n bytes of v as upper-case hex pairs divided by blanks, so {0x0A, 0xFF} gives
// "0A FF" and expected bytes read like a dump.
std::string Hex(const ValueBytes& v, int n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[v[i] >> 4];
    s += d[v[i] & 15];
  }
  return s;
}

class ValueTypesTest : public testing::Test {
 protected:
  // FormatSettings() returns shared settings; resetting them before and after each test keeps the
  // separators changed in one test from reaching the others.
  void SetUp() override { FormatSettings() = ValueFormatSettings{}; }
  void TearDown() override { FormatSettings() = ValueFormatSettings{}; }
};

TEST_F(ValueTypesTest, Widths) {
  // Each pair is a type byte and the width TypeWidth must return for it; a width of 0 for 0x10 is
  // an expected result too.
  const std::pair<int, int> cases[] = {{0, 1},    {4, 4},    {5, 4},    {6, 4},   {7, 7},
                                       {8, 8},    {0x14, 4}, {0x51, 1}, {0x42, 2}, {0x98 + 3, 3},
                                       {0x10, 0}, {0x1F, 7}};
  for (auto [type, width] : cases) EXPECT_EQ(TypeWidth(static_cast<uint8_t>(type)), width) << type;
}

// Each row is a type byte, the stored bytes and the exact text FormatValue must make with the
// default settings, which use a decimal comma, ':' for times and '.' for dates. Bytes that form no
// valid time or date show as raw hex in brackets, and the first date byte names the weekday: 0
// shows пн, 6 shows вс, and 9 only "(9)".
TEST_F(ValueTypesTest, FormatTable) {
  struct {
    int type;
    std::string bytes;
    std::string text;
  } cases[] = {
      {0x00, B({0}), "0"},
      {0x00, B({7}), "1"},
      // one integer
      {0x14, B({1, 2, 3, 4}), "04030201"},
      {0x12, B({0xF8, 0xCA}), "CAF8"},
      {0x74, B({0xFB, 0xFF, 0xFF, 0xFF}), "-5"},
      {0x71, B({0x80}), "-128"},
      {0x51, B({0xFF}), "255"},
      {0x54, B({0xFF, 0xFF, 0xFF, 0xFF}), "4294967295"},
      {0x34, B({0xFF, 0xFF, 0xFF, 0xFF}), "FFFFFFFF"},  // signed but hexadecimal
      // separate bytes
      {0x42, B({1, 200}), "1 200 "},
      {0x03, B({0x0A, 0xB0, 0}), "0A B0 00 "},
      // texts up to the width or the first byte below 0x20
      {0x8B, B({'a', 'b', 'c'}), "abc"},
      {0x8F, B({'a', 0x01, 'c'}), "a"},
      {0x98 + 4, B({0xC0, 0xE1, ' ', ' '}), "Аб  "},
      // time and date
      {0x05, B({0, 0x59, 0x30, 0x23}), "23:30:59"},
      {0x05, B({0, 0x60, 0x00, 0x10}), "(00 60 00 10 )"},
      {0x06, B({0, 0x01, 0x01, 0x24}), "01.01.2024 пн"},
      {0x06, B({6, 0x31, 0x12, 0x99}), "31.12.2099 вс"},
      {0x06, B({9, 0x15, 0x06, 0x24}), "15.06.2024 (9)"},
      {0x06, B({0, 0x01, 0x13, 0x24}), "(00 01 13 24 )"},
      {0x06, B({0, 0x00, 0x01, 0x24}), "(00 00 01 24 )"},
      // floats: no value, tiny, trailing zeros
      {0x04, B({0xFF, 0xFF, 0xFF, 0xFF}), "***"},
      {0x04, B({0x00, 0x00, 0xC0, 0x7F}), "***"},       // NaN
      {0x04, B({0x00, 0x00, 0xC0, 0x3F}), "1,5"},
      {0x04, B({0x00, 0x00, 0x20, 0x41}), "10,0"},
      {0x04, B({0x00, 0x00, 0x00, 0x00}), "0,0"},
      {0x04, B({0x00, 0x00, 0x00, 0x80}), "0,0"},  // -0 shows as 0
      {0x04, B({0x0A, 0xD7, 0x23, 0x3C}), "0,01"},
      {0x04, B({0x01, 0x00, 0x00, 0x00}), "0,0"},  // 1.4e-45 shows as 0
      {0x08, B({0, 0, 0, 0, 0, 0, 0x04, 0x40}), "2,5"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(FormatValue(static_cast<uint8_t>(c.type), c.bytes), c.text) << "type " << c.type;
  }
}

// Magnitudes of about 3.01e30 and above show as ***, and 1e-26 shows as 0,0. In between,
// FloatFormat picks the decimals: 123.456 gets %10.2f, prints as "    123.46" and shows as
// "123,46", with the leading blanks gone and a comma in place of the dot.
TEST_F(ValueTypesTest, FloatLimits) {
  auto f = [](float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return FormatValue(4, s);
  };
  EXPECT_EQ(f(3.01e30f), "***");
  EXPECT_EQ(f(-3.01e30f), "***");
  EXPECT_NE(f(2.9e30f), "***");
  EXPECT_EQ(f(1e-26f), "0,0");
  EXPECT_EQ(f(123.456f), "123,46");
  EXPECT_EQ(f(1.2345f), "1,235");  // %10.3f from 1
  EXPECT_EQ(f(0.123456f), "0,12346");
  // The choice goes by magnitude, so -10 gets the same two decimals as 100, while 9.99 gets three
  // and 0.5 gets five.
  EXPECT_STREQ(FloatFormat(100), "%10.2f");
  EXPECT_STREQ(FloatFormat(-10), "%10.2f");
  EXPECT_STREQ(FloatFormat(9.99), "%10.3f");
  EXPECT_STREQ(FloatFormat(0.5), "%10.5f");
}

// All three separators change at once; formatting follows them, and parsing accepts the new time
// separator.
TEST_F(ValueTypesTest, SeparatorsFollowTheSettings) {
  FormatSettings().decimalSeparator = '.';
  FormatSettings().timeSeparator = '-';
  FormatSettings().dateSeparator = '/';
  EXPECT_EQ(FormatValue(4, B({0x00, 0x00, 0xC0, 0x3F})), "1.5");
  // The time bytes 00 01 02 03 show as "03-02-01", with the first byte left out and the last one
  // first. Parsing that text gives the same four bytes back.
  EXPECT_EQ(FormatValue(5, B({0, 1, 2, 3})), "03-02-01");
  // The first date byte, 1, gives вт, the day after the пн that 0 gives in the format table.
  EXPECT_EQ(FormatValue(6, B({1, 2, 3, 4})), "02/03/2004 вт");
  ValueBytes v;
  EXPECT_EQ(ParseValue("03-02-01", 5, v), kParseOk);
  EXPECT_EQ(Hex(v, 4), "00 01 02 03");
}

// A GUI toolkit switches the process to the user's locale, whose decimal point may be ','.
// Floats must show and read the same there. Skipped when no such locale can be had.
TEST_F(ValueTypesTest, FloatsIgnoreTheProcessLocale) {
  // The name is copied because the string setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
  std::string dir;
  // Without an installed ru_RU.UTF-8, one is compiled with localedef into a fresh temporary
  // folder, and LOCPATH points the C library at it. Any failure along the way just leaves switched
  // false.
  if (!switched) {  // build one beside the test when the tools are there
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/locXXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    if (mkdtemp(tmpl.data())) {
      dir = tmpl;
      const std::string cmd =
          "localedef -i ru_RU -f UTF-8 '" + dir + "/ru_RU.UTF-8' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) {
        setenv("LOCPATH", dir.c_str(), 1);
        switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
      }
    }
  }
  char probe[16];
  // Switching alone is not enough: the checks run only if the locale really prints 1.5 as "1,5".
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const bool comma = switched && std::string(probe) == "1,5";
  std::string shown, shownSmall;
  int parsed = -9;
  ValueBytes v{};
  // The values are made while the comma locale is active but checked only after it is restored,
  // because GTEST_SKIP returns from the test. The locale, LOCPATH and the temporary folder must
  // all be put back before that point.
  if (comma) {
    shown = FormatValue(4, B({0x00, 0x00, 0xC0, 0x3F}));
    shownSmall = FormatValue(4, B({0x0A, 0xD7, 0x23, 0x3C}));
    parsed = ParseValue("1,5", 4, v);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  unsetenv("LOCPATH");
  if (!dir.empty()) std::filesystem::remove_all(dir);
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(shown, "1,5");
  EXPECT_EQ(shownSmall, "0,01");
  EXPECT_EQ(parsed, kParseOk);
  EXPECT_EQ(Hex(v, 4), "00 00 C0 3F");
}

// Each row is a type, the typed text, the expected result and, on kParseOk, the stored bytes over
// the type's width. Floats take the first number out of the surrounding text, so "ab -2.5 c"
// stores -2.5. A time ignores a fourth part but rejects a fifth. A date's weekday byte comes from
// the date itself: "29.02.2024 чт" stores 03, and "01.01.2024" stores 00.
TEST_F(ValueTypesTest, ParseTable) {
  struct {
    int type;
    const char* text;
    int result;
    std::string bytes;  // the width's bytes when ok
  } cases[] = {
      {0x74, "-5", kParseOk, "FB FF FF FF"},
      {0x74, "2147483647", kParseOk, "FF FF FF 7F"},
      {0x74, "2147483648", kParseRange, ""},
      {0x74, "-2147483648", kParseOk, "00 00 00 80"},
      {0x74, "-2147483649", kParseRange, ""},
      {0x51, "255", kParseOk, "FF"},
      {0x51, "256", kParseRange, ""},
      {0x51, "-1", kParseRange, ""},  // unsigned
      {0x51, "", kParseTooFew, ""},
      {0x51, "1 2", kParseInvalid, ""},
      {0x51, "x", kParseInvalid, ""},
      {0x12, "CAF8", kParseOk, "F8 CA"},
      {0x12, "caf8", kParseOk, "F8 CA"},
      {0x12, "1CAF8", kParseRange, ""},
      {0x12, "-1", kParseInvalid, ""},  // no sign in hexadecimal
      {0x14, "99999999999999999999999", kParseRange, ""},
      {0x42, "1", kParseTooFew, ""},
      {0x42, "1   2", kParseOk, "01 02"},
      {0x42, "1 2 3", kParseInvalid, ""},
      {0x42, "1 256", kParseRange, ""},
      {0x62, "-1 -128", kParseOk, "FF 80"},  // signed separate bytes
      {0x02, "0A ff", kParseOk, "0A FF"},
      {0x00, "1", kParseOk, "01"},
      {0x00, "FF", kParseOk, "FF"},
      {0x00, "100", kParseRange, ""},
      {0x00, "z", kParseInvalid, ""},
      {0x07, "Жук", kParseOk, "C6 00 00 00 00 00 00"},
      {0x07, "", kParseOk, "00 00 00 00 00 00 00"},
      {0x8B, "abcd", kParseOk, "61 62 63"},
      {0x8B, "a", kParseOk, "61 00 00"},
      {0x9B, "a", kParseOk, "61 20 20"},  // 0x98 pads with blanks
      {0x05, "23:30:59", kParseOk, "00 59 30 23"},
      {0x05, "7:05", kParseOk, "00 00 05 07"},
      {0x05, "7:05:00:999", kParseOk, "00 00 05 07"},
      {0x05, "7", kParseTooFew, ""},
      {0x05, "24:00", kParseInvalid, ""},
      {0x05, "1:2:3:4:5", kParseInvalid, ""},
      {0x05, "1:x", kParseInvalid, ""},
      {0x06, "01.01.2024", kParseOk, "00 01 01 24"},
      {0x06, "01-01-2024", kParseOk, "00 01 01 24"},
      {0x06, "29.02.2024 чт", kParseOk, "03 29 02 24"},
      {0x06, "31.12.99", kParseOk, "03 31 12 99"},
      {0x06, "15.06.20.24", kParseOk, "05 15 06 24"},  // a year typed as "20" and "24"
      {0x06, "29.02.2023", kParseInvalid, ""},
      {0x06, "01.13.2024", kParseInvalid, ""},
      {0x06, "01.01.1999", kParseRange, ""},
      {0x06, "01", kParseTooFew, ""},
      {0x04, "1,5", kParseOk, "00 00 C0 3F"},
      {0x04, "ab -2.5 c", kParseOk, "00 00 20 C0"},
      {0x04, "", kParseInvalid, ""},
      {0x04, "1.2.3", kParseInvalid, ""},
      {0x04, "+1,5", kParseOk, "00 00 C0 3F"},
      {0x04, "+-1", kParseInvalid, ""},
      {0x04, ",5", kParseOk, "00 00 00 3F"},
      {0x04, "-", kParseInvalid, ""},
  };
  for (auto& c : cases) {
    // The trace names the row, so a failure inside the loop can be told apart from the others.
    SCOPED_TRACE(testing::Message() << "type " << c.type << " text '" << c.text << "'");
    ValueBytes v;
    EXPECT_EQ(ParseValue(c.text, static_cast<uint8_t>(c.type), v), c.result);
    // Bytes are compared only on success, and only over the width TypeWidth gives for the row's
    // type.
    if (c.result == kParseOk) EXPECT_EQ(Hex(v, TypeWidth(static_cast<uint8_t>(c.type))), c.bytes);
  }
}

// Each text is one that FormatValue itself would make, down to the trailing blank of byte lists
// and the weekday of a date. So parsing and then formatting must return it unchanged.
TEST_F(ValueTypesTest, ParseThenFormatGivesTheTextBack) {
  const std::pair<int, const char*> cases[] = {
      {0x14, "04030201"}, {0x74, "-5"}, {0x52, "65535"}, {0x42, "1 200 "}, {0x02, "0A FF "},
      {0x05, "23:30:59"}, {0x06, "01.01.2024 пн"}, {0x04, "1,5"}, {0x8B, "abc"}, {0x00, "1"},
      {0x08, "-2,25"}};
  for (auto [type, text] : cases) {
    ValueBytes v;
    ASSERT_EQ(ParseValue(text, static_cast<uint8_t>(type), v), kParseOk) << text;
    // This form of FormatValue takes a byte pointer and an explicit length; the length passed is
    // the type's own width.
    EXPECT_EQ(FormatValue(static_cast<uint8_t>(type), v.data(), static_cast<size_t>(TypeWidth(static_cast<uint8_t>(type)))), text);
  }
}

// FilterKey edits the typed character in place. It keeps it, swaps it for the character the type
// wants, or sets it to 0 to reject it. Backspace (8) passes. For floats '.' becomes ',', and for
// dates '/' becomes '.'. Hexadecimal types turn 'a' into 'A' and map some Cyrillic letters to A–F,
// such as ф to A, while б is rejected.
TEST_F(ValueTypesTest, FilterKeyTable) {
  struct {
    int type;
    char32_t in, out;
  } cases[] = {
      {0x00, U'1', U'1'}, {0x00, U'2', 0},     {0x00, 8, 8},
      {0x04, U'.', U','}, {0x04, U',', U','},  {0x04, U'-', U'-'},  {0x04, U'e', 0},
      {0x05, U':', U':'}, {0x05, U'.', 0},     {0x05, U'9', U'9'},
      {0x06, U'/', U'.'}, {0x06, U'.', U'.'},  {0x06, U'-', 0},
      {0x07, U'ж', U'ж'}, {0x8B, U'?', U'?'},
      {0x51, U'5', U'5'}, {0x51, U'-', 0},     {0x71, U'-', U'-'},  {0x51, U' ', 0},
      {0x42, U' ', U' '}, {0x62, U'-', 0},     {0x42, U'A', 0},
      {0x12, U'a', U'A'}, {0x12, U'F', U'F'},  {0x12, U'g', 0},     {0x12, U' ', 0},
      {0x02, U' ', U' '}, {0x12, U'ф', U'A'},  {0x12, U'И', U'B'},  {0x12, U'с', U'C'},
      {0x12, U'В', U'D'}, {0x12, U'у', U'E'},  {0x12, U'Е', U'E'},  {0x12, U'а', U'F'},
      {0x12, U'б', 0},    {0x12, 8, 8},
  };
  for (auto& c : cases) {
    char32_t ch = c.in;
    FilterKey(static_cast<uint8_t>(c.type), ch);
    EXPECT_EQ(static_cast<uint32_t>(ch), static_cast<uint32_t>(c.out))
        << "type " << c.type << " char " << static_cast<uint32_t>(c.in);
  }
}

TEST_F(ValueTypesTest, LibraryVersionText) {
  // The "ver." prefix is replaced, leading blanks and line ends are cut, and a date after the
  // version number is set off by "  от  ". Text without "ver." only loses its line ends, and empty
  // input stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ver. 1.2 2015", "Bерсия RE-D9 1.2  от  2015"},
      {"  ver. 1.0 17.12.2026\r\n", "Bерсия RE-D9 1.0  от  17.12.2026"},
      {"ver. 3", "Bерсия RE-D9 3"},
      {"ver.  3", "Bерсия RE-D9  3"},  // the blank right at the start
      {"Библиотека 2015\n\n", "Библиотека 2015"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(LibraryVersionText(in), out) << in;
}

TEST_F(ValueTypesTest, NumberLists) {
  int sep = 0;
  // Items are split on commas. A leading $ marks hexadecimal, so $10 gives 16, and a non-number
  // gives -1. Reading stops at the separator ';', whose index, 9, is returned through sep.
  EXPECT_EQ(ParseNumberList("1,2,$10,x;rest", ';', 10, &sep), (std::vector<int32_t>{1, 2, 16, -1}));
  EXPECT_EQ(sep, 9);
  // An underscore inside a number is skipped, so 1_000 gives 1000. sep is -1 when the separator
  // never appears.
  EXPECT_EQ(ParseNumberList("1_000,2", ';', 10, &sep), (std::vector<int32_t>{1000, 2}));
  EXPECT_EQ(sep, -1);
  // The third argument caps the count: with 2, the third item is dropped.
  EXPECT_EQ(ParseNumberList("1,2,3", ';', 2), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ParseNumberList("", ';', 5).empty());
}

// The test works in a fresh temporary folder. With the third argument false, the missing nested
// path is not created and the message names it. With it true, all three missing levels are made.
TEST_F(ValueTypesTest, MakeFolderPath) {
  const char* base = std::getenv("CTL_TEST_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vtXXXXXX";
  std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
  const std::string root = mkdtemp(tmpl.data());
  const std::string deep = root + "/a/b/c";
  std::string message;
  EXPECT_FALSE(MakeFolderPath(deep, true, false, &message));
  EXPECT_EQ(message, "Невозможно создать каталог \"" + deep + "\"");
  EXPECT_TRUE(MakeFolderPath(deep, true, true));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ctl
