// The controller's FT1.2 side and its behaviour, over an in-process line on a fake clock.
#include <gtest/gtest.h>

#include "SimTestUtil.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

class SimFt12Test : public ::testing::Test, public SimFixture {
 protected:
  void SetUp() override {
    ctrl = &AddController(5);
    MakeLine();
  }
  SimController* ctrl = nullptr;
};

TEST_F(SimFt12Test, ReadsTypeInEveryChecksumVariant) {
  struct Case {
    int variant;
    std::string request, answer;
  };
  // The request frames of the protocol description, and the answers worked out by hand.
  const Case cases[] = {
      {0, B({0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x37, 0x16}),
       B({0x10, 0x01, 0x05, 0xC9, 0x06, 0x00, 0x00, 0xD5, 0x16})},
      {2, B({0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x6D, 0x48}), ""},
      {1, B({0x10, 0x41, 0x05, 0x01, 0x00, 0xF0, 0x00, 0x6D, 0x48, 0xEC, 0x16}), ""},
  };
  for (const Case& c : cases) {
    LineOptions o;
    o.checksum = c.variant;
    MakeLine(o);
    std::string a = Send(c.request);
    SCOPED_TRACE(c.variant);
    if (!c.answer.empty()) {
      EXPECT_EQ(Hex(a), Hex(c.answer));
    }
    ASSERT_EQ(a.size(), c.variant == 1 ? 11u : 9u);
    EXPECT_EQ(Hex(a.substr(0, 5)), "10 01 05 C9 06");
    // The answer parses back as a frame of the same variant.
    Ft12Reader r(c.variant);
    r.Push(a);
    Ft12Frame f;
    EXPECT_EQ(r.Next(f), Ft12Reader::Step::Frame);
  }
}

TEST_F(SimFt12Test, PacketNumberIsEchoedOrLeftOut) {
  EXPECT_EQ(uint8_t(Send(Sum0(0x4C, 5, {0x01, 0x00, 0xF0}))[1]), 0x0C);
  ctrl->MutableOptions().numbersPackets = false;
  EXPECT_EQ(uint8_t(Send(Sum0(0x4D, 5, {0x01, 0x00, 0xF0}))[1]), 0x00);
}

TEST_F(SimFt12Test, OtherAddressesAndDamagedFramesGetNoAnswer) {
  EXPECT_EQ(Send(Sum0(0x41, 6, {0x01, 0x00, 0xF0})), "");
  std::string bad = Sum0(0x42, 5, {0x01, 0x00, 0xF0});
  bad[7] ^= 0x01;  // the sum
  EXPECT_EQ(Send(bad), "");
  EXPECT_EQ(ctrl->LastError(), kErrChecksum);
  // Truncated: nothing until the gap passes, then the next frame is still found.
  EXPECT_EQ(Send(Sum0(0x43, 5, {0x01, 0x00, 0xF0}).substr(0, 5)), "");
  EXPECT_EQ(After(400), "");
  EXPECT_EQ(Send(Sum0(0x44, 5, {0x01, 0x00, 0xF0})).substr(0, 3), B({0x10, 0x04, 0x05}));
  // Noise with false start bytes before a frame.
  EXPECT_EQ(
      Send(B({0x00, 0x68, 0x03, 0x10, 0xFF}) + Sum0(0x45, 5, {0x01, 0x00, 0xF0})).substr(0, 3),
      B({0x10, 0x05, 0x05}));
}

TEST_F(SimFt12Test, ErrorsAreNegativeReceiptsWithTheirLastError) {
  struct Case {
    std::vector<int> user;
    uint8_t error;
  };
  const Case cases[] = {
      {{0x01, 0x99, 0x99}, kErrAbsent},              // no such parameter
      {{0x05, 0x03, 0x00, 0x01}, kErrAccess},        // write at level 1
      {{0x05, 0x00, 0xF0, 0x01, 0x02}, kErrAccess},  // type is read-only
      {{0x77, 0x00}, kErrUnsupported},               // unknown command
      {{0x15, 0x04, 0xF0, 0xFF, 0x7F}, kErrData},    // element index out of range
      {{0x16}, kErrData},                            // too short for its command
  };
  int pk = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Hex(Send(Sum0(0x40 + pk++, 5, c.user, true))), "E5");
    EXPECT_EQ(ctrl->LastError(), c.error);
    // Asking for the last error does not clear it.
    std::string e = Send(Sum0(0x40 + pk++, 5, {0x01, 0x2E, 0xF0}));
    EXPECT_EQ(uint8_t(e[3]), c.error);
    EXPECT_EQ(uint8_t(Send(Sum0(0x40 + pk++, 5, {0x01, 0x2E, 0xF0}))[3]), c.error);
    pk = pk > 12 ? 1 : pk;
  }
}

