// The write record against the real exchange engine over TCP on 127.0.0.1, with faults that
// make the engine repeat: a write whose answer was damaged or lost is repeated with the
// same packet number and answered from memory, so every write is recorded exactly once and
// in the order the configurator sent it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "SimTestUtil.h"
#include "comm/Front.h"
#include "comm/Link.h"
#include "sim/SimServer.h"

using namespace ctl;
using namespace ctl::sim;

namespace {

TEST(SimWriteRecordEngine, RepeatedWritesAreRecordedOnceInOrder) {
  SimBus bus;
  SimControllerOptions o;
  o.nnum = 5;
  o.restartMs = 100;
  SimController& c = bus.Add(o);
  DefineBuiltIn(c);
  // Damaged, duplicated, noisy and lost answers, and lost requests, across the writes.
  ASSERT_TRUE(bus.Faults().Parse("corrupt@3+7,dup@4,noise@5,drop@9,seed=3"));
  SimServer server(bus);
  std::string error;
  ASSERT_TRUE(server.ListenTcp("127.0.0.1", 0, {}, &error)) << error;
  server.Start();

  TTCPLink link;
  link.IP = "127.0.0.1";
  link.Port = server.TcpPort();
  link.NNum = 5;
  link.Repeats = 3;
  link.Timeout = 1;
  link.Protocol = epFT12;
  TFront front;
  AddOtherTransports(front);
  std::string m;
  ASSERT_TRUE(front.OpenLink(link, nullptr, nullptr, m)) << m;
  ASSERT_EQ(front.SetAccessLevel(5, 2, nullptr, m), 0) << m;
  std::vector<std::string> expected;
  for (uint16_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> cell{uint8_t(i), 0, 0, 0};
    ASSERT_EQ(front.WriteIndexedParameter(5, kParQueue, i, cell, i == 0, m), 0) << i << m;
    expected.push_back("F004[" + std::to_string(i) + "]");
  }
  std::vector<uint8_t> id{1, 2, 3, 4}, one{1}, speed{0x2C, 0x01};
  ASSERT_EQ(front.WriteParameter(5, kParQueueId, id, m), 0) << m;
  ASSERT_EQ(front.WriteParameter(5, 0x0003, speed, m), 0) << m;
  ASSERT_EQ(front.WriteParameter(5, 0x0001, std::vector<uint8_t>{5}, m), 0) << m;
  ASSERT_EQ(front.WriteParameter(5, 0x0002, one, m), 0) << m;
  EXPECT_EQ(front.Restart(5, m), 0) << m;
  expected.insert(expected.end(), {"F028", "0003", "0001", "0002", "restart"});
  front.CloseLink();
  server.Stop();
  EXPECT_EQ(WriteOrder(c.Writes()), expected);
  EXPECT_EQ(c.Writes()[4].data, std::string("\x01\x02\x03\x04", 4));
  // The engine repeated requests (ordinals beyond the ten operations), yet nothing was
  // executed twice.
  EXPECT_GT(bus.Faults().Ordinal(), 10u);
  EXPECT_EQ(c.Requests(), 10u);
}

}  // namespace
