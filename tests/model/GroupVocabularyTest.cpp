// The group vocabulary on small reference files: keys and count keys, the section rule,
// description parsing, replacement tables, slot look-ups and the write list.
#include "model/GroupVocabulary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "model/ValueTypes.h"
#include "platform/Text.h"

namespace ctl {
namespace {

ReferenceFile RefOf(std::string_view utf8) {
  return ReferenceFile(IniFile::FromBytes(Utf8ToCp1251(utf8)));
}

TEST(GroupVocabularyKeys, GroupsListKeysAndCountKeys) {
  EXPECT_STREQ(GroupKey(0), "system");
  EXPECT_STREQ(GroupKey(9), "Holding");
  EXPECT_STREQ(GroupKey(10), "Au");
  EXPECT_STREQ(GroupKey(20), "O17");
  EXPECT_STREQ(GroupKey(21), "");
  EXPECT_STREQ(GroupKey(-1), "");
  EXPECT_EQ(GroupListKey(10), "LAu");
  EXPECT_EQ(GroupListKey(20), "LO17");
  EXPECT_EQ(GroupListKey(9), "");

  struct Case {
    const char* key;
    int group;
  } cases[] = {{"KOLAU", 10},     {"kolau", 10},   {"#KOLAU", -1},   {"KOLNAVAR", 11},
               {"KOLAV32", 12},   {"KolAvSB", 13}, {"KOLSMS", 14},   {"KOLUdS", 15},
               {"KOLUdSB", 16},   {"KOLUdSBP", 17}, {"KOLUdSB2", 18}, {"KOLUdSRAZBBIT", 19},
               {"KOL17", 20},     {"KOL18", -1},   {"ALG", -1},      {"0001", -1}};
  for (const auto& c : cases) EXPECT_EQ(CountKeyGroup(c.key), c.group) << c.key;
}

TEST(GroupVocabularyParse, DescriptionFieldsModesAndSkippedKeys) {
  struct Case {
    bool task;
    const char* key;
    const char* value;
    bool ok;
    int number, parameter, mode;
    const char* text;
    bool count;
  } cases[] = {
      {false, "0001", "19;01;0", true, 19, 1, 0, "01", false},
      {false, "F025", " 12 ; 00000000 ; -11 ", true, 12, 0xF025, -11, "00000000", false},
      {false, "00a0", "1;x;5", true, 1, 0xA0, 0, "x", false},  // 5 is no mode
      {false, "0002", "3;a;10;ignored", true, 3, 2, 10, "a", false},
      {false, "0003", "3;a;1;b", true, 3, 3, 1, "a", false},
      {false, "0004", "7", false, 0, 0, 0, "", false},        // no ";"
      {false, "zz", "7;1;0", false, 0, 0, 0, "", false},      // not hexadecimal
      {false, "0005", "x;1;0", false, 0, 0, 0, "", false},    // slot not a number
      {false, "#0006", "7;1;0", false, 0, 0, 0, "", false},   // comment
      {true, "ALG", "7;1;0", false, 0, 0, 0, "", false},
      {true, "Alg", "7;1;0", false, 0, 0, 0, "", false},
      {true, "12", "10;FF;-1", true, 10, 12, -1, "FF", false},
      {true, "1A", "10;FF;0", false, 0, 0, 0, "", false},     // task keys are decimal
      {true, "kolau", "21;0;-11", true, 21, 10, -11, "0", true},
      {true, "#KOLAU", "21;0;-11", false, 0, 0, 0, "", false},
      {false, "KOLSMS", "20;;0", true, 20, 14, 0, "", true},
  };
  for (const auto& c : cases) {
    ParamDescription d;
    bool ok = ParseDescription(c.task ? 12 : 4, c.task, 0x1931, c.key, c.value, d);
    ASSERT_EQ(ok, c.ok) << c.key;
    if (!ok) continue;
    EXPECT_EQ(d.number, c.number) << c.key;
    EXPECT_EQ(d.parameter, c.parameter) << c.key;
    EXPECT_EQ(d.mode, c.mode) << c.key;
    EXPECT_EQ(d.valueText, c.text) << c.key;
    EXPECT_EQ(d.isCount, c.count) << c.key;
    EXPECT_EQ(d.algorithm, c.task ? 0x1931 : 0) << c.key;
    EXPECT_TRUE(d.writable);
  }
}

constexpr const char* kSmallRef = R"(
[Names]
06C0=A_
06C5=
06C8x=B_
All=A_

[A_system]
0001=19;01;0
[A_Gprs]
0040=10;internet;0
KOLAU=21;0;-11
[B_Gprs]
0040=10;b-apn;0
0049=27;1800;0
[A_Au]
Alg=1920
1=10;0 0 0 0;0
KOLAU=21;0;-11
[A_SMS]
Alg=zz
1=10;FF;0

[IspMOD]
06C8=R-41 GPRS
06C8_setN=0001

[CSDUDP_notSup]
06C8=1
06C9=2
06C0=3

[ZamenaHP]
06C8_0049=1800
0049=900
0047=1

[ZamenaOb]
06C9_0047_0=1
06C9_0048=5
06C8_0047_2=1
06C9_zzzz_1=2

[TIP_Pr]
Dev1=0_ Прибор один
Dev2=Прибор без кода
[17_B_]
0=Dev1
1=Dev2
3=Dev1
)";

TEST(ReferenceFileRule, PrefixesAndSectionChoice) {
  ReferenceFile ref = RefOf(kSmallRef);
  EXPECT_TRUE(ref.Exists());
  EXPECT_EQ(ref.CommonPrefix(), "A_");
  EXPECT_EQ(ref.NamesKeys(), (std::vector<std::string>{"06C0", "06C5", "06C8x", "All"}));
  EXPECT_EQ(ref.TypePrefix("06C8"), "B_");     // the key with a suffix still belongs to 06C8
  EXPECT_EQ(ref.TypePrefix("06c8x"), "B_");
  EXPECT_EQ(ref.TypePrefix("06C5"), "A_");     // empty value: the common prefix
  EXPECT_EQ(ref.TypePrefix("1108"), "A_");     // no key: the common prefix
  EXPECT_EQ(ref.TypePrefixOfCode(0x06C8), "B_");
  EXPECT_TRUE(ref.HasType("06C8"));
  EXPECT_FALSE(ref.HasType("1108"));
  EXPECT_EQ(ref.TypeSection("06C8", "Gprs"), "B_Gprs");
  EXPECT_EQ(ref.TypeSection("06C8", "system"), "A_system");
  EXPECT_EQ(ref.TypeSection("06C0", "Gprs"), "A_Gprs");
  EXPECT_EQ(ref.IspMOD("06C8"), "R-41 GPRS");
  EXPECT_EQ(ref.IspMOD("06C8_setN"), "0001");
  EXPECT_EQ(ref.IspMOD("06C0"), "");
  EXPECT_EQ(ref.CsdUdpNotSupported(0x06C8), 1);
  EXPECT_EQ(ref.CsdUdpNotSupported(0x06C9), 2);
  EXPECT_EQ(ref.CsdUdpNotSupported(0x06C0), 0);  // any other value: both supported
  EXPECT_EQ(ref.CsdUdpNotSupported(0x1108), 0);
}

TEST(ReferenceFileRule, ReplacementTablesAndDevices) {
  ReferenceFile ref = RefOf(kSmallRef);
  std::string v;
  ASSERT_TRUE(ref.ZamenaHP(0x06C8, 0x0049, v));
  EXPECT_EQ(v, "1800");  // module_param first
  ASSERT_TRUE(ref.ZamenaHP(0x06C9, 0x0049, v));
  EXPECT_EQ(v, "900");  // then the parameter alone
  EXPECT_FALSE(ref.ZamenaHP(0x06C9, 0x0050, v));

  auto ob = ref.ZamenaOb(0x06C9);
  ASSERT_EQ(ob.size(), 2u);  // the key with a non-hexadecimal parameter is dropped
  EXPECT_EQ(ob[0].parameter, 0x47);
  EXPECT_EQ(ob[0].match, "0");
  EXPECT_EQ(ob[0].value, "1");
  EXPECT_EQ(ob[1].parameter, 0x48);
  EXPECT_EQ(ob[1].match, "");
  EXPECT_EQ(ref.ZamenaOb(0x1108).size(), 0u);

  auto devices = ref.Devices("B_");
  ASSERT_EQ(devices.size(), 2u);  // keys run 0, 1, … and stop at the first gap
  EXPECT_EQ(devices[0].section, "Dev1");
  EXPECT_EQ(devices[0].caption, "Прибор один");
  EXPECT_EQ(devices[0].code, 0);
  EXPECT_EQ(devices[1].caption, "");  // no "_": no caption
  EXPECT_EQ(devices[1].code, -1);
  EXPECT_TRUE(devices[0].named);
  EXPECT_FALSE(devices[1].named);
  EXPECT_TRUE(ref.Devices("A_").empty());
}

TEST(GroupVocabularyLoad, FileOnlyLoadFollowsTheSectionRule) {
  ReferenceFile ref = RefOf(kSmallRef);
  GroupVocabulary v;
  v.LoadGroupDescriptions(ref, "06C8", nullptr);
  // system from the common prefix, Gprs from the type's own section (its KOLAU is gone).
  int first = -1, last = -1;
  EXPECT_EQ(v.CountGroupDescriptions(0, first, last), 1);
  EXPECT_EQ(v.CountGroupDescriptions(4, first, last), 2);
  std::string text;
  EXPECT_GE(v.FindDescription(4, 0x40, &text), 0);
  EXPECT_EQ(text, "b-apn");
  EXPECT_EQ(v.GroupTaskCode(10), 0x1920);
  EXPECT_EQ(v.GroupTaskCode(14), -1);  // "Alg" that does not parse: section ignored
  EXPECT_EQ(v.GroupTaskCode(12), -1);
  EXPECT_EQ(v.GroupTaskCount(10), 0);
  // Task sections fill the second list.
  EXPECT_EQ(v.SlotParameter(10, 10, true), 1);
  EXPECT_EQ(v.SlotParameter(10, 10, false), -1);
  // Only a TIP_Pr value with "_" names a device.
  EXPECT_EQ(v.DeviceNames(), std::vector<std::string>{"Прибор один"});

  v.LoadGroupDescriptions(ref, "06C0", nullptr);
  EXPECT_EQ(v.CountGroupDescriptions(4, first, last), 2);  // 0040 and KOLAU
  auto slots = v.GroupDescriptions(4, 0, 10);
  ASSERT_EQ(slots.numbers.size(), 2u);
  EXPECT_EQ(slots.parameters[0], 0x40);
  EXPECT_EQ(slots.parameters[1], -10);  // a count carries its group negated
  EXPECT_EQ(slots.texts[1], "0");       // group 10 has no tasks
  EXPECT_EQ(slots.modes[1], -11);
  EXPECT_TRUE(v.DeviceNames().empty());
}

// A vocabulary filled by hand for the slot look-ups.
GroupVocabulary HandMade() {
  GroupVocabulary v;
  auto add = [&](int g, int slot, int param, const char* text, bool count = false,
                 int alg = 0) {
    ParamDescription d;
    d.group = g;
    d.number = slot;
    d.parameter = param;
    d.valueText = text;
    d.isCount = count;
    d.algorithm = alg;
    d.present = true;
    d.valueType = 0xD2;
    v.First().push_back(d);
  };
  add(4, 21, 10, "2", true);
  add(4, 14, 0x44, "CAF8");
  add(3, 18, 0x44, "1234");
  add(10, 10, 0x200, "10 0 0 1", false, 7);
  add(10, 11, 0x201, "CAF8", false, 7);
  add(10, 10, 0x210, "10 0 0 2", false, 8);
  add(10, 11, 0x211, "CAF9", false, 8);
  return v;
}

TEST(GroupVocabularySlots, LookupsAndTextUpdates) {
  GroupVocabulary v = HandMade();
  std::string text;
  EXPECT_EQ(v.FindDescription(4, 10), -1);  // a count is never found as a parameter
  EXPECT_EQ(v.FindDescription(3, 0x44, &text), 2);
  EXPECT_EQ(text, "1234");

  // Without a second group only the first description of the group changes.
  v.SetDescriptionText(10, 0, 0x201, "AAAA");
  EXPECT_EQ(v.First()[4].valueText, "AAAA");
  // With a second group every description of either group with the parameter changes.
  v.SetDescriptionText(4, 3, 0x44, "5555");
  EXPECT_EQ(v.First()[1].valueText, "5555");
  EXPECT_EQ(v.First()[2].valueText, "5555");

  v.SetSlotText(10, 10, "1 2 3 4");
  EXPECT_EQ(v.First()[3].valueText, "1 2 3 4");
  EXPECT_EQ(v.First()[5].valueText, "10 0 0 2");

  int index = 0;
  EXPECT_EQ(v.NextSlotDescription(10, 10, index, &text), 0xD2);
  EXPECT_EQ(text, "1 2 3 4");
  EXPECT_EQ(index, 4);
  EXPECT_EQ(v.NextSlotDescription(10, 10, index, &text), 0xD2);
  EXPECT_EQ(text, "10 0 0 2");
  EXPECT_EQ(v.NextSlotDescription(10, 10, index, &text), -1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(v.SlotParameter(10, 11), 0x201);
  EXPECT_EQ(v.SlotParameter(4, 21), -1);

  int first = 0, last = 0;
  EXPECT_EQ(v.CountGroupDescriptions(10, first, last), 4);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 6);
  auto slots = v.GroupDescriptions(10, 5, 1);
  ASSERT_EQ(slots.numbers.size(), 1u);
  EXPECT_EQ(slots.parameters[0], 0x210);

  v.RemoveTaskDescriptions(10, 7);
  EXPECT_EQ(v.CountGroupDescriptions(10, first, last), 2);
  EXPECT_EQ(v.SlotParameter(10, 10), 0x210);
}

TEST(GroupVocabularyWrite, SplitValueTextTable) {
  struct Case {
    const char* text;
    uint8_t type;
    int count;
    std::vector<std::string> parts;
  } cases[] = {
      {"anything at all", 0x92, 0, {"anything at all"}},
      {"anything at all", 0x92, 1, {"anything at all"}},
      {"ABCDEFGH", 0x8C, 2, {"ABCD", "EFGH"}},  // text: width characters each
      {"ABCDEF", 0x8C, 3, {"ABCD", "EF", ""}},
      {"12 34 56", 0xD2, 3, {"12 ", "34 ", "56"}},  // one integer: up to and with the blank
      {"12 34", 0xD2, 3, {"12 ", "34", ""}},
      {" 10 0 0 1 192 168 0 1", 0xC4, 2, {"10 0 0 1", "192 168 0 1"}},  // separate bytes
      {"1 2", 0xC4, 2, {"1 2", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitValueText(c.text, c.type, c.count), c.parts) << c.text;
}

TEST(GroupVocabularyWrite, AddWriteValueFillsAndParses) {
  GroupVocabulary v;
  int e = v.AddWriteValue(0x10, 0xD2, 3, 0xFF, nullptr);
  ASSERT_EQ(e, 0);
  ASSERT_EQ(v.Values().size(), 3u);
  for (auto& val : v.Values()) {
    EXPECT_EQ(val.bytes, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(val.valid);
  }
  std::string good = "1234", bad = "xyz";
  int e1 = v.AddWriteValue(0x11, 0x92, 0, 0, &good);
  int e2 = v.AddWriteValue(0x12, 0x92, 0, 0, &bad);
  EXPECT_EQ(v.Entries()[e1].first, 3);
  EXPECT_EQ(v.Entries()[e1].last, 3);
  EXPECT_TRUE(v.Values()[3].valid);
  EXPECT_EQ(v.Values()[3].bytes[0], 0x34);
  EXPECT_EQ(v.Values()[3].bytes[1], 0x12);
  EXPECT_FALSE(v.Values()[v.Entries()[e2].first].valid);
  EXPECT_EQ(v.FindWriteEntry(0x12), 2);
  EXPECT_EQ(v.FindWriteEntry(0x13), -1);
}

TEST(GroupVocabularyWrite, BuildWriteListCopiesTextsAndSkipsDuplicates) {
  GroupVocabulary v = HandMade();
  // Group 3 given: its text of parameter 0x44 is copied to group 4's description.
  v.First()[2].valueText = "ABCD";
  v.BuildWriteList(3, 0x06C8);
  EXPECT_EQ(v.First()[1].valueText, "ABCD");
  ASSERT_GE(v.Entries().size(), 1u);
  EXPECT_EQ(v.Entries()[0].parameter, 0xF000);
  EXPECT_EQ(v.Entries()[0].valueType, 0x92);
  EXPECT_EQ(v.Values()[0].bytes[0], 0xC8);
  EXPECT_EQ(v.Values()[0].bytes[1], 0x06);
  // 0xF000, 0x44 once, 0x200, 0x201, 0x210, 0x211; the count is not written.
  std::vector<uint16_t> params;
  for (auto& e : v.Entries()) params.push_back(e.parameter);
  EXPECT_EQ(params, (std::vector<uint16_t>{0xF000, 0x44, 0x200, 0x201, 0x210, 0x211}));

  // Another group given: the later description's text wins.
  v.First()[1].valueText = "1111";
  v.BuildWriteList(10, 0x06C8);
  EXPECT_EQ(v.First()[1].valueText, "ABCD");

  // A read-only description is written only when its text is empty; unparsable text is
  // not marked valid.
  GroupVocabulary w;
  ParamDescription ro;
  ro.group = 0;
  ro.parameter = 0x50;
  ro.valueType = 0x92;
  ro.writable = false;
  ro.valueText = "0001";
  w.First().push_back(ro);
  ro.parameter = 0x51;
  ro.valueText = "";
  w.First().push_back(ro);
  ParamDescription bad = ro;
  bad.parameter = 0x52;
  bad.writable = true;
  bad.valueText = "no number";
  w.First().push_back(bad);
  w.BuildWriteList(-1, 0x06C0);
  ASSERT_EQ(w.Entries().size(), 3u);
  EXPECT_EQ(w.Entries()[1].parameter, 0x51);
  EXPECT_EQ(w.Entries()[2].parameter, 0x52);
  EXPECT_FALSE(w.Values()[w.Entries()[2].first].valid);
}

TEST(GroupVocabularyWrite, ValueTextOfEntries) {
  GroupVocabulary v;
  std::string ip = "10 0 0 1";
  int e = v.AddWriteValue(0x90, 0xC4, 2, 0, nullptr);
  v.Values()[0].bytes = {10, 0, 0, 1};
  v.Values()[1].bytes = {192, 168, 0, 1};
  // Separate bytes already end in a blank: no second blank between the elements.
  EXPECT_EQ(v.WriteEntryText(v.Entries()[e]), "10 0 0 1 192 168 0 1 ");
  int t = v.AddWriteValue(0x91, 140, 2, 0, nullptr);
  v.Values()[2].bytes = {'a', 'b', 'c', 'd'};
  v.Values()[3].bytes = {'e', 0, 'x', 'y'};
  EXPECT_EQ(v.WriteEntryText(v.Entries()[t]), "abcde");
  (void)ip;
}

}  // namespace
}  // namespace ctl

// ---- the shipped reference file against the sample library ------------------------------

#include "library/LibraryFiles.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"

namespace ctl {
namespace {

const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += "\n  " + x;
  return s;
}

// Parameters that a section names for a type: key = parameter number in hexadecimal.
void CollectHexKeys(const IniFile& ini, const std::string& section, std::set<int32_t>& out) {
  for (auto& [key, value] : ini.ReadSectionValues(section)) {
    if (key.find('#') != std::string::npos) continue;
    int32_t p = 0;
    if (TryStrToInt("$" + key, p)) out.insert(p);
  }
}

TEST(ReferenceFileShipped, EveryTypeHasEveryGroupSectionAndOnlyValidKeys) {
  if (!FileExists(kRefPath)) GTEST_SKIP() << "reference file not built: " << kRefPath;
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  ASSERT_TRUE(ref.Exists());
  auto keys = ref.NamesKeys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "All");
  std::vector<std::string> findings;
  const IniFile& ini = ref.Ini();
  for (auto& key : keys) {
    if (key == "All") continue;
    int32_t code = 0;
    if (key.size() < 4 || !TryStrToInt("$" + key.substr(0, 4), code))
      findings.push_back(key + ": the key does not begin with a type code");
    if (ref.IspMOD(key.substr(0, 4)).empty()) findings.push_back(key + ": no IspMOD name");
    std::string prefix = ref.TypePrefix(key);
    for (int g = 0; g < kGroupCount; ++g) {
      std::string section = ref.ChooseSection(prefix, GroupKey(g));
      if (!ini.SectionExists(section)) {
        findings.push_back(key + ": no section " + section);
        continue;
      }
      if (IsTaskGroup(g)) {
        int32_t alg = 0;
        if (!TryStrToInt("$" + ini.ReadString(section, "Alg", ""), alg))
          findings.push_back(key + ": " + section + " without a valid Alg");
        std::string list = ref.ChooseSection(prefix, GroupListKey(g));
        if (!ini.SectionExists(list)) findings.push_back(key + ": no section " + list);
      }
      std::set<int32_t> slots;
      for (auto& [k, v] : ini.ReadSectionValues(section)) {
        if (k.empty() || k[0] == '#' || SameText(k, "Alg")) continue;
        ParamDescription d;
        if (!ParseDescription(g, IsTaskGroup(g), 0, k, v, d)) {
          findings.push_back(key + ": " + section + " key " + k + " does not parse");
          continue;
        }
        if (!slots.insert(d.number).second)
          findings.push_back(key + ": " + section + " slot " + std::to_string(d.number) +
                             " twice");
        // A count key's group must be a task group.
        if (d.isCount && !IsTaskGroup(d.parameter))
          findings.push_back(key + ": " + section + " count of a settings group");
      }
    }
    for (const char* s : {"Modem", "IPFiltr", "NewSett"})
      if (!ini.SectionExists(ref.ChooseSection(prefix, s)))
        findings.push_back(key + ": no section " + prefix + s + " nor its common form");
    if (ref.Devices(prefix).empty()) findings.push_back(key + ": no device list 17_" + prefix);
    for (auto& d : ref.Devices(prefix)) {
      if (d.caption.empty() || d.code < 0)
        findings.push_back(key + ": device " + d.section + " without code or caption");
      if (!ini.SectionExists(d.section)) findings.push_back(key + ": no device section " + d.section);
    }
    std::string sync = ini.ReadString("SyncTime_Sup", key.substr(0, 4), "");
    if (!sync.empty() && !ini.SectionExists(sync))
      findings.push_back(key + ": no sync section " + sync);
  }
  // The time-zone and server lists.
  EXPECT_EQ(ini.ReadSection("UTC").size(), 11u);
  EXPECT_FALSE(ini.ReadSection("TimeServ").empty());
  for (int i = 0; i <= 10; ++i)
    EXPECT_TRUE(ini.ValueExists("SyncType2_SyncStat", std::to_string(i))) << i;
  EXPECT_TRUE(findings.empty()) << Join(findings);
}

TEST(ReferenceFileShipped, DescriptionsOfEverySampleTypeMatchItsTemplate) {
  if (!FileExists(kRefPath)) GTEST_SKIP() << "reference file not built: " << kRefPath;
  std::string message;
  if (!DirectoryExists(kLibDir) || !SharedLibrary().Open(1, kLibDir, message))
    GTEST_SKIP() << "sample library not built: " << kLibDir;
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  const IniFile& ini = ref.Ini();
  std::vector<std::string> findings;
  // Parameters the file describes for some type (a template may hold parameters that only
  // another type's sections show, such as the other synchronisation variant's).
  std::set<int32_t> known;
  for (auto& section : ini.ReadSections()) CollectHexKeys(ini, section, known);
  for (auto& key : ref.NamesKeys()) {
    if (key == "All") continue;
    int32_t code = 0;
    ASSERT_TRUE(TryStrToInt("$" + key.substr(0, 4), code));
    TSpisAlg algs;
    Task_CL config(static_cast<uint16_t>(code), false, &algs, "", kLibDir + "TASK/",
                   kLibDir + "MOD/", kLibDir + "ALG/");
    ASSERT_EQ(config.moduleNumber, code) << key;
    for (auto& m : config.Messages()) findings.push_back(key + ": " + m);

    GroupVocabulary fileOnly, loaded;
    fileOnly.LoadGroupDescriptions(ref, key, nullptr);
    loaded.LoadGroupDescriptions(ref, key, &config);
    std::string prefix = ref.TypePrefix(key);

    // Settings groups: every description of the file is a parameter of the type, writable,
    // and its default parses by the parameter's type.
    for (const auto& d : fileOnly.First()) {
      if (d.isCount) continue;
      int i = loaded.FindDescription(d.group, d.parameter);
      std::string where = key + ": " + GroupKey(d.group) + " " + IntToHex(d.parameter, 4);
      if (i < 0) {
        findings.push_back(where + " is not a parameter of the template");
        continue;
      }
      const auto& l = loaded.First()[i];
      if (!l.writable) findings.push_back(where + " cannot be written");
      if (!l.valueText.empty()) {
        for (auto& part : SplitValueText(l.valueText, l.valueType, l.elementCount)) {
          std::string t = (l.valueType & 0x88) == 0x88 ? part : Trim(part);
          if (t.empty()) continue;
          ValueBytes b{};
          if (ParseValue(t, l.valueType, b) != kParseOk)
            findings.push_back(where + " default \"" + l.valueText + "\" does not parse as " +
                               IntToHex(l.valueType, 2));
        }
      }
    }
    // Task groups: the module's algorithm of each section has every parameter the section
    // names, as a reference.
    for (int g = kFirstTaskGroup; g < kGroupCount; ++g) {
      std::string section = ref.ChooseSection(prefix, GroupKey(g));
      int32_t alg = fileOnly.GroupTaskCode(g);
      if (!config.module.HasAlgorithm(static_cast<uint16_t>(alg))) continue;
      EXPECT_EQ(loaded.GroupTaskCode(g), alg) << key << " " << section;
      const TAlgoritms* a = config.module.Algorithm(static_cast<uint16_t>(alg));
      for (const auto& d : fileOnly.Second()) {
        if (d.group != g || d.isCount) continue;
        int pi = a ? a->FindParam(static_cast<uint16_t>(d.parameter)) : -1;
        if (pi < 0)
          findings.push_back(key + ": " + section + " parameter " + std::to_string(d.parameter) +
                             " is not in algorithm " + IntToHex(alg, 4));
        else if (!a->Params()[pi].reference)
          findings.push_back(key + ": " + section + " parameter " + std::to_string(d.parameter) +
                             " is not a reference");
      }
    }

    // Every other section that names parameters names parameters of the type, and every
    // settings parameter of the template is named somewhere.
    std::set<int32_t> named;
    for (int g = 0; g < kFirstTaskGroup; ++g)
      CollectHexKeys(ini, ref.ChooseSection(prefix, GroupKey(g)), named);
    std::set<int32_t> extra;
    CollectHexKeys(ini, ref.ChooseSection(prefix, "Modem"), extra);
    std::string sync = ini.ReadString("SyncTime_Sup", key.substr(0, 4), "");
    if (!sync.empty()) CollectHexKeys(ini, sync, extra);
    for (const char* k : {"Parity", "GPRStp"}) {
      int32_t p = 0;
      std::string v = ini.ReadString(ref.ChooseSection(prefix, "NewSett"), k, "0;0");
      if (TryStrToInt("$" + Trim(v.substr(0, v.find(';'))), p) && p != 0) extra.insert(p);
    }
    {
      std::string v = ini.ReadString(prefix + "IPFiltr", "IPFiltr", "");
      if (v.empty()) v = ini.ReadString(ref.CommonPrefix() + "IPFiltr", "IPFiltr", "");
      int32_t p = 0;
      if (TryStrToInt("$" + v, p)) extra.insert(p);
    }
    for (int32_t p : extra) {
      int e = -1;
      if (config.FindReferenceEntry(static_cast<uint16_t>(p), -1, 0, e) < 0)
        findings.push_back(key + ": parameter " + IntToHex(p, 4) + " of " + prefix +
                           " sections is not in the template");
    }
    named.insert(extra.begin(), extra.end());
    for (int t = 0; t < config.TaskCount(); ++t) {
      const TParam* task = config.Task(t);
      if (!task || task->IsUser()) continue;
      for (const auto& e : task->entries) {
        const TAlgParam* p = task->ParamOf(e);
        if (!p || !p->reference) continue;
        bool settings = e.value0 < 0xF000 || e.value0 == 0xF025;
        // 001B of 06C0 is reached only by the version rule that writes the RS timeout 0023
        // into its element 3; it is neither shown nor read nor written as a whole.
        if (e.value0 == 0x001B) settings = false;
        if (settings && !named.count(e.value0) && !known.count(e.value0))
          findings.push_back(key + ": template parameter " + IntToHex(e.value0, 4) +
                             " is named in no section of the reference file");
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << Join(findings);
}

}  // namespace
}  // namespace ctl

// ---- the vocabulary on configurations of the sample library ------------------------------

namespace ctl {
namespace {

struct Sample {
  TSpisAlg algs;
  std::unique_ptr<Task_CL> config;
  explicit Sample(uint16_t type) {
    config = std::make_unique<Task_CL>(type, false, &algs, "", kLibDir + "TASK/", kLibDir + "MOD/",
                                       kLibDir + "ALG/");
  }
  // A user task of the algorithm with every reference parameter at a new flexible number.
  int Add(uint16_t alg, uint16_t& flexible) {
    const TAlgoritms* a = config->module.Algorithm(alg);
    if (!a) return -1;
    int t = config->AddTask(alg, static_cast<uint8_t>(kTaskUserBit | (a->GroupCount() << 1)), -1);
    for (int pos = 0; pos < a->ParamCount(); ++pos)
      config->SetParam(t, pos, a->Param(pos)->reference ? flexible++ : 7, 0xFFFF, 0xFFFF, "", "");
    return t;
  }
};

bool SampleReady() {
  std::string m;
  return FileExists(kRefPath) && DirectoryExists(kLibDir) && SharedLibrary().Open(1, kLibDir, m);
}

TEST(GroupVocabularyConfig, TaskCopiesCountsAndValueTexts) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  Sample s(0x06C8);
  uint16_t flex = s.config->module.FirstFlexibleNumber();
  int a1 = s.Add(0x1920, flex);
  int a2 = s.Add(0x1920, flex);
  s.Add(0x1931, flex);
  ASSERT_GE(a1, 0);
  GroupVocabulary v;
  // A value held for writing gives the description its text.
  int w = v.AddWriteValue(0x0040, 0x89, 32, 0, nullptr);
  std::string apn = "inet.ru";
  for (size_t i = 0; i < apn.size(); ++i)
    v.Values()[v.Entries()[w].first + i].bytes[0] = static_cast<uint8_t>(apn[i]);
  v.LoadGroupDescriptions(ref, "06C8", s.config.get());

  EXPECT_EQ(v.GroupTaskCode(10), 0x1920);
  EXPECT_EQ(v.GroupTaskCount(10), 2);
  EXPECT_EQ(v.GroupTaskCode(12), 0x1931);
  EXPECT_EQ(v.GroupTaskCount(12), 1);
  EXPECT_EQ(v.GroupTaskCount(14), 0);
  EXPECT_EQ(v.GroupTaskCode(20), -1);  // 06C8 runs no Orvel-17 tasks
  // The counts of the GPRS group: authorizations 2, alarms 1, SMS 0.
  auto slots = v.GroupDescriptions(4, 0, 100);
  std::map<int, std::string> bySlot;
  for (size_t i = 0; i < slots.numbers.size(); ++i) bySlot[slots.numbers[i]] = slots.texts[i];
  EXPECT_EQ(bySlot[21], "2");
  EXPECT_EQ(bySlot[23], "1");
  EXPECT_EQ(bySlot[20], "0");
  std::string text;
  ASSERT_GE(v.FindDescription(4, 0x0040, &text), 0);
  EXPECT_EQ(text, "inet.ru");
  // One copy of each authorization parameter per task, with the task number and the
  // controller parameter its entry refers to.
  int32_t n1 = s.config->Task(a1)->number, n2 = s.config->Task(a2)->number;
  int copies1 = 0, copies2 = 0;
  for (const auto& d : v.First()) {
    if (d.group != 10 || d.isCount) continue;
    if (d.algorithm == n1) ++copies1;
    if (d.algorithm == n2) ++copies2;
    EXPECT_TRUE(d.present);
    EXPECT_TRUE(d.writable);
  }
  EXPECT_EQ(copies1, 4);
  EXPECT_EQ(copies2, 4);
  int e = s.config->Task(a1)->FindEntry(1);
  ASSERT_GE(e, 0);
  int index = 0;
  ASSERT_GE(v.NextSlotDescription(10, 10, index, &text), 0);
  EXPECT_EQ(v.First()[index - 1].parameter, s.config->Task(a1)->entries[e].value0);
  // The second list keeps the section's defaults with the algorithm number.
  EXPECT_EQ(v.SlotParameter(10, 12, true), 3);
  for (const auto& d : v.Second()) {
    if (d.group == 10 && !d.isCount) {
      EXPECT_EQ(d.algorithm, 0x1920);
    }
  }

  // Removing the authorization tasks removes their copies.
  std::array<bool, kGroupCount> marks{};
  marks[10] = true;
  v.RemoveGroupTasks(*s.config, marks);
  EXPECT_EQ(s.config->FindTaskByNumber(n1), -1);
  EXPECT_EQ(s.config->FindTaskByNumber(n2), -1);
  int first = 0, last = 0;
  EXPECT_EQ(v.CountGroupDescriptions(10, first, last), 0);
  EXPECT_EQ(s.config->UserTaskCount(), 1);
}

TEST(GroupVocabularyConfig, OlderTypeWithoutGprsGetsTheCommonSections) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  Sample s(0x06C0);
  GroupVocabulary v;
  v.LoadGroupDescriptions(ref, "06C0", s.config.get());
  // 06C0 has the common prefix: the older settings set (allowed silence in minutes).
  EXPECT_GE(v.FindDescription(4, 0x0045), 0);
  EXPECT_EQ(v.FindDescription(4, 0x0049), -1);
  EXPECT_EQ(v.DeviceNames(), (std::vector<std::string>{"Тепловычислитель СПТ943, СПТ942",
                                                        "Электросчетчик СЭТ, ПСЧ",
                                                        "Электросчетчик СЕ301,СЕ303"}));
  Sample n(0x06C9);
  v.LoadGroupDescriptions(ref, "06C9", n.config.get());
  EXPECT_EQ(v.FindDescription(4, 0x0045), -1);
  EXPECT_GE(v.FindDescription(4, 0x0049), 0);
  EXPECT_EQ(v.GroupTaskCode(20), 0x1970);
}

TEST(GroupVocabularyConfig, ChangeTaskAlgorithmCarriesReferences) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  Sample s(0x06C8);
  uint16_t flex = s.config->module.FirstFlexibleNumber();
  int t = s.Add(0x1930, flex);
  s.config->Task(t)->shortName = "Ав1";
  int32_t oldNumber = s.config->Task(t)->number;
  std::vector<uint16_t> refs;
  for (auto& e : s.config->Task(t)->entries) refs.push_back(e.value0);
  GroupVocabulary v;
  ParamDescription d;
  d.group = 11;
  d.algorithm = oldNumber;
  d.parameter = refs[0];
  v.First().push_back(d);

  int32_t n = ChangeTaskAlgorithm(*s.config, oldNumber, 0x1932, &v);
  ASSERT_GT(n, 0);
  EXPECT_EQ(s.config->FindTaskByNumber(oldNumber), -1);
  int ni = s.config->FindTaskByNumber(n);
  ASSERT_EQ(ni, t);  // at the old task's place
  const TParam* nt = s.config->Task(ni);
  EXPECT_EQ(nt->algorithm, 0x1932);
  EXPECT_EQ(nt->shortName, "Ав1");
  for (int in = 1; in <= 3; ++in) {
    int e = nt->FindEntry(static_cast<uint16_t>(in));
    ASSERT_GE(e, 0);
    EXPECT_EQ(nt->entries[e].value0, refs[in - 1]);
  }
  EXPECT_EQ(v.First()[0].algorithm, n);

  // Nothing in common: the new task is dropped and the old one stays.
  int u = s.Add(0x1960, flex);
  int32_t un = s.config->Task(u)->number;
  int before = s.config->TaskCount();
  EXPECT_EQ(ChangeTaskAlgorithm(*s.config, un, 0x1931, &v), -1);
  EXPECT_EQ(s.config->TaskCount(), before);
  EXPECT_GE(s.config->FindTaskByNumber(un), 0);
  EXPECT_EQ(ChangeTaskAlgorithm(*s.config, 9999, 0x1931, &v), -1);
}

TEST(GroupVocabularyConfig, CheckModuleChangeListsMissingAlgorithmsOnce) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  Sample s(0x06C9);
  uint16_t flex = s.config->module.FirstFlexibleNumber();
  s.Add(0x1970, flex);
  s.Add(0x1920, flex);
  s.Add(0x1970, flex);
  std::vector<std::string> texts;
  EXPECT_EQ(CheckModuleChange(*s.config, 0x06C9, s.algs, kLibDir + "TASK/", kLibDir + "MOD/",
                              kLibDir + "ALG/", texts),
            0);
  EXPECT_TRUE(texts.empty());
  EXPECT_NE(CheckModuleChange(*s.config, 0x06C8, s.algs, kLibDir + "TASK/", kLibDir + "MOD/",
                              kLibDir + "ALG/", texts),
            0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Для модуля типа \"R-41 GPRS\" не существует алгоритма ");
  EXPECT_EQ(texts[1], s.config->module.AlgorithmName(0x1970, true));
  texts.clear();
  EXPECT_EQ(CheckModuleChange(*s.config, 0x1108, s.algs, kLibDir + "TASK/", kLibDir + "MOD/",
                              kLibDir + "ALG/", texts),
            0);
}

}  // namespace
}  // namespace ctl

