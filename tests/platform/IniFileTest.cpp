/*
 * Tests IniFile on text built from bytes and on files on disk. Lookups ignore the case of sections
 * and keys, the first matching key wins, and a repeated section is ignored for reading but erased
 * together with the first. Writes must keep every untouched byte, the file's line ends, its
 * spelling of an existing key and its encoding, which is chosen by its byte order mark and
 * otherwise stored as Windows-1251. The IniFileOnDisk fixture gives each test its own folder for
 * the cases of LoadError and UpdateFile, where a failed load or write must leave the old file
 * unchanged.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "IniFixtures.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// "Настройки" in Windows-1251.
const std::string kNastroiki1251 = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8";

// Parses from bytes only; nothing on disk is read or written.
IniFile Ini(const std::string& text) { return IniFile::FromBytes(text); }

TEST(IniFile, ReadsWithProfileSemantics) {
  // Mixes a comment, a padded header, keys that differ only in case, quoting, an inline ';', a
  // line without '=', and a repeat of the section spelled in other case.
  IniFile f = Ini(
      "; comment=not a key\r\n"
      "  [ Main ]  \r\n"
      "  Key1 =  value one  \r\n"
      "key1=second wins never\r\n"
      "Quoted=\"  padded  \"\r\n"
      "Single='x'\r\n"
      "Unmatched=\"abc\r\n"
      "Semi=x ; y\r\n"
      "Empty=\r\n"
      "no equals sign here\r\n"
      "\tTabbed\t=\tv\t\r\n"
      "[main]\r\n"
      "Key1=from duplicate section\r\n"
      "Other=only in duplicate\r\n"
      "[Cyr]\r\n" +
      kNastroiki1251 + "=" + kNastroiki1251 + "\r\n");
  // "<def>" marks lookups that must miss: a key only in the repeated section, a comment, a line
  // without '=', an unknown section. Quotes are stripped only when they match at both ends.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"MAIN", "KEY1", "value one"},      {"main", "quoted", "  padded  "},
      {"Main", "Single", "x"},            {"Main", "Unmatched", "\"abc"},
      {"Main", "Semi", "x ; y"},          {"Main", "Empty", ""},
      {"Main", "Tabbed", "v"},            {"Main", "Other", "<def>"},
      {"Main", "; comment", "<def>"},     {"Nope", "Key1", "<def>"},
      {"cyr", "НАСТРОЙКИ", "Настройки"},  {"Main", "no equals sign here", "<def>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
  // An empty value still exists; a key only in the repeated section does not.
  EXPECT_TRUE(f.ValueExists("Main", "Empty"));
  EXPECT_FALSE(f.ValueExists("Main", "Other"));
  // Lists each key line of the first section in file order, both spellings of Key1 included;
  // ReadSections names each section once.
  EXPECT_EQ(f.ReadSection("MAIN"),
            (std::vector<std::string>{"Key1", "key1", "Quoted", "Single", "Unmatched", "Semi",
                                      "Empty", "Tabbed"}));
  EXPECT_EQ(f.ReadSections(), (std::vector<std::string>{"Main", "Cyr"}));
}

TEST(IniFile, IntegerReaderTakesWholeDecimalOrDollarHex) {
  // C has trailing letters, F is empty and H does not fit in 32 bits, so each gives the default;
  // $FFFFFFFF reads as -1, and spaces around 7 are trimmed.
  IniFile f = Ini(
      "[N]\nA=12\nB=$1F\nC=12abc\nD=-5\nE=$FFFFFFFF\nF=\nG=0x10\nH=99999999999\nI= 7 \n");
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {{"A", 12}, {"B", 31},  {"C", -100}, {"D", -5},  {"E", -1},
               {"F", -100}, {"G", 16}, {"H", -100}, {"I", 7},  {"Absent", -100}};
  for (const Case& c : cases) EXPECT_EQ(f.ReadInteger("N", c.key, -100), c.expected) << c.key;
  // A nonzero integer such as 12 reads as true.
  EXPECT_TRUE(f.ReadBool("N", "A", false));
  EXPECT_FALSE(f.ReadBool("N", "Absent", false));
}

TEST(IniFile, WriteKeepsEveryOtherLineAndLineEnds) {
  const std::string crlf =
      "; settings\r\n[A]\r\nx=1\r\n; note inside\r\ny = 2\r\n\r\n[B]\r\nz=3\r\n";
  IniFile f = Ini(crlf);
  // Updates the existing "y = 2" line as "y=20", keeping the lower-case name; "new" then goes
  // right after it, before the blank line, and section C is added at the end with CRLF.
  f.WriteString("a", "Y", "20");
  f.WriteString("A", "new", "n");
  f.WriteString("C", "k", "v");
  // An existing key keeps the file's spelling of its name.
  EXPECT_EQ(f.Bytes(),
            "; settings\r\n[A]\r\nx=1\r\n; note inside\r\ny=20\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n"
            "[C]\r\nk=v\r\n");

  // The missing final LF is added, and new lines use LF.
  IniFile lf = Ini("[A]\nx=1");  // LF ends and no final line end
  lf.WriteString("A", "y", "2");
  lf.WriteString("B", "Текст", "Значение");
  EXPECT_EQ(lf.Bytes(), "[A]\nx=1\ny=2\n[B]\n\xD2\xE5\xEA\xF1\xF2=\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\n");
  // The Cyrillic key is found again under another letter case.
  EXPECT_EQ(lf.ReadString("b", "текст", ""), "Значение");
}

TEST(IniFile, EraseAndDelete) {
  // Both [Link] and [LINK] go with their keys; the line before the first section stays through
  // every erase.
  IniFile f = Ini("top=1\n[Link]\na=1\n[Keep]\nb=2\n[LINK]\nc=3\n");
  f.EraseSection("link");
  EXPECT_EQ(f.Bytes(), "top=1\n[Keep]\nb=2\n");
  f.DeleteKey("Keep", "B");
  EXPECT_EQ(f.Bytes(), "top=1\n[Keep]\n");
  f.WriteString("X", "k", "v");
  f.EraseAllSections();
  EXPECT_EQ(f.Bytes(), "top=1\n");
}

TEST(IniFile, ReadsBytesAsTheProfileServicesDo) {
  // Each fixture gives bytes, a section, a key and an optional expected value.
  for (const test::TIniFixture& c : test::IniFixtures()) {
    IniFile f = Ini(c.bytes);
    EXPECT_EQ(f.ValueExists(c.section, c.key), c.value.has_value()) << c.what;
    EXPECT_EQ(f.ReadString(c.section, c.key, "<absent>"), c.value.value_or("<absent>")) << c.what;
    // Reading changes nothing: the file is stored back byte for byte.
    EXPECT_EQ(f.Bytes(), c.bytes) << c.what;
  }
  // Every byte value in one line: the neighbours still read.
  std::string bytes = "[S]\nk=v\n";
  // The run contains '\n', '=' and brackets, so it splits into odd lines; k and k2 must still read
  // and the bytes must survive unchanged.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\nk2=v2\n";
  IniFile f = Ini(bytes);
  EXPECT_EQ(f.ReadString("S", "k", ""), "v");
  EXPECT_EQ(f.ReadString("S", "k2", ""), "v2");
  EXPECT_EQ(f.Bytes(), bytes);
}

TEST(IniFile, WritesKeepTheFilesSpellingAndEncoding) {
  struct Case {
    const char* what;
    std::string in;
    const char* section;
    const char* key;
    const char* value;  // UTF-8
    std::string out;
  } cases[] = {
      {"key spelled as in the file", "[Main]\r\n  MyKey = 1\r\n", "MAIN", "mykey", "2", "[Main]\r\nMyKey=2\r\n"},
      {"Cyrillic key in other case", "[S]\n\xCA\xEB\xFE\xF7=1\n", "s", "КЛЮЧ", "2", "[S]\n\xCA\xEB\xFE\xF7=2\n"},
      {"new key takes the caller's spelling", "[S]\nA=1\n", "s", "NewKey", "2", "[S]\nA=1\nNewKey=2\n"},
      {"UTF-8 file stays UTF-8 with its mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k2", "Да",
       "\xEF\xBB\xBF[S]\nk=v\nk2=\xD0\x94\xD0\xB0\n"},
      {"UTF-8 file keeps characters Windows-1251 lacks", "\xEF\xBB\xBF[S]\n", "S", "k", "\xE2\x82\xAC\xC3\xA9",
       "\xEF\xBB\xBF[S]\nk=\xE2\x82\xAC\xC3\xA9\n"},
      {"UTF-16 LE file stays UTF-16 LE", test::Utf16("[S]\r\nk=v\r\n", false), "S", "K", "w",
       test::Utf16("[S]\r\nk=w\r\n", false)},
      {"UTF-16 BE file stays UTF-16 BE", test::Utf16("[S]\r\n", true), "S", "k", "w",
       test::Utf16("[S]\r\nk=w\r\n", true)},
      {"control bytes of other lines stay", "[S]\nx=\x01\x1A\x0C\nk=1\n\x1A", "S", "k", "2",
       "[S]\nx=\x01\x1A\x0C\nk=2\n\x1A"},
  };
  for (const Case& c : cases) {
    IniFile f = Ini(c.in);
    f.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(f.Bytes(), c.out) << c.what;
    // A fresh parse of the written bytes must return the UTF-8 value that was written.
    EXPECT_EQ(Ini(f.Bytes()).ReadString(c.section, c.key, "<absent>"), c.value) << c.what;
  }
  // A Windows-1251 file stores what its code page has; the copy in memory says the same.
  IniFile f = Ini("[S]\n");
  f.WriteString("S", "k", "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(f.Bytes(), "[S]\nk=\x88?\n");
  EXPECT_EQ(f.ReadString("S", "k", ""), "\xE2\x82\xAC?");
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder by process id and test name keeps parallel runs and tests apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("ctl_ini_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights again, so remove_all can enter a folder a test left read-only.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(IniFileOnDisk, MissingFileReadsEmptyAndIsCreatedOnUpdate) {
  IniFile f(Path("new.ini"));
  // A missing file is not a load error.
  EXPECT_TRUE(f.LoadError().empty());
  EXPECT_EQ(f.ReadString("A", "b", "d"), "d");
  f.WriteString("Параметры", "Ключ", "ё");
  std::string err;
  ASSERT_TRUE(f.UpdateFile(&err)) << err;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(Path("new.ini"), bytes));
  // The new file gets CRLF line ends and the Cyrillic names in Windows-1251.
  EXPECT_EQ(bytes, "[\xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xFB]\r\n\xCA\xEB\xFE\xF7=\xB8\r\n");
  EXPECT_EQ(IniFile(Path("new.ini")).ReadString("параметры", "КЛЮЧ", ""), "ё");
}

TEST_F(IniFileOnDisk, UnreadableFileIsNeverOverwritten) {
  // Mode 0 does not stop root from reading, so the case cannot fail as expected there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string p = Path("locked.ini");
  ASSERT_TRUE(WriteFileAtomic(p, "[A]\nx=1\n"));
  ::chmod(p.c_str(), 0);
  IniFile f(p);
  EXPECT_FALSE(f.LoadError().empty());
  f.WriteString("A", "y", "2");
  std::string err;
  EXPECT_FALSE(f.UpdateFile(&err));
  EXPECT_FALSE(err.empty());
  ::chmod(p.c_str(), 0600);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(p, bytes));
  EXPECT_EQ(bytes, "[A]\nx=1\n");
}

TEST_F(IniFileOnDisk, DirectoryInPlaceOfFileFailsCleanly) {
  std::filesystem::create_directories(Path("dir.ini"));
  IniFile f(Path("dir.ini"));
  EXPECT_FALSE(f.LoadError().empty());
  f.WriteString("A", "b", "c");
  EXPECT_FALSE(f.UpdateFile());
  // The folder at the file's path must survive the failed update.
  EXPECT_TRUE(DirectoryExists(Path("dir.ini")));
}

TEST_F(IniFileOnDisk, FailedWriteLeavesOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::string p = Path("keep.ini");
  ASSERT_TRUE(WriteFileAtomic(p, "[A]\nx=1\n"));
  ::chmod(dir_.c_str(), 0500);
  IniFile f(p);
  f.WriteString("A", "x", "2");
  EXPECT_FALSE(f.UpdateFile());
  ::chmod(dir_.c_str(), 0700);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(p, bytes));
  EXPECT_EQ(bytes, "[A]\nx=1\n");
}

}  // namespace
}  // namespace ctl
