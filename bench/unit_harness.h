// The unit as the benchmarks drive it: instances created and initialised the way an importer does,
// the path of changing times and states every evaluation benchmark walks, and read access to the
// runtime records behind an instance (statistics of system 101, the frozen relations) for the
// figures an importer cannot see.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "baseline_kernel.h"
#include "fmi2/fmi2_abi.h"
#include "fmi3/fmi3_abi.h"

struct NonlinearSystemData;

namespace zarnivo::bench {

// One point of the evaluation path: a time and the three states (L.i, thyristor.vControl,
// thyristor1.vControl).
struct PathPoint {
  double time;
  double states[3];
};

// Point k of the path. Time advances by 1 ns per point, as an integrator's right-hand-side calls
// do; the current follows the source through the conducting triac and the control voltages swing
// across the on-threshold, so both branches of the thyristor characteristic are taken.
PathPoint pathPoint(std::int64_t k);

// Where the unit finds its resources (the info file), as a "file://" URI, or empty.
std::string resourceLocation();

class Instance {
 public:
  // Instantiates, sets up the default experiment, initialises, runs the event iteration and, for
  // model exchange, enters Continuous-Time Mode. ok() tells whether all of it succeeded.
  Instance(fmi2Type type, const char* name = "bench");
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return component_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }
  fmi2Component component() const { return component_; }

  // fmi2SetTime + fmi2SetContinuousStates + fmi2GetDerivatives at a path point.
  fmi2Status derivativesAt(const PathPoint& p, double derivatives[3]);

  // The statistics record of system 101 (callCount, iterations) of this instance.
  const NonlinearSystemData& system101() const;

  // The frozen context the baseline kernel needs: parameters, discrete values, pre relations and
  // the current solution of system 101, read from this instance.
  KernelContext kernelContext() const;

 private:
  fmi2Component component_ = nullptr;
  std::string error_;
};

// The same for the FMI 3.0 side: a model-exchange instance, initialised, in Continuous-Time Mode.
class Instance3 {
 public:
  Instance3();
  ~Instance3();
  Instance3(const Instance3&) = delete;
  Instance3& operator=(const Instance3&) = delete;

  const std::string& error() const { return error_; }
  fmi3Instance instance() const { return instance_; }

  // fmi3SetTime + fmi3SetContinuousStates + fmi3GetContinuousStateDerivatives at a path point.
  fmi3Status derivativesAt(const PathPoint& p, double derivatives[3]);

 private:
  fmi3Instance instance_ = nullptr;
  std::string error_;
};

// fmi2Instantiate with the benchmarks' callbacks and the unit's resources; nothing else.
fmi2Component instantiate(fmi2Type type, const char* name);

// Checks, over the first `points` points of the path, that the kernel and the unit give the same
// derivatives (relative difference at most 1e-9), and the kernel with the inline LU exactly the
// kernel's. Returns an empty text or what disagreed; the
// largest relative difference found goes to `largest` when given.
std::string verifyKernel(int points, double* largest = nullptr);

}  // namespace zarnivo::bench
