// Fault injection, the parameter store and the controller set-up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SimTestUtil.h"
#include "platform/Files.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

// Each malformed text must fail, fill in the error message and leave the plan inactive; every case
// uses a fresh plan so no earlier parse can leak into it.
TEST(SimFaultPlan, PlansThatDoNotParseLeaveThePlanAlone) {
  const char* bad[] = {"drop",     "drop=2",  "drop=-0.1", "boom=0.1", "drop@x",
                       "drop@5-3", "drop@*0", "seed=abc",  "delay@1+"};
  for (const char* s : bad) {
    FaultPlan p;
    std::string e;
    EXPECT_FALSE(p.Parse(s, &e)) << s;
    EXPECT_FALSE(e.empty());
    EXPECT_FALSE(p.Active());
  }
  FaultPlan p;
  // Blanks, ';' and ',' all separate items here. Tracing requests 1 to 7: drop hits 2 and 4..5,
  // and nak hits every third (3 and 6). That gives ".DNDDN.", with Drop tested first when both are
  // set.
  EXPECT_TRUE(p.Parse(" drop@2+4-5 ; nak@*3, delayms=10,gapms=5,noisebytes=2,seed=9"));
  EXPECT_EQ(p.delayMs, 10);
  EXPECT_EQ(p.gapMs, 5);
  std::string got;
  for (int i = 1; i <= 7; ++i) {
    FaultSet s = p.Next();
    got += s.Has(Fault::Drop) ? 'D' : s.Has(Fault::Nak) ? 'N' : '.';
  }
  EXPECT_EQ(got, ".DNDDN.");
}

TEST(SimFaultPlan, RatesAreDeterministicForASeed) {
  auto run = [](const char* text) {
    FaultPlan p;
    EXPECT_TRUE(p.Parse(text));
    std::string s;
    // Folds the low six fault bits of each request into one digit, so two runs of 200 requests can
    // be compared as strings.
    for (int i = 0; i < 200; ++i) s += char('0' + (p.Next().bits & 0x3F) % 10);
    return s;
  };
  EXPECT_EQ(run("drop=0.3,corrupt=0.2,seed=42"), run("drop=0.3,corrupt=0.2,seed=42"));
  EXPECT_NE(run("drop=0.3,corrupt=0.2,seed=42"), run("drop=0.3,corrupt=0.2,seed=43"));
  FaultPlan p;
  ASSERT_TRUE(p.Parse("drop=0.25,seed=1"));
  int drops = 0;
  // With 4000 draws at rate 0.25 the expected count is 1000, so 800..1200 allows about ±20%.
  for (int i = 0; i < 4000; ++i) drops += p.Next().Has(Fault::Drop);
  EXPECT_GT(drops, 800);
  EXPECT_LT(drops, 1200);
}

// Each test gets controller 5 on a fresh in-process line, and its faults are set through the bus.
class SimFaultLine : public ::testing::Test, public SimFixture {
 protected:
  void SetUp() override {
    ctrl = &AddController(5);
    MakeLine();
  }
  void Plan(const char* text) { ASSERT_TRUE(bus.Faults().Parse(text)); }
  // Builds a numbered read of the three user bytes 0x01 0x00 0xF0, with control byte 0x40 + pk
  // addressed to 5.
  std::string Read(int pk) { return Sum0(0x40 + pk, 5, {0x01, 0x00, 0xF0}); }
  SimController* ctrl = nullptr;
  // The answer to packet 1 carrying 06C9. Its checksum 0xD5 is 0x01+0x05+0xC9+0x06.
  const std::string answer1 = B({0x10, 0x01, 0x05, 0xC9, 0x06, 0x00, 0x00, 0xD5, 0x16});
};

TEST_F(SimFaultLine, DropAndNegativeReceiptDoNotExecute) {
  // The same numbered frame is sent three times: the first is dropped, the second gets the single
  // byte E5, and neither reaches the controller's request count.
  Plan("drop@1,nak@2");
  uint64_t n = ctrl->Requests();
  EXPECT_EQ(Send(Read(1)), "");
  EXPECT_EQ(Hex(Send(Read(1))), "E5");
  EXPECT_EQ(ctrl->Requests(), n);
  // The master's repeat is then served.
  EXPECT_EQ(Send(Read(1)), answer1);
}

