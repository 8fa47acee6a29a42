// Simulation of a loaded FMI 2.0 or FMI 3.0 unit: model exchange with CVODE (BDF, root finding on
// the event indicators, FMI event iteration) and co-simulation through the unit's doStep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/fmu_library.h"

namespace zarnivo::sim {

enum class VariableType { Real, Integer, Boolean, String };

const char* variableTypeName(VariableType type);
// "OK", "Warning", ...: a status without the version's prefix.
const char* statusLabel(Status status);

// A variable addressed the way the FMI calls address it.
struct VariableRef {
  std::string name;
  VariableType type = VariableType::Real;
  ValueReference valueReference = 0;
};

// A value set after instantiation and before the unit enters initialization (parameters and
// start values). The alternative held must match the variable's type.
struct StartValue {
  VariableRef variable;
  std::variant<double, int, bool, std::string> value;
};

// Called after every integrator step (model exchange) or communication step (co-simulation)
// with the time reached; returning false stops the run with a SimulationError.
using ProgressHandler = std::function<bool(double time)>;

struct SimulationOptions {
  std::string instanceName = "zarnivo-sim";
  std::string guid;              // the GUID (FMI 2.0) or instantiation token (FMI 3.0)
  // The unit's resources directory: a file:// URI (FMI 2.0) or a path ending in '/' (FMI 3.0,
  // empty when the archive has none).
  std::string resourceLocation;
  double startTime = 0.0;
  double stopTime = 1.0;
  double outputInterval = 0.0;     // <= 0: (stopTime - startTime) / 500
  double tolerance = 1e-6;         // relative tolerance of CVODE, also passed to the unit
  bool toleranceDefined = true;
  double communicationStep = 0.0;  // co-simulation; <= 0: the output interval
  double maxStep = 0.0;            // model exchange: largest integrator step, <= 0: unlimited
  std::size_t numberOfStates = 0;           // from modelDescription.xml
  // Model exchange: CVODE's Jacobian from the unit's directional derivatives of the derivatives
  // with respect to the states (their value references, in state order), else difference quotients.
  bool directionalJacobian = false;
  std::vector<ValueReference> stateReferences, derivativeReferences;
  std::size_t numberOfEventIndicators = 0;  // from modelDescription.xml
  std::vector<VariableRef> recorded;        // String variables cannot be recorded
  std::vector<StartValue> startValues;
  // Logging: the instantiation gets instantiateLoggingOn; when setDebugLogging is set,
  // SetDebugLogging(loggingOn = true, logCategories) follows (an empty list enables all).
  bool instantiateLoggingOn = false;
  bool setDebugLogging = false;
  std::vector<std::string> logCategories;
  std::size_t maxEventIterations = 1000;  // discrete-state updates per event
  std::size_t maxEventsAtOneTime = 1000;  // consecutive events without time advancing
  LogHandler logger;
  ProgressHandler progress;
};

enum class RowKind : std::uint8_t { Output, BeforeEvent, AfterEvent };

// Recorded values, one row per output point and two per event (left and right limit).
struct Trajectory {
  std::vector<VariableRef> variables;
  std::vector<double> time;
  std::vector<RowKind> kind;
  std::vector<double> values;  // row-major, variables.size() values per row

  std::size_t rows() const { return time.size(); }
  double value(std::size_t row, std::size_t column) const { return values[row * variables.size() + column]; }
  // Column index of a variable, or npos.
  std::size_t column(std::string_view name) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

struct SimulationStatistics {
  std::uint64_t steps = 0;                // accepted integrator steps / communication steps
  std::uint64_t rhsCalls = 0;             // right-hand side evaluations requested by CVODE
  std::uint64_t derivativeCalls = 0;      // derivative evaluations of the unit in total
  std::uint64_t eventIndicatorCalls = 0;  // event indicator evaluations of the unit in total
  std::uint64_t jacobianEvaluations = 0;  // dense difference-quotient Jacobians of CVODE
  std::uint64_t events = 0;               // event instants handled after initialization
  std::uint64_t stateEvents = 0;
  std::uint64_t timeEvents = 0;
  std::uint64_t stepEvents = 0;           // requested by CompletedIntegratorStep
  std::uint64_t eventIterations = 0;      // discrete-state updates, initialization included
  std::uint64_t discardedCalls = 0;       // unit calls answered Discard (model exchange)
  std::uint64_t discardRestarts = 0;      // integrator restarts from the last accepted step after one
  double wallSeconds = 0.0;
  double finalTime = 0.0;
  bool terminatedByModel = false;
};

struct SimulationResult {
  Trajectory trajectory;
  SimulationStatistics statistics;
};

// A failed run: the message names the call or solver that failed and the time. `partial` holds
// what was recorded up to the failure (never null).
class SimulationError : public std::runtime_error {
 public:
  SimulationError(const std::string& message, std::shared_ptr<const SimulationResult> partial)
      : std::runtime_error(message), partial_(std::move(partial)) {}
  const SimulationResult& partial() const { return *partial_; }

 private:
  std::shared_ptr<const SimulationResult> partial_;
};

SimulationResult simulateModelExchange(const LoadedUnit& unit, const SimulationOptions& options);
SimulationResult simulateCoSimulation(const LoadedUnit& unit, const SimulationOptions& options);

}  // namespace zarnivo::sim
