// Requests per second the simulator serves: over TCP loopback with a minimal blocking
// client written here (one request, one answer, as the exchange engine works), over UDP,
// and in process without any carrier. The simulator must never be the bottleneck of the
// exchange benchmarks, whose engine waits milliseconds between attempts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "sim/SimServer.h"
#include "sim/SimSetup.h"

using namespace ctl;
using namespace ctl::sim;

namespace {

// The FT1.2 read of the type code from network number 5, packet number p (sum variant).
std::string ReadType(int p) {
  uint8_t c = uint8_t(0x40 + p);
  uint8_t sum = uint8_t(c + 0x05 + 0x01 + 0x00 + 0xF0);
  return std::string{char(0x10), char(c), 0x05, 0x01, 0x00, char(0xF0), 0x00, char(sum), 0x16};
}

struct Server {
  SimBus bus;
  SimServer server{bus};
  Server() {
    SimControllerOptions o;
    o.nnum = 5;
    DefineBuiltIn(bus.Add(o));
    server.ListenTcp("127.0.0.1", 0, {}, nullptr);
    server.ListenUdp("127.0.0.1", 0, {}, nullptr);
    server.Start();
  }
};

int Connect(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void Exchange(benchmark::State& state, int type) {
  Server s;
  int fd = Connect(type, type == SOCK_STREAM ? s.server.TcpPort() : s.server.UdpPort());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  int p = 1;
  char buf[64];
  for (auto _ : state) {
    std::string req = ReadType(p);
    p = p % 15 + 1;
    if (send(fd, req.data(), req.size(), 0) != ssize_t(req.size())) {
      state.SkipWithError("send failed");
      break;
    }
    size_t got = 0;
    while (got < 9) {
      ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != 9) {
      state.SkipWithError("short answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

void BM_SimTcpLoopback(benchmark::State& state) {
  Exchange(state, SOCK_STREAM);
}
BENCHMARK(BM_SimTcpLoopback)->UseRealTime();

void BM_SimUdpLoopback(benchmark::State& state) {
  Exchange(state, SOCK_DGRAM);
}
BENCHMARK(BM_SimUdpLoopback)->UseRealTime();

// Parsing, executing and framing alone.
void BM_SimLineInProcess(benchmark::State& state) {
  FakeClock clock;
  SimBus bus(&clock);
  SimControllerOptions o;
  o.nnum = 5;
  DefineBuiltIn(bus.Add(o));
  SimLine line(bus, {}, "bench");
  int p = 1;
  for (auto _ : state) {
    line.Receive(ReadType(p));
    p = p % 15 + 1;
    line.Poll();
    benchmark::DoNotOptimize(line.TakeDue());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimLineInProcess);

}  // namespace

BENCHMARK_MAIN();
