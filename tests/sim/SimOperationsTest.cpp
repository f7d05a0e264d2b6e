// The simulated controller as the controller operations meet it: the operating mode with
// its transition, the adjuster password locking the settings, the clock and its
// synchronisation outcomes, the version byte, the settings of a configuration and of the
// reference file, the modem information and IP filter, and the record of the write order.
// Requests go over an in-process line on a fake clock; the frames of the mode, password and
// sync cases are written out byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SimTestUtil.h"
#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

std::string Bin() {
  return std::string(CTL_BIN_DIR) + "/";
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

bool HaveSamples() {
  return DirectoryExists(Bin() + "RE-D9") && FileExists(Bin() + "R31sprav.ini");
}

std::string TempDir() {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ForceDirectories(base);
  std::string tmpl = base + "/simops-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl + "/" : "/tmp/";
}

// A controller of a sample type, set up from the sample library and reference file.
class SimOps : public ::testing::Test, public SimFixture {
 protected:
  void SetUp() override {
    if (!HaveSamples()) GTEST_SKIP() << "sample library not built in " << Bin();
  }
  SimController& Make(uint16_t type, const std::function<void(SimControllerOptions&)>& tweak = {},
                      const SimExtras& extras = {}, const std::string& prm = {}) {
    SimControllerOptions o;
    o.nnum = 1;
    o.identity.type = type;
    if (tweak) tweak(o);
    SimController& c = bus.Add(o);
    SimSetup s;
    s.libraryDir = Bin() + "RE-D9";
    s.sprav = Bin() + "R31sprav.ini";
    s.prmFile = prm;
    s.extras = extras;
    findings = SetupController(c, s);
    MakeLine();
    return c;
  }
  // FT1.2 request with the packet number cycling 1..15 (frames built by the test helper).
  std::string Req(std::vector<int> u, bool variable = false) {
    pk_ = pk_ % 15 + 1;
    return Send(Sum0(0x40 + pk_, 1, std::move(u), variable));
  }
  std::string Access2() { return Req({0x17, 0x02}, true); }
  std::vector<std::string> findings;
  int pk_ = 0;
};

// ---- operating mode --------------------------------------------------------------------

TEST(SimMode, StopGoesThroughTheTransitionStateAndRunReturns) {
  SimFixture f;
  SimController& c = f.AddController(1, 0x00);  // running
  f.MakeLine();
  // Level 1 may not switch the mode.
  EXPECT_EQ(
      Hex(f.Send(B({0x68, 0x06, 0x06, 0x68, 0x43, 0x01, 0x05, 0x1A, 0xF0, 0x01, 0x54, 0x16}))),
      "E5");
  EXPECT_EQ(f.Send(B({0x68, 0x04, 0x04, 0x68, 0x41, 0x01, 0x17, 0x02, 0x5B, 0x16})),
            B({0x10, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04, 0x16}));
  EXPECT_EQ(f.Send(B({0x10, 0x42, 0x01, 0x01, 0x1A, 0xF0, 0x00, 0x4E, 0x16})),
            B({0x10, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x16}));
  // Stop: "going to stop" (2) at once, stopped (0x81) after the transition.
  EXPECT_EQ(
      Hex(f.Send(B({0x68, 0x06, 0x06, 0x68, 0x43, 0x01, 0x05, 0x1A, 0xF0, 0x01, 0x54, 0x16}))),
      "A2");
  EXPECT_EQ(f.Send(B({0x10, 0x44, 0x01, 0x01, 0x1A, 0xF0, 0x00, 0x50, 0x16})),
            B({0x10, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0x07, 0x16}));
  f.clock.Advance(c.Options().stopDelayMs);
  EXPECT_EQ(f.Send(B({0x10, 0x45, 0x01, 0x01, 0x1A, 0xF0, 0x00, 0x51, 0x16})),
            B({0x10, 0x05, 0x01, 0x81, 0x00, 0x00, 0x00, 0x87, 0x16}));
  // Run: still stopped right after the write, running after its delay.
  EXPECT_EQ(
      Hex(f.Send(B({0x68, 0x06, 0x06, 0x68, 0x46, 0x01, 0x05, 0x1A, 0xF0, 0x00, 0x56, 0x16}))),
      "A2");
  EXPECT_EQ(f.Send(B({0x10, 0x47, 0x01, 0x01, 0x1A, 0xF0, 0x00, 0x53, 0x16})),
            B({0x10, 0x07, 0x01, 0x81, 0x00, 0x00, 0x00, 0x89, 0x16}));
  f.clock.Advance(c.Options().runDelayMs);
  EXPECT_EQ(f.Send(B({0x10, 0x48, 0x01, 0x01, 0x1A, 0xF0, 0x00, 0x54, 0x16})),
            B({0x10, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x16}));
  // Both accepted mode writes are in the record, the refused one is not.
  EXPECT_EQ(WriteOrder(c.Writes()), (std::vector<std::string>{"F01A", "F01A"}));
  EXPECT_EQ(Hex(c.Writes()[0].data), "01");
  EXPECT_EQ(Hex(c.Writes()[1].data), "00");
}

TEST(SimMode, TransitionTimesAndSwitchesThatHoldRun) {
  struct Case {
    const char* name;
    int stopMs;
    bool switches;
    int64_t after;
    uint8_t mode;
  };
  const Case cases[] = {
      {"slow stop, not yet", 12000, false, 11999, 0x02},
      {"slow stop, done", 12000, false, 12000, 0x81},
      {"switches hold run", 300, true, 1000, 0x00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimFixture f;
    SimController& c = f.AddController(1, 0x00);
    c.MutableOptions().stopDelayMs = k.stopMs;
    c.MutableOptions().switchesHoldRun = k.switches;
    f.MakeLine();
    f.Send(Sum0(0x41, 1, {0x17, 0x02}, true));
    EXPECT_EQ(Hex(f.Send(Sum0(0x42, 1, {0x05, 0x1A, 0xF0, 0x01}, true))), "A2");
    f.clock.Advance(k.after);
    EXPECT_EQ(uint8_t(f.Send(Sum0(0x43, 1, {0x01, 0x1A, 0xF0}))[3]), k.mode);
  }
}

// ---- adjuster password ---------------------------------------------------------------

TEST(SimPassword, LocksSettingsUntilTheAccessRequestCarriesIt) {
  SimFixture f;
  SimController& c = f.AddController(1);
  ASSERT_TRUE(c.Params().Set(kParPassword, B({0x12, 0x34, 0x56, 0x78})));
  f.MakeLine();
  const std::string write0003_42 =
      B({0x68, 0x07, 0x07, 0x68, 0x42, 0x01, 0x05, 0x03, 0x00, 0x2C, 0x01, 0x78, 0x16});
  // Without a password: level 1 is all there is, and the write is refused.
  EXPECT_EQ(f.Send(B({0x68, 0x04, 0x04, 0x68, 0x41, 0x01, 0x17, 0x02, 0x5B, 0x16})),
            B({0x10, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x03, 0x16}));
  EXPECT_EQ(Hex(f.Send(write0003_42)), "E5");
  EXPECT_EQ(c.LastError(), kErrAccess);
  // A wrong password: still level 1.
  EXPECT_EQ(f.Send(B({0x68, 0x08, 0x08, 0x68, 0x43, 0x01, 0x17, 0x02, 0x12, 0x34, 0x56, 0x79, 0x72,
                      0x16})),
            B({0x10, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x16}));
  // The password, most significant byte first as the configurator sends it: level 2.
  EXPECT_EQ(f.Send(B({0x68, 0x08, 0x08, 0x68, 0x44, 0x01, 0x17, 0x02, 0x12, 0x34, 0x56, 0x78, 0x72,
                      0x16})),
            B({0x10, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0x07, 0x16}));
  EXPECT_EQ(Hex(f.Send(
                B({0x68, 0x07, 0x07, 0x68, 0x45, 0x01, 0x05, 0x03, 0x00, 0x2C, 0x01, 0x7B, 0x16}))),
            "A2");
  EXPECT_EQ(f.Send(B({0x10, 0x46, 0x01, 0x01, 0x03, 0x00, 0x00, 0x4B, 0x16})),
            B({0x10, 0x06, 0x01, 0x2C, 0x01, 0x00, 0x00, 0x34, 0x16}));
  // A restart takes the level back to 1: locked again.
  EXPECT_EQ(Hex(f.Send(B({0x68, 0x03, 0x03, 0x68, 0x47, 0x01, 0x04, 0x4C, 0x16}))), "A2");
  f.clock.Advance(c.Options().restartMs);
  EXPECT_EQ(Hex(f.Send(
                B({0x68, 0x07, 0x07, 0x68, 0x48, 0x01, 0x05, 0x03, 0x00, 0x2C, 0x01, 0x7E, 0x16}))),
            "E5");
  EXPECT_EQ(WriteOrder(c.Writes()), (std::vector<std::string>{"0003", "restart"}));
}

TEST(SimPassword, WrittenPasswordLocksAfterRestartAndLockedReadsOption) {
  SimFixture f;
  SimController& c = f.AddController(1);
  f.MakeLine();
  int pk = 0;
  auto req = [&](std::vector<int> u, bool var = false) {
    pk = pk % 15 + 1;
    return f.Send(Sum0(0x40 + pk, 1, std::move(u), var));
  };
  // No password yet: level 2 without one; the configurator writes one (the lock).
  EXPECT_EQ(uint8_t(req({0x17, 0x02}, true)[3]), 2);
  EXPECT_EQ(Hex(req({0x05, 0x25, 0xF0, 0xA1, 0xB2, 0xC3, 0xD4}, true)), "A2");
  EXPECT_TRUE(c.PasswordSet());
  EXPECT_EQ(Hex(req({0x04}, true)), "A2");
  f.clock.Advance(c.Options().restartMs);
  EXPECT_EQ(uint8_t(req({0x17, 0x02}, true)[3]), 1);
  // Settings stay readable at level 1 by default; with the option they need the password.
  EXPECT_EQ(req({0x01, 0x03, 0x00}).size(), 9u);
  c.MutableOptions().lockHidesSettings = true;
  EXPECT_EQ(Hex(req({0x01, 0x03, 0x00})), "E5");
  EXPECT_EQ(c.LastError(), kErrAccess);
  EXPECT_EQ(req({0x01, 0x00, 0xF0}).size(), 9u);  // the identity is never hidden
  EXPECT_EQ(uint8_t(req({0x17, 0x02, 0xA1, 0xB2, 0xC3, 0xD4}, true)[3]), 2);
  EXPECT_EQ(req({0x01, 0x03, 0x00}).size(), 9u);
  // The password never reaches the write record's text.
  EXPECT_EQ(FormatWriteRecord(c.Writes()[0]), "nnum 1 write F025 = (not shown)");
}

// ---- clock and synchronisation -------------------------------------------------------

// The fake clock starts at 2026-01-01 00:00:00 UTC, a Thursday; the controller runs on
// UTC+3, two hours slow.
struct SyncCase {
  const char* name;
  uint16_t type;
  SimSyncOutcome outcome;
  std::string request;  // the request write
  std::string atOnce;   // the date read right after it
  std::string later;    // the date read after the sync time
  std::string status;   // variant 2: the status read after the sync time
};

TEST_F(SimOps, SynchronisationOutcomesForBothVariants) {
  const std::string acc = B({0x68, 0x04, 0x04, 0x68, 0x41, 0x01, 0x17, 0x02, 0x5B, 0x16});
  const std::string req0 =
      B({0x68, 0x06, 0x06, 0x68, 0x42, 0x01, 0x05, 0xA5, 0x00, 0x00, 0xED, 0x16});
  const std::string req1 =
      B({0x68, 0x06, 0x06, 0x68, 0x42, 0x01, 0x05, 0xA5, 0x00, 0x01, 0xEE, 0x16});
  const std::string readDate = B({0x10, 0x43, 0x01, 0x01, 0x17, 0xF0, 0x00, 0x4C, 0x16});
  const std::string readDateLater = B({0x10, 0x46, 0x01, 0x01, 0x17, 0xF0, 0x00, 0x4F, 0x16});
  const std::string readStatus = B({0x10, 0x48, 0x01, 0x01, 0xA5, 0x00, 0x00, 0xEF, 0x16});
  // Thursday (3), 01.01.26 in BCD.
  const std::string date3 = B({0x10, 0x03, 0x01, 0x03, 0x01, 0x01, 0x26, 0x2F, 0x16});
  const std::string date6 = B({0x10, 0x06, 0x01, 0x03, 0x01, 0x01, 0x26, 0x32, 0x16});
  const std::string status1 = B({0x10, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x16});
  const std::string status0 = B({0x10, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x16});
  const SyncCase cases[] = {
      {"variant 1 ok", 0x06C8, SimSyncOutcome::Ok, req1, "E5", date6, ""},
      {"variant 1 fail", 0x06C8, SimSyncOutcome::Fail, req1, "E5", "E5", ""},
      {"variant 1 unsupported", 0x06C8, SimSyncOutcome::Unsupported, req1, "E5", "E5", ""},
      {"variant 2 ok", 0x06C9, SimSyncOutcome::Ok, req0, date3, date6, status1},
      {"variant 2 fail", 0x06C9, SimSyncOutcome::Fail, req0, date3, date6, status0},
      {"variant 2 unsupported", 0x06C9, SimSyncOutcome::Unsupported, req0, "E5", "E5", status0},
  };
  for (const SyncCase& k : cases) {
    SCOPED_TRACE(k.name);
    SimFixture f;
    SimControllerOptions o;
    o.identity.type = k.type;
    o.syncOutcome = k.outcome;
    o.clockSkewMs = -2 * 3600 * 1000;
    SimController& c = f.bus.Add(o);
    SimSetup s;
    s.libraryDir = Bin() + "RE-D9";
    s.sprav = Bin() + "R31sprav.ini";
    SetupController(c, s);
    f.MakeLine();
    ASSERT_EQ(c.Options().syncRequest, 0x00A5);
    ASSERT_EQ(c.Options().syncDate, 0xF017);
    ASSERT_EQ(c.Options().syncTime, 0xF018);
    EXPECT_EQ(f.Send(acc), B({0x10, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04, 0x16}));
    bool refused = k.outcome == SimSyncOutcome::Unsupported;
    EXPECT_EQ(Hex(f.Send(k.request)), refused ? "E5" : "A2");
    std::string d = f.Send(readDate);
    EXPECT_EQ(d.size() == 1 ? Hex(d) : d, k.atOnce);
    // The time, two hours slow: 01:00:00 (variant 2 answers while it synchronises).
    std::string t = f.Send(B({0x10, 0x44, 0x01, 0x01, 0x18, 0xF0, 0x00, 0x4E, 0x16}));
    if (k.type == 0x06C9 && !refused)
      EXPECT_EQ(t, B({0x10, 0x04, 0x01, 0x00, 0x00, 0x00, 0x01, 0x06, 0x16}));
    else
      EXPECT_EQ(Hex(t), "E5");
    if (k.type == 0x06C9)
      EXPECT_EQ(f.Send(B({0x10, 0x45, 0x01, 0x01, 0xA5, 0x00, 0x00, 0xEC, 0x16})),
                B({0x10, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x16}));
    f.clock.Advance(c.Options().syncMs);
    d = f.Send(readDateLater);
    EXPECT_EQ(d.size() == 1 ? Hex(d) : d, k.later);
    // After a good synchronisation the clock is right: 03:00:03; else still slow.
    t = f.Send(B({0x10, 0x47, 0x01, 0x01, 0x18, 0xF0, 0x00, 0x51, 0x16}));
    if (k.outcome == SimSyncOutcome::Ok)
      EXPECT_EQ(t, B({0x10, 0x07, 0x01, 0x00, 0x03, 0x00, 0x03, 0x0E, 0x16}));
    else if (k.type == 0x06C9 && !refused)
      EXPECT_EQ(t, B({0x10, 0x07, 0x01, 0x00, 0x03, 0x00, 0x01, 0x0C, 0x16}));
    if (!k.status.empty()) EXPECT_EQ(f.Send(readStatus), k.status);
  }
}

TEST_F(SimOps, FinishedSynchronisationLeavesTheChosenStatus) {
  SimController& c = Make(0x06C9, [](SimControllerOptions& o) { o.syncResult = 2; });
  Access2();
  EXPECT_EQ(Hex(Req({0x05, 0xA5, 0x00, 0x00}, true)), "A2");
  clock.Advance(c.Options().syncMs);
  EXPECT_EQ(uint8_t(Req({0x01, 0xA5, 0x00})[3]), 2);
  // The request row is read-only by its library entry, yet the sync check writes it.
  EXPECT_EQ(c.Params().Find(0x00A5)->writeLevel, kLevelAdjuster);
}

// ---- version byte -------------------------------------------------------------------

TEST_F(SimOps, VersionByteAndTheParametersItsRulesGuard) {
  struct Case {
    uint32_t version;
    bool has0023;  // rule 1 of the first R-31 types: version 8..15 or above 23
  };
  for (const Case k : {Case{0x07, false}, Case{0x08, true}, Case{0x0F, true}, Case{0x14, false},
                       Case{0x17, false}, Case{0x18, true}, Case{0x99, true}}) {
    SCOPED_TRACE(k.version);
    SimFixture f;
    SimControllerOptions o;
    o.identity.type = 0x06C0;
    o.identity.version = k.version;
    SimController& c = f.bus.Add(o);
    SimSetup s;
    s.libraryDir = Bin() + "RE-D9";
    s.sprav = Bin() + "R31sprav.ini";
    SetupController(c, s);
    f.MakeLine();
    // 0xF002 has the template's size and holds the version byte first.
    TSpisAlg algs;
    Task_CL tpl(0x06C0, false, &algs, "", Bin() + "RE-D9/TASK", Bin() + "RE-D9/MOD",
                Bin() + "RE-D9/ALG");
    int size = tpl.ReferencedElementSize(kParVersion, 1);
    ASSERT_EQ(c.Params().Find(kParVersion)->elemSize, size);
    std::string a = f.Send(Sum0(0x41, 1, {0x01, 0x02, 0xF0}));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(uint8_t(a[3]), k.version);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(a[3 + size_t(i)], 0) << i;
    // A version the rule does not admit has no parameter 0x0023.
    a = f.Send(Sum0(0x42, 1, {0x01, 0x23, 0x00}));
    if (k.has0023) {
      EXPECT_EQ(a.size(), 9u);
    } else {
      EXPECT_EQ(Hex(a), "E5");
      EXPECT_EQ(c.LastError(), kErrAbsent);
    }
  }
}

// Version 24 keeps 0x0023 as element 3 of 0x001B as well: the configurator writes it
// there as 0, 0 and the value's two bytes.
TEST_F(SimOps, Version24TakesParameter23ThroughElement3Of1B) {
  SimController& c = Make(0x06C0, [](SimControllerOptions& o) { o.identity.version = 24; });
  ASSERT_EQ(Hex(Access2()).substr(0, 2), "10");
  EXPECT_EQ(Hex(Req({0x16, 0x1B, 0x00, 0x03, 0x00, 0x00, 0x00, 0xE8, 0x03}, true)), "A2");
  EXPECT_EQ(Hex(Req({0x01, 0x23, 0x00}).substr(3, 2)), "E8 03");
  EXPECT_EQ(WriteOrder(c.Writes()), (std::vector<std::string>{"001B[3]"}));
  // Another version has no such element.
  SimFixture f;
  SimControllerOptions o;
  o.identity.type = 0x06C0;
  o.identity.version = 0x0A;
  SimController& other = f.bus.Add(o);
  SimSetup s;
  s.libraryDir = Bin() + "RE-D9";
  s.sprav = Bin() + "R31sprav.ini";
  SetupController(other, s);
  EXPECT_TRUE(other.mirrors.empty());
}

// ---- settings ---------------------------------------------------------------------

// Every settings parameter of the reference file's groups for each sample type, and the
// defaults in those that a configuration does not set.
TEST_F(SimOps, EveryReferenceSettingOfEverySampleTypeIsHeld) {
  IniFile ini(Bin() + "R31sprav.ini");
  const char* groups[] = {"system", "Can",  "Rs",       "Filtr", "Gprs",
                          "Csd",    "Coil", "Discrete", "Input", "Holding"};
  for (uint16_t type : {0x06C0, 0x06C5, 0x06C8, 0x06C9, 0x1108}) {
    SCOPED_TRACE(IntToHex(type, 4));
    SimFixture f;
    SimControllerOptions o;
    o.identity.type = type;
    SimController& c = f.bus.Add(o);
    SimSetup s;
    s.libraryDir = Bin() + "RE-D9";
    s.sprav = Bin() + "R31sprav.ini";
    auto found = SetupController(c, s);
    EXPECT_TRUE(found.empty()) << found.front();
    std::string common = ini.ReadString("Names", "All", "");
    std::string prefix = ini.ReadString("Names", IntToHex(type, 4), common);
    int checked = 0;
    for (const char* g : groups) {
      std::string section = ini.SectionExists(prefix + g) ? prefix + g : common + g;
      for (const auto& [key, value] : ini.ReadSectionValues(section)) {
        int32_t n;
        if (key.empty() || key[0] == '#' || SameText(key.substr(0, 3), "KOL") ||
            !TryStrToInt("$" + key, n))
          continue;
        SCOPED_TRACE(key);
        const SimParam* p = c.Params().Find(uint16_t(n));
        ASSERT_NE(p, nullptr);
        ++checked;
        // A default given in the file is what the controller holds.
        size_t a = value.find(';'), b = value.find(';', a + 1);
        std::string def = Trim(value.substr(a + 1, b - a - 1));
        std::string bytes;
        if (n != kParPassword && n != 0x0001 && DefaultBytes(*p, def, bytes))
          EXPECT_EQ(Hex(p->bytes.substr(0, bytes.size())), Hex(bytes)) << def;
      }
    }
    EXPECT_GT(checked, 20);
  }
}

// A setting the reference file names and the library does not describe is still held.
TEST_F(SimOps, ReferenceSettingMissingFromTheLibraryIsHeldAndNoted) {
  std::string text;
  ASSERT_TRUE(ReadFileBytes(Bin() + "R31sprav.ini", text));
  size_t at = text.find("[R31_Can]");
  ASSERT_NE(at, std::string::npos);
  text.insert(text.find('\n', at) + 1, "0077=13;0A0B;0\r\n");
  std::string sprav = TempDir() + "R31sprav.ini";
  ASSERT_TRUE(WriteFileAtomic(sprav, text));
  SimControllerOptions o;
  o.identity.type = 0x06C0;
  SimController& c = bus.Add(o);
  SimSetup s;
  s.libraryDir = Bin() + "RE-D9";
  s.sprav = sprav;
  auto found = SetupController(c, s);
  ASSERT_EQ(found.size(), 1u) << Join(found);
  EXPECT_NE(found[0].find("0077"), std::string::npos);
  MakeLine();
  EXPECT_EQ(Hex(Req({0x01, 0x77, 0x00}).substr(3, 4)), "0A 0B 00 00");
}

// A settings values file written byte by byte: its valid elements win over the defaults.
TEST_F(SimOps, SettingsValuesFileIsWhatTheControllerHolds) {
  auto header = [](int param, int count, int type, bool foreign = false) {
    std::string h(24, '\0');
    h[0] = char(param & 0xFF);
    h[1] = char(param >> 8);
    h[2] = char(count & 0xFF);
    h[3] = char(count >> 8);
    h[6] = char(type);
    h[20] = foreign ? 1 : 0;
    return h;
  };
  auto element = [](int index, std::initializer_list<int> bytes, bool valid) {
    std::string e(8, '\0');
    e[0] = char(index);
    size_t i = 2;
    for (int b : bytes) e[i++] = char(b);
    e[6] = valid ? 1 : 0;
    return e;
  };
  std::string prm = header(0xF000, 1, 0x92) + element(0, {0xC9, 0x06}, true) +
                    header(0x0003, 0, 0x11) + element(0, {0x05}, true) + header(0x0040, 4, 0x89) +
                    element(0, {'a'}, true) + element(1, {'b'}, true) + element(2, {'c'}, true) +
                    element(3, {'Z'}, false) + header(0xF025, 0, 0x84) +
                    element(0, {0x11, 0x22, 0x33, 0x44}, true) + header(0x0002, 0, 0x11, true) +
                    element(0, {0x77}, true) + header(0x0012, 0, 0x52) +
                    element(0, {0xF4, 0x01}, true) + header(0x0030, 40, 0x89) +
                    element(0, {'9'}, true);  // cut short
  std::string path = TempDir() + "cfg.prm";
  ASSERT_TRUE(WriteFileAtomic(path, prm));
  SimController& c = Make(0x06C9, {}, {}, path);
  // The foreign header and the cut record are reported.
  ASSERT_EQ(findings.size(), 2u) << Join(findings);
  EXPECT_NE(findings[0].find("0002"), std::string::npos);
  EXPECT_NE(findings[1].find("0030"), std::string::npos);
  Access2();
  EXPECT_EQ(uint8_t(Req({0x01, 0x03, 0x00})[3]), 0x05);
  EXPECT_EQ(Hex(Req({0x01, 0x12, 0x00}).substr(3, 2)), "F4 01");
  EXPECT_EQ(uint8_t(Req({0x01, 0x02, 0x00})[3]), 0x00);  // the skipped record's 0x77 is not there
  std::string apn = Req({0x15, 0x40, 0x00, 0x00, 0x00, 0x08});
  ASSERT_GE(apn.size(), 14u);
  EXPECT_EQ(apn.substr(6, 8), "abcernet");  // element 3 was not valid: the default stays
  EXPECT_EQ(Hex(c.Params().Get(kParPassword)), "11 22 33 44");
  EXPECT_TRUE(c.PasswordSet());
  // The type record describes the configuration; it changes nothing.
  EXPECT_EQ(c.Params().GetUInt(kParType), 0x06C9u);
}

TEST(SimPrm, DamagedFilesNeverReadPastTheirEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
    size_t findings;
  };
  std::string one(24, '\0');
  one[0] = 3;
  std::string elem(8, '\0');
  elem[6] = 1;
  std::string huge = one;
  huge[2] = char(0xFF);
  huge[3] = char(0xFF);
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"one record", one + elem, 1, 0},
      {"header cut", one + elem + one.substr(0, 10), 1, 1},
      {"element cut", one + elem.substr(0, 5), 0, 1},
      {"huge count", huge + elem, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<PrmRecord> records;
    std::vector<std::string> found;
    ParsePrm(k.bytes, records, found);
    EXPECT_EQ(records.size(), k.records);
    EXPECT_EQ(found.size(), k.findings);
  }
}

