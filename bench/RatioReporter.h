// A console reporter that keeps each benchmark's mean real time, so that a benchmark
// program can print the ratio of two runs (our operation beside the raw byte move) after
// the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto& r : runs)
      if (r.iterations > 0 && !r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // Prints "what  a/b x" when both ran.
  void PrintRatio(const char* what, const char* a, const char* b, const char* goal = "") {
    if (seconds.count(a) && seconds.count(b) && seconds[b] > 0)
      std::printf("%-44s %8.2fx%s\n", what, seconds[a] / seconds[b], goal);
  }
  std::map<std::string, double> seconds;
};
