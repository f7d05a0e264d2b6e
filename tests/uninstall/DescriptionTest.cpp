/*
 * Tests of the uninstaller's description reader and its small text helpers: profile-style lookups
 * by section and key, decoding by byte order mark or code page, message and name expansion,
 * splitting of entry fields and command lines, accepted program names and registry key texts. Each
 * test feeds literal input and compares the exact result, so any change in a rule shows up here.
 */
#include <gtest/gtest.h>

#include "../platform/IniFixtures.h"
#include "uninstall/CommandLine.h"
#include "uninstall/Description.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

TEST(UninstallDescription, ReadsWithProfileSemantics) {
  TDescription d = TDescription::Parse(
      "; comment=line\r\n"
      "stray=before any section\r\n"
      " [ general ] \r\n"
      "  AppName =  Demo  \r\n"
      "appname=second never wins\r\n"
      "Quoted=\"  padded  \"\r\n"
      "Unmatched=\"abc\r\n"
      "Semi=x ; y\r\n"
      "Admin=0\r\n"
      "x64=abc\r\n"
      "no equals sign\n"
      "[Files]\n"
      "b=second\n"
      "a=first\n"
      "b=third\n"
      "[GENERAL]\r\n"
      "Extra=from a duplicate section\r\n");
  // Section and key match in any case, blanks around names and values are trimmed, and the first
  // of two equal keys wins: "  AppName =  Demo  " reads as "Demo".
  EXPECT_EQ(d.ReadString("GENERAL", "appname", "-"), "Demo");
  EXPECT_EQ(d.ReadString("General", "Quoted", "-"), "  padded  ");
  // A quote without its pair is kept as part of the value.
  EXPECT_EQ(d.ReadString("General", "Unmatched", "-"), "\"abc");
  // A semicolon inside a value is kept; only a line starting with ';' is a comment.
  EXPECT_EQ(d.ReadString("General", "Semi", "-"), "x ; y");
  EXPECT_EQ(d.ReadString("General", "stray", "-"), "-");
  // A later section with the same name is not read, so "Extra" under [GENERAL] stays absent.
  EXPECT_EQ(d.ReadString("General", "Extra", "-"), "-");
  EXPECT_FALSE(d.ReadBool("General", "Admin", true));
  // "abc" is not a number, so ReadBool returns whichever default it is given, as the next line
  // shows.
  EXPECT_TRUE(d.ReadBool("General", "x64", true));  // not a number: the default
  EXPECT_FALSE(d.ReadBool("General", "x64", false));
  EXPECT_TRUE(d.ReadBool("General", "Missing", true));
  // Entries keep file order and each its own value, duplicates included.
  const auto& files = d.Entries("files");
  // Entries finds [Files] by the lowercase name "files" and keeps all three lines, including both
  // "b" keys.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].second, "second");
  EXPECT_EQ(files[1].second, "first");
  EXPECT_EQ(files[2].second, "third");
  EXPECT_TRUE(d.Entries("Nothing").empty());
}

