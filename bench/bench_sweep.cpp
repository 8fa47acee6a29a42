// BM_Sweep: a parameter study of 64 short cases (V.V x R.R, 0 to 0.1 ms) through the sweep
// runner, with the number of worker threads as the argument. `speedup` is the time at one thread
// divided by the time at this thread count. The cases cycle through 16 points of the plane that
// run to the end, so that every case is a whole simulation (a case that fails early would leave
// its thread idle and measure the imbalance rather than the runner).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "sweep/sweep.h"

namespace {

using namespace zarnivo::sim;

struct Study {
  std::unique_ptr<SweepRunner> runner;
  CaseTable cases;
};

Study& study() {
  static Study s = [] {
    Study study;
    ExperimentSettings settings;
    settings.stop = 1e-4;
    settings.record = std::vector<std::string>{"L.i"};
    study.runner = std::make_unique<SweepRunner>(ZARNIVO_BENCH_FMU_PATH, settings);
    static const char* const points[][2] = {{"5", "22.5"},  {"5", "30"},    {"10", "20"},   {"12.5", "10"},
                                            {"12.5", "12"}, {"12.5", "20"},  {"17.5", "12"}, {"17.5", "22.5"},
                                            {"17.5", "30"}, {"20", "12"},    {"25", "10"},   {"25", "12"},
                                            {"25", "30"},   {"40", "30"},    {"50", "12"},   {"50", "22.5"}};
    std::vector<CsvRecord> rows;
    for (std::size_t i = 0; i < 64; ++i) {
      const auto& p = points[i % std::size(points)];
      rows.push_back(CsvRecord{i + 1, {p[0], p[1]}});
    }
    study.cases = makeCaseTable(study.runner->modelDescription(), CsvRecord{0, {"V.V", "R.R"}}, rows,
                                CaseSource{"bench", false});
    return study;
  }();
  return s;
}

double oneThreadSeconds = 0.0;

void BM_Sweep(benchmark::State& state) {
  if (!std::filesystem::exists(ZARNIVO_BENCH_FMU_PATH)) {
    state.SkipWithError("Zarnivo.fmu is not built");
    return;
  }
  Study& s = study();
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::size_t failed = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    SweepControl control;
    control.jobs = threads;
    const auto began = std::chrono::steady_clock::now();
    auto outcomes = s.runner->run(s.cases, control);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    failed = 0;
    for (const auto& o : outcomes) failed += o.ok() ? 0 : 1;
    benchmark::DoNotOptimize(outcomes.data());
  }
  const double perRun = seconds / static_cast<double>(state.iterations());
  if (threads == 1) oneThreadSeconds = perRun;
  state.counters["speedup"] = oneThreadSeconds > 0 ? oneThreadSeconds / perRun : 0.0;
  state.counters["cases_per_s"] = static_cast<double>(s.cases.size()) / perRun;
  state.counters["failed_cases"] = static_cast<double>(failed);
}

void threadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int n = 1;
  for (; n < cores; n *= 2) b->Arg(n);
  b->Arg(cores);
}

BENCHMARK(BM_Sweep)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
