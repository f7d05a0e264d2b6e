// The sample library and the reference file hold what the controller operations rely on,
// read through the program's own readers: the fixed parameters as the engine reads them,
// a version parameter that gives the version rules something to test, queue tables as large
// as each module's areas, and one reading of the GPRS protocol values everywhere.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";

// The types of the older settings set (as the settings-set decision lists them).
bool OlderSet(uint16_t code) {
  return (code >= 0x06C0 && code <= 0x06C7) || code == 0x1100 || code == 0x1101 || code == 0x1102 ||
         code == 0x1104 || code == 0x1106 || code == 0x1107;
}

// Rows of the version rule table: type, first and last parameter.
struct VersionRow {
  uint16_t type, first, last;
};
const VersionRow kVersionRows[] = {{0x06C0, 0x23, 0x23},   {0x06C1, 0x23, 0x23},
                                   {0x06C2, 0x23, 0x23},   {0x1100, 0x15, 0x15},
                                   {0x1100, 0x300, 0x30A}, {0x1100, 0x16, 0x17}};

struct TypeSample {
  TSpisAlg algs;
  std::unique_ptr<Task_CL> config;
  explicit TypeSample(uint16_t code) {
    config = std::make_unique<Task_CL>(code, false, &algs, "", kLibDir + "TASK/", kLibDir + "MOD/",
                                       kLibDir + "ALG/");
  }
  // The algorithm parameter and the entry of the first reference to a controller parameter.
  const TAlgParam* Param(uint16_t number, uint16_t* typeWord = nullptr) const {
    int e = -1;
    const int t = config->FindReferenceEntry(number, -1, 0, e);
    if (t < 0) return nullptr;
    const TParam* task = config->Task(t);
    if (typeWord) *typeWord = task->entries[e].typeWord;
    return task->ParamOf(task->entries[e]);
  }
};

std::vector<uint16_t> SampleTypes(const ReferenceFile& ref) {
  std::vector<uint16_t> out;
  for (auto& key : ref.NamesKeys()) {
    int32_t code = 0;
    if (key != "All" && TryStrToInt("$" + key.substr(0, 4), code)) out.push_back(uint16_t(code));
  }
  return out;
}

bool Ready() {
  std::string m;
  return FileExists(kRefPath) && DirectoryExists(kLibDir) && SharedLibrary().Open(1, kLibDir, m);
}

TEST(SampleDataRules, FixedParametersAsTheEngineAndTheOperationsReadThem) {
  if (!Ready()) GTEST_SKIP() << "sample library or reference file not built";
  const ReferenceFile ref = ReferenceFile::Load(kRefPath);
  const auto types = SampleTypes(ref);
  ASSERT_EQ(types.size(), 5u);
  bool versionRuleExercised = false;
  for (uint16_t code : types) {
    SCOPED_TRACE(IntToHex(code, 4));
    TypeSample s(code);
    ASSERT_EQ(s.config->moduleNumber, code);
    struct Want {
      uint16_t param;
      uint8_t type;
      uint8_t size;
    } wants[] = {{0xF000, 0x92, 2},  // the module type: 2 bytes
                 {0xF001, 0x92, 2},  // the factory number: 2 bytes
                 {0xF01D, 0x94, 4},  // the feature flags: 4 bytes
                 {0xF025, 0x84, 4},  // the password: 4 bytes in order, high byte first
                 {0xF01A, 0x81, 1}};
    for (const Want& w : wants) {
      const TAlgParam* p = s.Param(w.param);
      ASSERT_NE(p, nullptr) << IntToHex(w.param, 4);
      EXPECT_EQ(p->typeCode, w.type) << IntToHex(w.param, 4);
      EXPECT_EQ(p->size, w.size) << IntToHex(w.param, 4);
      EXPECT_EQ(p->count, 0) << IntToHex(w.param, 4);
    }
    // The version: the older types give the version byte itself (so that the version rules
    // see more than 153 or 2); the newer ones a 4-byte dotted version.
    const TAlgParam* version = s.Param(0xF002);
    ASSERT_NE(version, nullptr);
    if (OlderSet(code)) {
      EXPECT_EQ(version->typeCode, 0x81);
      EXPECT_EQ(version->size, 1);
    } else {
      EXPECT_EQ(version->typeCode, 0xC4);
      EXPECT_EQ(version->size, 4);
    }
    // A type of the version rule table has the parameters the rules are about, and for
    // rule 1 the channel array whose element 3 takes the value at version byte 24.
    for (const VersionRow& r : kVersionRows) {
      if (r.type != code) continue;
      versionRuleExercised = true;
      EXPECT_EQ(version->typeCode, 0x81);
      bool any = false;
      for (uint32_t p = r.first; p <= r.last; ++p) any |= s.Param(uint16_t(p)) != nullptr;
      EXPECT_TRUE(any) << IntToHex(r.first, 4);
      if (r.first == 0x23) {
        const TAlgParam* value = s.Param(0x23);
        const TAlgParam* channels = s.Param(0x1B);
        ASSERT_NE(channels, nullptr);
        EXPECT_GE(channels->count, 4);
        EXPECT_EQ(TypeWidth(channels->typeCode), 4);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->size, 2);  // two value bytes go into the element
      }
    }
    // The RS speed keeps two bytes in both sets (115 200 is stored as 49664).
    const TAlgParam* speed = s.Param(0x0021);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->size, 2);
    EXPECT_EQ(TypeWidth(speed->typeCode), 2);
    if (!OlderSet(code)) {
      ValueBytes b{};
      ASSERT_EQ(ParseValue("49664", speed->typeCode, b), kParseOk);
      EXPECT_EQ(b[0] | b[1] << 8, 115200 & 0xFFFF);
    }
  }
  EXPECT_TRUE(versionRuleExercised);
}

