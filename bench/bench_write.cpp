// Writing and then reading the whole configuration (task queue and every settings value) of
// the largest sample type (1108) through the operations layer, against the simulated
// controller: over a pseudo-terminal whose far end keeps the pace of a 115200 bit/s line, and
// over TCP loopback. Each run is set beside its floor: the time its bytes need on the wire
// (10 bits a byte, both directions), the 150 ms pause after every 100 queue elements written,
// and on a serial line the 2 ms the serial transport waits before each request. The 4 s pause
// after the restart is left out of both (it is set to 0 here). Goal: at most 1.15x the floor.
// Over TCP loopback the wire takes no time, so the floor is the pauses alone; the time per
// request is printed beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PacedPty.h"
#include "comm/Comport.h"
#include "comm/Front.h"
#include "comm/Link.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "ops/ReadSettings.h"
#include "ops/Search.h"
#include "ops/WriteSettings.h"
#include "platform/Text.h"
#include "sim/SimServer.h"
#include "sim/SimSetup.h"

namespace ctl {
namespace {

using Steady = std::chrono::steady_clock;
constexpr uint16_t kType = 0x1108;
const std::string kLib = std::string(CTL_BIN_DIR) + "/RE-D9/";
const std::string kRef = std::string(CTL_BIN_DIR) + "/R31sprav.ini";

class Silent : public Host {
 public:
  Answer Ask(std::string_view, QuestionKind, const std::vector<Answer>&) override {
    return ++asked_ <= 20 ? Answer::Yes : Answer::Cancel;
  }

