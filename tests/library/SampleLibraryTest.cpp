// The sample library must hold what the reference file and the rest of the program expect of
// it: every module's algorithms present, the task groups' algorithms with the parameters the
// reference file names, the fixed controller parameters in the system algorithms.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <set>

#include "LibTestUtil.h"
#include "library/LibraryText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace ctl {
namespace {

struct Sample {
  std::map<uint16_t, alg::AlgFileLayout> algs;
  std::map<uint16_t, mod::ModFileLayout> mods;
};

const Sample& LoadSample() {
  static Sample s = [] {
    Sample out;
    const fs::path root = fs::path(CTL_SOURCE_DIR) / "data/library";
    for (auto& e : fs::directory_iterator(root / "ALG")) {
      std::string text;
      ReadFileBytes(e.path().string(), text);
      alg::AlgFileLayout L;
      std::vector<std::string> errors;
      if (libtext::ParseAlg(text, L, errors)) out.algs[LeU16(&L.header[alg::kHdrNumber])] = L;
      else ADD_FAILURE() << e.path() << testing::PrintToString(errors);
    }
    for (auto& e : fs::directory_iterator(root / "MOD")) {
      std::string text;
      ReadFileBytes(e.path().string(), text);
      mod::ModFileLayout L;
      std::vector<std::string> errors;
      if (libtext::ParseMod(text, L, errors)) out.mods[LeU16(&L.header[mod::kHdrNumber])] = L;
      else ADD_FAILURE() << e.path() << testing::PrintToString(errors);
    }
    return out;
  }();
  return s;
}

std::set<uint16_t> Internals(const alg::AlgFileLayout& L) {
  std::set<uint16_t> s;
  for (auto& r : L.records) s.insert(LeU16(&r[alg::kRecInternal]));
  return s;
}

std::vector<uint16_t> ModuleAlgorithms(const mod::ModFileLayout& L) {
  std::vector<uint16_t> v;
  for (auto& e : L.entries) v.push_back(LeU16(&e[mod::kEntAlgorithm]));
  return v;
}

// Sections of the UTF-8 reference source: name -> (key, value) in order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> ReadReference() {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  std::string text;
  ReadFileBytes(std::string(CTL_SOURCE_DIR) + "/data/R31sprav.ini", text);
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.size() - 2);
      out[section];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[section].emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return out;
}

TEST(SampleLibraryTest, ModulesHaveTheirAlgorithmsAndSaneAreas) {
  const Sample& s = LoadSample();
  for (uint16_t type : {0x06C0, 0x06C5, 0x06C8, 0x06C9, 0x1108}) {
    SCOPED_TRACE(IntToHex(type, 4));
    ASSERT_TRUE(s.mods.count(type));
    const mod::ModFileLayout& m = s.mods.at(type);
    std::set<uint16_t> internals;
    for (auto& e : m.entries) {
      EXPECT_TRUE(s.algs.count(LeU16(&e[mod::kEntAlgorithm]))) << IntToHex(LeU16(&e[mod::kEntAlgorithm]), 4);
      EXPECT_TRUE(internals.insert(LeU16(&e[mod::kEntInternal])).second);
    }
    EXPECT_GT(LeU16(&m.header[mod::kHdrAreaSizes]), 0);
    EXPECT_GE(LeU16(&m.header[mod::kHdrFirstFlexible]), 0x100);
  }
  // The old type has protected (size 0) areas; the newest places parameters everywhere.
  EXPECT_EQ(LeU32(&s.mods.at(0x06C0).header[mod::kHdrMemSizes + 4]), 0u);
  EXPECT_NE(LeU32(&s.mods.at(0x1108).header[mod::kHdrMemSizes + 12]), 0u);
}

