// Fuzz target for the FT1.2 answer path: the checks on a whole block (as the IP transports
// use them), the incremental receiver fed in arbitrary pieces, and the serial transport
// receiving the bytes as a controller's answer on a fake port.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "comm/Comport.h"
#include "comm/FakePort.h"
#include "comm/Ft12.h"
#include "comm/Link.h"

using namespace ctl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // First bytes choose the setting; the rest is the answer.
  const int variant = data[0] % 3;
  const int len = data[1] % 20;
  const std::uint8_t chunk = static_cast<std::uint8_t>(1 + data[2] % 16);
  std::span<const std::uint8_t> bytes(data + 3, size - 3);

  RequestInfo req{5, (data[0] & 0x80) != 0, data[0] & 0x0F};
  AnswerSpec expect{len, len, static_cast<std::size_t>(1 + data[1])};
  Ft12Answer answer;
  int code = CheckFt12Answer(bytes, variant, req, expect, answer);
  if (answer.data.size() > kMaxAnswerData || answer.data.size() > expect.capacity) __builtin_trap();
  if ((code == rcAck || code == rcNak) && !answer.data.empty()) __builtin_trap();

  Ft12Receiver rx(variant);
  std::size_t at = 0;
  while (at < bytes.size() && !rx.Complete()) {
    std::size_t n = std::min<std::size_t>(chunk, bytes.size() - at);
    std::size_t used = rx.Feed(bytes.subspan(at, n));
    if (used > n) __builtin_trap();
    at += used;
    if (used < n && !rx.Complete()) __builtin_trap();
  }
  if (rx.Complete()) {
    Ft12Answer a2;
    CheckFt12Answer(rx.Frame(), variant, req, expect, a2);
  }

  // The same bytes as the answer on a serial line.
  FakeClock clock;
  FakeLine line(clock);
  PortFactory ports = FakeFactory(line);
  TRS232Link link;
  link.COM = 1;
  link.Timeout = 1;
  link.Repeats = 2;
  link.Protocol = variant == kCsCrc ? epFT12CRC : variant == kCsCrcSum ? epFT12CRCplus : epFT12;
  line.onWrite = [&](FakeLine& l, std::span<const std::uint8_t>) {
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
      l.Feed(bytes.subspan(i, std::min<std::size_t>(chunk, bytes.size() - i)), 3);
  };
  T_Comport e(link, ports, clock);
  std::string name;
  e.Open(name);
  std::vector<std::uint8_t> out;
  e.ReadParamOnce(5, 0x0100, len, out);
  if (out.size() > kMaxAnswerData) __builtin_trap();
  return 0;
}