// What one controller holds, saved and given to another, is what the other then holds;
// the password stays behind.
TEST_F(SimOps, SavedSettingsCarryOverToAnotherController) {
  SimController& a = Make(0x06C9);
  Access2();
  EXPECT_EQ(Hex(Req({0x05, 0x03, 0x00, 0x09}, true)), "A2");
  EXPECT_EQ(Hex(Req({0x16, 0x40, 0x00, 0x01, 0x00, 'Q'}, true)), "A2");
  EXPECT_EQ(Hex(Req({0x05, 0x25, 0xF0, 0x01, 0x02, 0x03, 0x04}, true)), "A2");
  std::string prm = BuildPrm(a);
  EXPECT_EQ(prm.find(std::string("\x25\xF0", 2)), std::string::npos);
  std::vector<PrmRecord> records;
  std::vector<std::string> found;
  ASSERT_TRUE(ParsePrm(prm, records, found));
  EXPECT_TRUE(found.empty()) << Join(found);

  SimFixture other;
  SimControllerOptions o;
  o.identity.type = 0x06C9;
  SimController& b = other.bus.Add(o);
  SimSetup s;
  s.libraryDir = Bin() + "RE-D9";
  s.sprav = Bin() + "R31sprav.ini";
  SetupController(b, s);
  EXPECT_NE(b.Params().Get(0x0003), a.Params().Get(0x0003));
  ApplyPrm(b, records, found);
  EXPECT_TRUE(found.empty()) << Join(found);
  int compared = 0;
  for (const auto& [n, p] : a.Params().All()) {
    if (n >= 0xF000 || n == kParPassword || p.elemSize > 4) continue;
    EXPECT_EQ(Hex(b.Params().Get(n)), Hex(p.bytes)) << IntToHex(n, 4);
    ++compared;
  }
  EXPECT_GT(compared, 40);
  EXPECT_FALSE(b.PasswordSet());
}

