// The settings values file against bytes written out by hand from its layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ops/PrmFile.h"
#include "platform/Files.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Each int keeps its low byte as one char.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Header: parameter, count, type; byte 20 optional.
std::string Header(uint16_t param, uint16_t count, uint8_t type, uint8_t byte20 = 0) {
  // A 24-byte record header: parameter at bytes 0–1 and count at 2–3, both low byte first, type at
  // 6, byte 20 as given, all others zero. Example: parameter 0x0090 gives 90 00.
  return Bytes({param & 0xFF, param >> 8, count & 0xFF, count >> 8, 0, 0, type, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0, 0, 0, 0, byte20, 0, 0, 0});
}
std::string Element(uint16_t index, std::initializer_list<int> value, bool valid) {
  // An element is its index low byte first, the value bytes, then a valid flag and a zero: 8 bytes
  // for a 4-byte value.
  std::string s = Bytes({index & 0xFF, index >> 8});
  s += Bytes(value);
  s += Bytes({valid ? 1 : 0, 0});
  return s;
}

// Network number 5 (type C1, count 0) and an IP filter of two addresses (type C4).
const std::string kTwoRecords =
    Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
    Bytes({0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00}) +
    Bytes({0x90, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
    Bytes({0x00, 0x00, 10, 0, 0, 1, 0x01, 0x00}) +
    Bytes({0x01, 0x00, 0, 0, 0, 0, 0x00, 0x00});

TEST(PrmFile, ReadsHandWrittenRecords) {
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  PrmReadReport report;
  // In kTwoRecords the first header announces count 0 yet one element follows and is read; the
  // second announces two, the second invalid with index 1. Entries index into the shared values:
  // record 0 uses value 0, record 1 values 1 to 2.
  ParsePrm(kTwoRecords, entries, values, &report);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_FALSE(report.truncated);
  EXPECT_EQ(entries[0].parameter, 0x0001);
  EXPECT_EQ(entries[0].elementCount, 0);  // kept as in the file; one element follows
  EXPECT_EQ(entries[0].valueType, 0xC1);
  EXPECT_EQ(entries[0].first, 0);
  EXPECT_EQ(entries[0].last, 0);
  EXPECT_EQ(values[0].bytes[0], 5);
  EXPECT_TRUE(values[0].valid);
  EXPECT_EQ(entries[1].parameter, 0x0090);
  EXPECT_EQ(entries[1].first, 1);
  EXPECT_EQ(entries[1].last, 2);
  EXPECT_EQ(values[1].bytes, (std::array<uint8_t, 4>{10, 0, 0, 1}));
  EXPECT_EQ(values[2].index, 1);
  EXPECT_FALSE(values[2].valid);
  // Written back, the same bytes come out (element indexes as 0, reserved bytes 0).
  EXPECT_EQ(BuildPrm(entries, values, false), kTwoRecords);
}

TEST(PrmFile, IdentityRecordsAreReported) {
  // Identity records: bytes C9 06 under 0xF000, read low first, give 0x06C9; 39 30 under 0xF001
  // give 0x3039, shown as 12345; 05 02 under 0xF002 give 0205, high byte first.
  std::string file = Header(0xF000, 1, 0x92) + Element(0, {0xC9, 0x06, 0, 0}, true) +
                     Header(0xF001, 1, 0x54) + Element(0, {0x39, 0x30, 0, 0}, true) +
                     Header(0xF002, 1, 0x92) + Element(0, {0x05, 0x02, 0, 0}, true);
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  PrmReadReport report;
  ParsePrm(file, entries, values, &report);
  ASSERT_TRUE(report.typeCode.has_value());
  EXPECT_EQ(*report.typeCode, 0x06C9);
  EXPECT_EQ(report.serialNumber, "12345");
  EXPECT_EQ(report.softwareVersion, "0205");
}

// One malformed input with the entries, values, truncation flag and dropped-header count it must
// leave.
struct BadCase {
  const char* name;
  std::string bytes;
  size_t records;
  size_t values;
  bool truncated;
  int dropped;
};

class PrmBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(PrmBadInput, KeepsWhatIsWhole) {
  const BadCase& c = GetParam();
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  PrmReadReport report;
  ParsePrm(c.bytes, entries, values, &report);
  EXPECT_EQ(entries.size(), c.records);
  EXPECT_EQ(values.size(), c.values);
  EXPECT_EQ(report.truncated, c.truncated);
  EXPECT_EQ(report.droppedHeaders, c.dropped);
  // Every kept entry must point inside values, whatever the input.
  for (const auto& e : entries) {
    ASSERT_GE(e.first, 0);
    ASSERT_LT(static_cast<size_t>(e.last), values.size());
    (void)PrmRecordText(e, values);  // any type code formats without harm
  }
}

// One whole record of one element, the part that must survive in the truncated cases.
const std::string kGood = Header(0x0010, 1, 0xC1) + Element(0, {1, 0, 0, 0}, true);

// short_header has 10 of 24 header bytes; ends_inside_elements announces 3 with 2 present, so its
// whole record goes; ends_inside_one_element has 3 of 8 element bytes. Each keeps only kGood and
// sets truncated, while wrong_types keeps all four records.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrmBadInput,
    ::testing::Values(
        BadCase{"empty", "", 0, 0, false, 0},
        BadCase{"short_header", kGood + Header(0x0011, 1, 0xC1).substr(0, 10), 1, 1, true, 0},
        BadCase{"ends_inside_elements",
                kGood + Header(0x0012, 3, 0xC1) + Element(0, {1, 0, 0, 0}, true) +
                    Element(1, {2, 0, 0, 0}, true),
                1, 1, true, 0},
        BadCase{"ends_inside_one_element", kGood + Header(0x0013, 1, 0xC1) + Bytes({0, 0, 7}), 1, 1,
                true, 0},
        // A header with byte 20 set goes with its elements; the next record is still read.
        BadCase{"byte20_set",
                Header(0x0014, 2, 0xC1, 1) + Element(0, {9, 0, 0, 0}, true) +
                    Element(1, {9, 0, 0, 0}, true) + kGood,
                1, 1, false, 1},
        // 65535 elements announced, two present: nothing is allocated for the rest.
        BadCase{"huge_count",
                kGood + Header(0x0015, 0xFFFF, 0xC4) + Element(0, {1, 2, 3, 4}, true) +
                    Element(1, {1, 2, 3, 4}, true),
                1, 1, true, 0},
        BadCase{"wrong_types",
                Header(0x0016, 1, 0xFF) + Element(0, {0xFF, 0xFF, 0xFF, 0xFF}, true) +
                    Header(0x0017, 1, 0x07) + Element(0, {0x41, 0, 0, 0}, true) +
                    Header(0x0018, 1, 0x08) + Element(0, {0xFF, 0xFF, 0xFF, 0xFF}, true) +
                    Header(0x0019, 1, 0x00) + Element(0, {0, 0, 0, 0}, false),
                4, 4, false, 0}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(PrmFile, WritingAddsTypeRecordAndSkipsFFFF) {
  std::vector<WriteEntry> entries(2);
  std::vector<WriteValue> values(2);
  // Fields in order: parameter, count, type, first, last; the 0xFFFF entry is left out of the
  // built bytes.
  entries[0] = {0xFFFF, 1, 0x00, 0, 0, 0};
  entries[1] = {0x0001, 1, 0xC1, 1, 1, 0};
  values[1].bytes = {7, 0, 0, 0};
  values[1].valid = true;
  // The type record is appended with the code low byte first: 0x1108 gives 08 11.
  EnsureTypeRecord(entries, values, 0x1108);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(BuildPrm(entries, values, false),
            Header(0x0001, 1, 0xC1) + Element(0, {7, 0, 0, 0}, true) + Header(0xF000, 1, 0x92) +
                Element(0, {0x08, 0x11, 0, 0}, true));
  // A list that has its type record keeps it.
  EnsureTypeRecord(entries, values, 0x06C0);
  EXPECT_EQ(entries.size(), 3u);
}

// The adjuster password is kept out of the file only when it was read from a controller and
// is shown masked; a password that came from a file is written back.
TEST(PrmFile, MaskedPasswordFromFileSurvivesSave) {
  // Only a masked password read from a controller is withheld; an unmasked one, or one from a
  // file, is written back.
  struct Case {
    PasswordMask mask;
    bool written;
  } cases[] = {
      {{false, PasswordOrigin::None}, true},
      {{true, PasswordOrigin::File}, true},
      {{false, PasswordOrigin::Controller}, true},
      {{true, PasswordOrigin::Controller}, false},
  };
  // A 0xF025 record of type 0x94 after kGood; when it is withheld the output is kGood alone.
  const std::string password = Header(0xF025, 1, 0x94) + Element(0, {0x78, 0x56, 0x34, 0x12}, true);
  const std::string file = kGood + password;
  for (const Case& c : cases) {
    std::vector<WriteEntry> entries;
    std::vector<WriteValue> values;
    ParsePrm(file, entries, values);
    EXPECT_TRUE(HoldsPassword(entries, values));
    const std::string out = BuildPrm(entries, values, c.mask.WithholdFromFile());
    EXPECT_EQ(out, c.written ? file : kGood) << static_cast<int>(c.mask.origin) << c.mask.masked;
  }
}

TEST(PrmFile, HoldsPasswordOnlyForARealValue) {
  // A value of all 0x00 or all 0xFF bytes doesn't count as a password; 01 00 00 00 does.
  for (auto [bytes, expected] : {std::pair{std::array<uint8_t, 4>{0, 0, 0, 0}, false},
                                 std::pair{std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}, false},
                                 std::pair{std::array<uint8_t, 4>{1, 0, 0, 0}, true}}) {
    std::vector<WriteEntry> entries{{0xF025, 1, 0x94, 0, 0, 0}};
    std::vector<WriteValue> values(1);
    values[0].bytes = bytes;
    values[0].valid = true;
    EXPECT_EQ(HoldsPassword(entries, values), expected);
  }
}

class PrmFiles : public ::testing::Test {
 protected:
  // Each test gets its own directory, made unique by mkdtemp under CTL_TEST_TMP or the system temp
  // path, and removed with its contents afterwards.
  void SetUp() override {
    const char* base = std::getenv("CTL_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string tmpl = (root / "prm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PrmFiles, RoundTripThroughDisk) {
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  ParsePrm(kTwoRecords, entries, values);
  const std::string path = (dir_ / "conf.prm").string();
  std::string error;
  // Writing adds a type record for 0x06C8 as the third entry, which reading then reports as the
  // type code.
  ASSERT_TRUE(WritePrmFile(path, entries, values, {0x06C8, false}, &error)) << error;
  std::vector<WriteEntry> e2;
  std::vector<WriteValue> v2;
  PrmReadReport report;
  ASSERT_TRUE(ReadPrmFile(path, e2, v2, &report, &error)) << error;
  ASSERT_EQ(e2.size(), 3u);
  EXPECT_EQ(e2[2].parameter, 0xF000);
  EXPECT_EQ(report.typeCode, 0x06C8);
  EXPECT_EQ(v2[1].bytes, (std::array<uint8_t, 4>{10, 0, 0, 1}));
}

TEST_F(PrmFiles, RefusesWhatIsNotASettingsFile) {
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  std::string error;
  // A missing file and a directory are both refused, the first with an error text.
  EXPECT_FALSE(ReadPrmFile((dir_ / "missing.prm").string(), entries, values, nullptr, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ReadPrmFile(dir_.string(), entries, values, nullptr, &error));
  const fs::path big = dir_ / "big.prm";
  { std::ofstream(big).put('x'); }
  fs::resize_file(big, kPrmMaxFileSize + 1);  // sparse: nothing is really written
  // A file one byte above kPrmMaxFileSize is refused without filling entries.
  EXPECT_FALSE(ReadPrmFile(big.string(), entries, values, nullptr, &error));
  EXPECT_TRUE(entries.empty());
}

TEST_F(PrmFiles, WriteErrorIsReported) {
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  std::string error;
  // Missing folders are not created; the write fails with an error text.
  EXPECT_FALSE(WritePrmFile((dir_ / "no/such/folder/x.prm").string(), entries, values, {}, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ctl
