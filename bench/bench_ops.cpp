// What checking and storing a settings group costs: CheckAndStore of the largest group (the
// GPRS settings of a new-set type: twelve bound fields, texts, a port, a choice, counts)
// and of the RS-232/485 channel with its speed list and device list, on filled trees;
// and the fill itself, which runs every time a configuration is shown.
#include <benchmark/benchmark.h>

#include "ops/SettingsBinder.h"

using namespace ctl;

namespace {

std::vector<BinderEntry> GprsEntries() {
  return {{10, 0x8C, "internet.example", 8, 0x40, 0}, {11, 0x8C, "user", 4, 0x41, 0},
          {12, 0x8C, "secret", 4, 0x42, 0},           {13, 0x8C, "1234", 2, 0x43, 0},
          {14, 0x92, "CAF8", 0, 0x44, 0},             {19, 0xD2, "30", 0, 0x45, 0},
          {22, 0xD2, "60", 0, 0x46, 0},               {25, 0xC1, "1", 0, 0x47, 0},
          {26, 0xD2, "30", 0, 0x48, 0},               {27, 0xD2, "1800", 0, 0x49, 0},
          {21, 0xC1, "1", 0, -10, -11},               {23, 0xC1, "0", 0, -12, -11},
          {20, 0xC1, "0", 0, -14, -11}};
}

std::vector<BinderEntry> RsEntries() {
  return {{10, 0xC1, "1", 0, 0x20, 0},    {12, 0xD2, "9600", 0, 0x21, 0},
          {13, 0xC1, "1", 0, 0x22, 0},    {14, 0xD2, "1000", 0, 0x23, 0},
          {15, 0xD2, "10", 0, 0x24, 0},   {17, 0xC1, "0", 0, 0x25, 0},
          {218, 0xC1, "1", 0, 0x26, 0},   {18, 0xC1, "1", 0, 0x27, 0},
          {51, 0xC1, "8", 0, 0x2A, 0}};
}

struct Store {
  std::vector<std::pair<int32_t, std::string>> values;
  void Attach(TBase_SE& b) {
    b.onStore = [this](int, int, const std::string& t, int, const std::array<uint8_t, 4>&, int32_t p) {
      values.emplace_back(p, t);
    };
  }
};

// Every run checks every field of a changed binder and stores each value.
void RunChecks(benchmark::State& state, TBase_SE& b, Store& store, const char* title) {
  ErrorQuestionState q;
  for (auto _ : state) {
    store.values.clear();
    b.SetChanged(true);
    int r = b.CheckAndStore(NullHost(), check::kBeforeSave, title, nullptr, q, nullptr);
    if (r != 0) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(store.values.data());
  }
  state.counters["fields"] = static_cast<double>(store.values.size());
}

void BM_CheckAndStoreGprs(benchmark::State& state) {
  auto root = BuildForm(GprsForm());
  TBase_SE b;
  b.CreateFor(root.get(), GprsForm());
  Store store;
  store.Attach(b);
  b.FillGroup(GprsEntries(), true);
  RunChecks(state, b, store, "Режим передачи данных GPRS");
}
BENCHMARK(BM_CheckAndStoreGprs);

void BM_CheckAndStoreRs(benchmark::State& state) {
  auto root = BuildForm(RsChannelForm());
  TBase_SE b;
  b.CreateFor(root.get(), RsChannelForm());
  Store store;
  store.Attach(b);
  std::vector<DeviceEntry> devices{{"SPT94x", "Тепловычислитель СПТ943, СПТ942", 0, true},
                                   {"SET", "Электросчетчик СЭТ, ПСЧ", 1, true}};
  b.FillRs(RsEntries(), devices, true, true);
  RunChecks(state, b, store, "Настройка канала RS");
}
BENCHMARK(BM_CheckAndStoreRs);

void BM_FillGprs(benchmark::State& state) {
  auto root = BuildForm(GprsForm());
  TBase_SE b;
  b.CreateFor(root.get(), GprsForm());
  const auto entries = GprsEntries();
  for (auto _ : state) {
    b.FillGroup(entries, false);
    benchmark::DoNotOptimize(root.get());
  }
}
BENCHMARK(BM_FillGprs);

}  // namespace

BENCHMARK_MAIN();
