// Request parsing of the simulator: any bytes on any kind of line, on a fake clock. The
// first byte picks the line (framing, checksum, adapter, modem); the rest is fed in chunks
// whose sizes come from the data, with the clock moving between them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "sim/SimLine.h"
#include "sim/SimSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace ctl::sim;
  ctl::FakeClock clock;
  SimBus bus(&clock);
  for (uint32_t n : {1u, 5u}) {
    SimControllerOptions o;
    o.nnum = n;
    DefineBuiltIn(bus.Add(o));
  }
  uint8_t pick = data[0];
  LineOptions opt;
  opt.wire = static_cast<WireKind>(pick % 3);
  opt.checksum = (pick / 3) % 3;
  opt.adapter = (pick & 0x10) != 0;
  opt.fixedAnswers = (pick & 0x20) != 0;
  if (pick & 0x40) opt.modem.kind = (pick & 0x80) ? ModemKind::Gsm : ModemKind::Hayes;
  if (pick & 0x80) opt.modem.pin = "1234";
  SimLine line(bus, opt, "fuzz", (pick & 0x08) != 0);
  size_t pos = 1;
  while (pos < size) {
    size_t chunk = 1 + data[pos] % 32;
    pos += 1;
    if (pos >= size) break;
    chunk = std::min(chunk, size - pos);
    line.Receive(std::string(reinterpret_cast<const char*>(data + pos), chunk));
    pos += chunk;
    clock.Advance(data[pos - 1] % 4 == 0 ? 400 : 7);
    line.Poll();
    line.TakeDue();
  }
  clock.Advance(10000);
  line.Poll();
  line.TakeDue();
  return 0;
}
