// What the configuration model costs: building the memory image of a configuration that
// fills the queue area of the largest sample module (255 tasks, 1108), and reading and
// writing a task file of 1,000 tasks; each beside a plain copy, read or write of the same
// bytes. The ratios after the table say how much the model adds to moving the bytes.
//
// The sample library is compiled from its text sources into a temporary folder first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "library/Algoritms.h"
#include "RatioReporter.h"
#include "library/LibraryFiles.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "model/TaskText.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using namespace ctl;

namespace {

// g_lib is the compiled library folder inside the temporary folder g_tmp; g_tmp is removed at the
// end of main.
std::string g_lib, g_tmp;

// Runs once per process. It compiles every text source under data/library/ALG, MOD and TASK into
// the binary file the library expects, writes it into g_lib, then opens and loads the shared
// library on that folder. Any parse, compile or write error makes it return false.
bool PrepareLibrary() {
  if (!g_lib.empty()) return true;
  const fs::path src = fs::path(CTL_SOURCE_DIR) / "data/library";
  std::string tmpl = (fs::temp_directory_path() / "bench_model-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  g_tmp = tmpl;
  g_lib = g_tmp + "/RE-D9";
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    fs::create_directories(fs::path(g_lib) / folder);
    for (auto& e : fs::directory_iterator(src / folder)) {
      std::string text, bytes;
      std::vector<std::string> errors;
      if (!ReadFileBytes(e.path().string(), text)) return false;
      // The output name keeps only the first four characters of the source name: a source named
      // "1930_x.txt" in ALG becomes "1930.alg".
      const std::string base = e.path().filename().string().substr(0, 4);
      const std::string f = folder;
      if (f == "ALG") {
        alg::AlgFileLayout l;
        if (!libtext::ParseAlg(text, l, errors)) return false;
        bytes = alg::SerializeAlgFile(l);
      } else if (f == "MOD") {
        mod::ModFileLayout l;
        if (!libtext::ParseMod(text, l, errors)) return false;
        bytes = mod::SerializeModFile(l);
      } else if (!tsktext::CompileTask(text, bytes, errors)) {
        return false;
      }
      const std::string ext = f == "ALG" ? ".alg" : f == "MOD" ? ".mod" : ".tsk";
      if (!WriteFileAtomic((fs::path(g_lib) / folder / (base + ext)).string(), bytes)) return false;
    }
  }
  std::string msg;
  return SharedLibrary().Open(kLibraryDir, g_lib, msg) && SharedLibrary().LoadAll();
}

// An empty configuration of type 0x1108 whose task, module and algorithm paths point into g_lib,
// so PrepareLibrary must have run first.
std::unique_ptr<Task_CL> NewConfig() {
  return std::make_unique<Task_CL>(0x1108, false, &SharedAlgorithms(), "", g_lib + "/TASK/",
                                   g_lib + "/MOD", g_lib + "/ALG");
}

// Alarm collection tasks (three references each: a byte, a word, a single bit) over a pool
// of flexible numbers, and every tenth an SMS task with its texts.
std::unique_ptr<Task_CL> Filled(int tasks) {
  // References are drawn from the flexible numbers that start at `first`, taken modulo 420, so
  // large configurations reuse numbers. For example, task 0 takes first+0..2, and task 140 takes
  // (420..422) % 420, which is first+0..2 again.
  auto c = NewConfig();
  const uint16_t first = c->module.FirstFlexibleNumber();
  for (int i = 0; i < tasks; ++i) {
    // Tasks with i % 10 == 9 (9, 19, 29 …) are SMS tasks. Each has five references, a zero in
    // parameter 5 and a text on entry 6. Their flag byte carries 3 in the group bits; the alarm
    // tasks carry 2.
    if (i % 10 == 9) {
      int t = c->AddTask(0x1940, kTaskUserBit | (3 << 1), 0);
      for (int p = 0; p < 5; ++p)
        c->SetParam(t, p, static_cast<uint16_t>(first + (i * 5 + p) % 420), 0xFFFF, 0xFFFF, "", "");
      c->SetParam(t, 5, 0, 0, 0xFFFF, "", "");
      TParam& task = *c->Task(t);
      c->SetText(task, "Котел", task.FindEntry(6));
    } else {
      int t = c->AddTask(0x1930, kTaskUserBit | (2 << 1), 0);
      for (int p = 0; p < 3; ++p)
        c->SetParam(t, p, static_cast<uint16_t>(first + (i * 3 + p) % 420), 0xFFFF, 0xFFFF, "", "");
    }
    // The newest task is always the last, so each loop pass names the task it has just added.
    c->Task(c->TaskCount() - 1)->shortName = "Т" + std::to_string(i);
  }
  return c;
}

void BM_BuildImage255(benchmark::State& state) {
  if (!PrepareLibrary()) return state.SkipWithError("sample library");
  auto c = Filled(255);
  std::string text;
  if (!CheckImage(*c, text)) return state.SkipWithError(text.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    BuildImage(*c, true);
    // Each cell of the queue, parameter and flexible areas is counted as 4 bytes.
    bytes = 4 * (c->image.queue.size() + c->image.params.size() + c->image.flex.size());
    benchmark::DoNotOptimize(c->image.flex.data());
  }
  state.counters["image_bytes"] = static_cast<double>(bytes);
}

void BM_CopyImageBytes(benchmark::State& state) {
  if (!PrepareLibrary()) return state.SkipWithError("sample library");
  auto c = Filled(255);
  BuildImage(*c, true);
  // The baseline copies the same cells, concatenated into one string, back into 4-byte cells.
  const std::string src =
      CellBytes(c->image.queue) + CellBytes(c->image.params) + CellBytes(c->image.flex);
  std::vector<std::array<uint8_t, 4>> dst;
  for (auto _ : state) {
    dst.clear();
    dst.resize(src.size() / 4);
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

struct FileFixture {
  std::string bytes;
  std::string path;
};

// Built lazily on first use. Empty bytes mean the library could not be prepared, and every caller
// then skips. The file at g_tmp/thousand.tsk is what the read benchmarks read.
FileFixture& ThousandTasks() {
  static FileFixture f;
  if (f.bytes.empty() && PrepareLibrary()) {
    auto c = Filled(1000);
    f.bytes = TaskFileBytes(*c);
    f.path = g_tmp + "/thousand.tsk";
    WriteFileAtomic(f.path, f.bytes);
  }
  return f;
}

void BM_WriteTaskFile1000(benchmark::State& state) {
  if (!PrepareLibrary()) return state.SkipWithError("sample library");
  auto c = Filled(1000);
  const std::string path = g_tmp + "/written.tsk";
  for (auto _ : state) {
    if (!WriteTaskFile(*c, path, false, false)) return state.SkipWithError("write failed");
  }
  // Bytes are counted with the size TaskFileBytes gives for an equal 1,000-task configuration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ThousandTasks().bytes.size()));
}

void BM_RawWrite1000(benchmark::State& state) {
  FileFixture& f = ThousandTasks();
  if (f.bytes.empty()) return state.SkipWithError("sample library");
  const std::string path = g_tmp + "/raw.tsk";
  for (auto _ : state) WriteFileAtomic(path, f.bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_ReadTaskFile1000(benchmark::State& state) {
  FileFixture& f = ThousandTasks();
  if (f.bytes.empty()) return state.SkipWithError("sample library");
  for (auto _ : state) {
    // Building and destroying the configuration are kept out of the timed part, so only
    // ReadTaskFile is measured.
    state.PauseTiming();
    auto c = NewConfig();
    state.ResumeTiming();
    int read = 0;
    ReadTaskFile(*c, f.path, TaskFileMode::Full, true, &read);
    // Fewer than all 1,000 tasks read back makes the result meaningless, so the run stops.
    if (read != 1000) return state.SkipWithError("tasks missing");
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_RawRead1000(benchmark::State& state) {
  FileFixture& f = ThousandTasks();
  if (f.bytes.empty()) return state.SkipWithError("sample library");
  std::string bytes;
  for (auto _ : state) {
    ReadFileBytes(f.path, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

BENCHMARK(BM_BuildImage255)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyImageBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteTaskFile1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWrite1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTaskFile1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRead1000)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BuildImage (255 tasks) / copy of its bytes:", "BM_BuildImage255", "BM_CopyImageBytes");
  reporter.PrintRatio("WriteTaskFile (1000 tasks) / raw write:", "BM_WriteTaskFile1000", "BM_RawWrite1000");
  reporter.PrintRatio("ReadTaskFile (1000 tasks) / raw read:", "BM_ReadTaskFile1000", "BM_RawRead1000");
  benchmark::Shutdown();
  // The shared library is released before the folder it was opened on is deleted.
  ReleaseSharedLibrary();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  if (!g_tmp.empty()) fs::remove_all(g_tmp, ec);
  return 0;
}
