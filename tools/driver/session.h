// One instance of a unit under simulation: creation and release, checked calls, start values,
// event iteration and the recorder. Shared by the model-exchange and co-simulation drivers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/simulation.h"
#include "driver/unit_instance.h"

namespace zarnivo::sim::detail {

// A failure inside a run; turned into a SimulationError carrying the partial result.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Validates the options shared by both drivers; throws Failure.
void validateOptions(const SimulationOptions& options);

// The points start + k * step of a time grid. When start and step are short decimals (1e-6,
// 2.5e-7, 0.1) point k is (a + k * b) / 10^p with integers a and b: the double nearest to the
// decimal value, so that the tenth point of a grid of 1e-6 is 1e-05 and not the
// 9.999999999999999e-06 that start + k * step gives.
class TimeGrid {
 public:
  TimeGrid(double start, double step);
  double point(std::uint64_t k) const;

 private:
  double start_, step_;
  bool decimal_ = false;
  std::int64_t a_ = 0, b_ = 0;
  double scale_ = 1.0;  // 10^p
};

// Output points start + k * interval, the last one clamped to stop.
class OutputGrid {
 public:
  OutputGrid(double start, double stop, double interval);
  double next() const { return next_; }
  bool done() const { return done_; }
  // Moves past every point at or before `time` (within `tiny`).
  void advancePast(double time, double tiny);

 private:
  double point(std::size_t k) const;
  double start_, stop_, interval_;
  TimeGrid grid_;
  std::size_t k_ = 0;
  double next_;
  bool done_ = false;
};

struct EventOutcome {
  bool terminateSimulation = false;
  bool valuesOfContinuousStatesChanged = false;
  bool nominalsOfContinuousStatesChanged = false;
  bool nextEventTimeDefined = false;
  double nextEventTime = 0.0;
};

class Session {
 public:
  Session(const LoadedUnit& unit, const SimulationOptions& options, InterfaceKind kind);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  UnitInstance& unit() { return *instance_; }
  const SimulationOptions& options() const { return options_; }
  SimulationResult& result() { return *result_; }
  // The call's name as the unit's FMI version names it.
  const char* name(Call call) const { return instance_->callName(call); }

  // Throws Failure for Discard and worse; `time` is the simulation time for the message.
  void check(Status status, Call call, double time);

  // SetDebugLogging, the experiment, the start values, and the entry into and exit from
  // initialization.
  void initialize();
  // Discrete-state updates until no further one is needed (or the unit asks to stop).
  EventOutcome iterateEvents(double time);
  void terminate(double time);

  void record(double time, RowKind kind);

  // Turns a failure into the error thrown to the caller, with what was recorded so far.
  [[noreturn]] void fail(const std::string& message);
  void finishStatistics(double finalTime);

 private:
  const SimulationOptions& options_;
  std::unique_ptr<UnitInstance> instance_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<SimulationResult> result_;

  // Recorded columns by type, with preallocated buffers for one row.
  std::vector<ValueReference> realRefs_, integerRefs_, booleanRefs_;
  std::vector<std::size_t> realColumns_, integerColumns_, booleanColumns_;
  std::vector<double> realBuffer_;
  std::vector<int> integerBuffer_;
  std::unique_ptr<bool[]> booleanBuffer_;
};

}  // namespace zarnivo::sim::detail
