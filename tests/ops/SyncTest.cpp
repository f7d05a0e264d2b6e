// Time synchronisation: support and tables from the reference file, the server and zone
// lists, the page's values, and against a simulated controller every state of the check,
// reading and writing only the sync settings, and the request frame written out by hand.
#include <gtest/gtest.h>

#include "DeviceOpsRig.h"
#include "model/TaskQueue.h"
#include "ops/Sync.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

using namespace ctl;
using namespace ctl::opstest;

namespace {

// The reference file is Windows-1251 on disk.
ReferenceFile RefOf(const std::string& text) {
  // The Cyrillic literals in these tests are UTF-8, so the text is converted before parsing; the
  // expectations below compare loaded values with UTF-8 literals again, so what comes back out of
  // the reference file is UTF-8.
  return ReferenceFile(IniFile::FromBytes(Utf8ToCp1251(text)));
}

TEST(SyncTables, SupportVariantsAndRows) {
  ReferenceFile ref = RefOf(
      "[SyncTime_Sup]\n06C8=SyncType1\n06C9=SyncType2\n1108=Other\n06C0=\n"
      "[SyncType1]\n00A0=1;1;S\n00A1=2;0.0.0.0;\n#00A9=9;;\n00A5=0;;N\nF017=0;;D\nF018=0;;T\n"
      "[SyncType2]\n00A0=1;2;S\n"
      "[SyncType2_SyncStat]\n0= нет ответа \n1=выполнена\n"
      "[Other]\n00A0=1;;\n");
  // 1108 names a section with no variant, so it is supported with variant -1. 06C0 has an empty
  // section name and 06C5 is not listed at all, and both give unsupported with no rows.
  struct Case {
    uint16_t type;
    bool supported;
    int variant;
    size_t rows;
  } cases[] = {{0x06C8, true, 1, 5}, {0x06C9, true, 2, 1}, {0x1108, true, -1, 1},
               {0x06C0, false, -1, 0}, {0x06C5, false, -1, 0}};
  for (const auto& c : cases) {
    SyncSupport s = DecideSyncSupport(ref, nullptr, c.type);
    EXPECT_EQ(s.supported, c.supported) << std::hex << c.type;
    EXPECT_EQ(s.variant, c.variant) << std::hex << c.type;
    EXPECT_EQ(s.rows.size(), c.rows) << std::hex << c.type;
  }
  SyncSupport s1 = DecideSyncSupport(ref, nullptr, 0x06C8);
  ASSERT_TRUE(s1.Row('N') && s1.Row('D') && s1.Row('T'));
  EXPECT_EQ(s1.Row('N')->parameter, 0x00A5);
  EXPECT_EQ(s1.rows[1].defaultText, "0.0.0.0");
  EXPECT_EQ(s1.rows[1].tag, 2);
  SyncSupport s2 = DecideSyncSupport(ref, nullptr, 0x06C9);
  // Only keys 0 and 1 are given, yet the table has 11 entries. The spaces around the text under
  // key 0 are trimmed.
  ASSERT_EQ(s2.statusTexts.size(), 11u);
  EXPECT_EQ(s2.statusTexts[0], "нет ответа");
  EXPECT_EQ(SyncStatusText(s2, 1), "выполнена");
  // Status 0 gives the error message with its code even though the table holds a text for 0.
  // Status 11, one past the table, gives the same kind of message.
  EXPECT_EQ(SyncStatusText(s2, 0), "Ошибка синхронизации (код ошибки: 0)");
  EXPECT_EQ(SyncStatusText(s2, 11), "Ошибка синхронизации (код ошибки: 11)");
}

TEST(SyncTables, ServerAndZoneLists) {
  // With entries present, the list keeps the file's order, takes the key as the server address and
  // takes the value as the caption.
  ReferenceFile three = RefOf("[TimeServ]\na.ru=A (Москва)\nb.ru=B\nc.ru=C\n");
  auto servers = ServerList(three);
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2].key, "c.ru");
  EXPECT_EQ(servers[0].caption, "A (Москва)");
  // With empty sections the built-in lists are used: nine servers, four of them captioned as
  // Moscow, and eleven zones whose keys run from 3 at the front to 13 at the end.
  ReferenceFile none = RefOf("[TimeServ]\n[UTC]\n");
  auto builtIn = ServerList(none);
  EXPECT_EQ(builtIn.size(), 9u);
  int moscow = 0;
  for (auto& s : builtIn) moscow += s.caption.find(" (Москва)") != std::string::npos;
  EXPECT_EQ(moscow, 4);
  auto zones = ZoneList(none);
  ASSERT_EQ(zones.size(), 11u);
  EXPECT_EQ(zones[0].key, "3");
  EXPECT_EQ(zones[kInitialZone].caption, "UTC +05:00 (Екатеринбург)");
  EXPECT_EQ(zones[10].key, "13");
}