TEST(SimPrm, SettingsFileBesideTheConfiguration) {
  std::string dir = TempDir();
  EXPECT_EQ(PrmBeside(dir + "a.tsk"), "");
  EXPECT_EQ(PrmBeside(""), "");
  ASSERT_TRUE(WriteFileAtomic(dir + "a.prm", ""));
  EXPECT_EQ(PrmBeside(dir + "a.tsk"), dir + "a.prm");
  // A settings file is not its own configuration, in any letter case.
  EXPECT_EQ(PrmBeside(dir + "a.prm"), "");
  EXPECT_EQ(PrmBeside(dir + "a.PRM"), "");
}

// ---- modem information and IP filter -------------------------------------------------

TEST_F(SimOps, ModemInformationAndIpFilter) {
  SimExtras extras;
  extras.modemStatus = 0x05;
  ASSERT_TRUE(ParseAddressList("10.0.0.1,0.0.0.0,255.255.255.255", extras.ipFilter));
  extras.ipFilterGiven = true;
  SimController& c = Make(0x06C9, {}, extras);
  EXPECT_TRUE(findings.empty()) << findings.front();
  // Every row of the reference file's modem section answers something.
  IniFile ini(Bin() + "R31sprav.ini");
  for (const auto& [key, value] : ini.ReadSectionValues("C9_Modem")) {
    int32_t n;
    ASSERT_TRUE(TryStrToInt("$" + key, n));
    SCOPED_TRACE(key);
    const SimParam* p = c.Params().Find(uint16_t(n));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->bytes.find_first_not_of('\0'), std::string::npos);
  }
  // The status word (the row marked N, 0x0087), little-endian.
  EXPECT_EQ(Hex(Req({0x01, 0x87, 0x00}).substr(3, 4)), "05 00 00 00");
  // Modem rows are the controller's own: not writable even at level 2.
  Access2();
  EXPECT_EQ(Hex(Req({0x05, 0x81, 0x00, 0x01}, true)), "E5");
  // The IP filter, read as an array of 4-byte addresses, written element by element.
  std::string a = Req({0x15, 0x90, 0x00, 0x00, 0x00, 0x05});
  ASSERT_EQ(a.size(), 4u + 2 + 20 + 2);
  EXPECT_EQ(Hex(a.substr(6, 12)), "0A 00 00 01 00 00 00 00 FF FF FF FF");
  EXPECT_EQ(Hex(Req({0x16, 0x90, 0x00, 0x01, 0x00, 0xC0, 0xA8, 0x01, 0x02}, true)), "A2");
  EXPECT_EQ(Hex(Req({0x15, 0x90, 0x00, 0x01, 0x00}).substr(3, 4)), "C0 A8 01 02");
  EXPECT_EQ(WriteOrder(c.Writes()), (std::vector<std::string>{"0090[1]"}));
}

