// zarnivo-bench: what one evaluation, one step, one run and one instance of the unit cost, against
// a hand-written kernel of the same equations. `zarnivo-bench --verify` only checks that the kernel
// and the unit agree.
#include <benchmark/benchmark.h>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_support.h"
#include "baseline_kernel.h"
#include "fmi2/fmi2_front.h"
#include "base/runtime_data.h"
#include "simulate_me.h"
#include "unit_harness.h"

namespace zarnivo::bench {
namespace {

// Running this many untimed calls first keeps one-time work out of the figures; it also gives unit
// and kernel the same past before timing, which matters because Newton starts from earlier
// solutions.
constexpr std::int64_t kWarmupCalls = 200;     // brings the solver's history to steady state
constexpr std::int64_t kPathCalls = 100000;    // timed calls of the unit and the kernel, same states
constexpr int kVerifyPoints = 4000;            // two swings of the control voltages
// At the rate given, step times rate is 1e-13 * 4e12 = 0.4, well under the limit of 2 for explicit
// Euler; a step above about 5e-13 would diverge.
constexpr double kEulerStep = 1e-13;           // stable for the blocking triac (rate about 4e12/s)

// The points the unit and the kernel are timed at, computed once outside the timed loops.
const std::vector<PathPoint>& path() {
  // The table is built on the first call and kept for the whole process, so callers fetch the
  // reference before their timed loop; otherwise the first iteration would pay for it.
  static const std::vector<PathPoint> points = [] {
    // 200 + 100000 = 100200 points. A benchmark that warms up on the first 200 and then makes
    // 100000 timed calls ends at index 100199, without wrapping round.
    std::vector<PathPoint> p(kWarmupCalls + kPathCalls);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = pathPoint(static_cast<std::int64_t>(k));
    return p;
  }();
  return points;
}

// Kernel and unit must agree before their times are compared.
double largestDifference = 0;
const std::string& verification() {
  // The check runs once, at the first caller, and its text is reused after that. An empty string
  // means agreement. The call also fills largestDifference, so that value is meaningful only
  // afterwards.
  static const std::string result = verifyKernel(kVerifyPoints, &largestDifference);
  return result;
}

void BM_SetStatesGetDerivatives(benchmark::State& state) {
  // No time is reported for a unit that disagrees with the kernel. The check lies outside the
  // iteration loop, so its cost is not measured.
  if (skipOnError(state, verification())) return;
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  const auto& points = path();
  double der[3];
  std::size_t k = 0;
  for (; k < static_cast<std::size_t>(kWarmupCalls); ++k) unit.derivativesAt(points[k], der);
  // `system` refers to the unit's live counters, so they are copied here, after the warm-up, and
  // subtracted after the loop. Only calls from the timed part enter the average.
  const NonlinearSystemData& system = unit.system101();
  const auto calls0 = system.callCount, iterations0 = system.iterations;
  AllocationWindow allocations;
  for (auto _ : state) {
    // FMI orders its status codes by severity, so a result up to fmi2Warning still counts as a
    // valid evaluation; anything above it ends the benchmark.
    if (unit.derivativesAt(points[k++ % points.size()], der) > fmi2Warning) {
      state.SkipWithError("fmi2GetDerivatives failed");
      break;
    }
    benchmark::DoNotOptimize(der);
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
  const auto calls = system.callCount - calls0;
  // Iterations are divided by solves of system 101, not by benchmark iterations. If the system was
  // not solved at all, the counter is 0 instead of a division by zero.
  state.counters["newton_iterations_per_call"] =
      calls > 0 ? static_cast<double>(system.iterations - iterations0) / static_cast<double>(calls) : 0.0;
}

// The same calls of the FMI 3.0 front: fmi3SetTime + fmi3SetContinuousStates +
// fmi3GetContinuousStateDerivatives at the same path points, on the same core.
void BM_SetStatesGetDerivatives_Fmi3(benchmark::State& state) {
  if (skipOnError(state, verification())) return;
  Instance3 unit;
  if (skipOnError(state, unit.error())) return;
  const auto& points = path();
  double der[3];
  std::size_t k = 0;
  for (; k < static_cast<std::size_t>(kWarmupCalls); ++k) unit.derivativesAt(points[k], der);
  // Opened only after the warm-up, so that blocks allocated once during the first calls do not
  // count against the steady state.
  AllocationWindow allocations;
  for (auto _ : state) {
    if (unit.derivativesAt(points[k++ % points.size()], der) > fmi3Warning) {
      state.SkipWithError("fmi3GetContinuousStateDerivatives failed");
      break;
    }
    benchmark::DoNotOptimize(der);
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
}

// The hand-written kernel on the unit's path, its Newton step solved as `solve` says.
void kernelBenchmark(benchmark::State& state, KernelLinearSolve solve) {
  if (skipOnError(state, verification())) return;
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  // The unit serves only to supply the frozen parameters, discrete values and starting solution.
  // From here on the kernel works on its own and the unit is not called in the loop.
  BaselineKernel kernel(unit.kernelContext(), solve);
  const auto& points = path();
  std::size_t k = 0;
  // The kernel walks the same 200 points as the unit does, so its previous solution at the first
  // timed point comes from the neighbouring point, not from the initial values.
  for (; k < static_cast<std::size_t>(kWarmupCalls); ++k) kernel.evaluate(points[k].time, points[k].states);
  std::int64_t iterations = 0, calls = 0;
  AllocationWindow allocations;
  for (auto _ : state) {
    const PathPoint& p = points[k++ % points.size()];
    const KernelResult r = kernel.evaluate(p.time, p.states);
    if (!r.converged) {
      state.SkipWithError("kernel: Newton did not converge");
      break;
    }
    iterations += r.iterations;
    ++calls;
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
  state.counters["newton_iterations_per_call"] =
      calls > 0 ? static_cast<double>(iterations) / static_cast<double>(calls) : 0.0;
}

void BM_BaselineKernel(benchmark::State& state) { kernelBenchmark(state, KernelLinearSolve::Lapack); }
void BM_KernelInlineLU(benchmark::State& state) { kernelBenchmark(state, KernelLinearSolve::InlineLu); }

// Times setting the time and states together with reading the indicators. There is no warm-up, and
// the library chooses the iteration count, so the modulo lets the path start over when the points
// run out.
void BM_GetEventIndicators(benchmark::State& state) {
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  fmi2Component c = unit.component();
  const auto& points = path();
  double z[15];
  std::size_t k = 0;
  AllocationWindow allocations;
  for (auto _ : state) {
    const PathPoint& p = points[k++ % points.size()];
    fmi2SetTime(c, p.time);
    fmi2SetContinuousStates(c, p.states, 3);
    if (fmi2GetEventIndicators(c, z, 15) > fmi2Warning) {
      state.SkipWithError("fmi2GetEventIndicators failed");
      break;
    }
    benchmark::DoNotOptimize(z);
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
}

void BM_CompletedIntegratorStep(benchmark::State& state) {
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  double der[3];
  // One evaluation puts the unit at the first path point. The loop then completes a step at that
  // same point again and again and does not act on the returned event flags.
  unit.derivativesAt(path()[0], der);
  fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
  AllocationWindow allocations;
  for (auto _ : state) {
    if (fmi2CompletedIntegratorStep(unit.component(), fmi2True, &enterEventMode, &terminate) > fmi2Warning) {
      state.SkipWithError("fmi2CompletedIntegratorStep failed");
      break;
    }
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
}

// One iteration is a full round trip: enter Event Mode, update the discrete states until the unit
// asks for no more, and return to Continuous-Time Mode so that the next iteration can enter again.
void BM_EventIteration(benchmark::State& state) {
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  fmi2Component c = unit.component();
  std::int64_t updates = 0;
  AllocationWindow allocations;
  for (auto _ : state) {
    bool ok = fmi2EnterEventMode(c) <= fmi2Warning;
    fmi2EventInfo info{};
    // Set by hand so that the loop below makes at least one update; fmi2NewDiscreteStates then
    // overwrites it. The bound of 100 keeps an iteration that does not settle from running
    // forever.
    info.newDiscreteStatesNeeded = fmi2True;
    for (int i = 0; ok && i < 100 && info.newDiscreteStatesNeeded; ++i, ++updates)
      ok = fmi2NewDiscreteStates(c, &info) <= fmi2Warning;
    ok = ok && fmi2EnterContinuousTimeMode(c) <= fmi2Warning;
    if (!ok) {
      state.SkipWithError("event iteration failed");
      break;
    }
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
  state.counters["updates_per_call"] =
      state.iterations() > 0 ? static_cast<double>(updates) / static_cast<double>(state.iterations()) : 0.0;
}

void BM_DoStep(benchmark::State& state) {
  Instance unit(fmi2CoSimulation);
  if (skipOnError(state, unit.error())) return;
  fmi2Component c = unit.component();
  std::int64_t k = 0;
  AllocationWindow allocations;
  for (auto _ : state) {
    // Both ends are computed from the counter instead of by adding steps, so rounding errors do
    // not build up and each step begins exactly where the previous one was meant to end. The
    // 100000 iterations cover only 1e-8 s of simulated time.
    const double t = static_cast<double>(k) * kEulerStep;
    const double next = static_cast<double>(k + 1) * kEulerStep;
    if (fmi2DoStep(c, t, next - t, fmi2True) > fmi2Warning) {
      state.SkipWithError("fmi2DoStep failed");
      break;
    }
    ++k;
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
}

void simulateME(benchmark::State& state, double stopTime, bool directionalJacobian = true) {
  // One runner serves all the benchmarks that call this function, so its set-up happens once and
  // outside the timed loop. Its error is checked on every call, because a failed set-up stays
  // failed.
  static MeRunner runner;
  if (skipOnError(state, runner.error())) return;
  MeRunFigures figures;
  for (auto _ : state) {
    const std::string error = runner.run(stopTime, figures, directionalJacobian);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["steps"] = static_cast<double>(figures.steps);
  state.counters["rhs_calls"] = static_cast<double>(figures.rhsCalls);
  state.counters["events"] = static_cast<double>(figures.events);
  state.counters["jacobians"] = static_cast<double>(figures.jacobians);
}

// CVODE's Jacobian from the unit's directional derivatives (zarnivo-sim's default), and by
// difference quotients.
void BM_SimulateME(benchmark::State& state) { simulateME(state, 1e-3); }
void BM_SimulateME_DQ(benchmark::State& state) { simulateME(state, 1e-3, false); }
void BM_SimulateME_10ms(benchmark::State& state) { simulateME(state, 1e-2); }

void BM_InstantiateFree(benchmark::State& state) {
  instantiateFreeCycles(state, [](const char* name) { return instantiate(fmi2ModelExchange, name); });
}

void BM_DerivativesMemory(benchmark::State& state) {
  Instance unit(fmi2ModelExchange);
  if (skipOnError(state, unit.error())) return;
  double der[3];
  std::int64_t k = 0;
  // Points are computed as they are needed because the million iterations go far beyond the 100200
  // in path(). That adds to the time, but the figures wanted here are those of memory.
  for (; k < kWarmupCalls; ++k) unit.derivativesAt(pathPoint(k), der);
  const long before = residentKiB();
  AllocationWindow allocations;
  for (auto _ : state) {
    if (unit.derivativesAt(pathPoint(k++), der) > fmi2Warning) {
      state.SkipWithError("fmi2GetDerivatives failed");
      break;
    }
    benchmark::DoNotOptimize(der);
  }
  // Read before the counters are stored: adding an entry to state.counters allocates, and that
  // block would show up as one the unit had not released.
  const double net = allocations.net();
  state.counters["rss_growth_kib"] = static_cast<double>(residentKiB() - before);
  state.counters["net_allocs"] = net;
}

// The fixed count makes the unit and both kernels visit each timed path point exactly once, so
// their times compare over identical work.
BENCHMARK(BM_SetStatesGetDerivatives)->Iterations(kPathCalls);
BENCHMARK(BM_SetStatesGetDerivatives_Fmi3)->Iterations(kPathCalls);
BENCHMARK(BM_BaselineKernel)->Iterations(kPathCalls);
BENCHMARK(BM_KernelInlineLU)->Iterations(kPathCalls);
BENCHMARK(BM_GetEventIndicators);
BENCHMARK(BM_CompletedIntegratorStep);
BENCHMARK(BM_EventIteration);
BENCHMARK(BM_DoStep)->Iterations(kPathCalls);
BENCHMARK(BM_SimulateME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateME_DQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateME_10ms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstantiateFree)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DerivativesMemory)->Iterations(1000000);

// The console table, followed by the comparison of the unit with the two kernels. Rows carry the
// benchmark names alone (no "/iterations:N" suffix), so runs compare by name. With
// --benchmark_repetitions the comparison takes each benchmark's median row (the mean, standard
// deviation and coefficient-of-variation rows are not times of a run); otherwise its last run.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter(bool color, std::FILE* table) : ConsoleReporter(color ? OO_Color : OO_None), table_(table) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // The runs arrive as const, so the names are shortened in a copy, which is also what gets
    // printed. Failed runs are printed too; they are only kept out of the comparison.
    std::vector<Run> named(runs);
    for (Run& run : named) {
      run.run_name.iterations.clear();
      if (run.error_occurred || run.iterations <= 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Compared& entry = runs_[run.run_name.function_name];
      // A median always replaces the entry, while a plain run does so only as long as no median is
      // held. With three repetitions the entry goes run 1, run 2, run 3, median, and stays there.
      if (median || !entry.median) entry = {run, median};
    }
    ConsoleReporter::ReportRuns(named);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    GetOutputStream().flush();
    // find() returns null for a benchmark that was filtered out, failed or not built in, and its
    // comparison is then left out. The adjusted times are in each benchmark's own unit, so a ratio
    // makes sense only between benchmarks registered with the same one.
    const Compared* cs = find("BM_SimulateCS");
    const Compared* me = find("BM_SimulateME");
    if (cs != nullptr && me != nullptr) {
      std::fprintf(table_, "%s\n", std::string(100, '-').c_str());
      std::fprintf(table_, "BM_SimulateCS / BM_SimulateME (same tolerance): %.2fx (time)%s\n",
                  cs->run.GetAdjustedRealTime() / me->run.GetAdjustedRealTime(),
                  cs->median && me->median ? " (medians)" : "");
    }
    const Compared* unit = find("BM_SetStatesGetDerivatives");
    if (unit == nullptr) return;
    if (const Compared* fmi3 = find("BM_SetStatesGetDerivatives_Fmi3")) {
      std::printf("%s\n", std::string(100, '-').c_str());
      std::printf("BM_SetStatesGetDerivatives_Fmi3 / BM_SetStatesGetDerivatives: %.3fx (time), %.3fx (CPU)%s\n",
                  fmi3->run.GetAdjustedRealTime() / unit->run.GetAdjustedRealTime(),
                  fmi3->run.GetAdjustedCPUTime() / unit->run.GetAdjustedCPUTime(),
                  fmi3->median && unit->median ? " (medians)" : "");
    }
    const Compared* baseline = find("BM_BaselineKernel");
    const Compared* inlineLu = find("BM_KernelInlineLU");
    if (baseline == nullptr && inlineLu == nullptr) return;
    std::fprintf(table_, "%s\n", std::string(100, '-').c_str());
    auto ratio = [&](const char* name, const Compared* kernel) {
      if (kernel == nullptr) return;
      std::fprintf(table_, "BM_SetStatesGetDerivatives / %s: %.2fx (time), %.2fx (CPU)%s\n", name,
                  unit->run.GetAdjustedRealTime() / kernel->run.GetAdjustedRealTime(),
                  unit->run.GetAdjustedCPUTime() / kernel->run.GetAdjustedCPUTime(),
                  unit->median && kernel->median ? " (medians)" : "");
    };
    ratio("BM_BaselineKernel", baseline);
    ratio("BM_KernelInlineLU", inlineLu);
    // A run without the counter gives 0. The kernel's figure below comes from the LAPACK variant
    // if it ran, otherwise from the inline one.
    auto iterations = [](const Compared* c) {
      if (c == nullptr) return 0.0;
      auto it = c->run.counters.find("newton_iterations_per_call");
      return it != c->run.counters.end() ? static_cast<double>(it->second) : 0.0;
    };
    std::fprintf(table_, "Newton iterations per call on system 101: unit %.3f, kernel %.3f\n", iterations(unit),
                iterations(baseline != nullptr ? baseline : inlineLu));
    std::fflush(table_);
  }

 private:
  struct Compared {
    Run run;
    // False in a new entry, so the first usable run is always stored.
    bool median = false;
  };
  const Compared* find(const char* name) const {
    auto it = runs_.find(name);
    return it != runs_.end() ? &it->second : nullptr;
  }
  std::map<std::string, Compared> runs_;
  // Borrowed from TableOutput, which closes it and so must outlive the reporter.
  std::FILE* table_;
};

// The table goes to standard output as it was given; what the unit itself writes there while it
// is measured (its runtime diagnostics, for example of Newton trials that fail inside a sweep
// case) goes to /dev/null, so that it cannot break up the table.
class TableOutput {
 public:
  // The duplicate has to be taken before standard output is redirected, since it is what keeps the
  // original destination reachable. Flushing stdout first sends text already buffered to that
  // destination and not to /dev/null. If /dev/null cannot be opened, standard output stays as it
  // was.
  TableOutput() : fd_(dup(STDOUT_FILENO)), file_(fdopen(fd_, "w")), buffer_(file_), stream_(&buffer_) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~TableOutput() {
    stream_.flush();
    // Closes fd_ as well, because fdopen handed the descriptor over to file_.
    std::fclose(file_);
  }
  std::FILE* file() const { return file_; }
  std::ostream& stream() { return stream_; }

 private:
  // The order of these members matters: they are initialized as declared, and each one is built
  // from the one before it.
  int fd_;
  std::FILE* file_;
  __gnu_cxx::stdio_sync_filebuf<char> buffer_;
  std::ostream stream_;
};

}  // namespace
}  // namespace zarnivo::bench

int main(int argc, char** argv) {
  // Looked for before the library parses the arguments, as --verify is not one of its flags and
  // would be rejected as unrecognized.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--verify") == 0) {
      const std::string& error = zarnivo::bench::verification();
      if (!error.empty()) {
        std::fprintf(stderr, "zarnivo-bench: kernel and unit disagree: %s\n", error.c_str());
        return 1;
      }
      std::printf("zarnivo-bench: kernel and unit agree at %d path points (largest relative difference %.2g)\n",
                  zarnivo::bench::kVerifyPoints, zarnivo::bench::largestDifference);
      return 0;
    }
  // Removes the library's own flags from argv, so whatever is left over is unknown and ends the
  // program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Asked before TableOutput exists; after that, standard output is /dev/null and the answer would
  // be no even on a terminal.
  const bool color = isatty(STDOUT_FILENO) != 0;
  // Declared before the reporter so that it is destroyed after it, as the reporter writes through
  // its file and stream.
  zarnivo::bench::TableOutput table;
  zarnivo::bench::Reporter reporter(color, table.file());
  reporter.SetOutputStream(&table.stream());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