TEST_F(SimFaultLine, DelayedAnswerComesLate) {
  // Nothing is due until the full 1500 ms has passed on the fake clock, and the answer arrives
  // exactly at 1500.
  Plan("delay@1,delayms=1500");
  EXPECT_EQ(Send(Read(1)), "");
  EXPECT_EQ(After(1499), "");
  EXPECT_EQ(After(1), answer1);
}

TEST_F(SimFaultLine, SplitAnswerComesInTwoPieces) {
  // Receive/Poll/TakeDue are called by hand so that the first piece can be checked on its own
  // before the 30 ms gap releases the rest.
  Plan("split@1,gapms=30");
  line->Receive(Read(1));
  line->Poll();
  auto first = line->TakeDue();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_LT(first[0].size(), answer1.size());
  EXPECT_EQ(After(29), "");
  EXPECT_EQ(first[0] + After(1), answer1);
}

TEST_F(SimFaultLine, DuplicateOfThePreviousAnswerComesFirst) {
  // The second request first gets a copy of answer1 (9 bytes) and then its own answer, which
  // starts 10 02 05. After(5) collects anything still pending.
  Plan("dup@2");
  EXPECT_EQ(Send(Read(1)), answer1);
  std::string a = Send(Read(2));
  a += After(5);
  EXPECT_EQ(a.substr(0, 9), answer1);
  EXPECT_EQ(Hex(a.substr(9, 3)), "10 02 05");
}

TEST_F(SimFaultLine, CorruptFlipsOneBitAndNoiseAvoidsStartBytes) {
  // Request 1 must differ in exactly one bit with the start byte kept. Request 2 gets 16 noise
  // bytes, none of them 0x10, 0x68, 0xA2 or 0xE5, before its intact answer.
  Plan("corrupt@1,noise@2,noisebytes=16,seed=3");
  std::string a = Send(Read(1));
  ASSERT_EQ(a.size(), answer1.size());
  int bits = 0;
  for (size_t i = 0; i < a.size(); ++i) bits += __builtin_popcount(uint8_t(a[i] ^ answer1[i]));
  EXPECT_EQ(bits, 1);
  EXPECT_EQ(a[0], answer1[0]);
  a = Send(Read(2));
  ASSERT_EQ(a.size(), 16u + 9u);
  for (size_t i = 0; i < 16; ++i) {
    uint8_t b = uint8_t(a[i]);
    EXPECT_TRUE(b != 0x10 && b != 0x68 && b != 0xA2 && b != 0xE5) << i;
  }
  EXPECT_EQ(Hex(a.substr(16, 3)), "10 02 05");
}

// A 64-bit linear congruential step gives reproducible junk of 0 to 31 bytes (the top five bits).
// Every fifth round appends a real read and every seventh advances the clock, and afterwards an
// unnumbered read must still be answered.
TEST_F(SimFaultLine, NoiseAndGarbageNeverCrashTheLine) {
  Plan("corrupt=0.2,noise=0.2,split=0.2,dup=0.2,seed=5");
  uint64_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::string junk;
    int n = int(seed >> 59);
    for (int k = 0; k < n; ++k) junk.push_back(char((seed >> (k % 7 * 8)) & 0xFF));
    if (i % 5 == 0) junk += Read(1 + i % 15);
    line->Receive(junk);
    if (i % 7 == 0) clock.Advance(350);
    Due();
  }
  EXPECT_EQ(Send(Sum0(0x40, 5, {0x01, 0x00, 0xF0})).empty(), false);
}

