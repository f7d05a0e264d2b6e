// A modem on the simulator's pseudo-terminal hangs up when the computer closes its port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "SimCarriers.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

// Closing the port ends the call, as a modem hangs up when DTR drops: the next session
// finds the modem in command mode.
TEST(EngineAgainstSim, ClosingThePtyHangsTheModemUp) {
  LineOptions line;
  line.modem.kind = ModemKind::Hayes;
  line.modem.connectMs = 10;
  Sim sim(Carrier::Pty, line);
  auto session = [&](const std::string& command, size_t expect) {
    int fd = open(sim.server.PtyPath().c_str(), O_RDWR | O_NOCTTY);
    std::string got;
    if (fd < 0) return got;
    if (write(fd, command.data(), command.size()) != ssize_t(command.size())) return got;
    for (int i = 0; i < 40 && got.size() < expect; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, size_t(n));
    }
    close(fd);
    return got;
  };
  EXPECT_EQ(session("ATD1\r", 16), "\r\nCONNECT 9600\r\n");
  usleep(100000);
  EXPECT_EQ(session("AT\r", 6), "\r\nOK\r\n");
}

}  // namespace
