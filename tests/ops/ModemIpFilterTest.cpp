// Modem information, the IP filter, the settings-set extras and the service code: the rules
// as tables, and round trips against a simulated controller.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DeviceOpsRig.h"
#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "ops/IpFilter.h"
#include "ops/ModemInfo.h"
#include "ops/ServiceCode.h"
#include "ops/SettingsForms.h"
#include "ops/SettingsSetExtras.h"
#include "ops/Sync.h"
#include "platform/DataProtection.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "model/ValueTypes.h"

using namespace ctl;
using namespace ctl::opstest;

namespace {

TEST(ModemStatus, BitsListedLowFirst) {
  std::vector<std::string> texts;
  for (int i = 0; i < 32; ++i) texts.push_back("t" + std::to_string(i));
  // The value is 8 hex digits; bit n adds texts[n] on its own line, lowest bit first, after the
  // value in parentheses. Example: 00000005 has bits 0 and 2, giving t0 and t2; zero shows only
  // the value; a non-hex digit or a wrong length gives an empty string.
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"00000005", "(00000005)\nt0\nt2"},
      {"80000000", "(80000000)\nt31"},
      {"00000000", "(00000000)"},
      {"0000000g", ""},
      {"5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ModemStatusText(c.value, texts), c.shown) << c.value;
}

TEST(IpFilterFrameRules, ShowAndStore) {
  // The Names lines map type codes to prefixes; 06C9 has its own IPFiltr entry, while 06C0 has
  // none of its own and the common R31_ entry is empty, so it gets 0.
  ReferenceFile ref(IniFile::FromBytes(
      "[Names]\n06C9=C9_\n06C0=C0_\nAll=R31_\n[R31_IPFiltr]\nIPFiltr=\n[C9_IPFiltr]\nIPFiltr=0090\n"));
  EXPECT_EQ(IpFilterParameter(ref, 0x06C9), 0x0090);
  EXPECT_EQ(IpFilterParameter(ref, 0x06C0), 0);  // neither its own nor the common entry
  GroupVocabulary v;
  // Five elements of type 0xC4; each is parsed from text and its four bytes copied in at the
  // entry's first index plus i.
  int e = v.AddWriteValue(0x0090, 0xC4, 5, 0, nullptr);
  const char* elements[] = {"10 0 0 1", "0 0 0 0", "255 255 255 255", "0 0 0 0", "0 0 0 0"};
  for (int i = 0; i < 5; ++i) {
    ValueBytes b{};
    ParseValue(elements[i], 0xC4, b);
    std::copy_n(b.begin(), 4, v.Values()[static_cast<size_t>(v.Entries()[e].first + i)].bytes.begin());
  }
  IpFilterFrame f;
  PrepareIpFilter(f, ref, 0x06C9, v);
  EXPECT_TRUE(f.root->visible);
  EXPECT_EQ(f.Edit(0)->text, "10.0.0.1");
  EXPECT_EQ(f.Edit(2)->text, "255.255.255.255");
  EXPECT_TRUE(f.Switch()->checked);
  // Unchecking stores every element as 0.0.0.0.
  f.Switch()->checked = false;
  StoreIpFilter(f, v, nullptr);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(v.Values()[static_cast<size_t>(v.Entries()[e].first + i)].bytes,
              (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // Checked again: invalid texts are stored as 0.0.0.0, valid ones as typed.
  f.Switch()->checked = true;
  f.Edit(0)->text = "192.168.1.10";
  f.Edit(1)->text = "255.255.255.255";
  StoreIpFilter(f, v, nullptr);
  EXPECT_EQ(v.Values()[static_cast<size_t>(v.Entries()[e].first)].bytes,
            (std::array<uint8_t, 4>{192, 168, 1, 10}));
  EXPECT_EQ(v.Values()[static_cast<size_t>(v.Entries()[e].first + 1)].bytes,
            (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // No value at all: unchecked.
  GroupVocabulary empty;
  ShowIpFilter(f, empty);
  EXPECT_FALSE(f.Switch()->checked);
  // A type without an entry hides the frame.
  IpFilterFrame g;
  // With no parameter for the type, the prepared frame's root is hidden.
  PrepareIpFilter(g, ref, 0x06C0, v);
  EXPECT_FALSE(g.root->visible);
}

TEST(SettingsSet, OlderAndNewerTypesAndExtras) {
  // Older types (06C0, 06C7, 1104) get no new set even where a section exists, as C0_ shows. 06C8
  // takes parity 0x1A with tag 18 and protocol 0x47 from C8_; 06C9 and 1108 get the new set with
  // only the common zeros.
  ReferenceFile ref(IniFile::FromBytes(
      "[Names]\n06C0=C0_\n06C8=C8_\nAll=R31_\n[R31_NewSett]\nParity=0;0\nGPRStp=0;0\n"
      "[C8_NewSett]\nParity=1A;18\nGPRStp=0047;25\n[C0_NewSett]\nParity=002B;18\n"));
  struct Case {
    uint16_t type;
    bool newSet;
    uint16_t parity;
    int parityTag;
    uint16_t protocol;
  } cases[] = {{0x06C0, false, 0, 0, 0},    {0x06C7, false, 0, 0, 0},   {0x1104, false, 0, 0, 0},
               {0x06C8, true, 0x1A, 18, 0x47}, {0x06C9, true, 0, 0, 0}, {0x1108, true, 0, 0, 0}};
  for (const auto& c : cases) {
    SettingsSetExtras x = DecideSettingsSet(ref, c.type);
    EXPECT_EQ(x.newSet, c.newSet) << std::hex << c.type;
    EXPECT_EQ(x.parityParameter, c.parity) << std::hex << c.type;
    EXPECT_EQ(x.parityTag, c.parityTag) << std::hex << c.type;
    EXPECT_EQ(x.protocolParameter, c.protocol) << std::hex << c.type;
  }
  EXPECT_TRUE(HasWordSizeChoice(0x1109));
  EXPECT_FALSE(HasWordSizeChoice(0x06C5));
}

TEST(SettingsSet, WarningsForUnsupportedModes) {
  // Protocol value 2 with restriction 1 warns about CSD and value 0 with restriction 2 about UDP;
  // every other listed pair, and restriction 0, gives no warning, and the label's caption equals
  // the returned text in each case.
  SettingsSetExtras x;
  x.newSet = true;
  x.protocolParameter = 0x0047;
  struct Case {
    const char* value;
    int restriction;
    const char* warning;
  } cases[] = {{"2", 1, kMsgCsdUnsupportedHere}, {"0", 2, kMsgUdpUnsupportedHere},
               {"2", 2, ""},  {"0", 1, ""}, {"1", 1, ""}, {"1", 2, ""}, {"2", 0, ""}};
  for (const auto& c : cases) {
    GroupVocabulary v;
    std::string t = c.value;
    // The protocol parameter's value is given as text with type 0x51 and count 0.
    v.AddWriteValue(0x0047, 0x51, 0, 0, &t);
    Control label;
    EXPECT_EQ(WarnUnsupportedSettings(x, c.restriction, v, &label), c.warning) << c.value;
    EXPECT_EQ(label.caption, c.warning);
  }
}

class DeviceSim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSamples()) GTEST_SKIP() << "sample library not built in " << BinDir();
  }
};

TEST_F(DeviceSim, ParityAndProtocolThroughThePanels) {
  // A 06C9 configuration from the sample library; its reference must give the new set with a
  // parity parameter.
  SampleConfig cfg(0x06C9);
  SettingsSetExtras x = DecideSettingsSet(cfg.ref, 0x06C9);
  ASSERT_TRUE(x.newSet);
  ASSERT_NE(x.parityParameter, 0);
  auto rs = BuildForm(RsChannelForm());
  auto modem = BuildForm(GprsForm());
  // Parity on, odd; protocol TCP.
  FindByTag(*rs, x.parityTag + 200)->checked = true;
  FindByTag(*rs, x.parityTag)->visible = true;
  FindByTag(*rs, x.parityTag)->choice = 1;
  FindByTag(*modem, x.protocolTag)->choice = 1;
  // With the CSD flag off, odd parity (choice 1) is stored as 2 and TCP (choice 1) as 1; with it
  // on, the protocol is stored as 2.
  StoreSettingsSetExtras(x, rs.get(), modem.get(), false, cfg.Vocab(), cfg.Config());
  EXPECT_EQ(Trim(ConfigValueText(cfg.Vocab(), x.parityParameter)), "2");
  EXPECT_EQ(Trim(ConfigValueText(cfg.Vocab(), x.protocolParameter)), "1");
  StoreSettingsSetExtras(x, rs.get(), modem.get(), true, cfg.Vocab(), cfg.Config());
  EXPECT_EQ(Trim(ConfigValueText(cfg.Vocab(), x.protocolParameter)), "2");
  // Shown on fresh panels.
  auto rs2 = BuildForm(RsChannelForm());
  auto modem2 = BuildForm(GprsForm());
  bool csd = false;
  // Showing reads the stored 2 back as the CSD flag and sets the parity switch and choice again.
  ShowSettingsSetExtras(x, rs2.get(), modem2.get(), csd, cfg.Vocab());
  EXPECT_TRUE(csd);
  EXPECT_TRUE(FindByTag(*rs2, x.parityTag + 200)->checked);
  EXPECT_EQ(FindByTag(*rs2, x.parityTag)->choice, 1);
}

TEST_F(DeviceSim, ModemInformationRoundTrip) {
  sim::SimExtras extras;
  // Status 0x05 on the simulated modem must reach the text as bits 0 and 2: the value line plus
  // two bit lines.
  extras.modemStatus = 0x05;
  DeviceRig rig(0x06C9, {}, extras);
  SampleConfig cfg(0x06C9);
  ModemPage page;
  PrepareModemPage(page, cfg.ref, 0x06C9);
  ASSERT_FALSE(page.table.rows.empty());
  // Labels of the rows shown with "-", others hidden.
  for (const auto& r : page.table.rows) {
    EXPECT_TRUE(FindByTag(*page.root, r.tag)->visible);
    EXPECT_EQ(FindByTag(*page.root, r.tag)->caption, "-");
  }
  // Number 1 is the rig's controller; state 0 with no message, and each value marked read, mean
  // every row was read.
  ModemInfoOutcome out = ReadModemInfo(rig.front, rig.host, 1, page, cfg.Config(), 0x06C9, false);
  EXPECT_EQ(out.state, 0);
  EXPECT_EQ(out.message, "");
  bool sawStatus = false;
  for (const auto& v : out.values) {
    EXPECT_TRUE(v.read) << std::hex << v.parameter;
    if (v.status) {
      sawStatus = true;
      EXPECT_EQ(v.text.rfind("(00000005)\n", 0), 0u) << v.text;
      EXPECT_EQ(std::count(v.text.begin(), v.text.end(), '\n'), 2);
    }
  }
  EXPECT_TRUE(sawStatus);
  // Nobody at number 9: every row unreadable, the connection error.
  ModemInfoOutcome none = ReadModemInfo(rig.front, rig.host, 9, page, cfg.Config(), 0x06C9, false);
  // State 4 goes with a non-empty message, shown red, and kMsgNotRead in each row.
  EXPECT_EQ(none.state, 4);
  EXPECT_FALSE(none.message.empty());
  for (const auto& v : none.values) EXPECT_EQ(v.text, kMsgNotRead);
  EXPECT_TRUE(page.Message()->red);
}

TEST_F(DeviceSim, IpFilterRoundTrip) {
  sim::SimExtras extras;
  extras.ipFilter = {"10.0.0.1", "0.0.0.0", "255.255.255.255"};
  extras.ipFilterGiven = true;
  DeviceRig rig(0x06C9, {}, extras);
  SampleConfig cfg(0x06C9);
  IpFilterFrame f;
  PrepareIpFilter(f, cfg.ref, 0x06C9, cfg.Vocab());
  ASSERT_EQ(f.parameter, 0x0090);
  const TAlgParam* p = ReferencedParam(cfg.Config(), f.parameter);
  ASSERT_TRUE(p);
  // ReadIpFilter returns one text per element of the parameter's count, five here, though only
  // three addresses were given to the simulator.
  std::vector<std::string> kept = ReadIpFilter(rig.front, 1, f.parameter, p->size, p->count);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0], "10.0.0.1");
  EXPECT_EQ(kept[2], "255.255.255.255");
  StoreReadIpFilter(kept, f.parameter, cfg.Vocab(), cfg.Config());
  // StoreReadIpFilter moves the texts out of kept and into the vocabulary.
  EXPECT_TRUE(kept.empty());
  ShowIpFilter(f, cfg.Vocab());
  EXPECT_TRUE(f.Switch()->checked);
  EXPECT_EQ(f.Edit(0)->text, "10.0.0.1");
  EXPECT_EQ(f.Edit(2)->text, "0.0.0.0");  // kept invalid ones become 0.0.0.0
  // A new list written and read back.
  f.Edit(1)->text = "172.16.0.9";
  StoreIpFilter(f, cfg.Vocab(), &cfg.Config());
  // All five elements are written back to the controller.
  IpFilterWriteOutcome w = WriteIpFilter(rig.front, rig.host, 1, f.parameter, cfg.Vocab(), {});
  ASSERT_TRUE(w.ok) << w.text;
  EXPECT_EQ(w.written, 5);
  std::vector<std::string> back = ReadIpFilter(rig.front, 1, f.parameter, p->size, p->count);
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[0], "10.0.0.1");
  EXPECT_EQ(back[1], "172.16.0.9");
  EXPECT_EQ(back[2], "0.0.0.0");
  // Locked and no password: nothing written.
  ASSERT_TRUE(rig.controller->Params().Set(0xF025, std::string("\x12\x34\x56\x78", 4)));
  rig.controller->ClearWrites();
  EXPECT_FALSE(WriteIpFilter(rig.front, rig.host, 1, f.parameter, cfg.Vocab(), {}).ok);
  EXPECT_TRUE(rig.controller->Writes().empty());
}