TEST_F(SimFt12Test, AccessLevelsAndPassword) {
  auto level = [&](int pk, std::vector<int> u) {
    return uint8_t(Send(Sum0(0x40 + pk, 5, u, true))[3]);
  };
  // No password set: level 2 with or without one.
  EXPECT_EQ(level(1, {0x17, 0x02}), 2);
  EXPECT_EQ(Hex(Send(Sum0(0x42, 5, {0x05, 0x03, 0x00, 0x2C, 0x01}, true))), "A2");
  ASSERT_TRUE(ctrl->Params().Set(kParPassword, B({0x12, 0x34, 0xAB, 0xCD})));
  EXPECT_EQ(level(3, {0x17, 0x01}), 1);
  EXPECT_EQ(level(4, {0x17, 0x02}), 1);
  EXPECT_EQ(level(5, {0x17, 0x02, 0x12, 0x34, 0xAB, 0xCE}), 1);
  EXPECT_EQ(ctrl->LastError(), kErrAccess);
  EXPECT_EQ(Hex(Send(Sum0(0x46, 5, {0x01, 0x25, 0xF0}))), "E5");  // password unreadable
  EXPECT_EQ(level(7, {0x17, 0x02, 0x12, 0x34, 0xAB, 0xCD}), 2);
  EXPECT_EQ(Hex(Send(Sum0(0x48, 5, {0x01, 0x25, 0xF0}))).substr(0, 20), "10 08 05 12 34 AB CD");
  // The service code gives level 3: everything readable, nothing writable.
  EXPECT_EQ(level(9, {0x17, 0x01}), 1);
  const auto& code = ctrl->Options().serviceCode;
  EXPECT_EQ(level(10, {0x17, 0x30, code[0], code[1], code[2], code[3]}), 3);
  EXPECT_EQ(Hex(Send(Sum0(0x4B, 5, {0x01, 0x25, 0xF0}))).substr(0, 8), "10 0B 05");
  EXPECT_EQ(Hex(Send(Sum0(0x4C, 5, {0x05, 0x03, 0x00, 0x2C, 0x01}, true))), "E5");
  EXPECT_EQ(level(13, {0x17, 0x30, 0, 0, 0, 0}), 3);  // a wrong code leaves the level
}

TEST_F(SimFt12Test, OperatingModeSwitchesWithDelays) {
  SimFixture& f = *this;
  auto mode = [&](int pk) { return uint8_t(Send(Sum0(0x40 + pk, 5, {0x01, 0x1A, 0xF0}))[3]); };
  EXPECT_EQ(mode(1), 0x81);  // waits for its configuration
  Send(Sum0(0x42, 5, {0x17, 0x02}, true));
  EXPECT_EQ(Hex(Send(Sum0(0x43, 5, {0x05, 0x1A, 0xF0, 0x00}, true))), "A2");
  EXPECT_EQ(mode(4), 0x81);
  f.clock.Advance(ctrl->Options().runDelayMs);
  EXPECT_EQ(mode(5), 0x00);
  Send(Sum0(0x46, 5, {0x05, 0x1A, 0xF0, 0x01}, true));
  EXPECT_EQ(mode(7), 0x02);  // going to stop
  f.clock.Advance(ctrl->Options().stopDelayMs);
  EXPECT_EQ(mode(8), 0x81);
  // Switches that hold it running: the write is taken, the mode stays.
  ctrl->MutableOptions().switchesHoldRun = true;
  Send(Sum0(0x49, 5, {0x05, 0x1A, 0xF0, 0x00}, true));
  f.clock.Advance(5000);
  EXPECT_EQ(mode(10), 0x81);
}

