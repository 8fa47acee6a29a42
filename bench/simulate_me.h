// A whole model-exchange run of the packaged unit through the project's driver (CVODE with event
// location), the way zarnivo-sim runs the default experiment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarnivo::bench {

struct MeRunFigures {
  std::uint64_t steps = 0;
  std::uint64_t rhsCalls = 0;
  std::uint64_t events = 0;
  std::uint64_t jacobians = 0;
};

class MeRunner {
 public:
  MeRunner();  // loads the unit's shared library
  ~MeRunner();
  MeRunner(const MeRunner&) = delete;
  MeRunner& operator=(const MeRunner&) = delete;

  // Empty when the unit is loaded and the driver is available.
  const std::string& error() const { return error_; }
  // Simulates from 0 to stopTime, CVODE's Jacobian from the unit's directional derivatives or by
  // difference quotients; fills `figures` or returns what failed.
  std::string run(double stopTime, MeRunFigures& figures, bool directionalJacobian = true);

 private:
  struct Loaded;
  std::unique_ptr<Loaded> loaded_;
  std::string error_;
};

}  // namespace zarnivo::bench