// The page's rules on its tree: which frames a source shows and which servers are offered.
TEST(SyncPageRules, SourcesFramesAndServers) {
  ReferenceFile ref = RefOf("[TimeServ]\na.ru=A\nb.ru=B\n");
  auto visible = [](SyncPage& p, const char* id) { return FindById(*p.root, id)->visible; };
  // Each case is a variant, a source index chosen in the list tagged 1, and the expected
  // visibility of the three frames. Variant 1 lists two sources and variant 2 lists four. Source 0
  // hides every frame. In variant 2, source 1 shows the CAN frame, source 2 shows NTP, and source
  // 3 shows only the extra frame.
  struct Case {
    int variant, source;
    bool ntp, can, extra;
  } cases[] = {{1, 0, false, false, false}, {1, 1, true, false, true},
               {2, 0, false, false, false}, {2, 1, false, true, true},
               {2, 2, true, false, true},   {2, 3, false, false, true}};
  for (const auto& c : cases) {
    SyncPage page = SyncPage::Make(ref, c.variant);
    Control* source = FindByTag(*page.root, 1);
    EXPECT_EQ(source->items.size(), c.variant == 1 ? 2u : 4u);
    source->choice = c.source;
    ApplySyncSource(page, c.variant);
    EXPECT_EQ(visible(page, "PanelSyncNtp"), c.ntp) << c.variant << "/" << c.source;
    EXPECT_EQ(visible(page, "PanelSyncCan"), c.can) << c.variant << "/" << c.source;
    EXPECT_EQ(visible(page, "PanelSyncExtra"), c.extra) << c.variant << "/" << c.source;
    // Variant 1 offers one server without a port; variant 2 three with their ports.
    EXPECT_EQ(FindById(*page.root, "CheckBoxServer2")->visible, c.variant == 2);
    EXPECT_EQ(FindById(*page.root, "IpEditServer3")->visible, c.variant == 2);
    EXPECT_EQ(FindById(*page.root, "EditServerPort1")->visible, c.variant == 2);
  }

  // Variant 2: the first server is always on; a further one when it names something.
  SyncPage page = SyncPage::Make(ref, 2);
  EXPECT_EQ(FindByTag(*page.root, 3)->choice, 0);   // the first list starts on its first server
  EXPECT_EQ(FindByTag(*page.root, 7)->choice, -1);  // the others with none
  // Tag 6 is the second server's address. Giving it a value and choosing NTP (source 2) checks
  // server 2, while server 3, which has nothing, stays unchecked.
  FindByTag(*page.root, 6)->text = "10.0.0.2";
  FindByTag(*page.root, 1)->choice = 2;
  ApplySyncSource(page, 2);
  EXPECT_TRUE(FindById(*page.root, "CheckBoxServer1")->checked);
  EXPECT_TRUE(FindById(*page.root, "CheckBoxServer2")->checked);
  EXPECT_FALSE(FindById(*page.root, "CheckBoxServer3")->checked);
  // An unchecked server's row is disabled: it gives 0.0.0.0 and no name.
  EXPECT_FALSE(FindByTag(*page.root, 8)->enabled);
  // Tags 8 and 9 belong to the third server. Because that row is disabled, PageValue ignores
  // whatever the controls hold.
  EXPECT_EQ(PageValue(page, SyncRow{0x00A8, 8, "", 0}), "0.0.0.0");
  EXPECT_EQ(PageValue(page, SyncRow{0x00A9, 9, "", 0}), "");
  // Checking the box alone does not enable the row: ApplyServerCheck must run for server 3 before
  // tags 8 and 12 become enabled.
  FindById(*page.root, "CheckBoxServer3")->checked = true;
  ApplyServerCheck(page, 3);
  EXPECT_TRUE(FindByTag(*page.root, 8)->enabled);
  EXPECT_TRUE(FindByTag(*page.root, 12)->enabled);

  // Loaded values: server 1 is checked only when it names an address or a server.
  FindByTag(*page.root, 2)->text = "0.0.0.0";
  FindByTag(*page.root, 3)->choice = -1;
  FindByTag(*page.root, 3)->text = "";
  InitialServerChecks(page, 2);
  EXPECT_FALSE(FindById(*page.root, "CheckBoxServer1")->checked);
  EXPECT_FALSE(FindByTag(*page.root, 2)->enabled);
  EXPECT_TRUE(FindById(*page.root, "CheckBoxServer2")->checked);
}

