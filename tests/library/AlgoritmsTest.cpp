#include <gtest/gtest.h>

#include "LibTestUtil.h"
#include "library/Algoritms.h"
#include "platform/Text.h"

namespace ctl {
namespace {

using test::Alg;
using test::LibraryDir;
using test::Record;
using test::RefRecord;

// A header written out byte by byte, so that a moved field offset is caught.
std::string HandHeader() {
  std::string h(70, '\0');
  h[0] = 3;  // name "Alg"
  h[1] = 'A', h[2] = 'l', h[3] = 'g';
  h[49] = 2;  // short name "Au"
  h[50] = 'A', h[51] = 'u';
  h[58] = 0x20, h[59] = 0x19;  // number 0x1920
  h[60] = 1;                   // text block follows
  h[62] = 0x34, h[63] = 0x12;  // not interpreted
  h[64] = 1;                   // one record
  h[66] = 0x78, h[67] = 0x56;  // not interpreted
  h[68] = 9;                   // stored group count, ignored
  return h;
}

std::string HandRecord() {
  std::string r(72, '\0');
  r[0] = 0x11, r[1] = 0x22;  // not read
  r[2] = 0x05;               // internal number 5
  r[4] = 2, r[5] = 'I', r[6] = 'P';
  r[56] = 0x10;  // count 16
  r[58] = 1, r[59] = 'x';
  r[67] = 4;     // size
  r[68] = 2;     // stored type: 0xC4
  r[69] = 0x30;  // mark A (bit 0 clear), group 3
  r[70] = 0x0C;  // reference, size class 2, sub-class 1
  r[71] = 0x05;  // text, default area 2
  return r;
}

std::string HandTextBlock(const std::string& text) {
  std::string t(260, '\0');
  t[0] = 'X';  // 4 bytes not read
  t[4] = static_cast<char>(text.size());
  t.replace(5, text.size(), text);
  return t;
}

TEST(AlgFileTest, HeaderRecordAndTextBlockAtTheirOffsets) {
  const std::string bytes = HandHeader() + HandRecord() + HandTextBlock("Descr");
  TAlgoritms a;
  ASSERT_TRUE(a.ReadBytes(bytes, "ALG/1920.alg", true));
  EXPECT_EQ(a.Name(), "Alg");
  EXPECT_EQ(a.ShortName(), "Au");
  EXPECT_EQ(a.Number(), 0x1920);
  EXPECT_EQ(a.TextBlockFlag(), 1);
  EXPECT_EQ(a.Description(), "Descr");
  EXPECT_EQ(a.GroupCount(), 3);  // computed, the stored 9 is ignored
  ASSERT_EQ(a.ParamCount(), 1);
  const TAlgParam& p = *a.Param(0);
  EXPECT_EQ(p.internalNumber, 5);
  EXPECT_EQ(p.name, "IP");
  EXPECT_EQ(p.shortName, "x");
  EXPECT_EQ(p.count, 16);
  EXPECT_EQ(p.size, 4);
  EXPECT_EQ(p.typeCode, 0xC4);
  EXPECT_TRUE(p.markA);
  EXPECT_TRUE(p.reference);
  EXPECT_EQ(p.group, 3);
  EXPECT_EQ(p.sizeClass, 2);
  EXPECT_EQ(p.subClass, 1);
  EXPECT_TRUE(p.text);
  EXPECT_EQ(p.defaultArea, 2);
  EXPECT_EQ(p.TypeWord(), 0x2122);
  // Every byte, including the uninterpreted ones, comes back.
  EXPECT_EQ(alg::SerializeAlgFile(a.Layout()), bytes);
}

struct ByteCase {
  uint8_t type, a, b, c;
  uint8_t typeCode;
  bool markA, reference;
  uint8_t group, sizeClass, subClass;
  bool text;
  uint8_t area;
  uint16_t typeWord;
};

TEST(AlgFileTest, RecordBytesDecodeAsDescribed) {
  const ByteCase cases[] = {
      // type bytes 1, 2, 3 stand for 0x81, 0xC4, 0x92; others stay
      {1, 0x01, 0x01, 0x00, 0x81, false, false, 0, 0, 0, false, 0, 0x1000},
      {2, 0x01, 0x01, 0x00, 0xC4, false, false, 0, 0, 0, false, 0, 0x1000},
      {3, 0x01, 0x01, 0x00, 0x92, false, false, 0, 0, 0, false, 0, 0x1000},
      {7, 0x01, 0x01, 0x01, 0x07, false, false, 0, 0, 0, true, 0, 0x1000},
      {0x81, 0x01, 0x01, 0x00, 0x81, false, false, 0, 0, 0, false, 0, 0x1000},
      // a non-reference keeps no group even when byte A has one
      {0, 0x50, 0x01, 0x00, 0, true, false, 0, 0, 0, false, 0, 0x1000},
      // reference without classes: 0x1222
      {0, 0x21, 0x00, 0x00, 0, false, true, 2, 0, 0, false, 0, 0x1222},
      {0, 0x21, 0x02, 0x00, 0, false, true, 2, 1, 0, false, 0, 0x1022},
      {0, 0x21, 0x06, 0x00, 0, false, true, 2, 3, 0, false, 0, 0x3022},
      {0, 0x21, 0x18, 0x00, 0, false, true, 2, 0, 3, false, 0, 0x0322},
      {0, 0xF0, 0xFE, 0x0E, 0, true, true, 15, 3, 3, false, 7, 0x3322},
      // bits outside the fields change nothing
      {0x14, 0x0F, 0xE1, 0xF1, 0x14, false, false, 0, 0, 0, true, 0, 0x1000},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " A " << int(c.a) << " B "
                                    << int(c.b) << " C " << int(c.c));
    TAlgParam p = DescriptorOfRecord(Record(1, "p", c.type, 1, 0, c.a, c.b, c.c));
    EXPECT_EQ(p.typeCode, c.typeCode);
    EXPECT_EQ(p.markA, c.markA);
    EXPECT_EQ(p.reference, c.reference);
    EXPECT_EQ(p.group, c.group);
    EXPECT_EQ(p.sizeClass, c.sizeClass);
    EXPECT_EQ(p.subClass, c.subClass);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.defaultArea, c.area);
    EXPECT_EQ(p.TypeWord(), c.typeWord);
  }
}