TEST_F(SimFt12Test, QueueTablesElementByElement) {
  Send(Sum0(0x41, 5, {0x17, 0x02}, true));
  EXPECT_EQ(Hex(Send(Sum0(0x42, 5, {0x16, 0x04, 0xF0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}))), "A2");
  EXPECT_EQ(Hex(Send(Sum0(0x43, 5, {0x16, 0x04, 0xF0, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}))), "A2");
  // A wrong element size or index is refused.
  EXPECT_EQ(Hex(Send(Sum0(0x44, 5, {0x16, 0x04, 0xF0, 0x02, 0x00, 0x01, 0x02}))), "E5");
  EXPECT_EQ(Hex(Send(Sum0(0x45, 5, {0x16, 0x04, 0xF0, 0xFF, 0x7F, 1, 2, 3, 4}))), "E5");
  // Whole group starts.
  EXPECT_EQ(Hex(Send(Sum0(0x46, 5, {0x05, 0x09, 0xF0, 0x08, 0x00}, true))), "A2");
  // Several elements in one answer (variable frame), one element in a fixed frame.
  std::string a = Send(Sum0(0x47, 5, {0x15, 0x04, 0xF0, 0x00, 0x00, 0x02}));
  EXPECT_EQ(Hex(a), Hex(Sum0(0x07, 5, {0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})));
  a = Send(Sum0(0x48, 5, {0x15, 0x04, 0xF0, 0x01, 0x00}));
  EXPECT_EQ(Hex(a), Hex(Sum0(0x08, 5, {0xFF, 0xFF, 0xFF, 0xFF})));
  // Asking beyond the end gives what there is.
  const SimParam* q = ctrl->Params().Find(kParQueue);
  int last = q->Elements() - 1;
  a = Send(Sum0(0x49, 5, {0x15, 0x04, 0xF0, last & 0xFF, last >> 8, 0x05}));
  EXPECT_EQ(a.size(), 4u + 2 + 4 + 2);
  EXPECT_EQ(Hex(Send(Sum0(0x4A, 5, {0x01, 0x09, 0xF0}))).substr(0, 14), "10 0A 05 08 00");
}

TEST_F(SimFt12Test, FixedAnswersCanBeTurnedOff) {
  LineOptions o;
  o.fixedAnswers = false;
  MakeLine(o);
  EXPECT_EQ(Hex(Send(Sum0(0x41, 5, {0x01, 0x00, 0xF0}))), Hex(Sum0(0x01, 5, {0xC9, 0x06}, true)));
}

TEST_F(SimFt12Test, RepeatedFrameIsAnsweredAgainWithoutDoingItTwice) {
  std::string read = Sum0(0x43, 5, {0x01, 0x00, 0xF0});
  std::string a1 = Send(read);
  uint64_t n = ctrl->Requests();
  EXPECT_EQ(Send(read), a1);
  EXPECT_EQ(ctrl->Requests(), n);
  // Without packet numbers every frame is a new request.
  std::string plain = Sum0(0x40, 5, {0x01, 0x00, 0xF0});
  Send(plain);
  Send(plain);
  EXPECT_EQ(ctrl->Requests(), n + 2);
}

TEST_F(SimFt12Test, RestartAcknowledgesThenIsDeafForAWhile) {
  Send(Sum0(0x41, 5, {0x17, 0x02}, true));
  EXPECT_EQ(Hex(Send(Sum0(0x42, 5, {0x04}, true))), "A2");
  EXPECT_EQ(Send(Sum0(0x43, 5, {0x01, 0x00, 0xF0})), "");
  clock.Advance(ctrl->Options().restartMs);
  EXPECT_EQ(Send(Sum0(0x44, 5, {0x01, 0x00, 0xF0})).size(), 9u);
  EXPECT_EQ(ctrl->Level(), kLevelPublic);
  EXPECT_EQ(ctrl->Restarts(), 1);
}