TEST(SampleDataRules, QueueTablesMatchTheModuleAreas) {
  if (!Ready()) GTEST_SKIP() << "sample library or reference file not built";
  const ReferenceFile ref = ReferenceFile::Load(kRefPath);
  std::set<int> queueSizes;
  for (uint16_t code : SampleTypes(ref)) {
    SCOPED_TRACE(IntToHex(code, 4));
    TypeSample s(code);
    const TModul& m = s.config->module;
    const uint16_t tables[] = {kParamQueueImage, kParamParamTable, kParamFlexTable};
    for (int i = 0; i < 3; ++i) {
      const TAlgParam* p = s.Param(tables[i]);
      ASSERT_NE(p, nullptr) << IntToHex(tables[i], 4);
      EXPECT_EQ(p->size, 4);
      EXPECT_EQ(p->size * p->count, m.AreaSize(i)) << IntToHex(tables[i], 4);
    }
    queueSizes.insert(m.AreaSize(0));
    // Room for the short name of every task the queue holds (its last cell ends it).
    if (const TAlgParam* names = s.Param(kParamShortNames)) {
      const int tasks = m.AreaSize(0) / 4 - 1;
      EXPECT_GE(names->size * names->count, 8 * tasks);
    }
  }
  EXPECT_GE(queueSizes.size(), 3u);  // the types differ, so must their tables
}

// Reference-file values: "key;slot;..." → the part before the first ";".
std::string FirstField(const std::string& v) {
  return Trim(v.substr(0, v.find(';')));
}