TEST(AlgFileTest, GroupCountIsTheLastReferenceGroupOneToFive) {
  TAlgoritms a;
  auto L = Alg(1, "g", {RefRecord(1, 0x11, 2), RefRecord(2, 0x11, 4), RefRecord(3, 0x11, 7),
                        Record(4, "n", 0x11, 1, 0, 0x51, 0x01, 0)});
  ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(L), "x", true));
  EXPECT_EQ(a.GroupCount(), 4);
}

// Parameters with mark A, type code 0 and no text flag.
std::vector<alg::RecordBytes> Qualifying(int n) {
  std::vector<alg::RecordBytes> v;
  for (int i = 0; i < n; ++i) v.push_back(Record(static_cast<uint16_t>(10 + i), "b", 0, 1, 0, 0x20, 0, 0));
  return v;
}

TEST(AlgFileTest, ThirtyTwoItemMarkNeedsExactlyThirtyTwo) {
  struct {
    int qualifying;
    bool extraText;  // one more mark-A bit parameter with the text flag
    bool mark;
  } cases[] = {{32, false, true}, {33, false, false}, {31, false, false}, {32, true, true},
               {31, true, false}};
  for (auto& c : cases) {
    auto recs = Qualifying(c.qualifying);
    if (c.extraText) recs.push_back(Record(99, "t", 0, 1, 0, 0x20, 0, 0x01));
    recs.push_back(RefRecord(100, 0x11));  // a non-qualifying neighbour
    TAlgoritms a;
    ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(Alg(1, "m", recs)), "x", true));
    EXPECT_EQ(a.Has32ItemMark(), c.mark) << c.qualifying << " " << c.extraText;
  }
}

TEST(AlgFileTest, HeaderOnlyReadSkipsRecordsAndTextBlock) {
  const std::string d = "text";
  const std::string bytes = alg::SerializeAlgFile(Alg(0x12, "h", Qualifying(32), &d));
  TAlgoritms a;
  ASSERT_TRUE(a.ReadBytes(bytes, "x", false));
  EXPECT_EQ(a.Number(), 0x12);
  EXPECT_EQ(a.StoredParamCount(), 32);
  EXPECT_EQ(a.ParamCount(), 0);
  EXPECT_EQ(a.Description(), "");
  EXPECT_FALSE(a.Has32ItemMark());
  EXPECT_TRUE(a.Layout().records.empty());
}

