/*
 * Tests TModul, which loads a module description from the open library and puts the algorithms its
 * entries name into the TSpisAlg index given to its constructor. It then answers lookups between
 * algorithm numbers and internal numbers. LibraryDir builds a temporary library, and its Open
 * makes that library the one read, so files are put before Open is called. Load takes the module
 * number, the module folder and a folder name that appears in the messages. Problems collect in
 * Messages in a fixed order, and each Load starts them anew.
 */
#include <gtest/gtest.h>

#include "LibTestUtil.h"
#include "library/Modul.h"

namespace ctl {
namespace {

using test::Alg;
using test::LibraryDir;
using test::Mod;
using test::Record;
using test::RefRecord;

// Thirty-two records with internal numbers 10 to 41; used for algorithm 0x1931 so it carries the
// 32-item mark.
std::vector<alg::RecordBytes> Bits32() {
  std::vector<alg::RecordBytes> v;
  for (int i = 0; i < 32; ++i) v.push_back(Record(static_cast<uint16_t>(10 + i), "b", 0, 1, 0, 0x20, 0, 0));
  return v;
}

// A header written out byte by byte, so that a moved field offset is caught.
std::string HandModule() {
  // A 104-byte header followed by two 6-byte entries.
  std::string h(104, '\0');
  // The name field is a length byte followed by the text.
  h[0] = 4, h[1] = 'R', h[2] = '-', h[3] = '4', h[4] = '1';
  h[58] = 0x80, h[59] = 0x01;   // first flexible number 0x0180
  h[60] = 0xC8, h[61] = 0x06;   // module 0x06C8
  h[62] = 0x00, h[63] = 0x02;   // queue area 512
  h[64] = 0x00, h[65] = 0x08;   // parameter table 2048
  h[66] = 0x00, h[67] = 0x04;   // flexible table 1024
  h[68] = 0x00, h[69] = 0x08;   // RAM internal 2048
  h[72 + 2] = 0x01;             // RAM external 0x10000
  h[80] = 0;                    // ROM external 0: protected
  h[84] = 0x00, h[85] = 0x04;   // RAM internal at 0x400
  h[88 + 3] = 0x12;             // RAM external at 0x12000000
  h[100] = 2;                   // two entries
  h[102] = 0x55;                // not read
  // Entry bytes are a word, the algorithm number and the internal number; the first word is 1 here
  // and 0 in e2, and must survive serialization.
  std::string e1 = {'\x01', '\x00', '\x12', '\x00', '\x05', '\x00'};  // 0x0012 -> 5
  std::string e2 = {'\x00', '\x00', '\x31', '\x19', '\x03', '\x00'};  // 0x1931 -> 3
  return h + e1 + e2;
}

TEST(ModulTest, LoadsHeaderEntriesAndAlgorithms) {
  LibraryDir lib;
  lib.Put("MOD/06C8.mod", HandModule());
  lib.PutAlg(Alg(0x12, "Двенадцать", {RefRecord(1, 0x11, 1)}));
  lib.PutAlg(Alg(0x1931, "Avar32", Bits32()));
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  ASSERT_TRUE(m.Load(0x06C8, "MOD", lib.Root() + "/ALG")) << testing::PrintToString(m.Messages());
  EXPECT_EQ(m.Name(), "R-41");
  EXPECT_EQ(m.Number(), 0x06C8);
  EXPECT_EQ(m.FirstFlexibleNumber(), 0x0180);
  // Area sizes 0 to 2 come from the three header words at 62, 64 and 66; area 3 reads as 0.
  EXPECT_EQ(m.AreaSize(0), 512);
  EXPECT_EQ(m.AreaSize(1), 2048);
  EXPECT_EQ(m.AreaSize(2), 1024);
  EXPECT_EQ(m.AreaSize(3), 0);
  EXPECT_EQ(m.AreaValue(0, 0), 2048u);
  EXPECT_EQ(m.AreaValue(0, 1), 0x10000u);
  EXPECT_EQ(m.AreaValue(0, 3), 0u);
  EXPECT_EQ(m.AreaValue(1, 0), 0x400u);
  EXPECT_EQ(m.AreaValue(1, 1), 0x12000000u);
  EXPECT_EQ(m.AreaValue(2, 0), 0u);
  EXPECT_EQ(m.InternalNumberOf(0x12), 5);
  // An algorithm the module does not list gives 0xFFFF.
  EXPECT_EQ(m.InternalNumberOf(0x99), 0xFFFF);
  EXPECT_EQ(m.AlgorithmOfInternal(3, true), 0x1931);
  EXPECT_EQ(m.AlgorithmName(0x12, true), "Двенадцать");
  // Without the full name the short name is "S" plus the number in decimal: 0x12 is 18, giving
  // "S18".
  EXPECT_EQ(m.AlgorithmName(0x12, false), "S18");
  EXPECT_EQ(m.AlgorithmName(0x99, true), "");
  EXPECT_TRUE(m.Is32ItemAlgorithm(0x1931));
  EXPECT_FALSE(m.Is32ItemAlgorithm(0x12));
  EXPECT_EQ(m.ItemAlgorithms32(), std::vector<uint16_t>{0x1931});
  EXPECT_FALSE(m.HasMessages());
  // The layout keeps every byte of the file, including byte 102 that is not read.
  EXPECT_EQ(mod::SerializeModFile(m.Layout()), HandModule());
  // The algorithms went into the given index.
  EXPECT_NE(index.Find(0x1931), nullptr);
}

TEST(ModulTest, ModuleWithoutEntriesAsksTheIndexForNothing) {
  LibraryDir lib;
  lib.PutMod(Mod(0x0105, "old", {}));
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  // With no entries the load succeeds and the index stays empty.
  EXPECT_TRUE(m.Load(0x0105, "MOD", ""));
  EXPECT_TRUE(m.Entries().empty());
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_FALSE(m.HasAlgorithm(0));
}

TEST(ModulTest, ModuleNumberIsLookedUpAsFourHexDigits) {
  LibraryDir lib;
  lib.PutMod(Mod(0x1A5, "m", {}));
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  // Number 0x1A5 is looked up as the file 01A5.mod.
  EXPECT_TRUE(m.Load(0x1A5, "MOD", ""));
  EXPECT_EQ(m.Name(), "m");
  uint16_t number = 0;
  std::string name;
  // PeekHeader reads number and name from a file of the open library by its path inside it; a
  // missing file gives false.
  EXPECT_TRUE(TModul::PeekHeader("MOD/01A5.mod", number, name));
  EXPECT_EQ(number, 0x1A5);
  EXPECT_EQ(name, "m");
  EXPECT_FALSE(TModul::PeekHeader("MOD/01A6.mod", number, name));
}

TEST(ModulTest, MissingModuleFileIsReported) {
  LibraryDir lib;
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  EXPECT_FALSE(m.Load(0x0123, "MOD", ""));
  // The folder comes first, then the module number as four hex digits.
  EXPECT_EQ(m.Messages(),
            (std::vector<std::string>{"В каталоге MOD", "Отсутствует описание модуля 0123"}));
}

TEST(ModulTest, MissingAlgorithmDisablesOnlyItsEntries) {
  LibraryDir lib;
  lib.PutMod(Mod(0x0105, "Модуль", {{1, 10}, {2, 20}, {1, 30}}));
  lib.PutAlg(Alg(1, "one"));
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  // Algorithm 2 is missing, so the load fails, yet the module stays usable for algorithm 1.
  EXPECT_FALSE(m.Load(0x0105, "MOD", "LIB"));
  EXPECT_EQ(m.Messages(), (std::vector<std::string>{"Модуль 0105 Модуль", "В каталоге LIB",
                                                    "отсутствует алгоритм 0002.ALG"}));
  EXPECT_FALSE(m.HasAlgorithm(2));
  EXPECT_EQ(m.Algorithm(2), nullptr);
  EXPECT_TRUE(m.HasAlgorithm(1));
  EXPECT_EQ(m.InternalNumberOf(1), 10);
  EXPECT_EQ(m.AlgorithmOfInternal(20, false), 0xFFFF);  // the entry is still there, without algorithm
  // Both entries of algorithm 1 keep it (the file is read once per request).
  EXPECT_EQ(m.AlgorithmOfInternal(10, false), 1);
  EXPECT_EQ(m.AlgorithmOfInternal(30, false), 1);
  std::vector<std::string> copy = {"old"};
  // CopyMessages replaces the vector's contents: the one old message is gone and the three
  // messages of the module are there.
  m.CopyMessages(copy);
  EXPECT_EQ(copy.size(), 3u);
  m.ClearMessages();
  EXPECT_FALSE(m.HasMessages());
}

TEST(ModulTest, UnreadableAlgorithmFailsTheLoadAndIsNamed) {
  LibraryDir lib;
  lib.PutMod(Mod(0x0105, "Модуль", {{1, 10}, {5, 50}}));
  lib.PutAlg(Alg(1, "one"));
  // Thirty bytes of 0x01 are shorter than an algorithm header.
  lib.Put("ALG/0005.alg", std::string(30, '\x01'));  // present, but shorter than a header
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  EXPECT_FALSE(m.Load(0x0105, "MOD", "LIB"));
  EXPECT_EQ(m.Messages(), (std::vector<std::string>{"Модуль 0105 Модуль", "В каталоге LIB",
                                                    "Нарушена структура файла \"0005.ALG\""}));
  EXPECT_FALSE(m.HasAlgorithm(5));
  EXPECT_TRUE(m.HasAlgorithm(1));
  // With a missing one as well, the missing names come first.
  lib.PutMod(Mod(0x0106, "M", {{5, 50}, {7, 70}}));
  lib.Open();
  TModul m2(&index);
  EXPECT_FALSE(m2.Load(0x0106, "MOD", "LIB"));
  EXPECT_EQ(m2.Messages(),
            (std::vector<std::string>{"Модуль 0106 M", "В каталоге LIB", "отсутствует алгоритм 0007.ALG",
                                      "Нарушена структура файла \"0005.ALG\""}));
}

TEST(ModulTest, InternalNumberLookups) {
  LibraryDir lib;
  lib.PutMod(Mod(0x0200, "d", {{1, 7}, {2, 7}, {3, 8}}));
  for (uint16_t n : {1, 2, 3}) lib.PutAlg(Alg(n, "a" + std::to_string(n)));
  lib.Open();
  TSpisAlg index;
  TModul m(&index);
  ASSERT_TRUE(m.Load(0x0200, "MOD", ""));
  // Two entries share internal number 7; the first entry's algorithm is returned.
  EXPECT_EQ(m.AlgorithmOfInternal(7, true), 1);  // the first of two equal internal numbers
  EXPECT_FALSE(m.HasMessages());
  // 0xFFFF never reports, even when asked to.
  EXPECT_EQ(m.AlgorithmOfInternal(0xFFFF, true), 0xFFFF);
  EXPECT_FALSE(m.HasMessages());
  // Without the report flag a miss adds no message.
  EXPECT_EQ(m.AlgorithmOfInternal(0x63, false), 0xFFFF);
  EXPECT_FALSE(m.HasMessages());
  EXPECT_EQ(m.AlgorithmOfInternal(0x63, true), 0xFFFF);
  EXPECT_EQ(m.AlgorithmOfInternal(0x64, true), 0xFFFF);  // replaces, does not add
  // Two reporting misses leave one message, naming the last internal number, 0x64.
  EXPECT_EQ(m.Messages(), std::vector<std::string>{
                              "В описании модуля отсутствует алгоритм с внутренним номером 0064"});
  // A new load starts from scratch.
  ASSERT_TRUE(m.Load(0x0200, "MOD", ""));
  EXPECT_FALSE(m.HasMessages());
  EXPECT_EQ(m.Entries().size(), 3u);
}

TEST(ModulTest, DamagedModuleFilesStayInsideTheirBytes) {
  const std::string good = mod::SerializeModFile(Mod(0x300, "x", {{1, 1}, {2, 2}}));
  std::string absurd = good;
  absurd[mod::kHdrEntryCount] = '\xFF', absurd[mod::kHdrEntryCount + 1] = '\xFF';
  // The cases are an empty file, a header one byte short, one entry plus three bytes, and an entry
  // count of 0xFFFF.
  const std::string cases[] = {"", good.substr(0, 103), good.substr(0, 104 + 6 + 3), absurd};
  for (auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    // The bytes are copied into a heap buffer of their own, so a read past them leaves the
    // allocation where memory checkers can see it.
    std::unique_ptr<char[]> buf(new char[bytes.size() + 1]);
    std::memcpy(buf.get(), bytes.data(), bytes.size());
    std::vector<std::string> findings;
    auto L = mod::ParseModFile(std::string_view(buf.get(), bytes.size()), &findings);
    EXPECT_FALSE(L.complete);
    EXPECT_FALSE(findings.empty());
    // Space for entries must not be reserved from the stored count; 0xFFFF entries of 6 bytes
    // would far exceed any of these files.
    EXPECT_LE(L.entries.capacity() * mod::kEntrySize, bytes.size());
    EXPECT_EQ(mod::SerializeModFile(L), bytes);
    // No index is given; every one of these files must fail and leave messages.
    TModul m(nullptr);
    EXPECT_FALSE(m.LoadBytes(std::string_view(buf.get(), bytes.size()), ""));
    EXPECT_TRUE(m.HasMessages());
  }
}

}  // namespace
}  // namespace ctl
