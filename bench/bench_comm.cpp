// What the exchange engine costs by itself (framing a request, receiving and checking the
// answer), and ReadParam round trips over a pseudo-terminal and over TCP on 127.0.0.1
// against a minimal answerer thread. The round trips report requests per second and the
// ratio to the pure line time of the same bytes at 115200 bit/s (10 bits per byte).
//
// The serial transport waits on purpose: 2 ms before each request and a 10 ms read
// time-out while draining stale input, so a serial round trip cannot go below ~12 ms;
// those waits are part of the protocol, not of the engine's cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../tests/comm/PtyController.h"
#include "comm/Comport.h"
#include "comm/FakePort.h"
#include "comm/Ft12.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "platform/ComName.h"
#include "platform/Socket.h"

namespace {

using namespace ctl;
using test::Bytes;

// Request 10 41 05 01 00 F0 00 37 16 (9 bytes) and answer 68 04 04 68 01 05 C5 06 D1 16
// (10 bytes) of a module type read.
constexpr double kLineMsPerRoundTrip = (9 + 10) * 10 * 1000.0 / 115200.0;

void BM_BuildRequestFrame(benchmark::State& state) {
  const Bytes u{0x01, 0x00, 0xF0};
  const int variant = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto f = BuildFt12Frame(0x41, 5, u, false, variant);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_BuildRequestFrame)->Arg(kCsSum)->Arg(kCsCrcSum);

void BM_ReceiveAndCheckAnswer(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  const Bytes answer = BuildFt12Frame(0x01, 5, Bytes{0xC5, 0x06}, true, variant);
  const RequestInfo req{5, true, 1};
  const AnswerSpec expect{2, 2};
  for (auto _ : state) {
    Ft12Receiver rx(variant);
    for (std::size_t i = 0; i < answer.size() && !rx.Complete(); ++i)
      rx.Feed(std::span(answer).subspan(i, 1));  // byte by byte, as the serial line reads
    Ft12Answer a;
    benchmark::DoNotOptimize(CheckFt12Answer(rx.Frame(), variant, req, expect, a));
  }
}
BENCHMARK(BM_ReceiveAndCheckAnswer)->Arg(kCsSum)->Arg(kCsCrcSum);

// A whole ReadParam through the serial transport on a fake port and fake clock: the
// engine's CPU cost per request with the line's waits taken out.
void BM_ReadParamEngineOnly(benchmark::State& state) {
  FakeClock clock;
  FakeLine line(clock);
  PortFactory ports = FakeFactory(line);
  test::MiniController ctl(line, 5);
  ctl.params[0xF000] = {0xC5, 0x06};
  TRS232Link link;
  link.COM = 1;
  link.Speed = 115200;
  link.Timeout = 1;
  link.Repeats = 1;
  link.Protocol = epFT12;
  T_Comport e(link, ports, clock);
  e.OnLog = [](const std::string&, int) {};  // log lines are built, as with the log shown
  std::string name;
  e.Open(name);
  std::vector<std::uint8_t> d;
  for (auto _ : state) {
    if (e.ReadParamOnce(5, 0xF000, 2, d) != rcOk) state.SkipWithError("exchange failed");
    ctl.requests.clear();
    line.written.clear();
    line.writes.clear();
    line.events.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadParamEngineOnly);

// Times the loop of round trips; reports requests per second and the ratio of the time
// per request to the pure line time.
template <class F>
void RoundTrips(benchmark::State& state, F&& once) {
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) failures += once() != rcOk;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double perRequest = state.iterations() ? ms / static_cast<double>(state.iterations()) : 0;
  state.SetItemsProcessed(state.iterations());
  state.counters["req_per_s"] = perRequest > 0 ? 1000.0 / perRequest : 0;
  state.counters["line_ms_115200"] = kLineMsPerRoundTrip;
  state.counters["ratio_to_line"] = perRequest / kLineMsPerRoundTrip;
  state.counters["failures"] = failures;
}

void BM_ReadParamOverPty(benchmark::State& state) {
  test::Pty pty;
  if (!pty.Ok()) {
    state.SkipWithError("no pseudo-terminals");
    return;
  }
  char tmpl[] = "/tmp/ctl-benchcomm-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = tmpl;
  ::setenv("CTL_APPDATA", (dir + "/").c_str(), 1);
  std::filesystem::create_directories(ComPortsDir());
  std::filesystem::create_symlink(pty.Device(), ComPortPath(1));
  {
    test::PtyController answerer(pty.Master(), 5);
    answerer.noiseFirst = false;
    answerer.model.params[0xF000] = {0xC5, 0x06};
    answerer.Start();
    TRS232Link link;
    link.COM = 1;
    link.Speed = 115200;
    link.Timeout = 1;
    link.Repeats = 1;
    link.Protocol = epFT12;
    T_Comport e(link);
    std::string name;
    if (e.Open(name) != rcOk) {
      state.SkipWithError("cannot open the pty");
    } else {
      std::vector<std::uint8_t> d;
      RoundTrips(state, [&] { return e.ReadParamOnce(5, 0xF000, 2, d); });
    }
  }
  ::unsetenv("CTL_APPDATA");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadParamOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers FT1.2 reads on one accepted TCP connection.
class TcpAnswerer {
 public:
  TcpAnswerer() : model_(5, kCsSum) {
    model_.params[0xF000] = {0xC5, 0x06};
    ok_ = listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.LocalPort(); }
  bool Ok() const { return ok_; }

 private:
  void Run() {
    TcpClientSocket conn;
    while (!stop_ && !listener_.Accept(conn, 50)) {
    }
    conn.SetReceiveTimeout(20);
    Ft12Receiver rx(kCsSum);
    std::uint8_t buf[512];
    while (!stop_) {
      int n = conn.Receive(buf, sizeof buf);
      if (n < 0) break;
      std::span<const std::uint8_t> in(buf, static_cast<std::size_t>(n));
      while (!in.empty()) {
        in = in.subspan(rx.Feed(in));
        if (!rx.Complete()) break;
        test::Request r;
        bool ok = model_.Parse(rx.Frame(), r);
        rx.Reset();
        if (!ok) continue;
        model_.requests.clear();
        if (auto a = model_.AnswerTo(r)) conn.Send(a->data(), a->size());
      }
    }
  }
  test::ControllerModel model_;
  TcpListener listener_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ReadParamOverTcp(benchmark::State& state) {
  TcpAnswerer answerer;
  if (!answerer.Ok()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  TTCPLink link;
  link.IP = "127.0.0.1";
  link.Port = answerer.Port();
  link.Timeout = 1;
  link.Repeats = 1;
  link.Protocol = epFT12;
  T_TCPObmen e(link);
  std::string name;
  if (e.Open(name) != rcOk) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<std::uint8_t> d;
  RoundTrips(state, [&] { return e.ReadParamOnce(5, 0xF000, 2, d); });
}
BENCHMARK(BM_ReadParamOverTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