TEST(AlgFileTest, AccessorsOutsideTheBoundsGiveNothing) {
  TAlgoritms a;
  EXPECT_EQ(a.Number(), 0xFFFF);  // an empty description
  TAlgoritms unnamed("", true);
  EXPECT_EQ(unnamed.Number(), 0xFFFF);
  EXPECT_EQ(unnamed.ErrorText(), "");
  ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(Alg(1, "a", {RefRecord(7, 0x12, 1)})), "x", true));
  EXPECT_EQ(a.FindParam(7), 0);
  EXPECT_EQ(a.FindParam(8), -1);
  EXPECT_EQ(a.Param(1), nullptr);
  EXPECT_EQ(a.Param(-1), nullptr);
  EXPECT_EQ(a.ParamName(5), "");
  EXPECT_EQ(a.ParamTypeWord(-3), 0);
  EXPECT_EQ(a.ParamType(0), 0x12);
  EXPECT_EQ(a.ParamTypeWord(0), 0x1222);
}

TEST(AlgFileTest, OverlongLengthBytesAreCutToTheField) {
  auto L = Alg(1, "x", {RefRecord(1, 0x11)});
  L.header[alg::kHdrName] = 200;  // more than the 48 characters the field holds
  std::fill(L.header.begin() + 1, L.header.begin() + 49, 'N');
  L.records[0][alg::kRecShort] = 255;
  TAlgoritms a;
  ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(L), "x", true));
  EXPECT_EQ(a.Name(), std::string(48, 'N'));
  EXPECT_EQ(a.ParamShortName(0).size(), 8u);
}

TEST(AlgFileTest, DamagedFilesFailWithoutReadingPastTheEnd) {
  const std::string good = alg::SerializeAlgFile(Alg(1, "d", Qualifying(2)));
  std::string absurd = good;
  absurd[alg::kHdrParamCount] = '\xFF', absurd[alg::kHdrParamCount + 1] = '\xFF';  // 65535
  std::string noBlock = good;
  noBlock[alg::kHdrTextFlag] = 1;
  const std::string cases[] = {
      "",
      good.substr(0, 69),               // inside the header
      good.substr(0, 70 + 72 + 10),     // inside the second record
      absurd,                           // the count runs past the end
      noBlock,                          // the text block is missing
      noBlock + std::string(259, '\0')  // one byte short
  };
  for (auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    // A copy exactly as long as the file, so that the address sanitizer sees any overrun.
    std::unique_ptr<char[]> buf(new char[bytes.size() + 1]);
    std::memcpy(buf.get(), bytes.data(), bytes.size());
    TAlgoritms a;
    EXPECT_FALSE(a.ReadBytes(std::string_view(buf.get(), bytes.size()), "ALG/0001.alg", true));
    EXPECT_EQ(a.ErrorText(), "Нарушена структура файла \"ALG/0001.alg\"");
    EXPECT_FALSE(a.Findings().empty());
    EXPECT_EQ(a.ParamCount(), 0);
    // Memory stays bounded by the file, whatever the count says.
    EXPECT_LE(a.Layout().records.capacity() * alg::kRecordSize, bytes.size() + alg::kRecordSize);
    // What was read is kept whole, so that even a damaged file is written back unchanged.
    EXPECT_EQ(alg::SerializeAlgFile(a.Layout()), bytes);
  }
}

TEST(AlgFileTest, TrailingBytesAreKeptAndReported) {
  const std::string bytes = alg::SerializeAlgFile(Alg(1, "t", Qualifying(1))) + "xyz";
  std::vector<std::string> findings;
  auto L = alg::ParseAlgFile(bytes, true, &findings);
  EXPECT_TRUE(L.complete);
  EXPECT_EQ(L.trailing, "xyz");
  EXPECT_EQ(findings.size(), 1u);
  EXPECT_EQ(alg::SerializeAlgFile(L), bytes);
}

// ---- Through the library and the index -------------------------------------------------

TEST(AlgoritmsLibraryTest, ReadsThroughTheSharedLibrary) {
  LibraryDir lib;
  lib.PutAlg(Alg(0x12, "Двенадцать", {RefRecord(1, 0x11, 1)}));
  lib.Open();
  TAlgoritms a("0012.ALG", true);
  EXPECT_EQ(a.ErrorText(), "");
  EXPECT_EQ(a.Name(), "Двенадцать");
  EXPECT_EQ(a.FileName(), "ALG/0012.alg");

  TAlgoritms missing("0013.ALG", true);
  EXPECT_EQ(missing.ErrorText(), "Нарушена структура файла \"0013.ALG\"");
}