// Tests on this fixture need the built sample library and are skipped without it.
class SyncSim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSamples()) GTEST_SKIP() << "sample library not built in " << BinDir();
  }
};

TEST_F(SyncSim, PageValuesAndDefaults) {
  // SampleConfig supplies the reference file, the configuration and its vocabulary for the type,
  // so the support is decided against a real configuration.
  SampleConfig cfg(0x06C9);
  SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), 0x06C9);
  ASSERT_TRUE(s.supported);
  EXPECT_EQ(s.variant, 2);
  SyncPage page = SyncPage::Make(cfg.ref, s.variant);
  // Nothing selected in the zone list stores zone 5.
  FindByTag(*page.root, 5)->choice = -1;
  SyncRow zone{0x00A4, 5, "", 0};
  EXPECT_EQ(PageValue(page, zone), "5");
  // An IP row whose value is 0.0.0.0 shows its default.
  cfg.Vocab().ClearWriteList();
  SyncRow ipRow{0x00A1, 2, "", 0};
  FindByTag(*page.root, 2)->text = "";
  StorePageToConfiguration(page, s, cfg.Vocab(), cfg.Config());
  EXPECT_EQ(Trim(ConfigValueText(cfg.Vocab(), 0x00A1)), "0.0.0.0");
  SyncSupport withDefault = s;
  for (auto& r : withDefault.rows)
    if (r.parameter == 0x00A1) r.defaultText = "192.168.0.1";
  ShowConfigurationOnPage(page, withDefault, cfg.Vocab(), cfg.Config());
  EXPECT_EQ(FindByTag(*page.root, 2)->text, "192.168.0.1");
  // The request, date and time rows are never stored.
  EXPECT_LT(cfg.Vocab().FindWriteEntry(0x00A5), 0);
  EXPECT_LT(cfg.Vocab().FindWriteEntry(0xF017), 0);
  // Server by its address; an unknown name is shown as typed.
  SyncRow name{0x00A2, 3, "", 0};
  // A known server key selects its index in the list tagged 3. An unknown name leaves no matching
  // entry, and PageValue then returns the text as typed.
  ShowPageValue(page, name, page.servers[2].key);
  EXPECT_EQ(FindByTag(*page.root, 3)->choice, 2);
  EXPECT_EQ(PageValue(page, name), page.servers[2].key);
  ShowPageValue(page, name, "time.example");
  EXPECT_EQ(PageValue(page, name), "time.example");
}

// A cancelAfter of -1 means no cancel. status is the controller's sync status code; variant 1
// reports -1 in every case, and variant 2 reports 1 on success and 0 on failure.
struct CheckCase {
  const char* name;
  uint16_t type;
  sim::SimSyncOutcome outcome;
  int cancelAfter;
  int state;
  int status;
};

