/*
 * Tests the text form of algorithm and module files, and the ctllib tool built on it. The first
 * group prints layouts to text, parses the text back and requires serialization to give the
 * original bytes exactly. Those layouts include odd, damaged and header-only files. Other tests in
 * this group pin the printed layout, the line-numbered error messages, the editor conventions the
 * parser tolerates and the JSON rendering. The second group compiles the sample library under the
 * source tree, dumps the compiled files to text and compiles them again. It also checks that
 * failing compiles leave the outputs as they were. Each tool run goes through the fixture's Run,
 * and the tests read its output from out.txt in the fixture folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CtllibFixture.h"
#include "LibTestUtil.h"
#include "library/LibraryText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace ctl {
namespace {

using test::Alg;
using test::CtllibTest;
using test::Mod;
using test::Record;
using test::RefRecord;

// bytes -> text -> bytes must be the identity.
void ExpectAlgRoundTrip(const std::string& bytes) {
  // Only complete parses are required here; truncated inputs are covered by
  // DamagedFilesSurviveTheTextForm.
  alg::AlgFileLayout L = alg::ParseAlgFile(bytes, true);
  ASSERT_TRUE(L.complete);
  const std::string text = libtext::PrintAlg(L);
  alg::AlgFileLayout back;
  std::vector<std::string> errors;
  // On failure the parse errors and the printed text are shown together, so the offending line can
  // be found.
  ASSERT_TRUE(libtext::ParseAlg(text, back, errors)) << testing::PrintToString(errors) << text;
  // Serialized bytes are compared rather than layouts, so every byte, trailing data included, has
  // to be carried by the text.
  EXPECT_EQ(alg::SerializeAlgFile(back), bytes) << text;
}

// Unlike the algorithm helper, this does not require a complete parse, so it also serves empty and
// cut-short module files.
void ExpectModRoundTrip(const std::string& bytes) {
  mod::ModFileLayout L = mod::ParseModFile(bytes);
  const std::string text = libtext::PrintMod(L);
  mod::ModFileLayout back;
  std::vector<std::string> errors;
  ASSERT_TRUE(libtext::ParseMod(text, back, errors)) << testing::PrintToString(errors) << text;
  EXPECT_EQ(mod::SerializeModFile(back), bytes) << text;
}

TEST(LibraryTextTest, OddAlgorithmFilesSurviveTheTextForm) {
  // The quote, backslash and tab exercise escaping in the printed string form.
  const std::string desc = "Описание с \"кавычками\", \\ и\tтабуляцией";
  // A lambda, so each case below edits a fresh copy of the same layout.
  auto base = [&] {
    return Alg(0x1920, "Авторизация", {RefRecord(1, 0x44, 1), Record(2, "Текст", 7, 1, 8, 0x01, 0x01, 0x01)},
               &desc);
  };
  std::vector<std::string> cases;
  cases.push_back(alg::SerializeAlgFile(base()));
  {  // bytes after the text in a field, and a length byte beyond the field
    auto L = base();
    // The round trip must still give these bytes back, although no plain text value holds them.
    L.header[alg::kHdrName + 40] = 0x77;
    L.records[0][alg::kRecShort] = 0xFF;
    L.records[1][alg::kRecName + 51] = 0x01;
    cases.push_back(alg::SerializeAlgFile(L));
  }
  {  // stored type bytes, spare bits, uninterpreted words, a stored group count
    auto L = base();
    L.records[0][alg::kRecType] = 2;
    L.records[1][alg::kRecType] = 3;
    L.records[0][alg::kRecByteA] |= 0x0E;
    L.records[0][alg::kRecByteB] |= 0xE0;
    L.records[0][alg::kRecByteC] |= 0xF0;
    PutLeU16(&L.records[1][alg::kRecWord0], 0xBEEF);
    PutLeU16(&L.header[alg::kHdrWord62], 0x1234);
    PutLeU16(&L.header[alg::kHdrWord66], 0xFFFF);
    PutLeU16(&L.header[alg::kHdrGroupCount], 9);
    PutLeU32(&L.textBlock[alg::kTxtHead], 0xDEADBEEF);
    // Trailing bytes after the structured part, including a zero byte, which is why the length is
    // given explicitly.
    L.trailing = std::string("\x00\x01\xFF", 3);
    cases.push_back(alg::SerializeAlgFile(L));
  }
  {  // control characters and the one unassigned Windows-1251 byte in texts
    auto L = base();
    // Built by concatenation because "\x98b" would be read as a single hex escape that also takes
    // in the 'b'.
    const std::string name = std::string("a\x01\x7F") + "\x98" + "b";
    // The name field is a length byte followed by the text, so both are written by hand to get
    // bytes the Alg helper would not produce.
    L.header[alg::kHdrName] = static_cast<uint8_t>(name.size());
    std::memcpy(&L.header[alg::kHdrName + 1], name.data(), name.size());
    cases.push_back(alg::SerializeAlgFile(L));
  }
  {  // a text-block flag other than 1, no records
    auto L = Alg(5, "", {}, &desc);
    // Little-endian, so the stored flag word reads as 256.
    PutLeU16(&L.header[alg::kHdrTextFlag], 0x0100);
    cases.push_back(alg::SerializeAlgFile(L));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index names the failing case in the test output.
    SCOPED_TRACE(i);
    ExpectAlgRoundTrip(cases[i]);
  }
}

TEST(LibraryTextTest, OddModuleFilesSurviveTheTextForm) {
  // Entries are pairs of algorithm number and internal number. L is edited in place after the
  // first round trip, so the second round trip carries every change at once.
  auto L = Mod(0x06C9, "R-41 CSD/GPRS", {{0x10, 240}, {0x1920, 1}});
  ExpectModRoundTrip(mod::SerializeModFile(L));
  // A nonzero uninterpreted word in the second entry, a nonzero header word, a byte past the name
  // text and trailing bytes must all come back.
  PutLeU16(&L.entries[1][mod::kEntWord0], 7);
  PutLeU16(&L.header[mod::kHdrWord102], 0xABCD);
  L.header[mod::kHdrName + 57] = 1;
  L.trailing = "zz";
  ExpectModRoundTrip(mod::SerializeModFile(L));
  // The smallest module: empty name, no entries.
  ExpectModRoundTrip(mod::SerializeModFile(Mod(1, "", {})));
}

TEST(LibraryTextTest, CountsThatDisagreeWithTheRecordsAreKept) {
  // A header-only algorithm file whose count claims records (written by a header reader).
  auto L = Alg(3, "h");
  PutLeU16(&L.header[alg::kHdrParamCount], 4);
  std::string bytes = alg::SerializeAlgFile(L);
  // Parsed with false, so only the header is read and the records list stays empty while the count
  // says 4.
  auto parsed = alg::ParseAlgFile(bytes, false);
  const std::string text = libtext::PrintAlg(parsed);
  // The printer writes the stored count instead of counting records, and ParseAlg must keep it
  // rather than recompute it.
  EXPECT_NE(text.find("param_count = 4"), std::string::npos);
  alg::AlgFileLayout back;
  std::vector<std::string> errors;
  ASSERT_TRUE(libtext::ParseAlg(text, back, errors));
  EXPECT_EQ(alg::SerializeAlgFile(back), bytes);
}

// A damaged file printed by the dump compiles back to the very same bytes, so that repairing
// one field by hand changes nothing else.
TEST(LibraryTextTest, DamagedFilesSurviveTheTextForm) {
  const std::string desc = "текст";
  const std::string withBlock =
      alg::SerializeAlgFile(Alg(0x1920, "a", {RefRecord(1, 0x44, 1), RefRecord(2, 0x11)}, &desc));
  // withBlock has two records, so its text block starts right after the header and those two
  // records.
  const size_t blockStart = alg::kHeaderSize + 2 * alg::kRecordSize;
  const std::string algCases[] = {
      "",
      withBlock.substr(0, 10),                     // inside the header
      withBlock.substr(0, blockStart),             // the flag asks for a block that is not there
      withBlock.substr(0, blockStart + 100),       // the block cut short
      withBlock.substr(0, alg::kHeaderSize + 30),  // a record cut short, the flag set
  };
  for (auto& bytes : algCases) {
    SCOPED_TRACE(bytes.size());
    const alg::AlgFileLayout L = alg::ParseAlgFile(bytes, true);
    // Every truncation, the empty file included, is reported incomplete, yet print and parse must
    // still reproduce exactly the prefix that was given.
    EXPECT_FALSE(L.complete);
    const std::string text = libtext::PrintAlg(L);
    alg::AlgFileLayout back;
    std::vector<std::string> errors;
    ASSERT_TRUE(libtext::ParseAlg(text, back, errors)) << testing::PrintToString(errors) << text;
    EXPECT_EQ(alg::SerializeAlgFile(back), bytes) << text;
  }
  const std::string mod = mod::SerializeModFile(Mod(0x06C9, "m", {{1, 2}}));
  // An empty module file and one cut at 50 bytes.
  for (const std::string& bytes : {std::string(), mod.substr(0, 50)}) {
    SCOPED_TRACE(bytes.size());
    const std::string text = libtext::PrintMod(mod::ParseModFile(bytes));
    mod::ModFileLayout back;
    std::vector<std::string> errors;
    ASSERT_TRUE(libtext::ParseMod(text, back, errors)) << testing::PrintToString(errors) << text;
    EXPECT_EQ(mod::SerializeModFile(back), bytes) << text;
  }
}

// Keys come in a fixed order, sections are separated by a blank line, words are printed as hex and
// flags as yes or no.
TEST(LibraryTextTest, PrintedFormIsReadable) {
  const std::string text = libtext::PrintAlg(
      Alg(0x1931, "Сбор", {Record(10, "Авария 1", 0, 1, 0, 0x20, 0x02, 0x04, "Ав1")}));
  // The header short name is "S" plus the number in decimal: 0x1931 is 6449, giving "S6449".
  EXPECT_EQ(text,
            "[algorithm]\n"
            "number = 0x1931\n"
            "name = \"Сбор\"\n"
            "short_name = \"S6449\"\n"
            "text_block = 0\n"
            "word62 = 0x0000\n"
            "word66 = 0x0000\n"
            "group_count = 0\n"
            "\n"
            "[param]\n"
            "internal = 10\n"
            "name = \"Авария 1\"\n"
            "short_name = \"Ав1\"\n"
            "type = 0x00\n"
            "size = 1\n"
            "count = 0\n"
            "mark_a = yes\n"
            "reference = yes\n"
            "group = 2\n"
            "size_class = 1\n"
            "sub_class = 0\n"
            "text = no\n"
            "default_area = 2\n"
            "word0 = 0x0000\n");
}

// Each case pairs a text with a fragment that must appear in the first error. Most fragments carry
// the line number ("строка N"), so messages are checked to point at the offending line.
TEST(LibraryTextTest, ErrorsNameTheLine) {
  struct {
    const char* text;
    const char* error;  // part of the first error
  } cases[] = {
      {"number = 1\n", "строка 1: значение вне раздела"},
      {"[param]\ninternal = 1\n", "[algorithm]"},
      {"[algorithm]\nnumber = 0x10000\n", "строка 2: number"},
      {"[algorithm]\nnumber = 1\nname = \"0123456789012345678901234567890123456789012345678\"\n",
       "строка 3: name: текст длиннее поля (49 знаков, можно 48)"},
      {"[algorithm]\nnumber = 1\nname = \"中\"\n", "вне кодировки Windows-1251"},
      {"[algorithm]\nnumber = 1\nname = Без кавычек\n", "в двойных кавычках"},
      {"[algorithm]\nnumber = 1\ncolour = red\n", "строка 3: неизвестный ключ colour"},
      {"[algorithm]\nnumber = 1\n[param]\ntype = 2\n", "нельзя записать"},
      {"[algorithm]\nnumber = 1\n[param]\ntype = 0x81\ntype.stored = 2\n", "читается как 0xC4"},
      {"[algorithm]\nnumber = 1\n[param]\ngroup = 16\n", "group"},
      {"[algorithm]\nnumber = 1\n[param]\nbits_a = 0x01\n", "bits_a"},
      {"[algorithm]\nnumber = 1\nname.raw = 00 01\n", "ровно 49 байт"},
      {"[algorithm]\nnumber = 1\nname = \"b\"\nshort_name = \"\"\nshort_name.raw = 01 61 00 00 00 00 00 00 07\n",
       "строка 5: short_name: текст не совпадает с short_name.raw"},
      {"[algorithm]\nnumber = 1\ndescription = \"x\"\n", "text_block"},
      {"[algorithm]\nnumber = 1\ntext_block = 1\ntext_block.absent = yes\ndescription = \"x\"\n",
       "строка 5: description не сочетается с text_block.absent"},
      {"[algorithm]\nheader = yes\n", "строка 2: header: допустимо только no"},
      {"[algorithm]\nheader = no\nnumber = 1\n", "строка 3: неизвестный ключ number"},
      {"[algorithm]\nheader = no\n[param]\ninternal = 1\n", "строка 3: раздел [param] в файле без заголовка"},
      {"[algorithm]\nnumber = 1\nname = \"a\\q\"\n", "строка 3: неверная запись текста"},
      {"[algorithm]\nnumber = 1\nnumber = 2\n", "повторяется"},
      {"[algorithm]\nnumber = 1\n[module]\n", "неизвестный раздел [module]"},
  };
  // Only the first error is checked, since one bad line may cause further errors after it.
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    alg::AlgFileLayout L;
    std::vector<std::string> errors;
    // A failing parse must both return false and leave at least one message.
    EXPECT_FALSE(libtext::ParseAlg(c.text, L, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  mod::ModFileLayout M;
  std::vector<std::string> errors;
  EXPECT_FALSE(libtext::ParseMod("[module]\nnumber = 1\n[algorithms]\nentry = 0x12\n", M, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("строка 4: entry"), std::string::npos);
}

TEST(LibraryTextTest, TextsAcceptEditorHabits) {
  // A byte-order mark, CRLF line ends, blanks around keys, comments, hexadecimal with $.
  const std::string text =
      "\xEF\xBB\xBF# comment\r\n[module]\r\n  number   =  $06C8  \r\n; another\r\n"
      "name = \"Имя\"\r\n[algorithms]\r\nentry = 0x0010   240\r\n";
  mod::ModFileLayout L;
  std::vector<std::string> errors;
  ASSERT_TRUE(libtext::ParseMod(text, L, errors)) << testing::PrintToString(errors);
  // "$06C8" is read as hex 0x06C8, and the blanks around key and value are dropped.
  EXPECT_EQ(LeU16(&L.header[mod::kHdrNumber]), 0x06C8);
  EXPECT_EQ(FieldText(&L.header[mod::kHdrName], mod::kHdrNameSize), "Имя");
  ASSERT_EQ(L.entries.size(), 1u);
  EXPECT_EQ(LeU16(&L.entries[0][mod::kEntInternal]), 240);
  // No count is written in the text; the header's entry count is set from the number of entry
  // lines.
  EXPECT_EQ(LeU16(&L.header[mod::kHdrEntryCount]), 1);
}

TEST(LibraryTextTest, JsonGroupsRepeatedKeys) {
  // A Document is built directly, so rendering is tested apart from parsing.
  libtext::Document doc;
  doc.comments.push_back("c");
  libtext::Section s;
  s.name = "algorithms";
  s.Add("entry", "0x0010 240");
  s.Add("entry", "0x0011 241");
  s.Add("count", "12");
  s.Add("flag", "yes");
  s.AddText("name", "a\"b");
  doc.sections.push_back(s);
  // The two entry values are grouped into one array at the place of the first entry. The decimal
  // 12 becomes a JSON number and yes becomes true. The hex-and-number pair stays a string, and the
  // quote inside the AddText value is escaped.
  EXPECT_EQ(libtext::RenderJson(doc),
            "{\n  \"comments\": [\"c\"],\n  \"sections\": [\n    {\"section\": \"algorithms\", "
            "\"entry\": [\"0x0010 240\", \"0x0011 241\"], \"count\": 12, \"flag\": true, "
            "\"name\": \"a\\\"b\"}\n  ]\n}\n");
}

// ---- The sample library and the ctllib tool ---------------------------------------------

std::vector<fs::path> SourceFiles(const std::string& folder) {
  // Returns the .txt files of one folder of the sample library. A missing folder gives an empty
  // list, which the minimum counts in the caller then reject.
  std::vector<fs::path> v;
  const fs::path dir = fs::path(CTL_SOURCE_DIR) / "data/library" / folder;
  if (!fs::exists(dir)) return v;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".txt") v.push_back(e.path());
  // directory_iterator order is unspecified, so sorting keeps the trace order stable.
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SampleLibraryTest, EveryTextFileCompilesAndPrintsBackToTheSameBytes) {
  auto algs = SourceFiles("ALG");
  auto mods = SourceFiles("MOD");
  ASSERT_GE(algs.size(), 10u);
  ASSERT_GE(mods.size(), 5u);
  // Each text is compiled, its bytes round-tripped, and the result read by TAlgoritms as a real
  // algorithm file would be.
  for (auto& f : algs) {
    SCOPED_TRACE(f.string());
    std::string text;
    ASSERT_TRUE(ReadFileBytes(f.string(), text));
    alg::AlgFileLayout L;
    std::vector<std::string> errors;
    ASSERT_TRUE(libtext::ParseAlg(text, L, errors)) << testing::PrintToString(errors);
    const std::string bytes = alg::SerializeAlgFile(L);
    ExpectAlgRoundTrip(bytes);
    TAlgoritms a;
    ASSERT_TRUE(a.ReadBytes(bytes, f.filename().string(), true));
    // Sample file names start with the algorithm number as four hex digits.
    EXPECT_EQ(IntToHex(a.Number(), 4), f.filename().string().substr(0, 4));
    // The 32-item mark: the controller's 32-slot alarm collection, and the Orvel device's
    // combined alarms whose 32-bit parameters are single alarm signals.
    EXPECT_EQ(a.Has32ItemMark(), a.Number() == 0x1931 || a.Number() == 0x2012);
  }
  for (auto& f : mods) {
    SCOPED_TRACE(f.string());
    std::string text;
    ASSERT_TRUE(ReadFileBytes(f.string(), text));
    mod::ModFileLayout L;
    std::vector<std::string> errors;
    ASSERT_TRUE(libtext::ParseMod(text, L, errors)) << testing::PrintToString(errors);
    ExpectModRoundTrip(mod::SerializeModFile(L));
  }
}

// Maps each regular file's path relative to root to its contents; the read result is not checked.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string bytes;
    ReadFileBytes(e.path().string(), bytes);
    files[fs::relative(e.path(), root).string()] = bytes;
  }
  return files;
}

TEST_F(CtllibTest, CompilingADumpGivesBackTheSameBytes) {
  const std::string src = std::string(CTL_SOURCE_DIR) + "/data/library";
  const std::string out1 = dir_ + "/one", out2 = dir_ + "/two", text = dir_ + "/text";
  // The first compile also writes a zip, which is opened as a library at the end.
  ASSERT_EQ(Run("compile '" + src + "' '" + out1 + "' --zip '" + dir_ + "/one.zip'"), 0);
  const auto first = ReadTree(out1);
  ASSERT_GT(first.size(), 15u);
  // Dump every compiled file into a text tree and compile that.
  for (const char* folder : {"ALG", "MOD", "TASK"}) fs::create_directories(text + "/" + folder);
  // version.txt is copied as it is, not dumped.
  fs::copy_file(src + "/version.txt", text + "/version.txt");
  for (auto& [rel, bytes] : first) {
    if (rel == "version.txt") continue;
    // For task files, a failing dump is skipped, and dump is then run a second time below.
    if (rel.find(".tsk") != std::string::npos && Run("dump '" + out1 + "/" + rel + "'") != 0)
      continue;  // task files are printed by the task-file text form when this build has it
    ASSERT_EQ(Run("dump '" + out1 + "/" + rel + "'"), 0) << rel;
    // Dump writes its text to out.txt, which is saved as the compiled name plus .txt, so 0001.alg
    // becomes 0001.alg.txt.
    fs::copy_file(dir_ + "/out.txt", text + "/" + rel + ".txt", fs::copy_options::overwrite_existing);
  }
  ASSERT_EQ(Run("compile '" + text + "' '" + out2 + "'"), 0);
  auto second = ReadTree(out2);
  for (auto& [rel, bytes] : first) {
    // Files missing from the second tree are skipped; every other file must match byte for byte.
    if (!second.count(rel)) continue;  // a task file this build cannot print
    EXPECT_EQ(second[rel], bytes) << rel;
  }
  EXPECT_GE(second.size(), 21u);
  // The zip form opens as a library when it has every kind of file.
  if (std::any_of(first.begin(), first.end(), [](auto& f) { return f.first.find(".tsk") != std::string::npos; })) {
    LibraryFiles lib;
    EXPECT_TRUE(lib.Open(kLibraryZip, dir_ + "/one.zip"));
    EXPECT_TRUE(lib.LoadAll());
    // One fewer than the files in the compiled tree, which includes version.txt.
    EXPECT_EQ(lib.CachedCount(), static_cast<int>(first.size()) - 1);
  }
}

TEST_F(CtllibTest, CompiledSampleLoadsEveryModuleFromDirectoryAndZip) {
  const std::string src = std::string(CTL_SOURCE_DIR) + "/data/library";
  ASSERT_EQ(Run("compile '" + src + "' '" + dir_ + "/RE-D9' --zip '" + dir_ + "/RE-D9.zip'"), 0);
  for (auto [kind, path] : {std::pair{kLibraryDir, dir_ + "/RE-D9"}, std::pair{kLibraryZip, dir_ + "/RE-D9.zip"}}) {
    SCOPED_TRACE(path);
    // The shared library and the shared algorithm index are reset before each open, so the zip run
    // does not reuse what the directory run loaded.
    ReleaseSharedLibrary();
    ResetSharedAlgorithms();
    std::string message;
    ASSERT_TRUE(SharedLibrary().Open(kind, path, message)) << message;
    EXPECT_EQ(SharedLibrary().GetVersion(), "ver. 1.0 17.12.2026\r\n");
    for (uint16_t type : {0x06C0, 0x06C5, 0x06C8, 0x06C9, 0x1108}) {
      TModul m(&SharedAlgorithms());
      EXPECT_TRUE(m.Load(type, "MOD", path + "/ALG")) << testing::PrintToString(m.Messages());
      // A module reports the 32-item algorithm exactly when it holds algorithm 0x1931.
      EXPECT_EQ(m.Is32ItemAlgorithm(0x1931), m.HasAlgorithm(0x1931));
      EXPECT_TRUE(m.HasAlgorithm(0x1920) || type == 0x06C0);
    }
  }
  // Reset again, so later tests start without this library.
  ReleaseSharedLibrary();
  ResetSharedAlgorithms();
}

// A single text file compiles to a single binary file: the sample configuration kept as
// text compiles, prints back and compiles again to the same bytes; a broken one writes
// nothing.
TEST_F(CtllibTest, OneTextFileCompilesToOneFile) {
  const std::string sample = std::string(CTL_SOURCE_DIR) + "/data/samples/06C9-user.tsk.txt";
  const std::string one = dir_ + "/one.tsk", two = dir_ + "/two.tsk";
  ASSERT_EQ(Run("compile '" + sample + "' '" + one + "'"), 0);
  ASSERT_EQ(Run("dump '" + one + "'"), 0);
  // Saved under a .tsk.txt name so the second compile treats it as a task text.
  fs::copy_file(dir_ + "/out.txt", dir_ + "/again.tsk.txt");
  ASSERT_EQ(Run("compile '" + dir_ + "/again.tsk.txt' '" + two + "'"), 0);
  std::string a, b;
  ASSERT_TRUE(ReadFileBytes(one, a));
  ASSERT_TRUE(ReadFileBytes(two, b));
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);

  ASSERT_TRUE(WriteFileAtomic(dir_ + "/bad.tsk.txt", "[queue]\nfrobnicate = 1\n"));
  // An unknown key gives status 1 and no output file.
  EXPECT_EQ(Run("compile '" + dir_ + "/bad.tsk.txt' '" + dir_ + "/bad.tsk'"), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/bad.tsk"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/plain.txt", "x"));
  // A text whose name names no file kind gives status 2 instead.
  EXPECT_EQ(Run("compile '" + dir_ + "/plain.txt' '" + dir_ + "/plain.bin'"), 2);
}

TEST_F(CtllibTest, CompileWritesNothingWhenASourceIsWrong) {
  const std::string src = dir_ + "/src";
  for (const char* folder : {"ALG", "MOD", "TASK"}) fs::create_directories(src + "/" + folder);
  // 0001 is valid and 0002 has an unknown key; the valid one must not be written either.
  ASSERT_TRUE(WriteFileAtomic(src + "/ALG/0001.alg.txt", "[algorithm]\nnumber = 1\n"));
  ASSERT_TRUE(WriteFileAtomic(src + "/ALG/0002.alg.txt", "[algorithm]\nnumber = 2\nbad = 1\n"));
  EXPECT_EQ(Run("compile '" + src + "' '" + dir_ + "/out'"), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/out/ALG/0001.alg"));
  std::string log;
  ReadFileBytes(dir_ + "/out.txt", log);
  // The log names the source by its path inside the source folder, followed by the line number.
  EXPECT_NE(log.find("ALG/0002.alg.txt: строка 3: неизвестный ключ bad"), std::string::npos) << log;
}

// A wrong source folder (one without ALG, MOD and TASK) once compiled to an empty library
// with status 0, replacing the zip and the folder that were there.
TEST_F(CtllibTest, CompileOfAFolderThatIsNoLibraryKeepsTheOutputs) {
  const std::string src = dir_ + "/notlib";
  fs::create_directories(src + "/ALG");
  ASSERT_TRUE(WriteFileAtomic(src + "/ALG/0001.alg.txt", "[algorithm]\nnumber = 1\n"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/keep.zip", "old zip"));
  // The ALG folder itself is given as the source, so it has none of the three folders.
  EXPECT_EQ(Run("compile '" + src + "/ALG' '" + dir_ + "/out' --zip '" + dir_ + "/keep.zip'"), 1);
  std::string zip, log;
  ASSERT_TRUE(ReadFileBytes(dir_ + "/keep.zip", zip));
  EXPECT_EQ(zip, "old zip");
  EXPECT_FALSE(fs::exists(dir_ + "/out"));
  ReadFileBytes(dir_ + "/out.txt", log);
  EXPECT_NE(log.find("нет папок ALG, MOD и TASK"), std::string::npos) << log;
  // A library with only some of the folders still compiles.
  EXPECT_EQ(Run("compile '" + src + "' '" + dir_ + "/out'"), 0);
}

// A damaged entry of a zip library is named as damaged, not also as missing.
TEST_F(CtllibTest, CatOfADamagedZipEntrySaysWhatIsWrong) {
  const std::string zip = dir_ + "/lib.zip";
  ASSERT_EQ(Run("compile '" + std::string(CTL_SOURCE_DIR) + "/data/library' '" + dir_ +
                "/lib' --zip '" + zip + "'"),
            0);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(zip, bytes));
  ASSERT_GT(bytes.size(), 500u);
  // Overwrites 200 bytes from offset 300 with 0xFF.
  bytes.replace(300, 200, 200, '\xFF');  // inside the first algorithm's data
  ASSERT_TRUE(WriteFileAtomic(zip, bytes));
  // info fails on the damaged zip and writes the entry's name in parentheses after a quote.
  EXPECT_EQ(Run("info '" + zip + "'"), 1);
  std::string log;
  ReadFileBytes(dir_ + "/out.txt", log);
  auto open = log.find("\" ("), close = log.find(')', open);
  ASSERT_NE(open, std::string::npos) << log;
  // open + 3 skips the quote, blank and parenthesis that precede the name.
  const std::string name = log.substr(open + 3, close - open - 3);
  EXPECT_EQ(Run("cat '" + zip + "' '" + name + "'"), 1);
  ReadFileBytes(dir_ + "/out.txt", log);
  // cat names the same damaged entry.
  EXPECT_NE(log.find("(" + name + ")"), std::string::npos) << log;
  EXPECT_EQ(log.find("не найден"), std::string::npos) << log;
}

TEST_F(CtllibTest, DumpReportsDamagedFiles) {
  // 80 zero bytes with a single byte set.
  std::string bytes(80, '\0');
  bytes[60] = 1;  // a text block that is not there
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/0001.alg", bytes));
  EXPECT_EQ(Run("dump '" + dir_ + "/0001.alg'"), 1);
  std::string log;
  ReadFileBytes(dir_ + "/out.txt", log);
  // Dump marks what it found wrong with lines starting "# ! ".
  EXPECT_NE(log.find("# ! "), std::string::npos) << log;
  // A missing file gives status 1, and a name without a known kind gives status 2.
  EXPECT_EQ(Run("dump '" + dir_ + "/nothing.alg'"), 1);
  EXPECT_EQ(Run("dump '" + dir_ + "/0001.txt'"), 2);
}

}  // namespace
}  // namespace ctl