TEST_F(DeviceSim, ServiceCodeFromTheProgramSettings) {
  // Settings go to a fresh directory under CTL_TEST_TMP or /tmp; CTL_APPDATA points at it during
  // the test and is removed at its end.
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ForceDirectories(base);
  std::string tmpl = base + "/svc-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  setenv("CTL_APPDATA", tmpl.c_str(), 1);
  const std::string file = tmpl + "/ctlconf.ini";
  // Absent: none. Plain digits by hand: accepted. Garbage: a warning without the value.
  IniFile ini(file);
  EXPECT_FALSE(ReadServiceCode(ini));
  // Eight hex digits give four bytes, two digits each.
  ini.WriteString("Parametrs", kServiceCodeKey, "52313431");
  EXPECT_EQ(ReadServiceCode(ini), (ServiceCodeBytes{0x52, 0x31, 0x34, 0x31}));
  ini.WriteString("Parametrs", kServiceCodeKey, "5231343X");
  std::string warning;
  // A non-hex digit is refused with a warning that leaves the typed value out.
  EXPECT_FALSE(ReadServiceCode(ini, &warning));
  EXPECT_FALSE(warning.empty());
  EXPECT_EQ(warning.find("5231343X"), std::string::npos);
  // Stored protected: the digits are not in the file.
  ASSERT_TRUE(WriteServiceCode(ini, {0x52, 0x31, 0x34, 0x31}));
  // UpdateFile puts the change on disk before the raw bytes are read.
  ASSERT_TRUE(ini.UpdateFile());
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, bytes));
  // Stored protected, the plain digits are absent and the protection prefix is present;
  // LoadServiceCode reads the code back from the file.
  EXPECT_EQ(bytes.find("52313431"), std::string::npos);
  EXPECT_NE(bytes.find(kProtectedPrefix), std::string::npos);
  auto code = LoadServiceCode(file);
  ASSERT_TRUE(code);
  // The code from the settings opens level 0x30 of a locked controller.
  DeviceRig rig(0x06C9, {}, {}, *code);
  ASSERT_TRUE(rig.controller->Params().Set(0xF025, std::string("\x12\x34\x56\x78", 4)));
  std::string m;
  EXPECT_EQ(rig.front.SetAccessLevel(1, 0x30, nullptr, m), 0);
  DeviceRig wrong(0x06C9, {}, {}, {1, 2, 3, 4});
  EXPECT_NE(wrong.front.SetAccessLevel(1, 0x30, nullptr, m), 0);
  unsetenv("CTL_APPDATA");
}

}  // namespace