// Durations are read from the rig's clock, so the 60 and 80 second waits of a failed check cost no
// real time.
TEST_F(SyncSim, EveryStateOfTheCheck) {
  const CheckCase cases[] = {
      {"v2 ok", 0x06C9, sim::SimSyncOutcome::Ok, -1, kSyncDone, 1},
      {"v1 ok", 0x06C8, sim::SimSyncOutcome::Ok, -1, kSyncDone, -1},
      {"v2 never finishes", 0x06C9, sim::SimSyncOutcome::Fail, -1, kSyncFailed, 0},
      {"v1 never finishes", 0x06C8, sim::SimSyncOutcome::Fail, -1, kSyncFailed, -1},
      {"v2 unsupported", 0x06C9, sim::SimSyncOutcome::Unsupported, -1, kSyncNotSupported, -1},
      {"v1 unsupported", 0x06C8, sim::SimSyncOutcome::Unsupported, -1, kSyncNotSupported, -1},
      {"stopped after 10 s", 0x06C9, sim::SimSyncOutcome::Fail, 10000, kSyncAborted, 0},
  };
  for (const auto& c : cases) {
    SampleConfig cfg(c.type);
    SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), c.type);
    ASSERT_TRUE(s.supported) << c.name;
    DeviceRig rig(c.type, [&](sim::SimControllerOptions& o) { o.syncOutcome = c.outcome; });
    ASSERT_TRUE(rig.open) << c.name;
    if (c.cancelAfter >= 0) {
      // The host compares cancelAtMs with this clock, so it must be given the same clock that
      // CheckSync advances.
      rig.host.clock = &rig.clock;
      rig.host.cancelAtMs = rig.clock.NowMs() + c.cancelAfter;
    }
    const int64_t start = rig.clock.NowMs();
    SyncCheckOutcome out = CheckSync(rig.front, rig.host, rig.clock, 1, s, {});
    const int64_t took = rig.clock.NowMs() - start;
    EXPECT_EQ(out.state, c.state) << c.name << " " << out.text;
    EXPECT_EQ(out.status, c.status) << c.name;
    if (c.state == kSyncDone) {
      EXPECT_FALSE(out.date.empty()) << c.name;
      EXPECT_FALSE(out.time.empty()) << c.name;
      EXPECT_LT(took, 10000) << c.name;
    }
    // A failing check waits at least 60 s on variant 1 (06C8) and 80 s on variant 2 before giving
    // up.
    if (c.state == kSyncFailed) EXPECT_GE(took, (c.type == 0x06C8 ? 60 : 80) * 1000) << c.name;
    if (c.state == kSyncNotSupported) EXPECT_LT(took, 5000) << c.name;  // no waiting
    if (c.state == kSyncAborted) {
      EXPECT_GE(took, 10000) << c.name;
      EXPECT_LT(took, 20000) << c.name;
    }
  }
}

TEST_F(SyncSim, CheckWithoutLinkOrController) {
  SampleConfig cfg(0x06C9);
  SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), 0x06C9);
  TFront closed;
  ScriptHost host;
  FakeClock clock;
  // A closed link stops the check before any controller is addressed. Address 7 gets no answer
  // from the rig.
  EXPECT_EQ(CheckSync(closed, host, clock, 1, s, {}).state, kSyncLinkUnusable);
  DeviceRig rig(0x06C9);
  EXPECT_EQ(CheckSync(rig.front, rig.host, rig.clock, 7, s, {}).state, kSyncNoController);
  // Locked without the password: the password message, state 4.
  ASSERT_TRUE(rig.controller->Params().Set(0xF025, std::string("\x12\x34\x56\x78", 4)));
  SyncCheckOutcome out = CheckSync(rig.front, rig.host, rig.clock, 1, s, {});
  EXPECT_EQ(out.state, kSyncNoController);
  ASSERT_EQ(rig.host.asked.size(), 1u);
  EXPECT_NE(rig.host.asked[0].find("запрещающий запись очереди задач и параметров"), std::string::npos);
  out = CheckSync(rig.front, rig.host, rig.clock, 1, s, [] { return std::optional<std::string>("12345678"); });
  EXPECT_EQ(out.state, kSyncDone);
}

