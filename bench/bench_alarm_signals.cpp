// The alarm signals dialog on an Orvel configuration with 1000 bit parameters (the sample
// orvel-bits1000.tsk), step by step as the engineer meets them: opening the selection (the
// file read, the tree built, the working list taken from the configuration and the known
// signals highlighted), ticking all, and applying (the signals placed, the collection tasks
// created and their slots stored). Goal: each step well under 200 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "library/LibraryFiles.h"
#include "ops/AlarmSignals.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"

using namespace ctl;

namespace {

const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";
const std::string kDevice = std::string(CTL_BIN_DIR) + "/samples/orvel-bits1000.tsk";
constexpr uint16_t kType = 0x1108;  // the type with the largest queue areas

struct YesHost : Host {
  Answer Ask(std::string_view, QuestionKind, const std::vector<Answer>& buttons) override {
    return buttons.size() == 1 ? buttons[0] : Answer::Yes;
  }
};

// A new configuration of the type with its vocabulary, as the window shows it.
struct Session {
  YesHost host;
  std::unique_ptr<ConfigurationState> state;
  EditContext ctx;
  SignalAssociations history;
  bool Make() {
    std::string m;
    if (!FileExists(kRefPath) || !FileExists(kDevice) || !SharedLibrary().Open(1, kLibDir, m))
      return false;
    state = std::make_unique<ConfigurationState>(kRefPath, kLibDir, host);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    if (!state->ReadTypeList(choices, m)) return false;
    const int index = state->FindType(kType, false);
    if (index < 0) return false;
    state->MakeNewConfiguration(kType, true);
    state->Vocabulary().LoadGroupDescriptions(ReferenceFile::Load(kRefPath),
                                              state->Types()[index].key, state->Configuration());
    ctx.config = state->Configuration();
    ctx.vocab = &state->Vocabulary();
    ctx.host = &host;
    return true;
  }
  DeviceSignals Open(AlarmSignalsRun& run) {
    run.LoadWorkingList();
    DeviceSignals tree =
        LoadDeviceSignals(kDevice, kGroupAvar32, state->Algorithms(), state->TaskFolder(),
                          state->ModFolder(), state->AlgFolder());
    run.Highlight(tree, 0x0A);
    return tree;
  }
};

void TickAll(DeviceSignals& tree) {
  for (SignalTask& t : tree.tasks)
    for (SignalParam& p : t.params) p.checked = true;
}

void BM_AlarmSignals_Open(benchmark::State& st) {
  Session s;
  if (!s.Make()) return st.SkipWithError("sample library, reference file or samples not built");
  size_t params = 0;
  for (auto _ : st) {
    AlarmSignalsRun run(s.ctx, kGroupAvar32, s.history);
    DeviceSignals tree = s.Open(run);
    params = tree.ParamCount();
    benchmark::DoNotOptimize(tree);
  }
  st.counters["params"] = static_cast<double>(params);
}
BENCHMARK(BM_AlarmSignals_Open)->Unit(benchmark::kMillisecond);

void BM_AlarmSignals_TickAll(benchmark::State& st) {
  Session s;
  if (!s.Make()) return st.SkipWithError("sample library, reference file or samples not built");
  AlarmSignalsRun run(s.ctx, kGroupAvar32, s.history);
  DeviceSignals tree = s.Open(run);
  for (auto _ : st) {
    for (SignalTask& t : tree.tasks)
      for (SignalParam& p : t.params) p.checked = false;
    TickAll(tree);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_AlarmSignals_TickAll)->Unit(benchmark::kMillisecond);

// Applying 1000 new signals to a configuration without alarm tasks. As the sample types'
// memory holds about 15 collection tasks, the real evaluation refuses the 16th (ok=0); with
// evaluateOnly the evaluation still runs before every task but its verdict is ignored, so
// all 32 collection tasks are made.
void ApplyAll(benchmark::State& st, bool evaluateOnly) {
  int added = 0, tasks = 0;
  bool ok = false;
  for (auto _ : st) {
    st.PauseTiming();
    Session s;
    if (!s.Make()) {
      st.ResumeTiming();
      return st.SkipWithError("sample library, reference file or samples not built");
    }
    if (evaluateOnly)
      s.ctx.fill = [&s](Task_CL& c, const std::string& extra, bool) {
        FillResult r = EvaluateQueueFill(s.host, c, extra, false);
        r.result = 0;
        return r;
      };
    AlarmSignalsRun run(s.ctx, kGroupAvar32, s.history);
    DeviceSignals tree = s.Open(run);
    TickAll(tree);
    st.ResumeTiming();
    ApplyOutcome out = run.Apply(tree, kDevice, {"0A", "", "5", "", ""});
    st.PauseTiming();
    ok = out.ok;
    added = out.added;
    tasks = s.ctx.config->UserTaskCount();
    s = Session();
    st.ResumeTiming();
  }
  st.counters["added"] = added;
  st.counters["tasks"] = tasks;
  st.counters["ok"] = ok;
}
void BM_AlarmSignals_Apply(benchmark::State& st) {
  ApplyAll(st, false);
}
void BM_AlarmSignals_ApplyAll32Tasks(benchmark::State& st) {
  ApplyAll(st, true);
}
BENCHMARK(BM_AlarmSignals_Apply)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AlarmSignals_ApplyAll32Tasks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
