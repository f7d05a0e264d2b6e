// Helpers of the simulator tests: byte texts, a line on a fake clock, and frames built by
// hand (the wire constants are written out again here, so a changed constant is caught).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/SimLine.h"
#include "sim/SimSetup.h"

namespace ctl::simtest {

inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

inline std::string Hex(const std::string& s) {
  std::string t = sim::HexBytes(s);
  if (!t.empty()) t.pop_back();
  return t;
}

// FT1.2 frame with the 8-bit sum (variant 0), built independently of the simulator.
inline std::string Sum0(int c, int a, std::vector<int> u, bool forceVariable = false) {
  std::string body = B({c, a});
  for (int x : u) body.push_back(char(x));
  std::string out;
  if (u.size() <= 4 && !forceVariable) {
    body.resize(6, '\0');
    out = B({0x10}) + body;
  } else {
    out = B({0x68, int(body.size()), int(body.size()), 0x68}) + body;
  }
  int sum = 0;
  for (char ch : body) sum += uint8_t(ch);
  out += B({sum & 0xFF, 0x16});
  return out;
}

// A bus with one or more controllers and a line on a fake clock.
struct SimFixture {
  FakeClock clock;
  sim::SimBus bus{&clock};
  std::unique_ptr<sim::SimLine> line;

  sim::SimController& AddController(uint32_t nnum, uint8_t mode = 0x81) {
    sim::SimControllerOptions o;
    o.nnum = nnum;
    o.initialMode = mode;
    sim::SimController& c = bus.Add(o);
    sim::DefineBuiltIn(c);
    return c;
  }
  void MakeLine(sim::LineOptions opt = {}, bool datagram = false) {
    line = std::make_unique<sim::SimLine>(bus, opt, "test", datagram);
  }
  // Everything due now, joined.
  std::string Due() {
    line->Poll();
    std::string s;
    for (auto& c : line->TakeDue()) s += c;
    return s;
  }
  // Sends bytes and returns what is due at once.
  std::string Send(const std::string& bytes) {
    line->Receive(bytes);
    return Due();
  }
  // Moves the clock on and returns what became due.
  std::string After(int64_t ms) {
    clock.Advance(ms);
    return Due();
  }
};

}  // namespace ctl::simtest