TEST(SampleDataRules, ReferenceFileAgreesWithTheSettingsSetAndTheSyncCheck) {
  if (!Ready()) GTEST_SKIP() << "sample library or reference file not built";
  const ReferenceFile ref = ReferenceFile::Load(kRefPath);
  const IniFile& ini = ref.Ini();
  for (uint16_t code : SampleTypes(ref)) {
    const std::string hex = IntToHex(code, 4);
    SCOPED_TRACE(hex);
    TypeSample s(code);
    const std::string prefix = ref.TypePrefixOfCode(code);
    GroupVocabulary v;
    v.LoadGroupDescriptions(ref, hex, s.config.get());
    if (!OlderSet(code)) {
      const std::string newSett = ref.ChooseSection(prefix, "NewSett");
      // Parity: its parameter is a description of the RS group (so it is read, saved and
      // written), at the slot of the parity radio group.
      const std::string parity = ini.ReadString(newSett, "Parity", "0;0");
      int32_t parityParam = 0, paritySlot = 0;
      ASSERT_TRUE(TryStrToInt("$" + FirstField(parity), parityParam));
      ASSERT_TRUE(TryStrToInt(Trim(parity.substr(parity.find(';') + 1)), paritySlot));
      if (parityParam != 0) {
        const int d = v.FindDescription(2, parityParam);
        ASSERT_GE(d, 0) << "parity " << IntToHex(parityParam, 4) << " in no RS description";
        EXPECT_EQ(v.First()[d].number, paritySlot);
        EXPECT_TRUE(v.First()[d].writable);
      }
      // The GPRS protocol: 0 UDP, 1 TCP, 2 CSD everywhere.
      int32_t protocol = 0;
      ASSERT_TRUE(
          TryStrToInt("$" + FirstField(ini.ReadString(newSett, "GPRStp", "0;0")), protocol));
      if (protocol != 0) {
        std::string text;
        const int d = v.FindDescription(4, protocol, &text);
        ASSERT_GE(d, 0);
        EXPECT_TRUE(text == "0" || text == "1" || text == "2") << text;
        // A mode the type cannot run is refused by the support check before a write, not
        // replaced when a configuration is adapted (which would come first and hide it).
        const int notSup = ref.CsdUdpNotSupported(code);
        const std::map<int, std::string> unsupportedValue{{1, "2"}, {2, "0"}};
        if (unsupportedValue.count(notSup)) {
          for (const auto& r : ref.ZamenaOb(code))
            EXPECT_FALSE(r.parameter == protocol && Trim(r.match) == unsupportedValue.at(notSup))
                << "ZamenaOb replaces the unsupported mode " << r.match;
          EXPECT_NE(text, unsupportedValue.at(notSup));  // the default is supported
        }
      }
      const TAlgParam* p = s.Param(static_cast<uint16_t>(protocol));
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->name.find("0 UDP, 1 TCP, 2 CSD"), std::string::npos) << p->name;
    }
    // The sync check writes its request into the "N" row: the controller takes writes there.
    const std::string sync = ini.ReadString("SyncTime_Sup", hex, "");
    if (sync.empty()) continue;
    int rows = 0;
    for (const auto& [key, value] : ini.ReadSectionValues(sync)) {
      const size_t a = value.find(';');
      const size_t b = a == std::string::npos ? a : value.find(';', a + 1);
      if (b == std::string::npos || Trim(value.substr(b + 1)) != "N") continue;
      int32_t n = 0;
      ASSERT_TRUE(TryStrToInt("$" + key, n));
      uint16_t typeWord = 0;
      const TAlgParam* p = s.Param(static_cast<uint16_t>(n), &typeWord);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->size, 1);
      const int access = typeWord & 0x0F00;
      EXPECT_TRUE(access != 0 && access != 0x300) << IntToHex(typeWord, 4);
      ++rows;
    }
    EXPECT_EQ(rows, 1);
  }
}

// A device's marker hides, shows, enables or disables its control: the markers of the
// shipped device sections are ones the program knows.
TEST(SampleDataRules, DeviceSectionsUseKnownMarkers) {
  if (!Ready()) GTEST_SKIP() << "sample library or reference file not built";
  const ReferenceFile ref = ReferenceFile::Load(kRefPath);
  const IniFile& ini = ref.Ini();
  std::set<std::string> sections;
  for (uint16_t code : SampleTypes(ref))
    for (const auto& d : ref.Devices(ref.TypePrefixOfCode(code))) sections.insert(d.section);
  ASSERT_FALSE(sections.empty());
  for (const auto& section : sections) {
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      if (key.find('L') != std::string::npos) continue;
      std::string marker = value;
      const size_t a = value.find(';');
      if (a != std::string::npos) {
        marker = value.substr(a + 1);
        marker = marker.substr(0, marker.find(';'));
      }
      marker = Trim(marker);
      EXPECT_TRUE(marker == "+" || marker == "z" || marker == "-V")
          << section << " " << key << "=" << value;
    }
  }
}

// A device-type replacement names, by its caption, a device that some type offers and the
// target type does not, and gives it one the target type offers.
TEST(SampleDataRules, DeviceReplacementsNameDevicesTheTargetLacks) {
  if (!Ready()) GTEST_SKIP() << "sample library or reference file not built";
  const ReferenceFile ref = ReferenceFile::Load(kRefPath);
  std::set<std::string> offered;
  for (uint16_t code : SampleTypes(ref))
    for (const auto& d : ref.Devices(ref.TypePrefixOfCode(code))) offered.insert(d.caption);
  int seen = 0;
  for (uint16_t code : SampleTypes(ref)) {
    SCOPED_TRACE(IntToHex(code, 4));
    TypeSample s(code);
    GroupVocabulary v;
    v.LoadGroupDescriptions(ref, IntToHex(code, 4), s.config.get());
    const int32_t device = v.SlotParameter(2, 17);
    const auto own = ref.Devices(ref.TypePrefixOfCode(code));
    for (const auto& r : ref.ZamenaOb(code)) {
      if (r.parameter != device) continue;
      ++seen;
      EXPECT_TRUE(offered.count(Trim(r.match))) << r.match;
      bool lacks = true, gives = false;
      for (const auto& d : own) {
        lacks = lacks && d.caption != Trim(r.match);
        gives = gives || std::to_string(d.code) == Trim(r.value);
      }
      EXPECT_TRUE(lacks) << r.match;
      EXPECT_TRUE(gives) << r.value;
    }
  }
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace ctl
