// Writing a full task queue of the largest sample type (1108) to the simulated controller:
// over a pseudo-terminal whose far end keeps the pace of a 115200 bit/s line, and over TCP
// loopback, each with and without the read-back check of what was written. Each run is set
// beside its floor: the time the bytes need on the wire (10 bits a byte, both directions),
// the 150 ms pause after every 100 elements that the transfer makes and, on a serial line,
// the 2 ms the serial transport waits before each request. The ratio is printed (goal: at
// most 1.3), and after the table what the check adds to the write (goal on the pty: at most
// 15 %). Whatever else the serial transport waits for per request (draining input that is not
// there, for one) shows as the distance from the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "PacedPty.h"
#include "comm/Comport.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/QueueTransfer.h"
#include "model/TaskQueue.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/SimLine.h"
#include "sim/SimServer.h"

namespace ctl {
namespace {

constexpr int kBaud = 115200;
const std::string kLib = std::string(CTL_BIN_DIR) + "/RE-D9/";

using Steady = std::chrono::steady_clock;

// The sample type with the largest queue areas.
constexpr uint16_t kType = 0x1108;

// A configuration of kType with as many tasks as its memory areas take.
std::unique_ptr<Task_CL> FullQueue(TSpisAlg& algs) {
  auto c = std::make_unique<Task_CL>(kType, false, &algs, "", kLib + "TASK/", kLib + "MOD/",
                                     kLib + "ALG/");
  uint16_t flexible = c->module.FirstFlexibleNumber();
  const uint16_t kinds[] = {0x1920, 0x1932, 0x1940, 0x1950, 0x1960};
  for (int k = 0;; ++k) {
    uint16_t alg = kinds[k % 5];
    const TAlgoritms* a = c->module.Algorithm(alg);
    int t = c->AddTask(alg, static_cast<uint8_t>(kTaskUserBit | (a->GroupCount() << 1)), -1);
    for (int pos = 0; pos < a->ParamCount(); ++pos)
      c->SetParam(t, pos, a->Param(pos)->reference ? flexible++ : 5, 0xFFFF, 0xFFFF, "", "");
    c->Task(t)->shortName = "T" + std::to_string(k);
    std::string text;
    // As many as the areas take, and the names parameter has room for.
    const int nameRoom = c->ReferencedElementCount(kParamShortNames, 0);
    if (!CheckImage(*c, text) || (c->hasShortNames && nameRoom > 0 &&
                                  ShortNameChunkCount(*c, ShortNameChunkSize(*c)) > nameRoom)) {
      c->DeleteTask(t);
      break;
    }
  }
  return c;
}

// Repeats what fails, but not for ever.
class Silent : public Host {
 public:
  Answer Ask(std::string_view, QuestionKind, const std::vector<Answer>&) override {
    return ++asked_ <= 20 ? Answer::Yes : Answer::No;
  }

