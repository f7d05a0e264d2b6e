// Opening and loading a device library of 5,000 files, as a folder and as a zip archive,
// beside reading the same files' bytes directly. The ratio folder/direct shows what the
// library layer costs over plain file reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "library/LibraryFiles.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;

struct Fixture {
  std::string base;
  std::string dir;                 // the library folder
  std::string zip;                 // the same as an archive
  std::vector<std::string> paths;  // full paths of the library files

  Fixture() {
    base = ctl::TempDir() + "ctl_bench_lib_" + std::to_string(::getpid());
    dir = base + "/VE-Z9";
    const char* folders[] = {"ALG", "MOD", "TASK"};
    const char* exts[] = {".alg", ".mod", ".tsk"};
    for (int i = 0; i < kFiles; ++i) {
      int k = i % 3;
      std::string path = dir + "/" + folders[k] + "/" + ctl::IntToHex(i, 4) + exts[k];
      // Sizes like real description files: a few hundred bytes to a few KiB.
      std::string bytes(200 + (i * 37) % 3000, '\0');
      for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((i + j * 7) & 0xFF);
      ctl::ForceDirectories(ctl::ExtractFileDir(path));
      ctl::WriteFileAtomic(path, bytes);
      paths.push_back(path);
    }
    ctl::WriteFileAtomic(dir + "/version.txt", "bench\r\n");
    zip = base + "/VE-Z9.zip";
    std::string cmd = "cd '" + dir + "' && zip -qr '" + zip + "' ALG MOD TASK version.txt";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zip failed; zip benchmark invalid\n");
  }
  ~Fixture() { fs::remove_all(base); }
};

Fixture& Lib() {
  static Fixture f;
  return f;
}

void BM_DirectRead(benchmark::State& state) {
  auto& f = Lib();
  for (auto _ : state) {
    size_t total = 0;
    std::string bytes;
    for (auto& p : f.paths) {
      ctl::ReadFileBytes(p, bytes);
      total += bytes.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["files"] = static_cast<double>(f.paths.size());
}

void BM_DirOpenLoadAll(benchmark::State& state) {
  auto& f = Lib();
  for (auto _ : state) {
    ctl::LibraryFiles lib;
    if (!lib.Open(ctl::kLibraryDir, f.dir) || !lib.LoadAll()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(lib.CachedCount());
  }
}

void BM_ZipOpenLoadAll(benchmark::State& state) {
  auto& f = Lib();
  for (auto _ : state) {
    ctl::LibraryFiles lib;
    if (!lib.Open(ctl::kLibraryZip, f.zip) || !lib.LoadAll()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(lib.CachedCount());
  }
}

void BM_LookupAfterLoad(benchmark::State& state) {
  auto& f = Lib();
  ctl::LibraryFiles lib;
  lib.Open(ctl::kLibraryDir, f.dir);
  lib.LoadAll();
  int i = 0;
  for (auto _ : state) {
    // Every third file is an algorithm file.
    benchmark::DoNotOptimize(lib.GetStream(ctl::IntToHex((i * 3) % kFiles / 3 * 3, 4) + ".alg"));
    ++i;
  }
}

BENCHMARK(BM_DirectRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirOpenLoadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipOpenLoadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupAfterLoad)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("folder open+LoadAll / direct read:", "BM_DirOpenLoadAll", "BM_DirectRead",
                      "  (goal: within 1.5x)");
  reporter.PrintRatio("zip open+LoadAll / direct read:", "BM_ZipOpenLoadAll", "BM_DirectRead");
  benchmark::Shutdown();
  return 0;
}