TEST_F(SimFt12Test, LatchedParameterNeedsTheUnlockWriteFirst) {
  Send(Sum0(0x41, 5, {0x17, 0x02}, true));
  EXPECT_EQ(Hex(Send(Sum0(0x42, 5, {0x05, 0x20, 0xF0, 1, 2, 3, 4}))), "E5");
  EXPECT_EQ(uint8_t(Send(Sum0(0x43, 5, {0x01, 0x04, 0x03}))[0]), 0x10);
  EXPECT_EQ(Hex(Send(Sum0(0x44, 5, {0x05, 0x04, 0x03, 0x00}, true))), "A2");
  EXPECT_EQ(Hex(Send(Sum0(0x45, 5, {0x05, 0x20, 0xF0, 1, 2, 3, 4}))), "A2");
  EXPECT_EQ(Hex(Send(Sum0(0x46, 5, {0x05, 0x20, 0xF0, 1, 2, 3, 4}))), "E5");
}

TEST_F(SimFt12Test, SeveralControllersOnOneLine) {
  AddController(7).MutableOptions().identity.type = 0x1108;
  bus.Find(7)->ApplyIdentity();
  EXPECT_EQ(Hex(Send(Sum0(0x41, 5, {0x01, 0x00, 0xF0}))).substr(0, 14), "10 01 05 C9 06");
  EXPECT_EQ(Hex(Send(Sum0(0x42, 7, {0x01, 0x00, 0xF0}))).substr(0, 14), "10 02 07 08 11");
  EXPECT_EQ(Send(Sum0(0x43, 8, {0x01, 0x00, 0xF0})), "");
}

TEST_F(SimFt12Test, DatagramsAreWholeRequests) {
  MakeLine({}, true);
  std::string frame = Sum0(0x41, 5, {0x01, 0x00, 0xF0});
  EXPECT_EQ(Send(frame.substr(0, 4)), "");
  EXPECT_EQ(Send(frame.substr(4)), "");  // the start was in another datagram
  EXPECT_EQ(Send(frame).size(), 9u);
}

TEST(SimClock, DateAndTimeFollowTheClockAndTheSynchronisation) {
  SimFixture f;
  SimControllerOptions o;
  o.nnum = 1;
  o.syncRequest = 0x00A5;
  o.syncDate = 0xF017;
  o.syncTime = 0xF018;
  o.syncVariant = 2;
  o.clockSkewMs = -3600000;
  SimController& c = f.bus.Add(o);
  DefineBuiltIn(c);
  f.MakeLine();
  // The fake wall clock starts at 2026-01-01 00:00:00 UTC; the controller runs on UTC+3,
  // an hour behind until it is synchronised.
  EXPECT_EQ(Hex(f.Send(Sum0(0x41, 1, {0x01, 0x18, 0xF0}))).substr(9, 11), "00 00 00 02");
  EXPECT_EQ(Hex(f.Send(Sum0(0x42, 1, {0x01, 0x17, 0xF0}))).substr(9, 11),
            "03 01 01 26");  // Thursday
  f.Send(Sum0(0x43, 1, {0x17, 0x02}, true));
  EXPECT_EQ(Hex(f.Send(Sum0(0x44, 1, {0x05, 0xA5, 0x00, 0x00}, true))), "A2");
  EXPECT_EQ(uint8_t(f.Send(Sum0(0x45, 1, {0x01, 0xA5, 0x00}))[3]), 0);
  f.clock.Advance(o.syncMs);
  EXPECT_EQ(uint8_t(f.Send(Sum0(0x46, 1, {0x01, 0xA5, 0x00}))[3]), 1);
  EXPECT_EQ(Hex(f.Send(Sum0(0x47, 1, {0x01, 0x18, 0xF0}))).substr(9, 11), "00 03 00 03");
}

TEST(SimClock, VariantOneHidesTheClockWhileSynchronising) {
  SimFixture f;
  SimControllerOptions o;
  o.syncRequest = 0x00A5;
  o.syncDate = 0xF017;
  o.syncTime = 0xF018;
  o.syncVariant = 1;
  SimController& c = f.bus.Add(o);
  DefineBuiltIn(c);
  f.MakeLine();
  f.Send(Sum0(0x41, 1, {0x17, 0x02}, true));
  f.Send(Sum0(0x42, 1, {0x05, 0xA5, 0x00, 0x01}, true));
  EXPECT_EQ(Hex(f.Send(Sum0(0x43, 1, {0x01, 0x17, 0xF0}))), "E5");
  f.clock.Advance(o.syncMs);
  EXPECT_EQ(f.Send(Sum0(0x44, 1, {0x01, 0x17, 0xF0})).size(), 9u);
}

}  // namespace