 private:
  int asked_ = 0;
};

// The controller's parameters for the configuration, the names as its template gives them.
void DefineController(sim::SimController& c, const Task_CL& config) {
  const int d = config.hasShortNames ? config.ReferencedElementSize(kParamShortNames, 1) : 1;
  const int names = config.ReferencedElementCount(kParamShortNames, 1024);
  c.DefineFixed(config.module.AreaSize(0), config.module.AreaSize(1), config.module.AreaSize(2),
                static_cast<uint16_t>(d), static_cast<uint16_t>(names > 0 ? names : 1024));
}

sim::SimControllerOptions ControllerOptions() {
  sim::SimControllerOptions o;
  o.nnum = 1;
  o.identity.type = kType;
  return o;
}

bool LibraryReady(benchmark::State& state) {
  std::string m;
  if (SharedLibrary().Open(1, kLib, m)) return true;
  state.SkipWithError(("sample library not built: " + kLib).c_str());
  return false;
}

double PausesMs(int elements) { return 150.0 * (elements / 100); }

// Milliseconds of each write, by link and check, for the comparison after the table.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}

void Report(benchmark::State& state, const std::string& what, double ms, double floorMs,
            int elements, int requests) {
  state.counters["elements"] = elements;
  state.counters["requests"] = requests;
  state.counters["time_ms"] = ms;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = floorMs > 0 ? ms / floorMs : 0;
  std::printf("%s: %d elements, %d requests, %.0f ms, floor %.0f ms, ratio %.2f (goal <= 1.3)\n",
              what.c_str(), elements, requests, ms, floorMs, floorMs > 0 ? ms / floorMs : 0.0);
  Times()[what] = ms;
}

std::string What(const char* link, bool verify) {
  return std::string(link) + (verify ? ", checked" : ", unchecked");
}

// Counts the request frames the engine sends.
void CountRequests(TBase_Obmen& engine, int& requests) {
  engine.OnLog = [&requests](const std::string& text, int) {
    if (text.find(">> ") != std::string::npos) ++requests;
  };
}

void WriteQueuePty(benchmark::State& state) {
  const bool verify = state.range(0) != 0;
  if (!LibraryReady(state)) return;
  TSpisAlg algs;
  auto config = FullQueue(algs);
  sim::SimBus bus;
  sim::SimController& c = bus.Add(ControllerOptions());
  DefineController(c, *config);
  PacedPty pty(bus);
  if (!pty.Open()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  pty.Start();
  TRS232Link link;
  link.COM = 1;
  link.Speed = kBaud;
  link.StopBits = sb10;
  link.Protocol = epFT12;
  link.Timeout = 1;
  link.Repeats = 2;
  PortFactory ports;
  std::string path = pty.SlavePath();
  ports.openSerial = [path](int) { return OpenSerialDevice("COM1", path); };
  T_Comport engine(link, ports);
  std::string name;
  if (engine.Open(name) != 0 || engine.SetAccessLevel(1, 2, nullptr) != 0) {
    state.SkipWithError("the simulated controller does not answer");
    return;
  }
  int requests = 0;
  CountRequests(engine, requests);
  EngineQueueLink ql(engine, 1);
  Silent host;
  QueueWriteOptions options;
  options.verify = verify;
  for (auto _ : state) {
    pty.ResetCount();
    requests = 0;
    auto t0 = Steady::now();
    QueueWriteResult w = WriteQueue(host, *config, kWriteAll, ql, options);
    double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (w.result != kQueueWriteDone) {
      state.SkipWithError(w.resultText.c_str());
      break;
    }
    double wireMs = pty.WireBytes() * 10.0 * 1000.0 / kBaud;
    if (state.iterations() == 0)
      std::printf("%d user tasks of %s\n", config->UserTaskCount(), IntToHex(kType, 4).c_str());
    Report(state, What("pty 115200 bit/s", verify), ms,
           wireMs + PausesMs(w.elementsWritten) + 2.0 * requests, w.elementsWritten, requests);
  }
  engine.OnLog = nullptr;
  engine.Close();
  pty.Stop();
}
BENCHMARK(WriteQueuePty)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void WriteQueueTcpLoopback(benchmark::State& state) {
  const bool verify = state.range(0) != 0;
  if (!LibraryReady(state)) return;
  TSpisAlg algs;
  auto config = FullQueue(algs);
  sim::SimBus bus;
  sim::SimController& c = bus.Add(ControllerOptions());
  DefineController(c, *config);
  sim::SimServer server(bus);
  std::string error;
  if (!server.ListenTcp("127.0.0.1", 0, sim::LineOptions{}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  server.Start();
  TTCPLink link;
  link.IP = "127.0.0.1";
  link.Port = server.TcpPort();
  link.Protocol = epFT12;
  link.Timeout = 1;
  link.Repeats = 2;
  T_TCPObmen engine(link);
  std::string name;
  if (engine.Open(name) != 0 || engine.SetAccessLevel(1, 2, nullptr) != 0) {
    state.SkipWithError("the simulated controller does not answer");
    server.Stop();
    return;
  }
  int requests = 0;
  CountRequests(engine, requests);
  EngineQueueLink ql(engine, 1);
  Silent host;
  QueueWriteOptions options;
  options.verify = verify;
  for (auto _ : state) {
    requests = 0;
    auto t0 = Steady::now();
    QueueWriteResult w = WriteQueue(host, *config, kWriteAll, ql, options);
    double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (w.result != kQueueWriteDone) {
      state.SkipWithError(w.resultText.c_str());
      break;
    }
    Report(state, What("TCP loopback", verify), ms, PausesMs(w.elementsWritten), w.elementsWritten,
           requests);
  }
  engine.OnLog = nullptr;
  engine.Close();
  server.Stop();
}
BENCHMARK(WriteQueueTcpLoopback)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrintCheckCost(const char* link, const char* goal) {
  auto& t = Times();
  auto a = t.find(What(link, false)), b = t.find(What(link, true));
  if (a == t.end() || b == t.end() || a->second <= 0) return;
  std::printf("%-28s the check adds %5.1f %% (%.0f ms -> %.0f ms)%s\n", link,
              100.0 * (b->second - a->second) / a->second, a->second, b->second, goal);
}

}  // namespace
}  // namespace ctl

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  ctl::PrintCheckCost("pty 115200 bit/s", " (goal <= 15 %)");
  ctl::PrintCheckCost("TCP loopback", "");
  benchmark::Shutdown();
  return 0;
}