TEST(SampleLibraryTest, TaskSectionsOfTheReferenceFileMatchTheAlgorithms) {
  const Sample& s = LoadSample();
  const auto ref = ReadReference();
  int checked = 0;
  for (auto& [section, keys] : ref) {
    std::string algText;
    for (auto& [k, v] : keys)
      if (UpperUtf8(k) == "ALG") algText = v;
    if (algText.empty()) continue;
    SCOPED_TRACE(section);
    const uint16_t number = static_cast<uint16_t>(std::stoul(algText, nullptr, 16));
    ASSERT_TRUE(s.algs.count(number)) << algText;
    const auto internals = Internals(s.algs.at(number));
    for (auto& [k, v] : keys) {
      if (k.empty() || k[0] == '#' || UpperUtf8(k) == "ALG" || UpperUtf8(k).rfind("KOL", 0) == 0) continue;
      EXPECT_TRUE(internals.count(static_cast<uint16_t>(std::stoul(k)))) << "internal " << k;
    }
    ++checked;
  }
  EXPECT_GE(checked, 11);
}

TEST(SampleLibraryTest, SettingsParametersOfTheReferenceFileAreInTheTypesAlgorithms) {
  const Sample& s = LoadSample();
  const auto ref = ReadReference();
  // Type -> section prefix, as [Names] gives it.
  std::map<uint16_t, std::string> prefix;
  for (auto& [k, v] : ref.at("Names"))
    if (k != "All") prefix[static_cast<uint16_t>(std::stoul(k, nullptr, 16))] = v;
  const char* groups[] = {"system", "Can", "Rs", "Filtr", "Gprs", "Csd", "Coil", "Discrete", "Input", "Holding"};
  for (auto& [type, pre] : prefix) {
    if (!s.mods.count(type)) continue;
    SCOPED_TRACE(IntToHex(type, 4));
    std::set<uint16_t> params;  // controller parameters the type's algorithms name
    for (uint16_t a : ModuleAlgorithms(s.mods.at(type)))
      if (a < 0x100 && s.algs.count(a))
        for (uint16_t i : Internals(s.algs.at(a))) params.insert(i);
    for (const char* g : groups) {
      const std::string own = pre + g;
      const std::string section = ref.count(own) ? own : "R31_" + std::string(g);
      if (!ref.count(section)) continue;
      for (auto& [k, v] : ref.at(section)) {
        if (k.empty() || k[0] == '#' || UpperUtf8(k).rfind("KOL", 0) == 0) continue;
        EXPECT_TRUE(params.count(static_cast<uint16_t>(std::stoul(k, nullptr, 16))))
            << section << " " << k;
      }
    }
  }
}

TEST(SampleLibraryTest, FixedControllerParametersAndTheThirtyTwoItemAlgorithm) {
  const Sample& s = LoadSample();
  const auto sys = Internals(s.algs.at(0x0010));
  for (uint16_t p : {0xF000, 0xF004, 0xF005, 0xF009, 0xF00A, 0xF00B, 0xF025, 0xF028, 0xF029})
    EXPECT_TRUE(sys.count(p)) << IntToHex(p, 4);
  // The old type's system algorithm has neither the queue checksum nor the short names.
  const auto old = Internals(s.algs.at(0x000F));
  EXPECT_FALSE(old.count(0xF028));
  EXPECT_FALSE(old.count(0xF029));
  std::set<uint16_t> with32;
  for (auto& [n, L] : s.algs) {
    TAlgoritms a;
    ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(L), "x", true));
    if (a.Has32ItemMark()) with32.insert(n);
    // Text parameters stored in the task's own data are of type 7.
    for (auto& p : a.Params()) {
      if (p.text && !p.reference) {
        EXPECT_EQ(p.typeCode, 7) << IntToHex(n, 4) << " " << p.name;
      }
    }
  }
  // The controller's 32-slot collection and the Orvel device's combined alarms.
  EXPECT_EQ(with32, (std::set<uint16_t>{0x1931, 0x2012}));
}

// Descriptors of an algorithm of the sample, read as the program reads them.
std::map<uint16_t, TAlgParam> Descriptors(const alg::AlgFileLayout& L) {
  std::map<uint16_t, TAlgParam> out;
  TAlgoritms a;
  EXPECT_TRUE(a.ReadBytes(alg::SerializeAlgFile(L), "x", true));
  for (auto& p : a.Params()) out.emplace(p.internalNumber, p);
  return out;
}

// Fields of a sync section row: control tag; default; marker.
std::string SyncMarker(const std::string& value) {
  size_t a = value.find(';');
  size_t b = a == std::string::npos ? a : value.find(';', a + 1);
  return b == std::string::npos ? std::string() : Trim(value.substr(b + 1));
}

