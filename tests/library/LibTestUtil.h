// Small builders for algorithm and module files and a throw-away library folder, shared by
// the library tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/Modul.h"
#include "platform/Files.h"

namespace ctl::test {

// One parameter record from its raw bytes A, B, C.
inline alg::RecordBytes Record(uint16_t internal, const std::string& name, uint8_t typeByte,
                               uint8_t size, uint16_t count, uint8_t a, uint8_t b, uint8_t c,
                               const std::string& shortName = "") {
  // Bytes not written below stay zero, because the array is value-initialised here.
  alg::RecordBytes r{};
  PutLeU16(&r[alg::kRecInternal], internal);
  PutFieldText(&r[alg::kRecName], alg::kRecNameSize, name);
  PutLeU16(&r[alg::kRecCount], count);
  PutFieldText(&r[alg::kRecShort], alg::kRecShortSize, shortName);
  r[alg::kRecSize] = size;
  r[alg::kRecType] = typeByte;
  r[alg::kRecByteA] = a;
  r[alg::kRecByteB] = b;
  r[alg::kRecByteC] = c;
  return r;
}

// A reference parameter (byte B bit 0 clear) of the given group, mark A clear.
inline alg::RecordBytes RefRecord(uint16_t internal, uint8_t type, uint8_t group = 0) {
  // The name is "P" and the decimal internal number, so internal 12 gives "P12". Byte A holds bit
  // 0 set and the group in the high four bits: group 2 gives 0x01 | 0x20 = 0x21. Only groups 0 to
  // 15 fit without losing bits in the cast.
  return Record(internal, "P" + std::to_string(internal), type, 1, 0,
                static_cast<uint8_t>(0x01 | (group << 4)), 0x00, 0x00);
}

inline alg::AlgFileLayout Alg(uint16_t number, const std::string& name,
                              std::vector<alg::RecordBytes> records = {},
                              const std::string* description = nullptr) {
  alg::AlgFileLayout L;
  L.hasHeader = L.complete = true;
  PutFieldText(&L.header[alg::kHdrName], alg::kHdrNameSize, name);
  // The short name uses the decimal number, so number 18 gives "S18", while PutAlg names the file
  // in hex.
  PutFieldText(&L.header[alg::kHdrShort], alg::kHdrShortSize, "S" + std::to_string(number));
  PutLeU16(&L.header[alg::kHdrNumber], number);
  // The count is taken from records before they are moved on the next line; with the order swapped
  // the count would read 0.
  PutLeU16(&L.header[alg::kHdrParamCount], static_cast<uint16_t>(records.size()));
  L.records = std::move(records);
  // The text flag and the text block are set only when a description is given; otherwise both stay
  // clear.
  if (description) {
    PutLeU16(&L.header[alg::kHdrTextFlag], 1);
    L.hasTextBlock = true;
    PutFieldText(&L.textBlock[alg::kTxtText], alg::kTxtTextSize, *description);
  }
  return L;
}

// One module entry, written into the kEntAlgorithm and kEntInternal fields of its entry bytes.
struct ModEntryDef {
  uint16_t algorithm, internal;
};

inline mod::ModFileLayout Mod(uint16_t number, const std::string& name,
                              std::vector<ModEntryDef> entries) {
  mod::ModFileLayout L;
  L.hasHeader = L.complete = true;
  PutFieldText(&L.header[mod::kHdrName], mod::kHdrNameSize, name);
  PutLeU16(&L.header[mod::kHdrNumber], number);
  PutLeU16(&L.header[mod::kHdrFirstFlexible], 0x0100);
  PutLeU16(&L.header[mod::kHdrAreaSizes], 512);
  PutLeU16(&L.header[mod::kHdrAreaSizes + 2], 2048);
  PutLeU16(&L.header[mod::kHdrAreaSizes + 4], 1024);
  // Memory sizes come out as 1024, 2048 and 4096 for areas 0 to 2 and 0 for area 3. The starts are
  // 0x1000, 0x2000, 0x3000 and 0x4000.
  for (int a = 0; a < 4; ++a) {
    PutLeU32(&L.header[mod::kHdrMemSizes + 4 * a], a == 3 ? 0 : 1024u << a);
    PutLeU32(&L.header[mod::kHdrMemStarts + 4 * a], 0x1000u * (a + 1));
  }
  // The entry count is cut to 16 bits, like the header field it fills.
  PutLeU16(&L.header[mod::kHdrEntryCount], static_cast<uint16_t>(entries.size()));
  for (auto& e : entries) {
    mod::EntryBytes b{};
    PutLeU16(&b[mod::kEntAlgorithm], e.algorithm);
    PutLeU16(&b[mod::kEntInternal], e.internal);
    L.entries.push_back(b);
  }
  return L;
}

// A library folder under the test temporary folder, opened as the shared library. Each
// test gets fresh shared instances.
class LibraryDir {
 public:
  // Every instance gets its own folder from mkdtemp and a 128-byte task file of zeros. The shared
  // library and algorithms are reset so that nothing from an earlier test is seen.
  LibraryDir() {
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/libXXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    root_ = mkdtemp(tmpl.data());
    for (const char* d : {"ALG", "MOD", "TASK"}) std::filesystem::create_directories(root_ + "/" + d);
    Put("TASK/0001.tsk", std::string(128, '\0'));
    ReleaseSharedLibrary();
    ResetSharedAlgorithms();
  }
  // Shared state is released before the folder goes; errors from the removal are ignored.
  ~LibraryDir() {
    ReleaseSharedLibrary();
    ResetSharedAlgorithms();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Put(const std::string& rel, const std::string& bytes) {
    // A failed ASSERT_TRUE leaves only Put, not the calling test, so the test goes on without the
    // file.
    ASSERT_TRUE(WriteFileAtomic(root_ + "/" + rel, bytes));
  }
  void PutAlg(const alg::AlgFileLayout& L) {
    char name[32];
    // The name is the number as four upper-case hex digits, so 0x6C5 gives "ALG/06C5.alg".
    std::snprintf(name, sizeof name, "ALG/%04X.alg", LeU16(&L.header[alg::kHdrNumber]));
    Put(name, alg::SerializeAlgFile(L));
  }
  void PutMod(const mod::ModFileLayout& L) {
    char name[32];
    std::snprintf(name, sizeof name, "MOD/%04X.mod", LeU16(&L.header[mod::kHdrNumber]));
    Put(name, mod::SerializeModFile(L));
  }
  // Opens the library (after the files are in place).
  void Open() {
    // This must come after every Put. LoadAll reads the files once, so files written later are not
    // seen until Open is called again.
    ReleaseSharedLibrary();
    ASSERT_TRUE(SharedLibrary().Open(kLibraryDir, root_));
    ASSERT_TRUE(SharedLibrary().LoadAll());
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace ctl::test
