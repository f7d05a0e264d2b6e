// The adjuster password, the operating mode and the lock: the password rules as tables, and
// against a simulated controller a locked controller refused without the password and with a
// wrong one and accepted with it, the switches rule of a write, the read question, the lock
// written and cleared, and the mode request frame written out by hand.
#include <gtest/gtest.h>

#include "DeviceOpsRig.h"
#include "ops/AccessMode.h"

using namespace ctl;
using namespace ctl::opstest;

namespace {

PasswordSource Pw(std::optional<std::string> p) {
  return [p] { return p; };
}

TEST(AccessPassword, TextSentWithTheRequest) {
  struct Case {
    std::optional<std::string> entered;
    const char* sent;
  } cases[] = {
      {std::nullopt, ""},        {std::string("FFFFFFFF"), ""}, {std::string("ffffffff"), ""},
      {std::string("00000000"), ""}, {std::string("12345678"), "12345678"},
      {std::string(" 1a2b3c4d "), "1A2B3C4D"}, {std::string("1234567"), ""},
      {std::string("123456789"), ""}, {std::string("1234567G"), ""}, {std::string(""), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AccessPasswordText(c.entered), c.sent) << (c.entered ? *c.entered : "(none)");
  auto b = ParsePassword("12345678");
  ASSERT_TRUE(b);
  // Most significant byte first, as the controller holds F025.
  EXPECT_EQ(*b, (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
}

TEST(AccessPassword, EntryCheckAndMask) {
  GroupVocabulary v;
  std::string stored = "12 34 56 78";
  int e = v.AddWriteValue(kParamPassword, 0x84, 0, 0, nullptr);
  v.Values()[static_cast<size_t>(v.Entries()[static_cast<size_t>(e)].first)].bytes = {0x12, 0x34, 0x56, 0x78};
  v.Values()[static_cast<size_t>(v.Entries()[static_cast<size_t>(e)].first)].valid = true;
  PasswordMask mask = DecidePasswordMask(v.Entries(), v.Values(), PasswordOrigin::Controller);
  EXPECT_TRUE(mask.masked);
  EXPECT_TRUE(mask.WithholdFromFile());
  struct Case {
    const char* text;
    bool accepted;
    const char* message;
  } cases[] = {
      {"", false, kMsgEmptyPassword},
      {"   ", false, kMsgEmptyPassword},
      {"1234", false, kMsgBadPassword},
      {"1234567Z", false, kMsgBadPassword},
      {"87654321", false, kMsgPasswordMismatch},
      {"12345678", true, ""},
  };
  for (const auto& c : cases) {
    PasswordMask m = mask;
    std::string msg;
    EXPECT_EQ(CheckPasswordEntry(c.text, v.Entries(), v.Values(), m, msg), c.accepted) << c.text;
    EXPECT_EQ(msg, c.message) << c.text;
    EXPECT_EQ(m.masked, !c.accepted) << c.text;
  }
  // All 00 or all FF is no password: nothing is masked.
  v.Values()[0].bytes = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(DecidePasswordMask(v.Entries(), v.Values(), PasswordOrigin::Controller).masked);
  // The field: blanks removed, one star per character while masked.
  EXPECT_EQ(PasswordFieldText("12 34 56 78", true), "********");
  EXPECT_EQ(PasswordFieldText("12 34 56 78", false), "12345678");
}

TEST(LockConfirmation, AskedOncePerRunAndRefusalStops) {
  ScriptHost host;
  host.answers = {Answer::Yes};
  LockConfirmation c;
  EXPECT_TRUE(c.Confirm(host, false));  // not locking: nothing asked
  EXPECT_TRUE(host.asked.empty());
  c.Reset();
  EXPECT_TRUE(c.Confirm(host, true));
  EXPECT_TRUE(c.Confirm(host, true));  // the second write of the run
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(host.asked[0], kMsgConfirmLock);
  ScriptHost refuse;  // answers None: cannot ask, so refused
  LockConfirmation r;
  EXPECT_FALSE(r.Confirm(refuse, true));
  EXPECT_FALSE(r.Confirm(refuse, true));  // a refusal is never taken as consent later
}

class AccessSim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSamples()) GTEST_SKIP() << "sample library not built in " << BinDir();
  }
};

TEST_F(AccessSim, LockedControllerRefusedWithoutPasswordAcceptedWithIt) {
  DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.initialMode = 0x81; });
  ASSERT_TRUE(rig.open);
  ASSERT_TRUE(rig.controller->Params().Set(kParamPassword, std::string("\x12\x34\x56\x78", 4)));
  struct Case {
    std::optional<std::string> password;
    bool ok;
    const char* textPart;
  } cases[] = {
      {std::nullopt, false, "В контроллере установлен пароль, запрещающий изменение режима работы контроллера\rДля выполнения требуемой операции введите пароль доступа "},
      {std::string("FFFFFFFF"), false, "запрещающий изменение режима работы контроллера"},
      {std::string("12345670"), false, " изменение режима работы контроллера выполнить нельзя\rДля выполнения требуемой операции введите достоверный пароль доступа "},
      {std::string("12345678"), true, "выполнено"},
  };
  for (const auto& c : cases) {
    rig.controller->ClearWrites();
    rig.host.asked.clear();
    ModeSwitchOutcome out = SwitchOperatingMode(rig.front, rig.host, 1, false, Pw(c.password));
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_NE(out.text.find(c.textPart), std::string::npos) << out.text;
    // Refused: a message box, and the controller was not told anything.
    EXPECT_EQ(rig.host.asked.size(), c.ok ? 0u : 1u);
    EXPECT_EQ(sim::WriteOrder(rig.controller->Writes()).size(), c.ok ? 1u : 0u);
    EXPECT_EQ(out.mode, c.ok ? 0 : 1);
  }
  // Nothing ever logs the password.
  for (const auto& l : rig.host.logs) EXPECT_EQ(l.find("12345678"), std::string::npos);
}