// The time-sync check finds the configuration's sync task by algorithm 5013 (variant 1) or
// 1765 (variant 2); the sync section of the type names the parameters that task refers to,
// except the controller's date and time, which are fixed parameters of the system task.
TEST(SampleLibraryTest, TypesWithTimeSyncHaveTheSyncAlgorithmOfTheirVariant) {
  const Sample& s = LoadSample();
  const auto ref = ReadReference();
  ASSERT_TRUE(ref.count("SyncTime_Sup"));
  std::set<uint16_t> syncTypes;
  for (auto& [k, section] : ref.at("SyncTime_Sup")) {
    const uint16_t type = static_cast<uint16_t>(std::stoul(k, nullptr, 16));
    SCOPED_TRACE(k + " " + section);
    syncTypes.insert(type);
    ASSERT_TRUE(s.mods.count(type));
    ASSERT_TRUE(ref.count(section));
    const auto algs = ModuleAlgorithms(s.mods.at(type));
    auto has = [&](uint16_t a) { return std::find(algs.begin(), algs.end(), a) != algs.end(); };
    const uint16_t syncAlg = section == "SyncType1" ? 0x5013 : 0x1765;
    ASSERT_TRUE(has(syncAlg)) << IntToHex(syncAlg, 4);
    EXPECT_FALSE(has(syncAlg == 0x5013 ? 0x1765 : 0x5013));  // one variant per type
    EXPECT_TRUE(has(0x1922));
    const auto sync = Descriptors(s.algs.at(syncAlg));
    const auto sys = Descriptors(s.algs.at(0x0010));
    int rows = 0;
    for (auto& [key, value] : ref.at(section)) {
      if (key.find('#') != std::string::npos) continue;
      const uint16_t p = static_cast<uint16_t>(std::stoul(key, nullptr, 16));
      const std::string marker = SyncMarker(value);
      SCOPED_TRACE(key + "=" + value);
      const auto& table = (marker == "D" || marker == "T") ? sys : sync;
      ASSERT_TRUE(table.count(p));
      const TAlgParam& d = table.at(p);
      EXPECT_TRUE(d.reference);
      // The check writes the request as one byte and reads date and time as four.
      if (marker == "N") {
        EXPECT_EQ(d.size, 1);
      } else if (marker == "D" || marker == "T") {
        EXPECT_EQ(d.typeCode, marker == "D" ? 6 : 5);
        EXPECT_EQ(d.size, 4);
      }
      ++rows;
    }
    // Nothing beyond the section: the other variant's parameters stay out of the task.
    EXPECT_EQ(static_cast<int>(sync.size()) + 2, rows);
  }
  EXPECT_EQ(syncTypes, (std::set<uint16_t>{0x06C8, 0x06C9, 0x1108}));
  // Types without time sync carry no sync algorithm.
  for (auto& [type, m] : s.mods) {
    if (syncTypes.count(type)) continue;
    for (uint16_t a : ModuleAlgorithms(m)) EXPECT_TRUE(a != 0x5013 && a != 0x1765) << IntToHex(type, 4);
  }
}

// The text fix-up takes the controller parameter of internal 4 of every task of 1922 and
// its element size: a reference to an array of characters.
TEST(SampleLibraryTest, TextFixUpAlgorithmRefersToACharacterArray) {
  const Sample& s = LoadSample();
  ASSERT_TRUE(s.algs.count(0x1922));
  const auto d = Descriptors(s.algs.at(0x1922));
  ASSERT_TRUE(d.count(4));
  const TAlgParam& text = d.at(4);
  EXPECT_TRUE(text.reference);
  EXPECT_GE(text.size, 1);
  EXPECT_GE(text.count, 2);
  EXPECT_EQ(text.typeCode & 0x88, 0x88) << IntToHex(text.typeCode, 2);  // a text type
  // It names the text it fixes in a text value of its own.
  ASSERT_TRUE(d.count(1));
  EXPECT_TRUE(d.at(1).text && !d.at(1).reference);
  EXPECT_GT(d.at(1).count, 4);  // spread over several parameter records
}

}  // namespace
}  // namespace ctl
