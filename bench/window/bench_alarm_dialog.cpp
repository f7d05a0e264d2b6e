// The alarm signals dialog of the window on the sample Orvel configuration with 1000 bit
// parameters, step by step as the engineer meets them: opening (the menu item to the filled
// tree: the working list taken, the file read, 1000 check boxes built, known signals
// highlighted), ticking all (the check boxes and the model's ticks) and applying (the
// signals placed, the collection tasks created until the memory is full, the editor's tree
// rebuilt). Goal: each step under 200 ms.
//
// The task model has members named "slots": its headers come before Qt's.
#include "ops/AlarmForms.h"
#include "ops/AlarmSignals.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "editors/AlarmSignalsDialog.h"
#include "editors/AlarmTaskEditor.h"
#include "library/LibraryFiles.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"
#include "shell/MainWindow.h"

using namespace ctl;
using namespace ctl::shell;

namespace {

const QString kBin = QStringLiteral(CTL_BIN_DIR);

struct Sandbox {
  QTemporaryDir dir;
  Sandbox() {
    qputenv("CTL_APPDATA", (dir.path() + QStringLiteral("/appdata")).toUtf8());
    ReleaseSharedLibrary();
    ForceDirectories((dir.path() + QStringLiteral("/appdata/Tesmar")).toStdString());
    WriteFileAtomic((dir.path() + QStringLiteral("/appdata/Tesmar/ctlconf.ini")).toStdString(),
                    "[Parametrs]\nWay_BD=" + (kBin + QStringLiteral("/RE-D9")).toStdString() +
                        "\nType_BD=1\nWay_prm=" + dir.path().toStdString() + "/\n");
  }
};

enum Step { kOpen, kTick, kApply };

// One run of the dialog on a new configuration of the R-41 CSD/GPRS type;
// the time of the step asked for.
void Run(benchmark::State& state, Step step) {
  const QString device = kBin + QStringLiteral("/samples/orvel-bits1000.tsk");
  if (!QFile::exists(device)) return state.SkipWithError("samples not built");
  Sandbox box;
  WindowOptions o;
  o.programDir = kBin.toStdString();
  TAtask w(o);
  // The number is assigned, the refusal of a full memory acknowledged, nothing saved.
  w.Host().SetScript([](const QString& text, const std::vector<Answer>& b) {
    if (b.size() == 1) return b[0];
    return text.contains(QStringLiteral("назначить равным")) ? Answer::Yes : Answer::No;
  });
  w.FirstActivation();
  int type = -1;
  for (size_t i = 0; i < w.State()->Types().size(); ++i)
    if (w.State()->Types()[i].code == 0x06C9) type = static_cast<int>(i);
  if (type < 0) return state.SkipWithError("type 06C9 missing");
  size_t params = 0;
  int tasks = 0, applied = 0, ticked = 0;
  double rebuild = 0;
  for (auto _ : state) {
    w.NewConfiguration(type);
    editors::AlarmTaskEditorWidget* editor = w.AlarmEditorsHolder()->Editor(kGroupAvar32);
    const int before = w.State()->Configuration()->TaskCount();
    ticked = 0;
    QElapsedTimer t;
    double open = 0, tick = 0, apply = 0;
    editor->runDialog = [&](editors::AlarmSignalsDialog& d) {
      d.ChoosePath(device);
      QApplication::processEvents();
      open = t.nsecsElapsed() / 1e9;
      params = d.Signals().ParamCount();
      // The device's number ("10" reads alike in either display base).
      FindByTag(d.Form(), 10)->text = "10";
      t.restart();
      d.TickAll(true);
      QApplication::processEvents();
      tick = t.nsecsElapsed() / 1e9;
      for (const SignalTask& task : d.Signals().tasks)
        for (const SignalParam& p : task.params) ticked += p.checked ? 1 : 0;
      t.restart();
      applied = d.Apply() ? 1 : 0;
      apply = t.nsecsElapsed() / 1e9;
      t.restart();
    };
    t.start();
    editor->AddFromFile();
    QApplication::processEvents();
    rebuild = t.nsecsElapsed() / 1e9;
    tasks = w.State()->Configuration()->TaskCount() - before;
    state.SetIterationTime(step == kOpen ? open : step == kTick ? tick : apply + rebuild);
  }
  state.counters["params"] = static_cast<double>(params);
  state.counters["ticked"] = ticked;
  state.counters["tasks_made"] = tasks;
  state.counters["all_fitted"] = applied;
  state.counters["rebuild_ms"] = rebuild * 1e3;
}

void BM_AlarmDialog_Open(benchmark::State& s) { Run(s, kOpen); }
void BM_AlarmDialog_TickAll(benchmark::State& s) { Run(s, kTick); }
void BM_AlarmDialog_Apply(benchmark::State& s) { Run(s, kApply); }
BENCHMARK(BM_AlarmDialog_Open)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AlarmDialog_TickAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AlarmDialog_Apply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