TEST_F(SyncSim, RequestFramesWrittenOutByHand) {
  for (uint16_t type : {uint16_t(0x06C8), uint16_t(0x06C9)}) {
    SampleConfig cfg(type);
    SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), type);
    DeviceRig rig(type);
    ASSERT_EQ(CheckSync(rig.front, rig.host, rig.clock, 1, s, {}).state, kSyncDone);
    // Variant 1 writes 1 to 00A5, variant 2 writes 0: 68 06 06 68 C 01 05 A5 00 V CS 16.
    const uint8_t v = type == 0x06C8 ? 1 : 0;
    // Only the write to 00A5 carries these bytes. The control byte varies, so it is taken from
    // index 4 of the long frame, and the frame is then rebuilt in full.
    auto frames = rig.FramesWith({0x05, 0xA5, 0x00});
    ASSERT_EQ(frames.size(), 1u) << std::hex << type;
    uint8_t c = frames[0][4];
    // The checksum is the 8-bit sum of the bytes from the control byte to the last data byte. For
    // example, with C = 0x53 in variant 2 it is 0x53+0x01+0x05+0xA5+0x00+0x00 = 0xFE.
    uint8_t cs = static_cast<uint8_t>(c + 0x01 + 0x05 + 0xA5 + 0x00 + v);
    EXPECT_EQ(frames[0],
              (std::vector<uint8_t>{0x68, 0x06, 0x06, 0x68, c, 0x01, 0x05, 0xA5, 0x00, v, cs, 0x16}));
    // The date is read from F017: 10 C 01 01 17 F0 00 CS 16 (fixed frame).
    auto dates = rig.FramesWith({0x01, 0x17, 0xF0});
    ASSERT_FALSE(dates.empty());
    // In the fixed frame the control byte sits at index 1. The 00 before the checksum adds nothing
    // to the sum, so it is left out of it.
    uint8_t dc = dates[0][1];
    EXPECT_EQ(dates[0], (std::vector<uint8_t>{0x10, dc, 0x01, 0x01, 0x17, 0xF0, 0x00,
                                              static_cast<uint8_t>(dc + 0x01 + 0x01 + 0x17 + 0xF0), 0x16}));
  }
}

TEST_F(SyncSim, ReadAndWriteOnlyTheSyncSettings) {
  SampleConfig cfg(0x06C9);
  SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), 0x06C9);
  DeviceRig rig(0x06C9);
  std::string m;
  // This sets access level 2 at address 1 so that the writes are accepted.
  ASSERT_EQ(rig.front.SetAccessLevel(1, 2, nullptr, m), 0);
  // Values of the page, plus an unrelated setting the configuration holds.
  SyncPage page = SyncPage::Make(cfg.ref, s.variant);
  ShowDefaultsOnPage(page, s);
  FindByTag(*page.root, 2)->text = "10.1.2.3";
  ShowPageValue(page, SyncRow{0x00A2, 3, "", 0}, "ntp.ix.ru");
  StorePageToConfiguration(page, s, cfg.Vocab(), cfg.Config());
  // The entry count before the write shows that WriteSyncValues only reads the configuration.
  const size_t before = cfg.Vocab().Entries().size();
  rig.controller->ClearWrites();
  SyncWriteOutcome w = WriteSyncValues(rig.front, rig.host, 1, s, cfg.Vocab(), cfg.Config());
  EXPECT_TRUE(w.ok) << w.text;
  EXPECT_EQ(cfg.Vocab().Entries().size(), before);  // the configuration is left as it was
  for (const auto& name : sim::WriteOrder(rig.controller->Writes())) {
    // The first four characters of a written name are its parameter code in hexadecimal.
    uint16_t p = static_cast<uint16_t>(std::stoi(name.substr(0, 4), nullptr, 16));
    bool isSetting = false;
    for (const auto& r : s.rows) isSetting = isSetting || (r.parameter == p && r.IsSetting());
    EXPECT_TRUE(isSetting) << name;  // never the request, date or time
  }
  // Read back into a fresh configuration.
  SampleConfig back(0x06C9);
  // StoreReadValues takes the buffered rows into the configuration and leaves the buffer empty.
  SyncReadBuffer buf = ReadSyncValues(rig.front, rig.host, 1, s, back.Config(), 0x06C9, false);
  StoreReadValues(buf, back.Vocab(), back.Config());
  EXPECT_TRUE(buf.rows.empty());
  SyncPage shown = SyncPage::Make(back.ref, s.variant);
  ShowConfigurationOnPage(shown, s, back.Vocab(), back.Config());
  EXPECT_EQ(FindByTag(*shown.root, 2)->text, "10.1.2.3");
  EXPECT_EQ(PageValue(shown, SyncRow{0x00A2, 3, "", 0}), "ntp.ix.ru");
  EXPECT_LT(back.Vocab().FindWriteEntry(0x00A5), 0);
}