// ---- what the templates of the sample library hold, read by the program's own readers ----

#include "model/TaskFile.h"

namespace ctl {
namespace {

// The templates carry every kind of entry the readers and the memory image deal with: text
// values spread over several parameter records, bit parameters and arrays.
TEST(SampleTemplates, EveryTemplateHoldsTextValuesBitsAndArrays) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  for (auto& key : ref.NamesKeys()) {
    if (key == "All") continue;
    SCOPED_TRACE(key);
    int32_t code = 0;
    ASSERT_TRUE(TryStrToInt("$" + key.substr(0, 4), code));
    Sample s(static_cast<uint16_t>(code));
    Task_CL& config = *s.config;
    ASSERT_GT(config.TaskCount(), 0);
    EXPECT_TRUE(config.Messages().empty()) << Join(config.Messages());
    int texts = 0, bits = 0, arrays = 0;
    std::string execution;  // the system task's text: the type's name in [IspMOD]
    // Every controller parameter is described alike wherever the template refers to it.
    std::map<uint16_t, const TAlgParam*> described;
    for (int t = 0; t < config.TaskCount(); ++t) {
      const TParam* task = config.Task(t);
      ASSERT_NE(task, nullptr);
      EXPECT_FALSE(task->IsUser());
      for (const auto& e : task->entries) {
        const TAlgParam* p = task->ParamOf(e);
        ASSERT_NE(p, nullptr) << task->name << " " << e.internalNumber;
        if (IsTextValue(*p)) {
          ++texts;
          const std::string text = task->TextOf(e);
          // Stored with exactly its length (in file bytes), padded with blanks as the
          // program writes it.
          EXPECT_EQ(Utf8ToCp1251(text).size(), p->count) << task->name;
          EXPECT_GT(p->count, 4) << task->name;  // more than one record
          EXPECT_FALSE(Trim(text).empty()) << task->name;
          // The system algorithms: 000F (06C0), 000E (06C5), 0010 (06C8, 06C9), 0013 (1108).
          if (task->algorithm == 0x0010 || task->algorithm == 0x000F ||
              task->algorithm == 0x000E || task->algorithm == 0x0013)
            execution = Trim(text);
          continue;
        }
        if (!p->reference) continue;
        if (p->typeCode == 0) ++bits;
        if (p->count >= 2) ++arrays;
        auto [it, fresh] = described.emplace(e.value0, p);
        if (!fresh) {
          EXPECT_EQ(it->second->typeCode, p->typeCode) << IntToHex(e.value0, 4);
          EXPECT_EQ(it->second->size, p->size) << IntToHex(e.value0, 4);
          EXPECT_EQ(it->second->count, p->count) << IntToHex(e.value0, 4);
        }
      }
    }
    EXPECT_GT(texts, 0);
    EXPECT_GT(bits, 0);
    EXPECT_GT(arrays, 0);
    EXPECT_EQ(execution, ref.IspMOD(key.substr(0, 4)));
  }
}

// Writing a template's tasks and reading them back keeps the text values: the continuation
// records are written and skipped by the reader as the algorithm's text length says.
TEST(SampleTemplates, TextValuesSurviveTheTaskFile) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  TSpisAlg algs;
  Task_CL all(0x06C9, true, &algs, "", kLibDir + "TASK/", kLibDir + "MOD/", kLibDir + "ALG/");
  ASSERT_GT(all.TaskCount(), 0);
  const std::string bytes = TaskFileBytes(all);
  Task_CL back(0x06C9, false, &algs, "", kLibDir + "TASK/", kLibDir + "MOD/", kLibDir + "ALG/");
  const int before = back.TaskCount();
  int read = 0;
  ASSERT_EQ(ReadTaskFileBytes(back, bytes, "06C9.tsk", TaskFileMode::Full, false, &read),
            all.TaskCount());
  ASSERT_EQ(read, all.TaskCount());
  ASSERT_EQ(back.TaskCount(), before + all.TaskCount());
  EXPECT_TRUE(back.Messages().empty()) << Join(back.Messages());
  int texts = 0;
  for (int t = 0; t < all.TaskCount(); ++t) {
    const TParam* a = all.Task(t);
    const TParam* b = back.Task(before + t);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->algorithm, a->algorithm);
    ASSERT_EQ(b->entries.size(), a->entries.size()) << a->name;
    for (size_t i = 0; i < a->entries.size(); ++i) {
      const TAlgParam* p = a->ParamOf(a->entries[i]);
      if (p && IsTextValue(*p)) {
        EXPECT_EQ(b->TextOf(b->entries[i]), a->TextOf(a->entries[i]));
        ++texts;
      } else {
        EXPECT_EQ(b->entries[i].value0, a->entries[i].value0);
        EXPECT_EQ(b->entries[i].value1, a->entries[i].value1);
      }
    }
  }
  EXPECT_GE(texts, 3);
}

