// Answers from a CAN-BUS adapter or a modem are outside input: any bytes must give a result
// code, never a crash or a read past a buffer. The first byte chooses the parser, the rest
// is the answer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "comm/CanBusFrame.h"
#include "comm/ModemAt.h"

using namespace ctl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::span<const std::uint8_t> in(data + 1, size - 1);
  std::vector<std::uint8_t> out;
  switch (selector % 4) {
    case 0: {  // a short CAN-BUS answer against a fixed request
      static const std::uint8_t request[13] = {9, 0xA0, 0, 0, 4, 3, 0x02, 0x00, 0xF0};
      int expected = in.empty() ? 0 : in[0] % 16;
      CheckCanAnswer(in.size() > 1 ? in.subspan(1) : in, request, 3, expected, out);
      if (out.size() > 7) __builtin_trap();
      break;
    }
    case 1: {  // a long answer made of any frames
      int r = AssembleCanLongAnswer(in, static_cast<std::uint8_t>(selector >> 2), 0x123,
                                    selector >> 5, out);
      if (r != 0 && r != 49 && !out.empty()) __builtin_trap();
      if (out.size() > 512) __builtin_trap();
      int variant = -1;
      CheckCanAdapterAnswer(in, variant);
      CheckCanLongAdapterAnswer(in);
      break;
    }
    case 2: {  // a long request of any length
      std::vector<std::uint8_t> frames = SplitCanLongRequest(in, 5, selector);
      if (frames.size() % 13 != 0) __builtin_trap();
      break;
    }
    case 3: {  // a modem's response, in words or in numbers
      ctl::AtResponse r((selector & 4) != 0);
      for (std::uint8_t b : in) r.Feed(b);
      r.Outcome();
      ctl::CregStatus(r.Text());
      ctl::ModemConnectTimeout(std::string(in.begin(), in.end()), 20);
      if (r.Text().size() > 200) __builtin_trap();
      break;
    }
  }
  return 0;
}