TEST_F(SyncSim, PageReadAndWriteButtons) {
  SampleConfig cfg(0x06C9);
  SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), 0x06C9);
  DeviceRig rig(0x06C9);
  // The controller is locked, so the first call, which has no password callback, must refuse
  // without writing anything.
  ASSERT_TRUE(rig.controller->Params().Set(0xF025, std::string("\x12\x34\x56\x78", 4)));
  SyncPage page = SyncPage::Make(cfg.ref, s.variant);
  ShowDefaultsOnPage(page, s);
  FindByTag(*page.root, 4)->text = "720";
  std::string label = "x";
  auto pw = [] { return std::optional<std::string>("12345678"); };
  // Locked: refused with the password message, nothing written.
  SyncPageOutcome refused = ReadOrWriteSyncSettings(rig.front, rig.host, 1, false, page, s,
                                                    cfg.Vocab(), cfg.Config(), 0x06C9, false, {},
                                                    label);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("пароль доступа"), std::string::npos);
  EXPECT_TRUE(rig.controller->Writes().empty());
  SyncPageOutcome w = ReadOrWriteSyncSettings(rig.front, rig.host, 1, false, page, s, cfg.Vocab(),
                                              cfg.Config(), 0x06C9, false, pw, label);
  EXPECT_TRUE(w.ok) << w.text;
  // A successful write clears the label, which was set to "x" beforehand to show the change.
  EXPECT_EQ(label, "");
  SampleConfig back(0x06C9);
  SyncPage shown = SyncPage::Make(back.ref, s.variant);
  // The read goes into a fresh configuration and page, so the 720 shown there can only have come
  // from the controller.
  SyncPageOutcome r = ReadOrWriteSyncSettings(rig.front, rig.host, 1, true, shown, s,
                                              back.Vocab(), back.Config(), 0x06C9, false, pw, label);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(FindByTag(*shown.root, 4)->text, "720");
}

TEST_F(SyncSim, WriteFailureQuestion) {
  SampleConfig cfg(0x06C9);
  SyncSupport s = DecideSyncSupport(cfg.ref, &cfg.Config(), 0x06C9);
  SyncPage page = SyncPage::Make(cfg.ref, s.variant);
  ShowDefaultsOnPage(page, s);
  StorePageToConfiguration(page, s, cfg.Vocab(), cfg.Config());
  // Level 1 cannot write: every value fails.
  struct Case {
    Answer answer;
    bool cancelled;
    size_t asked;
  } cases[] = {{Answer::Cancel, true, 1}, {Answer::YesToAll, false, 1}};
  for (const auto& c : cases) {
    DeviceRig rig(0x06C9);
    ASSERT_TRUE(rig.controller->Params().Set(0xF025, std::string("\x12\x34\x56\x78", 4)));
    rig.host.answers = {c.answer};
    SyncWriteOutcome w = WriteSyncValues(rig.front, rig.host, 1, s, cfg.Vocab(), cfg.Config());
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.cancelled, c.cancelled);
    EXPECT_EQ(rig.host.asked.size(), c.asked);
    // rfind at position 0 tests for a prefix: the question names the first failing parameter,
    // 00A0.
    EXPECT_EQ(rig.host.asked[0].rfind("Запись параметра 00A0 ", 0), 0u) << rig.host.asked[0];
  }
}

}  // namespace