 private:
  int asked_ = 0;
};

sim::SimControllerOptions Options() {
  sim::SimControllerOptions o;
  o.nnum = 1;
  o.identity.type = kType;
  o.restartMs = 1;  // the pause after the restart is not measured
  o.stopDelayMs = 1;
  return o;
}

void Setup(sim::SimController& c) {
  sim::SimSetup s;
  s.libraryDir = kLib;
  s.sprav = kRef;
  sim::SetupController(c, s);
}

// Writes, then finds the controller again and reads everything back; the time and the
// request count of both.
struct Trip {
  bool ok = false;
  std::string error;
  double writeMs = 0, readMs = 0;
  int requests = 0, queueElements = 0, values = 0;
};

Trip WriteAndRead(TFront& front) {
  Trip t;
  Silent host;
  ConfigurationState state(kRef, kLib, host);
  state.CreateConfigurationState();
  std::vector<std::string> choices;
  std::string m;
  state.ReadTypeList(choices, m);
  Task_CL& config = state.MakeNewConfiguration(kType, false);
  ReferenceFile ref = ReferenceFile::Load(kRef);
  state.Vocabulary().LoadGroupDescriptions(ref, IntToHex(kType, 4), &config);
  state.Vocabulary().BuildWriteList(-1, kType);
  // The protocol stays the link's own.
  if (int p = state.Vocabulary().FindWriteEntry(0x0047); p >= 0)
    state.Items()[state.Headers()[p].first].bytes[0] = 1;
  for (auto& v : state.Items()) t.values += v.valid ? 1 : 0;
  static const bool trace = std::getenv("BENCH_WRITE_TRACE") != nullptr;
  static const auto start = Steady::now();
  front.Engine()->OnLog = [&t](const std::string& text, int) {
    if (trace)
      std::fprintf(stderr, "%8.1f %s\n",
                   std::chrono::duration<double, std::milli>(Steady::now() - start).count(),
                   text.c_str());
    if (text.find(">> ") != std::string::npos) ++t.requests;
  };
  SearchRequest sr;
  sr.mode = kSearchBeforeWrite;
  sr.first = sr.last = 1;
  sr.reference = &ref;
  auto t0 = Steady::now();
  SearchResult found = FindController(host, front, state, sr);
  if (found.networkNumber < 0) {
    t.error = found.statusText;
    return t;
  }
  WriteOptions wo;
  wo.reference = &ref;
  wo.restartPauseMs = 0;
  WriteResult w = WriteConfiguration(host, front, state, found.controller, wo);
  t.writeMs = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  t.queueElements = w.queueElements;
  if (w.outcome != WriteOutcome::Done) {
    t.error = w.statusText;
    return t;
  }
  auto t1 = Steady::now();
  ConfigurationState back(kRef, kLib, host);
  back.CreateConfigurationState();
  back.ReadTypeList(choices, m);
  SearchRequest sr2 = sr;
  sr2.mode = kSearchBeforeRead;
  SearchResult again = FindController(host, front, back, sr2);
  ReadRequest rq;
  rq.controller = again.controller;
  rq.reference = &ref;
  ReadResult r = ReadConfiguration(host, front, back, rq);
  t.readMs = std::chrono::duration<double, std::milli>(Steady::now() - t1).count();
  if (r.outcome != ReadOutcome::Done) {
    t.error = r.statusText;
    return t;
  }
  front.Engine()->OnLog = nullptr;
  t.ok = true;
  return t;
}

double PausesMs(int elements) { return 150.0 * (elements / 100); }

void Report(benchmark::State& state, const char* what, const Trip& t, double floorMs) {
  const double ms = t.writeMs + t.readMs;
  state.counters["write_ms"] = t.writeMs;
  state.counters["read_ms"] = t.readMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["requests"] = t.requests;
  state.counters["ratio"] = floorMs > 0 ? ms / floorMs : 0;
  std::printf("%s: %d values, %d queue elements, %d requests; write %.0f ms + read %.0f ms = "
              "%.0f ms, floor %.0f ms, ratio %.2f (goal <= 1.15), %.2f ms per request\n",
              what, t.values, t.queueElements, t.requests, t.writeMs, t.readMs, ms, floorMs,
              floorMs > 0 ? ms / floorMs : 0.0, t.requests ? ms / t.requests : 0.0);
}

bool LibraryReady(benchmark::State& state) {
  std::string m;
  if (SharedLibrary().OpenPath(kLib, m)) return true;
  state.SkipWithError(("sample library not built: " + kLib).c_str());
  return false;
}

void WholeConfigurationPty(benchmark::State& state) {
  if (!LibraryReady(state)) return;
  sim::SimBus bus;
  Setup(bus.Add(Options()));
  PacedPty pty(bus);
  if (!pty.Open()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  pty.Start();
  PortFactory ports;
  std::string path = pty.SlavePath();
  ports.openSerial = [path](int) { return OpenSerialDevice("COM1", path); };
  FrontEnv env;
  env.ports = &ports;
  TFront front(env);
  TRS232Link link;
  link.COM = 1;
  link.Speed = PacedPty::kBaud;
  link.StopBits = sb10;
  link.Protocol = epFT12;
  link.Timeout = 1;
  link.Repeats = 2;
  link.NNum = 1;
  std::string m;
  if (!front.OpenLink(link, nullptr, nullptr, m)) {
    state.SkipWithError(m.c_str());
    return;
  }
  for (auto _ : state) {
    pty.ResetCount();
    Trip t = WriteAndRead(front);
    if (!t.ok) {
      state.SkipWithError(t.error.c_str());
      break;
    }
    const double wireMs = pty.WireBytes() * 10.0 * 1000.0 / PacedPty::kBaud;
    Report(state, "pty 115200 bit/s", t, wireMs + PausesMs(t.queueElements) + 2.0 * t.requests);
  }
  front.CloseLink();
  pty.Stop();
}
BENCHMARK(WholeConfigurationPty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void WholeConfigurationTcp(benchmark::State& state) {
  if (!LibraryReady(state)) return;
  sim::SimBus bus;
  Setup(bus.Add(Options()));
  sim::SimServer server(bus);
  std::string error;
  if (!server.ListenTcp("127.0.0.1", 0, sim::LineOptions{}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  server.Start();
  TFront front;
  AddOtherTransports(front);
  TTCPLink link;
  link.IP = "127.0.0.1";
  link.Port = server.TcpPort();
  link.Protocol = epFT12;
  link.Timeout = 1;
  link.Repeats = 2;
  link.NNum = 1;
  std::string m;
  if (!front.OpenLink(link, nullptr, nullptr, m)) {
    state.SkipWithError(m.c_str());
    server.Stop();
    return;
  }
  for (auto _ : state) {
    Trip t = WriteAndRead(front);
    if (!t.ok) {
      state.SkipWithError(t.error.c_str());
      break;
    }
    Report(state, "TCP loopback", t, PausesMs(t.queueElements));
  }
  front.CloseLink();
  server.Stop();
}
BENCHMARK(WholeConfigurationTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ctl

BENCHMARK_MAIN();
