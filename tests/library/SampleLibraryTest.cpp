// The sample library must hold what the reference file and the rest of the program expect of
// it: every module's algorithms present, the task groups' algorithms with the parameters the
// reference file names, the fixed controller parameters in the system algorithms.
#include <gtest/gtest.h>

#include <filesystem>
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
  int with32 = 0;
  for (auto& [n, L] : s.algs) {
    TAlgoritms a;
    ASSERT_TRUE(a.ReadBytes(alg::SerializeAlgFile(L), "x", true));
    with32 += a.Has32ItemMark();
    // Text parameters stored in the task's own data are of type 7.
    for (auto& p : a.Params())
      if (p.text && !p.reference) EXPECT_EQ(p.typeCode, 7) << IntToHex(n, 4) << " " << p.name;
  }
  EXPECT_EQ(with32, 1);
}

}  // namespace
}  // namespace ctl