TEST(SimParamStore, ListRowsAndTheirFindings) {
  ParamStore s;
  auto findings = s.LoadList({{"0100", "1;05"},
                              {"0101", "4x3;01 02 03 04 05 06;1;2"},
                              {"0102", "1*16;t:Привет"},
                              {"0103", "2;u:300;2;-"},
                              {"#0104", "1;00"},
                              {"zz", "1;00"},
                              {"0105", "0;00"},
                              {"0106", "1;0102"},
                              {"0107", "1;00;x"}});
  // Four rows give findings, and the bad rows do not stop the good ones from loading.
  EXPECT_EQ(findings.size(), 4u);
  EXPECT_EQ(Hex(s.Get(0x0100)), "05");
  // "4x3" gives 12 bytes; the six listed bytes fill the start and the rest are zeros.
  EXPECT_EQ(Hex(s.Get(0x0101)), "01 02 03 04 05 06 00 00 00 00 00 00");
  EXPECT_EQ(s.Get(0x0102).substr(0, 6), "\xCF\xF0\xE8\xE2\xE5\xF2");  // Windows-1251
  EXPECT_EQ(s.GetUInt(0x0103), 300u);
  EXPECT_EQ(s.Find(0x0103)->readLevel, 2);
  EXPECT_EQ(s.Find(0x0103)->writeLevel, kLevelNever);
  EXPECT_FALSE(s.Has(0x0104));
  EXPECT_FALSE(s.Has(0x0106));
}

TEST(SimSetupTest, ParameterListSetsIdentityAndPassword) {
  FakeClock clock;
  SimController c({}, &clock);
  std::vector<std::string> findings;
  // One finding comes back, and 0200 still gets its full 2x2 = 4 bytes although only two bytes are
  // listed.
  FillFromListText(c,
                   "[Controller]\nType=1108\nSerial=0A0B\nFeatures=0\nPassword=01020304\nMode=run\n"
                   "ServiceCode=zz\n[Params]\n0200=2x2;0102\n",
                   findings);
  EXPECT_EQ(findings.size(), 1u);
  EXPECT_EQ(c.Params().GetUInt(kParType), 0x1108u);
  EXPECT_EQ(c.Params().GetUInt(kParSerial), 0x0A0Bu);
  EXPECT_FALSE(c.Params().Has(kParSeries));
  EXPECT_TRUE(c.PasswordSet());
  EXPECT_EQ(c.Mode(), 0);
  EXPECT_EQ(c.Params().Find(0x0200)->Size(), 4u);
}

// CTL_BIN_DIR is fixed at build time; the sample library and reference file are looked up under
// it.
std::string BinDir() {
  return std::string(CTL_BIN_DIR) + "/";
}

TEST(SimSetupTest, FromTheSampleLibraryAndReferenceFile) {
  std::string lib = BinDir() + "RE-D9";
  if (!DirectoryExists(lib)) GTEST_SKIP() << "sample library not built: " << lib;
  FakeClock clock;
  SimControllerOptions o;
  o.identity.type = 0x06C9;
  o.nnum = 3;
  SimController c(o, &clock);
  SimSetup setup;
  setup.libraryDir = lib;
  setup.sprav = BinDir() + "R31sprav.ini";
  auto findings = SetupController(c, setup);
  // The streamed front() is only evaluated when the expectation fails, that is when findings is
  // non-empty.
  EXPECT_TRUE(findings.empty()) << findings.front();
  // The template's references and the module's table sizes.
  EXPECT_TRUE(c.Params().Has(kParShortNames));
  EXPECT_TRUE(c.Params().Has(kParQueueId));
  EXPECT_GT(c.Params().Find(kParQueue)->Elements(), 1);
  EXPECT_GT(c.Params().Count(), 30u);
  // Time synchronisation of 06C9 from the reference file (variant 2).
  EXPECT_EQ(c.Options().syncVariant, 2);
  EXPECT_EQ(c.Options().syncRequest, 0x00A5);
  EXPECT_EQ(c.Options().syncDate, 0xF017);
  // The network-number parameter holds the controller's number.
  EXPECT_EQ(c.Params().GetUInt(0x0001) & 0xFF, 3u);
  // The template itself as a configuration: an empty queue.
  std::vector<std::string> more;
  // The task file is loaded on top of the set-up. Its queue is expected to start with four 0xFF
  // bytes.
  EXPECT_TRUE(FillFromTaskFile(c, lib + "/TASK/06C9.tsk", lib, more))
      << (more.empty() ? "" : more.front());
  EXPECT_EQ(Hex(c.Params().Get(kParQueue).substr(0, 4)), "FF FF FF FF");
}

}  // namespace