TEST_F(AccessSim, ModeSwitchFramesWrittenOutByHand) {
  DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.initialMode = 0x00; });
  ASSERT_TRUE(rig.open);
  ModeSwitchOutcome out = SwitchOperatingMode(rig.front, rig.host, 1, true, {});
  ASSERT_TRUE(out.ok) << out.text << " " << out.detail;
  EXPECT_EQ(out.mode, 1);
  // Level 2 without a password: 68 04 04 68 C 01 17 02 CS 16.
  auto access = rig.FramesWith({0x17, 0x02});
  ASSERT_FALSE(access.empty());
  for (const auto& f : access) {
    uint8_t c = f[4];
    uint8_t cs = static_cast<uint8_t>(c + 0x01 + 0x17 + 0x02);
    EXPECT_EQ(f, (std::vector<uint8_t>{0x68, 0x04, 0x04, 0x68, c, 0x01, 0x17, 0x02, cs, 0x16}));
  }
  // Stop: write F01A = 01: 68 06 06 68 C 01 05 1A F0 01 CS 16.
  auto stop = rig.FramesWith({0x05, 0x1A, 0xF0});
  ASSERT_EQ(stop.size(), 1u);
  uint8_t c = stop[0][4];
  uint8_t cs = static_cast<uint8_t>(c + 0x01 + 0x05 + 0x1A + 0xF0 + 0x01);
  EXPECT_EQ(stop[0],
            (std::vector<uint8_t>{0x68, 0x06, 0x06, 0x68, c, 0x01, 0x05, 0x1A, 0xF0, 0x01, cs, 0x16}));
  // Ends at level 1: 10 C 01 17 01 00 00 00 CS 16 or the variable form.
  auto level1 = rig.FramesWith({0x17, 0x01});
  EXPECT_FALSE(level1.empty());
}

TEST_F(AccessSim, WriteRefusedWhileRunningAndReadQuestion) {
  {
    DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.initialMode = 0x00; });
    AccessOutcome a = RequestOperationAccess(rig.front, rig.host, 1, AccessPurpose::Write, {});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, kMsgSwitchesOn);
    EXPECT_EQ(a.mode, 0);
  }
  {
    DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.initialMode = 0x81; });
    AccessOutcome a = RequestOperationAccess(rig.front, rig.host, 1, AccessPurpose::Write, {});
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, 1);
  }
  // A locked controller without the service code: the read question. Yes goes on with the
  // open parameters (1), Cancel stops (-1).
  for (Answer answer : {Answer::Yes, Answer::Cancel}) {
    DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.lockHidesSettings = true; }, {},
                  {0, 0, 0, 0});
    ASSERT_TRUE(rig.controller->Params().Set(kParamPassword, std::string("\x12\x34\x56\x78", 4)));
    rig.host.answers = {answer};
    AccessOutcome a = RequestOperationAccess(rig.front, rig.host, 1, AccessPurpose::Read,
                                             Pw(std::string("12345678")));
    EXPECT_EQ(a.result, answer == Answer::Yes ? 1 : -1);
    ASSERT_EQ(rig.host.asked.size(), 1u);
    EXPECT_NE(rig.host.asked[0].find("запрещающий чтение некоторых настроечных параметров"),
              std::string::npos);
    EXPECT_NE(rig.host.asked[0].find(kMsgReadOnlyAccessible), std::string::npos);
  }
  // With the service code the read is granted by level 0x30.
  DeviceRig rig(0x06C9, [](sim::SimControllerOptions& o) { o.lockHidesSettings = true; });
  ASSERT_TRUE(rig.controller->Params().Set(kParamPassword, std::string("\x12\x34\x56\x78", 4)));
  AccessOutcome a = RequestOperationAccess(rig.front, rig.host, 1, AccessPurpose::Read, {});
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(rig.host.asked.empty());
}

TEST_F(AccessSim, LockWrittenThenNeededThenCleared) {
  DeviceRig rig(0x06C9);
  rig.host.answers = {Answer::Yes};
  LockConfirmation conf;
  LockOutcome set = WriteControllerLock(rig.front, rig.host, 1, ParsePassword("0A0B0C0D"), {}, conf);
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(rig.controller->Params().Get(kParamPassword), std::string("\x0A\x0B\x0C\x0D", 4));
  EXPECT_EQ(rig.host.asked.size(), 1u);  // the lock question
  // Now the mode switch needs it.
  EXPECT_FALSE(SwitchOperatingMode(rig.front, rig.host, 1, true, {}).ok);
  // Clearing without the password is refused, with it accepted.
  LockConfirmation conf2;
  EXPECT_FALSE(WriteControllerLock(rig.front, rig.host, 1, std::nullopt, {}, conf2).ok);
  LockOutcome clear =
      WriteControllerLock(rig.front, rig.host, 1, std::nullopt, Pw(std::string("0A0B0C0D")), conf2);
  EXPECT_TRUE(clear.ok) << clear.text;
  EXPECT_FALSE(rig.controller->PasswordSet());
  // A refused lock question writes nothing.
  rig.host.answers = {Answer::Cancel};
  rig.controller->ClearWrites();
  LockConfirmation conf3;
  EXPECT_FALSE(WriteControllerLock(rig.front, rig.host, 1, ParsePassword("0A0B0C0D"), {}, conf3).ok);
  EXPECT_TRUE(rig.controller->Writes().empty());
}

}  // namespace
