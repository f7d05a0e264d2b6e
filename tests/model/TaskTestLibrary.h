// A small device library written into a temporary folder for the configuration tests: the
// bytes of its algorithm and module files are made here field by field, so that each test
// knows exactly what the model reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/Modul.h"
#include "model/TaskFileFormat.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl::testlib {

// One algorithm parameter as AlgBytes packs it into a record; the flag fields end up as bits in
// three bytes.
struct AlgParamSpec {
  uint16_t internal;
  const char* name;
  uint8_t type;
  uint8_t size;
  uint16_t count;
  bool reference;
  bool text = false;
  uint8_t group = 0;
  uint8_t sizeClass = 0;
  uint8_t subClass = 0;
  uint8_t defaultArea = 0;
  bool markA = false;
};

// A length-prefixed field: byte 0 holds the length, followed by up to size - 1 Windows-1251 bytes.
// Example: size 8 and 10 bytes of text gives length 7 and 7 bytes. Bytes after the text are left
// as they were, so callers pass zeroed buffers.
inline void PutField(uint8_t* f, size_t size, const std::string& utf8) {
  std::string cp = Utf8ToCp1251(utf8);
  if (cp.size() > size - 1) cp.resize(size - 1);
  f[0] = static_cast<uint8_t>(cp.size());
  std::memcpy(f + 1, cp.data(), cp.size());
}

inline std::string AlgBytes(uint16_t number, const std::string& name,
                            const std::vector<AlgParamSpec>& params) {
  // The buffer starts zeroed, which leaves every unset field and the tail of every name at zero.
  std::string out(alg::kHeaderSize + alg::kRecordSize * params.size(), '\0');
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  PutField(h + alg::kHdrName, alg::kHdrNameSize, name);
  PutField(h + alg::kHdrShort, alg::kHdrShortSize, name.substr(0, 4));
  PutLeU16(h + alg::kHdrNumber, number);
  PutLeU16(h + alg::kHdrParamCount, static_cast<uint16_t>(params.size()));
  for (size_t i = 0; i < params.size(); ++i) {
    const AlgParamSpec& p = params[i];
    uint8_t* r = h + alg::kHeaderSize + alg::kRecordSize * i;
    PutLeU16(r + alg::kRecInternal, p.internal);
    PutField(r + alg::kRecName, alg::kRecNameSize, p.name);
    PutLeU16(r + alg::kRecCount, p.count);
    PutField(r + alg::kRecShort, alg::kRecShortSize, std::string(p.name).substr(0, 3));
    r[alg::kRecSize] = p.size;
    r[alg::kRecType] = p.type;
    // Bit 0 is set when mark A is clear, and the group goes in the upper four bits. For the byte
    // parameter, group 1 without mark A gives 0x11.
    r[alg::kRecByteA] = static_cast<uint8_t>((p.markA ? 0 : 1) | (p.group << 4));
    // Bit 0 is set for non-references, sizeClass starts at bit 1 and subClass at bit 3. For the
    // byte parameter: 0 | (1 << 1) | (2 << 3) = 0x12.
    r[alg::kRecByteB] =
        static_cast<uint8_t>((p.reference ? 0 : 1) | (p.sizeClass << 1) | (p.subClass << 3));
    // Bit 0 is the text flag and the default area starts at bit 1. For the word parameter, area 2
    // gives 0x04.
    r[alg::kRecByteC] = static_cast<uint8_t>((p.text ? 1 : 0) | (p.defaultArea << 1));
  }
  return out;
}

struct ModSpec {
  uint16_t number = 0x0100;
  std::string name = "Тестовый модуль";
  uint16_t firstFlexible = 0x0100;
  uint16_t queueArea = 64, paramTable = 256, flexTable = 256;
  // Four memory areas, each with a size and a start address. ModBytes writes them as 32-bit words.
  uint32_t memSize[4] = {100, 0, 50, 0};
  uint32_t memStart[4] = {0x1000, 0x20000, 0x3000, 0};
  std::vector<std::pair<uint16_t, uint16_t>> entries;  // algorithm, internal
};