TEST(UninstallDescription, DecodesByteOrderMarksAndCodePage) {
  // "Удалить" as UTF-8, Windows-1251 and UTF-16 (LE and BE).
  const std::string utf8 = "\xD0\xA3\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x82\xD1\x8C";
  const std::string cp1251 = "\xD3\xE4\xE0\xEB\xE8\xF2\xFC";
  // Builds a UTF-16 text with its byte order mark: each ASCII char is widened, the word and CRLF
  // are appended, and each unit is written low byte first or high byte first.
  auto utf16 = [](const std::string& ascii, const std::u16string& word, bool be) {
    std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
    std::u16string all;
    for (char c : ascii) all += static_cast<char16_t>(c);
    all += word;
    all += u"\r\n";
    for (char16_t c : all) {
      char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  struct Case {
    std::string bytes;
  } cases[] = {
      {"\xEF\xBB\xBF[General]\r\nAppName=" + utf8 + "\r\n"},
      {"[General]\r\nAppName=" + cp1251 + "\r\n"},
      {utf16("[General]\r\nAppName=", u"\u0423\u0434\u0430\u043B\u0438\u0442\u044C", false)},
      {utf16("[General]\r\nAppName=", u"\u0423\u0434\u0430\u043B\u0438\u0442\u044C", true)},
  };
  // All four encodings must give the same UTF-8 text.
  for (const Case& c : cases) EXPECT_EQ(TDescription::Parse(c.bytes).ReadString("General", "AppName", "-"), utf8);
}

TEST(UninstallDescription, ReadsBytesAsTheSettingsReaderDoes) {
  // The cases are shared with the settings reader, so both parsers must agree on presence and
  // value.
  for (const test::TIniFixture& c : test::IniFixtures()) {
    TDescription d = TDescription::Parse(c.bytes);
    EXPECT_EQ(d.ValueExists(c.section, c.key), c.value.has_value()) << c.what;
    // "<absent>" as the default keeps a missing value apart from an empty one.
    EXPECT_EQ(d.ReadString(c.section, c.key, "<absent>"), c.value.value_or("<absent>")) << c.what;
  }
}

TEST(UninstallDescription, ControlBytesAndNulInEntries) {
  // A control byte stays in the entry; NUL ends it; the lines around are read.
  std::string bytes("\xEF\xBB\xBF[General]\x01\r\nAppName=\x00x\r\n[Files]\r\n1=/tmp/a\x7F\r\n"
                    "2=/tmp/b\x00/c\r\n\x1A" "3=\x0B/tmp/d\x0C\r\n\x00\xFF\xFE[Files]\n",
                    84);
  // The explicit length keeps the embedded NUL bytes, which a plain C string would cut off.
  TDescription d = TDescription::Parse(bytes);
  EXPECT_TRUE(d.ValueExists("General", "AppName"));
  // NUL ends the value: "AppName=\0x" exists but reads as empty.
  EXPECT_EQ(d.ReadString("General", "AppName", "-"), "");
  // Vertical tab and form feed around "/tmp/d" are trimmed like blanks, 0x7F stays, the 0x1A byte
  // does not hide entry 3, and the [Files] after the NUL is not read.
  EXPECT_EQ(d.Entries("Files"), (std::vector<TDescription::TEntry>{{"1", "/tmp/a\x7F"}, {"2", "/tmp/b"}, {"3", "/tmp/d"}}));
  // Odd lengths and lone surrogates of UTF-16 do not break the reader.
  TDescription::Parse(std::string("\xFF\xFE\x00\xD8[\x00", 6));
}

TEST(UninstallDescription, ExpandsMessages) {
  // The <ExitCode> tag matches in any case and %n becomes CRLF; a misspelt tag and %N are left as
  // they are.
  EXPECT_EQ(ExpandMessage("Code <exitcode>, again <ExitCode>%nnext", "3"), "Code 3, again 3\r\nnext");
  EXPECT_EQ(ExpandMessage("<ExitCod> %N", "3"), "<ExitCod> %N");
  EXPECT_EQ(ExpandMessage("", "3"), "");
  // Every %s takes the name, and a lone % is kept.
  EXPECT_EQ(FormatName("Close %s now (%s)", "Demo"), "Close Demo now (Demo)");
  EXPECT_EQ(FormatName("100% done %", "x"), "100% done %");
}

TEST(UninstallDescription, SplitsEntryFields) {
  // "*?" separates fields, so a trailing separator gives an empty last field and "*?*" gives ""
  // and "*".
  EXPECT_EQ(SplitEntry("a*?b*?*?YES*?"), (std::vector<std::string>{"a", "b", "", "YES", ""}));
  EXPECT_EQ(SplitEntry("no fields"), (std::vector<std::string>{"no fields"}));
  EXPECT_EQ(SplitEntry("*?*"), (std::vector<std::string>{"", "*"}));
}

TEST(UninstallCommandLine, SplitsParametersWithoutAShell) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  /s   /u  ", {"/s", "/u"}},
      {"\"C:\\Program Files\\x.dll\" /s", {"C:\\Program Files\\x.dll", "/s"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"C:\\dir\\", {"C:\\dir\\"}},
      {"; rm -rf / $(x) `y` | z", {";", "rm", "-rf", "/", "$(x)", "`y`", "|", "z"}},
      {"\"unterminated arg", {"unterminated arg"}},
  };
  // Quotes group blanks, "" inside quotes gives one quote, backslashes before a quote are halved,
  // and shell characters are plain words.
  for (const Case& c : cases) EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

TEST(UninstallCommandLine, SplitsIfmsgCommandLines) {
  // A quoted program path becomes the file and the rest becomes its parameters.
  TCommandLine a = SplitCommandLine("\"/opt/My App/tool\" /quiet /x");
  EXPECT_EQ(a.file, "/opt/My App/tool");
  EXPECT_EQ(a.parameters, "/quiet /x");
  TCommandLine b = SplitCommandLine("https://example.invalid/page");
  EXPECT_EQ(b.file, "https://example.invalid/page");
  EXPECT_EQ(b.parameters, "");
  // The text is wrapped in single quotes and each quote inside becomes '\''.
  EXPECT_EQ(ShellQuote("it's $(x)"), "'it'\\''s $(x)'");
}

TEST(UninstallNames, AcceptsOnlyItsOwnNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"Uninstall", true},      {"UNINSTALL.EXE", true}, {"uninstall1.exe", true},
               {"Uninstall2", true},     {"cwuninstall.Exe", true}, {"Uninstall3.exe", false},
               {"Uninstall.exe.bak", false}, {"MyUninstall", false}, {"", false}, {".exe", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedProgramName(c.name), c.ok) << c.name;
  EXPECT_EQ(DescriptionFileName("Uninstall.EXE"), "Uninstall.ini");
  EXPECT_EQ(DescriptionFileName("CWUninstall"), "CWUninstall.ini");
  // A switch must match a whole argument, ignoring case.
  EXPECT_TRUE(HasSwitch({"/t", "/S"}, "/s"));
  EXPECT_FALSE(HasSwitch({"/Silent", "x/s"}, "/S"));
}

TEST(UninstallRegistry, ParsesKeysOfEntries) {
  struct Case {
    const char* text;
    bool x64, ok;
    TRegRoot root;
    TRegView view;
    const char* path;
  } cases[] = {
      {"3HKEY_LOCAL_MACHINE\\SOFTWARE\\Demo", true, true, TRegRoot::LocalMachine, TRegView::View32, "SOFTWARE\\Demo"},
      {"6hkey_current_user\\Software\\Demo\\", false, true, TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo"},
      {"DHKEY_CLASSES_ROOT\\.demo", true, true, TRegRoot::ClassesRoot, TRegView::View64, ".demo"},
      {"DHKEY_USERS\\S-1\\x", false, true, TRegRoot::Users, TRegView::View32, "S-1\\x"},
      {"6HKCU\\Software\\Demo", false, false, {}, {}, ""},
      {"XHKEY_CURRENT_USER\\Software", false, false, {}, {}, ""},
      {"dHKEY_CURRENT_USER\\Software", true, false, {}, {}, ""},
      {"6HKEY_CURRENT_USER\\", false, false, {}, {}, ""},
      {"6HKEY_CURRENT_USER", false, false, {}, {}, ""},
      {"", false, false, {}, {}, ""},
  };
  // The first char picks the view: '3' gives 32-bit, '6' 64-bit, and 'D' follows the x64 flag;
  // roots must be written in full, and an empty path is refused.
  for (const Case& c : cases) {
    TRegKey k;
    ASSERT_EQ(ParseRegistryKey(c.text, c.x64, k), c.ok) << c.text;
    // The key is compared only when parsing succeeded.
    if (!c.ok) continue;
    EXPECT_EQ(k.root, c.root) << c.text;
    EXPECT_EQ(k.view, c.view) << c.text;
    EXPECT_EQ(k.path, c.path) << c.text;
  }
}

}  // namespace
}  // namespace ctl::uninstall
