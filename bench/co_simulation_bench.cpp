// Co-simulation with the method "cvode": one communication step of an instance, a whole run of
// the default experiment through the project's driver, and the instance lifecycle with its
// integrator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "fmi/fmu_instance.h"
#include "model/zarnivo_model.h"
#include "unit_harness.h"

#if ZARNIVO_BENCH_HAVE_DRIVER
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#endif

namespace zarnivo::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kCommunicationStep = 1e-6;
// The triac conducts from the first gate pulse (20 µs) until the current passes zero (near
// 50 µs): the communication steps timed by BM_DoStepCvode lie in between.
constexpr double kConductionStart = 22e-6;
constexpr double kConductionEnd = 48e-6;

// A resources directory with the info file and settings selecting CVODE (with the given further
// settings lines), removed at exit.
class CvodeResources {
 public:
  explicit CvodeResources(const char* moreSettings = "") {
    const std::string source = resourceLocation();
    if (source.empty()) {
      error_ = "no resources directory (ZARNIVO_RESOURCES_DIR)";
      return;
    }
    char pattern[] = "/tmp/zarnivo-bench-cvode-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = pattern;
    std::error_code ec;
    fs::copy_file(fs::path(source.substr(std::string("file://").size())) / "Zarnivo_info.json",
                  dir_ / "Zarnivo_info.json", ec);
    if (ec) error_ = "cannot copy the info file: " + ec.message();
    std::ofstream(dir_ / "Zarnivo_flags.json") << "{\n  \"s\" : \"cvode\"\n" << moreSettings << "}\n";
  }
  ~CvodeResources() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const std::string& error() const { return error_; }
  std::string uri() const { return "file://" + dir_.string(); }

 private:
  fs::path dir_;
  std::string error_;
};

const CvodeResources& cvodeResources() {
  static const CvodeResources resources;
  return resources;
}
// CVODE with difference-quotient Jacobians instead of the model's.
const CvodeResources& cvodeDqResources() {
  static const CvodeResources resources("  \"jacobian\" : \"numerical\"\n");
  return resources;
}

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
const fmi2CallbackFunctions kQuietCallbacks{quietLogger, std::calloc, std::free, nullptr, nullptr};

fmi2Component instantiateCvode(const char* name) {
  return fmi2Instantiate(name, fmi2CoSimulation, ZARNIVO_GUID, cvodeResources().uri().c_str(), &kQuietCallbacks,
                         fmi2False, fmi2False);
}

// Sets up the default experiment and steps to the start of the conduction; empty or what failed.
std::string startConduction(fmi2Component c, std::int64_t& k) {
  if (fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0) > fmi2Warning ||
      fmi2EnterInitializationMode(c) > fmi2Warning || fmi2ExitInitializationMode(c) > fmi2Warning)
    return "initialization failed";
  for (k = 0; static_cast<double>(k) * kCommunicationStep < kConductionStart; ++k)
    if (fmi2DoStep(c, static_cast<double>(k) * kCommunicationStep, kCommunicationStep, fmi2True) > fmi2Warning)
      return "fmi2DoStep failed before the conduction";
  return {};
}

void BM_DoStepCvode(benchmark::State& state) {
  if (skipOnError(state, cvodeResources().error())) return;
  fmi2Component c = instantiateCvode("bench-cvode");
  if (c == nullptr) {
    skipOnError(state, "fmi2Instantiate failed");
    return;
  }
  std::int64_t k = 0;
  if (skipOnError(state, startConduction(c, k))) {
    fmi2FreeInstance(c);
    return;
  }
  AllocationWindow allocations;
  for (auto _ : state) {
    const double t = static_cast<double>(k) * kCommunicationStep;
    if (fmi2DoStep(c, t, static_cast<double>(k + 1) * kCommunicationStep - t, fmi2True) > fmi2Warning) {
      state.SkipWithError("fmi2DoStep failed");
      break;
    }
    if (static_cast<double>(++k) * kCommunicationStep >= kConductionEnd) {
      // Back to the start of the conduction, untimed.
      state.PauseTiming();
      std::string error;
      allocations.exclude([&] {
        error = fmi2Reset(c) > fmi2Warning ? "fmi2Reset failed" : startConduction(c, k);
      });
      state.ResumeTiming();
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        break;
      }
    }
  }
  state.counters["allocs_per_call"] = allocations.perCall(state);
  fmi2FreeInstance(c);
}

void BM_InstantiateFreeCvode(benchmark::State& state) {
  if (skipOnError(state, cvodeResources().error())) return;
  instantiateFreeCycles(state, instantiateCvode);
}

#if ZARNIVO_BENCH_HAVE_DRIVER

// The default experiment, 0 to 1 ms, in co-simulation at 1e-6 through the driver. By default at
// the tolerance of BM_SimulateME (1e-12), so the two compare; "default" leaves the tolerance to
// the unit. Events are counted from the unit's "logEvents" trace: fmi2DoStep enters Event Mode
// once per communication step on its own, and once more per event.
void simulateCS(benchmark::State& state, bool toleranceDefined, const CvodeResources& resources = cvodeResources()) {
  static std::string loadError;
  static const std::unique_ptr<sim::LoadedUnit> unit = []() -> std::unique_ptr<sim::LoadedUnit> {
    try {
      return std::make_unique<sim::LoadedUnit>(sim::LoadedUnit::open(ZARNIVO_BENCH_SO_PATH));
    } catch (const std::exception& e) {
      loadError = std::string("loading the unit: ") + e.what();
      return nullptr;
    }
  }();
  if (skipOnError(state, resources.error()) || skipOnError(state, loadError)) return;
  std::uint64_t enterEventMode = 0;
  sim::SimulationOptions o;
  o.instanceName = "bench-cs";
  o.guid = ZARNIVO_GUID;
  o.resourceLocation = resources.uri();
  o.startTime = 0.0;
  o.stopTime = 1e-3;
  o.outputInterval = 5e-7;
  o.communicationStep = kCommunicationStep;
  o.tolerance = 1e-12;
  o.toleranceDefined = toleranceDefined;
  o.numberOfStates = 3;
  o.numberOfEventIndicators = 15;
  o.setDebugLogging = true;
  o.logCategories = {"logEvents"};
  o.logger = [&enterEventMode](const sim::LogMessage& m) { enterEventMode += m.text == "fmi2EnterEventMode"; };
  std::uint64_t steps = 0, events = 0;
  for (auto _ : state) {
    enterEventMode = 0;
    try {
      const sim::SimulationResult result = sim::simulateCoSimulation(*unit, o);
      steps = result.statistics.steps;
      events = enterEventMode - steps;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["events"] = static_cast<double>(events);
}

void BM_SimulateCS(benchmark::State& state) { simulateCS(state, true); }
void BM_SimulateCS_DefaultTolerance(benchmark::State& state) { simulateCS(state, false); }
void BM_SimulateCS_DQ(benchmark::State& state) { simulateCS(state, true, cvodeDqResources()); }

BENCHMARK(BM_SimulateCS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateCS_DefaultTolerance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateCS_DQ)->Unit(benchmark::kMillisecond);

#endif

BENCHMARK(BM_DoStepCvode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstantiateFreeCvode)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarnivo::bench