inline std::string ModBytes(const ModSpec& m) {
  // The header is followed by one entry per pair of algorithm and internal number, in the given
  // order.
  std::string out(mod::kHeaderSize + mod::kEntrySize * m.entries.size(), '\0');
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  PutField(h + mod::kHdrName, mod::kHdrNameSize, m.name);
  PutLeU16(h + mod::kHdrFirstFlexible, m.firstFlexible);
  PutLeU16(h + mod::kHdrNumber, m.number);
  PutLeU16(h + mod::kHdrAreaSizes, m.queueArea);
  PutLeU16(h + mod::kHdrAreaSizes + 2, m.paramTable);
  PutLeU16(h + mod::kHdrAreaSizes + 4, m.flexTable);
  for (int i = 0; i < 4; ++i) {
    PutLeU32(h + mod::kHdrMemSizes + 4 * i, m.memSize[i]);
    PutLeU32(h + mod::kHdrMemStarts + 4 * i, m.memStart[i]);
  }
  PutLeU16(h + mod::kHdrEntryCount, static_cast<uint16_t>(m.entries.size()));
  for (size_t i = 0; i < m.entries.size(); ++i) {
    uint8_t* e = h + mod::kHeaderSize + mod::kEntrySize * i;
    PutLeU16(e + mod::kEntAlgorithm, m.entries[i].first);
    PutLeU16(e + mod::kEntInternal, m.entries[i].second);
  }
  return out;
}

// Algorithms of the test library.
constexpr uint16_t kAlgSys = 0x0001;   // template: fixed controller parameters
constexpr uint16_t kAlgTest = 0x0002;  // every kind of parameter
constexpr uint16_t kAlgText = 0x0003;  // text values of 4, 5 and 8 bytes
constexpr uint16_t kAlgBit = 0x0004;   // one single bit
constexpr uint16_t kAlgNone = 0x0005;  // no parameters

// The size of the 0xF029 record is the one knob: ReferencedElementSize reports it back.
inline std::vector<AlgParamSpec> SysParams(uint8_t shortNameSize) {
  return {
      {0xF004, "Очередь задач", 0x84, 4, 128, true, false, 0, 3, 3},
      {0xF00A, "Таблица параметров", 0x84, 4, 512, true, false, 0, 3, 3},
      {0xF00B, "Таблица описателей", 0x84, 4, 256, true, false, 0, 3, 3},
      {0xF028, "Идентификатор очереди", 0x84, 4, 0, true, false, 0, 3, 3},
      {0xF029, "Короткие имена", 0x81, shortNameSize, 1024, true, false, 0, 1, 2},
  };
}

// The order fixes the parameter indexes that AddTestTask and the tests use: 0 is byte, 1 word, 2
// bit, 3 value, 4 text, 5 array.
inline std::vector<AlgParamSpec> TestParams() {
  return {
      {1, "Байт", 0x11, 1, 0, true, false, 1, 1, 2, 0},
      {2, "Слово", 0x94, 4, 0, true, false, 0, 3, 2, 2, true},
      {3, "Бит", 0x00, 1, 0, true, false, 0, 1, 1, 0},
      {4, "Значение", 0x14, 4, 0, false},
      {5, "Имя", 0x07, 1, 5, false, true},
      {6, "Массив", 0x12, 2, 3, false},
  };
}

class TaskLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTL_TEST_TMP chooses the base folder, with /tmp when it is unset or empty. mkdtemp gives
    // each test its own folder, so tests do not share files.
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string tmpl = root + "/tasklib-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    lib_ = dir_ + "/RE-D9";
    for (const char* f : {"ALG", "MOD", "TASK"})
      std::filesystem::create_directories(lib_ + "/" + f);
    WriteAlg(kAlgSys, "Системные", SysParams(shortNameSize_));
    WriteAlg(kAlgTest, "Проверка", TestParams());
    WriteAlg(kAlgText, "Тексты",
             {{1, "Текст4", 0x07, 1, 4, false, true},
              {2, "Текст5", 0x07, 1, 5, false, true},
              {3, "Текст8", 0x07, 1, 8, false, true},
              {4, "Ссылка", 0x12, 2, 0, true, false, 0, 2, 2}});
    WriteAlg(kAlgBit, "Бит", {{1, "Бит", 0x00, 1, 0, true, false, 0, 1, 1, 0}});
    WriteAlg(kAlgNone, "Пусто", {});
    // Each pair lists an algorithm and its internal number in the module; an algorithm not listed
    // here is refused by AddTask.
    module_.entries = {{kAlgSys, 240}, {kAlgTest, 1}, {kAlgText, 2}, {kAlgBit, 3}, {kAlgNone, 4}};
    // Derived fixtures may change the module before its file and template are written, since both
    // use module_.
    CustomizeModule(module_);
    WriteFile("MOD/" + IntToHex(module_.number, 4) + ".mod", ModBytes(module_));
    WriteTemplate();
    OpenLibrary();
  }
  void TearDown() override {
    // The shared library and algorithm cache are released before the folder goes, so the next test
    // does not see stale entries. Errors from removing the folder are ignored.
    ReleaseSharedLibrary();
    ResetSharedAlgorithms();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  virtual void CustomizeModule(ModSpec&) {}

  void OpenLibrary() {
    // Releasing first makes the reopen read the files as they are now, including those written
    // after SetUp.
    ReleaseSharedLibrary();
    ResetSharedAlgorithms();
    std::string msg;
    ASSERT_TRUE(SharedLibrary().Open(kLibraryDir, lib_, msg)) << msg;
  }

  void WriteFile(const std::string& rel, const std::string& bytes) {
    ASSERT_TRUE(WriteFileAtomic(lib_ + "/" + rel, bytes));
  }
  void WriteAlg(uint16_t n, const std::string& name, const std::vector<AlgParamSpec>& p) {
    WriteFile("ALG/" + IntToHex(n, 4) + ".alg", AlgBytes(n, name, p));
  }

  // The template: one system task referring to F004, F00A, F00B, F028, F029.
  void WriteTemplate() {
    using namespace tsk;
    // The template has one system task with five parameter records. Each record's internal number
    // doubles as its value, with type word 0x3322 and kPrmOne set.
    std::string out(kHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(out.data());
    PutField(h, kHdrNameSize, "Шаблон");
    PutLeU16(h + kHdrModule, module_.number);
    PutLeU16(h + kHdrTaskCount, 1);
    PutLeU32(h + kHdrAreas, 0x11111111);  // area words are taken over in template mode
    TaskBytes t{};
    PutField(t.data() + kTskName, kTskNameSize, "Системные");
    PutField(t.data() + kTskShort, kTskShortSize, "Сист");
    PutLeU16(&t[kTskAlgorithm], kAlgSys);
    PutLeU16(&t[kTskParamCount], 5);
    out.append(reinterpret_cast<char*>(t.data()), t.size());
    const uint16_t nums[] = {0xF004, 0xF00A, 0xF00B, 0xF028, 0xF029};
    for (uint16_t n : nums) {
      ParamBytes p{};
      PutLeU16(&p[kPrmInternal], n);
      PutLeU16(&p[kPrmValue0], n);
      PutLeU16(&p[kPrmTypeWord], 0x3322);
      p[kPrmOne] = 1;
      out.append(reinterpret_cast<char*>(p.data()), p.size());
    }
    WriteFile("TASK/" + IntToHex(module_.number, 4) + ".tsk", out);
  }

  std::unique_ptr<Task_CL> NewConfig(const std::string& file = "", bool allTasks = false) {
    // Every configuration is built on the shared algorithm cache. The path fixes which file is
    // read; empty means the template only.
    return std::make_unique<Task_CL>(module_.number, allTasks, &SharedAlgorithms(), file,
                                     lib_ + "/TASK/", lib_ + "/MOD", lib_ + "/ALG");
  }

  // Adds a user task of the test algorithm with its references and values.
  static int AddTestTask(Task_CL& c, uint8_t group, uint16_t byteRef, uint16_t wordRef,
                         uint16_t bitRef, uint16_t area = 0) {
    // Returns the new task's index, or the negative result of AddTask unchanged. The group goes
    // one bit above the user bit.
    int i = c.AddTask(kAlgTest, static_cast<uint8_t>(kTaskUserBit | (group << 1)), 0);
    if (i < 0) return i;
    c.SetParam(i, 0, byteRef, area, 0xFFFF, "", "");
    // 0xFFFF for the word parameter's value1 makes SetParam take the default area.
    c.SetParam(i, 1, wordRef, 0xFFFF, 0xFFFF, "", "");
    c.SetParam(i, 2, bitRef, area, 0xFFFF, "", "");
    c.SetParam(i, 3, 0x2211, 0x4433, 0xFFFF, "", "");
    c.SetParam(i, 4, 0, 0, 0xFFFF, "", "");
    // The text goes into the entry of parameter 5 before parameter index 5, the array, is set.
    c.SetText(*c.Task(i), "AB", c.Task(i)->FindEntry(5));
    c.SetParam(i, 5, 0x0201, 0x0403, 0xFFFF, "", "");
    return i;
  }

  std::string dir_, lib_;
  ModSpec module_;
  // The size SetUp gives the 0xF029 record; it is read in SetUp, before the library files exist.
  uint8_t shortNameSize_ = 1;
};

}  // namespace ctl::testlib
