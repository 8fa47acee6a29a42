/*
 * Runs a complete model-exchange simulation through the driver and copies its step, event and
 * evaluation counts out for the benchmarks. The constructor loads the unit once and run() reuses
 * it for each simulation. Driver exceptions end up as text. A build without the driver gets a
 * class with the same interface whose run() only returns the reason.
 */
#include "simulate_me.h"

#include "unit_harness.h"

#if ZARNIVO_BENCH_HAVE_DRIVER
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#include "model/zarnivo_model.h"
#endif

namespace zarnivo::bench {

#if ZARNIVO_BENCH_HAVE_DRIVER

struct MeRunner::Loaded {
  sim::LoadedUnit unit;
};

MeRunner::MeRunner() {
  try {
    // If opening throws, loaded_ stays null, which run() takes as the sign to return error_.
    loaded_ = std::make_unique<Loaded>(Loaded{sim::LoadedUnit::open(ZARNIVO_BENCH_SO_PATH)});
  } catch (const std::exception& e) {
    error_ = std::string("loading the unit: ") + e.what();
  }
}

// Defined here because unique_ptr needs the complete Loaded to delete it; the header only declares
// it.
MeRunner::~MeRunner() = default;

std::string MeRunner::run(double stopTime, MeRunFigures& figures, bool directionalJacobian) {
  if (loaded_ == nullptr) return error_;
  sim::SimulationOptions o;
  // The default experiment of the unit: 0 to stopTime, output every 5e-7 s, tolerance 1e-12.
  o.instanceName = "bench";
  o.guid = ZARNIVO_GUID;
  o.resourceLocation = resourceLocation();
  o.startTime = 0.0;
  o.stopTime = stopTime;
  o.outputInterval = 5e-7;
  o.tolerance = 1e-12;
  o.numberOfStates = 3;
  o.numberOfEventIndicators = 15;
  o.directionalJacobian = directionalJacobian;
  o.stateReferences.assign(vrStates, vrStates + 3);
  o.derivativeReferences.assign(vrStatesDerivatives, vrStatesDerivatives + 3);
  try {
    // figures is written only after the simulation returns, so a run that throws leaves the
    // caller's values unchanged.
    const sim::SimulationResult result = sim::simulateModelExchange(loaded_->unit, o);
    figures.steps = result.statistics.steps;
    figures.rhsCalls = result.statistics.rhsCalls;
    figures.events = result.statistics.events;
    figures.jacobians = result.statistics.jacobianEvaluations;
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

#else  // the driver library is not part of this build

struct MeRunner::Loaded {};
MeRunner::MeRunner() : error_("the model-exchange driver (zarnivo_driver) is not built") {}
MeRunner::~MeRunner() = default;
std::string MeRunner::run(double, MeRunFigures&, bool) { return error_; }

#endif

}  // namespace zarnivo::bench