// ---- the write order ------------------------------------------------------------------

// A write as the configurator makes it: queue, identifier, settings, the network number,
// the protocol last; with faults on, every refused or lost request sent again. Each write
// is recorded once, in order, whatever the faults did.
TEST_F(SimOps, WriteOrderIsRecordedOnceWhateverTheFaults) {
  struct Step {
    std::vector<int> u;
    std::string name;
  };
  const Step steps[] = {
      {{0x17, 0x02}, ""},
      {{0x16, 0x04, 0xF0, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}, "F004[0]"},
      {{0x16, 0x04, 0xF0, 0x01, 0x00, 0x05, 0x06, 0x07, 0x08}, "F004[1]"},
      {{0x05, 0x28, 0xF0, 0xAA, 0xBB, 0xCC, 0xDD}, "F028"},
      {{0x16, 0x40, 0x00, 0x00, 0x00, 'x'}, "0040[0]"},
      {{0x05, 0x03, 0x00, 0x02}, "0003"},
      {{0x05, 0x01, 0x00, 0x01}, "0001"},
      {{0x05, 0x47, 0x00, 0x00}, "0047"},
      {{0x04}, "restart"},
  };
  for (const char* plan : {"", "nak@2+5,drop@4+9", "corrupt@*2,dup@*3,split=0.5,seed=4"}) {
    SCOPED_TRACE(plan);
    SimFixture f;
    SimControllerOptions o;
    o.identity.type = 0x06C9;
    SimController& c = f.bus.Add(o);
    SimSetup s;
    s.libraryDir = Bin() + "RE-D9";
    s.sprav = Bin() + "R31sprav.ini";
    SetupController(c, s);
    ASSERT_TRUE(f.bus.Faults().Parse(plan));
    f.MakeLine();
    std::vector<std::string> expected;
    int pk = 0;
    for (const Step& st : steps) {
      pk = pk % 15 + 1;
      std::string frame = Sum0(0x40 + pk, 1, st.u, true);
      // Sent until an answer comes back whole: the master repeats the same frame.
      for (int attempt = 0; attempt < 6; ++attempt) {
        std::string a = f.Send(frame) + f.After(100);
        bool good = a.find('\xA2') != std::string::npos ||
                    (st.u[0] == 0x17 && a.size() >= 9 && a[a.size() - 6] == 2);
        if (good && a.find('\xE5') == std::string::npos) break;
      }
      if (!st.name.empty()) expected.push_back(st.name);
    }
    EXPECT_EQ(WriteOrder(c.Writes()), expected);
  }
}

