// The configurator window: time to the first shown window on the sample library, resident
// memory after showing a configuration, time to show a configuration of each sample type,
// and the longest stall of the window's event loop while a queue is written to ctlsim over
// a pseudo-terminal (the exchange runs on the worker; the loop only takes its results).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <string>

#include "library/LibraryFiles.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"
#include "platform/Text.h"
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

std::unique_ptr<TAtask> Window() {
  WindowOptions o;
  o.programDir = kBin.toStdString();
  auto w = std::make_unique<TAtask>(o);
  w->Host().SetScript([](const QString&, const std::vector<Answer>&) { return Answer::No; });
  return w;
}

double ResidentMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_StartToFirstWindow(benchmark::State& state) {
  for (auto _ : state) {
    Sandbox box;
    QElapsedTimer t;
    t.start();
    auto w = Window();
    w->show();
    w->FirstActivation();
    QApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    state.counters["resident_MB"] = ResidentMb();
  }
}
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ShowEachType(benchmark::State& state) {
  Sandbox box;
  auto w = Window();
  w->show();
  w->FirstActivation();
  const int types = static_cast<int>(w->State()->Types().size());
  double longest = 0;
  for (auto _ : state) {
    for (int i = 0; i < types; ++i) {
      QElapsedTimer t;
      t.start();
      w->NewConfiguration(i);
      QApplication::processEvents();
      longest = std::max(longest, t.nsecsElapsed() / 1e6);
    }
  }
  state.counters["longest_type_ms"] = longest;
  state.counters["resident_MB"] = ResidentMb();
}
BENCHMARK(BM_ShowEachType)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QueueWriteStall(benchmark::State& state) {
  Sandbox box;
  QProcess sim;
  sim.start(kBin + QStringLiteral("/ctlsim"),
            {QStringLiteral("--type"), QStringLiteral("06C9"), QStringLiteral("--pty"),
             QStringLiteral("--com"), QStringLiteral("5"), QStringLiteral("--library"),
             kBin + QStringLiteral("/RE-D9"), QStringLiteral("--sprav"),
             kBin + QStringLiteral("/R31sprav.ini")});
  QByteArray out;
  while (!out.contains("ready") && sim.waitForReadyRead(10000)) out += sim.readAll();
  if (!out.contains("ready")) {
    state.SkipWithError("ctlsim did not start");
    return;
  }
  auto w = Window();
  w->show();
  w->FirstActivation();
  w->OpenConfiguration(kBin + QStringLiteral("/samples/06C9-user.tsk"));
  w->findChild<QAbstractButton*>(QStringLiteral("RadioLinkUsb"))->click();
  w->findChild<QLineEdit*>(QStringLiteral("EditPort"))->setText(QStringLiteral("COM5"));
  // The sample collects alarms, so its recipient must be set before a write.
  auto* ip = w->findChild<QLineEdit*>(QStringLiteral("IpEditAlarm"));
  ip->setText(QStringLiteral("192.168.1.10"));
  emit ip->textEdited(ip->text());
  // The command shows page 0; its first paint (about 60 ms offscreen, glyphs loaded once)
  // is not part of the transfer, so it happens before the measurement.
  w->Pages()->setCurrentIndex(0);
  QApplication::processEvents();
  double longest = 0, start = 0;
  int failed = 0;
  for (auto _ : state) {
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(1);
    QElapsedTimer whole;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const double g = gap.nsecsElapsed() / 1e6;
      if (g > longest) {
        longest = g;
        if (qEnvironmentVariableIsSet("CTL_BENCH_TRACE"))
          qInfo("stall %.1f ms at %.1f ms", g, whole.nsecsElapsed() / 1e6);
      }
      gap.restart();
    });
    QSignalSpy done(w.get(), &TAtask::operationFinished);
    QElapsedTimer command;
    command.start();
    // The checks before the write run on the window's thread; then the transfer runs on the
    // worker and the loop is measured while it goes.
    w->WriteCommand();
    start = std::max(start, command.nsecsElapsed() / 1e6);
    if (!w->Busy()) {
      ++failed;
      continue;
    }
    gap.start();
    whole.start();
    tick.start();
    done.wait(60000);
    if (qEnvironmentVariableIsSet("CTL_BENCH_TRACE"))
      qInfo("done at %.1f ms", whole.nsecsElapsed() / 1e6);
    tick.stop();
  }
  state.counters["longest_stall_ms"] = longest;
  state.counters["command_start_ms"] = start;
  state.counters["not_started"] = failed;
  sim.terminate();
  sim.waitForFinished(5000);
}
BENCHMARK(BM_QueueWriteStall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