// The time-sync check asks the configuration for a task of algorithm 5013 or 1765, in that
// order, and reads and writes the rows of the type's sync section as parameters of the
// configuration's tasks; the text fix-up runs over the tasks of algorithm 1922.
TEST(SampleTemplates, TimeSyncTypesHoldTheSyncTaskAndTheTextFixUps) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  const IniFile& ini = ref.Ini();
  int supported = 0;
  for (auto& key : ref.NamesKeys()) {
    if (key == "All") continue;
    SCOPED_TRACE(key);
    int32_t code = 0;
    ASSERT_TRUE(TryStrToInt("$" + key.substr(0, 4), code));
    Sample s(static_cast<uint16_t>(code));
    const Task_CL& config = *s.config;
    int start = 0, which = -1;
    const int sync = config.FindTaskByAlgorithm({0x5013, 0x1765}, start, &which);
    const std::string section = ini.ReadString("SyncTime_Sup", key.substr(0, 4), "");
    if (section.empty()) {
      EXPECT_LT(sync, 0);  // no sync support without the reference file's entry anyway
      continue;
    }
    ++supported;
    ASSERT_GE(sync, 0) << section;
    // Variant 1 runs 5013, variant 2 runs 1765.
    EXPECT_EQ(which, section == "SyncType1" ? 0 : 1) << section;
    const TParam* task = config.Task(sync);
    auto values = ini.ReadSectionValues(section);
    ASSERT_FALSE(values.empty()) << section;
    for (auto& [k, v] : values) {
      if (k.find('#') != std::string::npos) continue;
      int32_t p = 0;
      ASSERT_TRUE(TryStrToInt("$" + k, p)) << section << " " << k;
      std::vector<std::string> fields = {"", "", ""};
      for (size_t f = 0, from = 0; f < 3 && from <= v.size(); ++f) {
        size_t to = v.find(';', from);
        fields[f] = Trim(v.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
      }
      const std::string& marker = fields[2];
      int e = -1;
      const int t = config.FindReferenceEntry(static_cast<uint16_t>(p), -1, 0, e);
      ASSERT_GE(t, 0) << section << " " << k << " is not in the template";
      const TAlgParam* d = config.Task(t)->ParamOf(config.Task(t)->entries[e]);
      ASSERT_NE(d, nullptr);
      if (marker == "D" || marker == "T") {
        EXPECT_EQ(d->typeCode, marker == "D" ? 6 : 5) << k;
        EXPECT_EQ(d->size, 4) << k;
        continue;
      }
      // The settings shown on the page belong to the sync task itself.
      bool own = false;
      for (auto& x : task->entries) own |= x.value0 == p && task->ParamOf(x) && task->ParamOf(x)->reference;
      EXPECT_TRUE(own) << section << " " << k << " is not a parameter of the sync task";
      if (marker == "N") {
        EXPECT_EQ(d->size, 1) << k;
      }
      // A default shows through the parameter's type (IP addresses as dotted text).
      if (!fields[1].empty() && d->typeCode != 0x89) {
        std::string text = fields[1];
        ValueBytes b{};
        EXPECT_EQ(ParseValue(text, d->typeCode, b), kParseOk) << k << " " << text;
      }
    }
    // The text fix-up: each task of 1922 names, by internal number 4, an array of
    // characters of the template.
    int fixups = 0;
    for (int t = 0; t < config.TaskCount(); ++t) {
      const TParam* x = config.Task(t);
      if (x->algorithm != 0x1922) continue;
      ++fixups;
      int e = x->FindEntry(4);
      ASSERT_GE(e, 0) << x->name;
      const TAlgParam* d = x->ParamOf(x->entries[e]);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(d->reference);
      EXPECT_GE(d->count, 2);
      int owner = -1;
      EXPECT_GE(config.FindReferenceEntry(x->entries[e].value0, -1, 0, owner), 0);
    }
    EXPECT_GE(fixups, 1);
  }
  EXPECT_EQ(supported, 3);
}

}  // namespace
}  // namespace ctl