TEST(SimWriteLog, FileHasOneLinePerRecordAndHidesPasswords) {
  std::string path = TempDir() + "writes.log";
  SimWriteLogFile log;
  ASSERT_TRUE(log.Open(path));
  log.Append({SimWriteRecord::Kind::Param, 0, 3, 0x0001, -1, B({0x05})});
  log.Append({SimWriteRecord::Kind::Element, 0, 3, 0xF004, 7, B({1, 2, 3, 4})});
  log.Append({SimWriteRecord::Kind::Param, 0, 3, 0xF025, -1, B({0x12, 0x34, 0x56, 0x78})});
  log.Append({SimWriteRecord::Kind::Restart, 0, 3, 0, -1, ""});
  std::string text;
  ASSERT_TRUE(ReadFileBytes(path, text));
  std::vector<std::string> lines;
  for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
    lines.push_back(text.substr(p, e - p).substr(13));  // after "hh:nn:ss:zzz "
  EXPECT_EQ(lines, (std::vector<std::string>{"nnum 3 write 0001 = 05",
                                             "nnum 3 write F004[7] = 01 02 03 04",
                                             "nnum 3 write F025 = (not shown)", "nnum 3 restart"}));
  EXPECT_EQ(text.find("12 34"), std::string::npos);
  SimWriteLogFile bad;
  std::string error;
  EXPECT_FALSE(bad.Open(TempDir() + "no/such/folder/x.log", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