TEST(AlgoritmsLibraryTest, EnsureLoadedReportsOneMissingAlgorithm) {
  LibraryDir lib;
  lib.PutAlg(Alg(0x12, "a", Qualifying(32)));
  lib.Open();
  TSpisAlg index;
  std::vector<uint16_t> numbers = {0x12, 0x1A3};
  std::vector<uint8_t> marks;
  EXPECT_FALSE(index.EnsureLoaded(lib.Root() + "/ALG/0012.alg", true, marks, numbers));
  EXPECT_EQ(index.ErrorText(), "отсутствует алгоритм 01A3.ALG");
  EXPECT_EQ(numbers, (std::vector<uint16_t>{0xFFFF, 0x1A3}));
  EXPECT_EQ(marks, (std::vector<uint8_t>{1, 0}));
  ASSERT_NE(index.Find(0x12), nullptr);
  EXPECT_EQ(index.MinNumber(), 0x12);
  EXPECT_EQ(index.MaxNumber(), 0x12);
}

TEST(AlgoritmsLibraryTest, EnsureLoadedJoinsSeveralMissingNames) {
  LibraryDir lib;
  lib.Open();
  TSpisAlg index;
  std::vector<uint16_t> numbers = {2, 3};
  std::vector<uint8_t> marks;
  EXPECT_FALSE(index.EnsureLoaded("", true, marks, numbers));
  EXPECT_EQ(index.ErrorText(), "отсутствуют алгоритмы 0002.ALG,0003.ALG");
  EXPECT_TRUE(index.ReadErrors().empty());  // missing, not damaged
  EXPECT_EQ(index.MinNumber(), -1);
  EXPECT_EQ(index.MaxNumber(), 0);
}

TEST(AlgoritmsLibraryTest, NumbersAlreadyIndexedReadNoFile) {
  LibraryDir lib;
  lib.Open();  // an empty library: any read would fail
  TSpisAlg index;
  auto a = std::make_unique<TAlgoritms>();
  ASSERT_TRUE(a->ReadBytes(alg::SerializeAlgFile(Alg(0x40, "i", Qualifying(32))), "x", true));
  index.Insert(std::move(a));
  int callbacks = 0;
  index.SetErrorCallback([&](const std::string&) { ++callbacks; });
  std::vector<uint16_t> numbers = {0x40};
  std::vector<uint8_t> marks;
  EXPECT_TRUE(index.EnsureLoaded("", true, marks, numbers));
  EXPECT_EQ(numbers[0], 0xFFFF);
  EXPECT_EQ(marks[0], 1);
  EXPECT_EQ(index.ErrorText(), "");
  EXPECT_EQ(callbacks, 0);
}

TEST(AlgoritmsLibraryTest, BrokenFileGoesToTheCallbackAndIsNotIndexed) {
  LibraryDir lib;
  lib.Put("ALG/0005.alg", std::string(30, '\x01'));
  lib.Open();
  TSpisAlg index;
  std::vector<std::string> texts;
  index.SetErrorCallback([&](const std::string& t) { texts.push_back(t); });
  std::vector<uint16_t> numbers = {5};
  std::vector<uint8_t> marks;
  // The file exists, so it is not reported missing, but it is not indexed either.
  EXPECT_TRUE(index.EnsureLoaded("", true, marks, numbers));
  EXPECT_EQ(texts, std::vector<std::string>{"Нарушена структура файла \"0005.ALG\""});
  EXPECT_EQ(index.ReadErrors(), texts);  // kept for callers without a callback
  EXPECT_EQ(index.Find(5), nullptr);
  EXPECT_EQ(numbers[0], 5);
}

TEST(AlgoritmsLibraryTest, IndexKeepsEqualNumbersInInsertionOrder) {
  TSpisAlg index;
  for (const char* name : {"first", "second"}) {
    auto a = std::make_unique<TAlgoritms>();
    ASSERT_TRUE(a->ReadBytes(alg::SerializeAlgFile(Alg(7, name)), "x", true));
    index.Insert(std::move(a));
  }
  auto b = std::make_unique<TAlgoritms>();
  ASSERT_TRUE(b->ReadBytes(alg::SerializeAlgFile(Alg(3, "three")), "x", true));
  index.Insert(std::move(b));
  ASSERT_NE(index.Find(7), nullptr);
  EXPECT_EQ(index.Find(7)->Name(), "first");
  auto all = index.All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->Name(), "three");
  EXPECT_EQ(all[2]->Name(), "second");
  EXPECT_EQ(index.MinNumber(), 3);
  EXPECT_EQ(index.MaxNumber(), 7);
  index.Clear();
  EXPECT_EQ(index.Find(7), nullptr);
  EXPECT_EQ(index.MinNumber(), -1);
}

}  // namespace
}  // namespace ctl
