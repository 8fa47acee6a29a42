// One instance of a loaded unit, as the drivers see it: the calls of a simulation run in neutral
// terms, whatever FMI version the unit speaks. Fmi2Instance and Fmi3Instance implement it over the
// resolved interface functions of their version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnivo::sim {

enum class FmiVersion { Fmi2, Fmi3 };
enum class InterfaceKind { ModelExchange, CoSimulation };

// The status of a call or a message; FMI 2.0 and FMI 3.0 number the first five alike, Pending is
// FMI 2.0's asynchronous step.
enum class Status { OK = 0, Warning = 1, Discard = 2, Error = 3, Fatal = 4, Pending = 5 };

using ValueReference = std::uint32_t;

struct LogMessage {
  std::string_view instanceName;
  Status status;
  std::string_view category;
  std::string_view text;
};
using LogHandler = std::function<void(const LogMessage&)>;

// The calls a driver makes, to name them in messages as the unit's version names them.
enum class Call {
  Instantiate,
  SetDebugLogging,
  SetupExperiment,
  EnterInitializationMode,
  ExitInitializationMode,
  GetReal,
  GetInteger,
  GetBoolean,
  SetReal,
  SetInteger,
  SetBoolean,
  SetString,
  EnterEventMode,
  UpdateDiscreteStates,
  EnterContinuousTimeMode,
  CompletedIntegratorStep,
  SetTime,
  SetContinuousStates,
  GetDerivatives,
  GetEventIndicators,
  GetContinuousStates,
  GetNominalsOfContinuousStates,
  GetDirectionalDerivative,
  DoStep,
  Terminate,
  GetString,
  GetFMUstate,
  SetFMUstate,
  FreeFMUstate,
  SerializedFMUstateSize,
  SerializeFMUstate,
  DeSerializeFMUstate,
  GetRealStatus
};

struct InstanceSettings {
  std::string instanceName;
  std::string token;             // the GUID (FMI 2.0) or instantiation token (FMI 3.0)
  std::string resourceLocation;  // a file:// URI (FMI 2.0) or a directory path ending in '/' (FMI 3.0); may be empty
  bool loggingOn = false;
  const LogHandler* logger = nullptr;  // sees the unit's messages; outlives the instance
};

// What one update of the discrete states reports.
struct DiscreteStatesUpdate {
  bool discreteStatesNeedUpdate = false;
  bool terminateSimulation = false;
  bool nominalsOfContinuousStatesChanged = false;
  bool valuesOfContinuousStatesChanged = false;
  bool nextEventTimeDefined = false;
  double nextEventTime = 0.0;
};

// A saved state of the unit (fmi2FMUstate, fmi3FMUState); it belongs to no instance.
using FmuState = void*;

// What a communication step reports besides its status.
struct StepOutcome {
  bool terminateSimulation = false;  // the unit ended the simulation at lastSuccessfulTime
  bool earlyReturn = false;          // the unit stopped before the end of the step
  double lastSuccessfulTime = 0.0;
};

class UnitInstance {
 public:
  UnitInstance() = default;
  UnitInstance(const UnitInstance&) = delete;
  UnitInstance& operator=(const UnitInstance&) = delete;
  // Frees the unit's instance, unless abandon() was called.
  virtual ~UnitInstance() = default;

  virtual FmiVersion version() const = 0;
  virtual const char* callName(Call call) const = 0;
  virtual const char* statusName(Status status) const = 0;

  // Creates the unit's instance; false when the unit returned none.
  virtual bool instantiate(const InstanceSettings& settings) = 0;
  // After a fatal status the standard forbids every further call, freeing the instance included.
  void abandon() { abandoned_ = true; }

  // Turns logging on for `categories` (all of them when empty).
  virtual Status setDebugLogging(const std::vector<std::string>& categories) = 0;
  // FMI 2.0 passes the experiment in a call of its own before the start values are set; FMI 3.0
  // keeps it for enterInitializationMode(). No stop time: none is defined.
  virtual Status setupExperiment(bool toleranceDefined, double tolerance, double startTime,
                                 std::optional<double> stopTime) = 0;
  virtual Status enterInitializationMode() = 0;
  virtual Status exitInitializationMode() = 0;
  virtual Status terminate() = 0;

  virtual Status getReal(const ValueReference vr[], std::size_t n, double values[]) = 0;
  virtual Status getInteger(const ValueReference vr[], std::size_t n, int values[]) = 0;
  virtual Status getBoolean(const ValueReference vr[], std::size_t n, bool values[]) = 0;
  virtual Status setReal(const ValueReference vr[], std::size_t n, const double values[]) = 0;
  virtual Status setInteger(const ValueReference vr[], std::size_t n, const int values[]) = 0;
  virtual Status setBoolean(const ValueReference vr[], std::size_t n, const bool values[]) = 0;
  virtual Status setString(const ValueReference vr[], std::size_t n, const char* const values[]) = 0;
  // The texts stay valid until the next call of the instance.
  virtual Status getString(const ValueReference vr[], std::size_t n, const char* values[]) = 0;

  // Model exchange.
  virtual Status enterEventMode() = 0;
  virtual Status updateDiscreteStates(DiscreteStatesUpdate& update) = 0;
  virtual Status enterContinuousTimeMode() = 0;
  virtual Status completedIntegratorStep(bool& enterEventMode, bool& terminateSimulation) = 0;
  virtual Status setTime(double time) = 0;
  virtual Status setContinuousStates(const double x[], std::size_t nx) = 0;
  virtual Status getDerivatives(double dx[], std::size_t nx) = 0;
  virtual Status getEventIndicators(double z[], std::size_t nz) = 0;
  virtual Status getContinuousStates(double x[], std::size_t nx) = 0;
  virtual Status getNominalsOfContinuousStates(double nominals[], std::size_t nx) = 0;
  // The change of `unknowns` for a change `seed` of `knowns`.
  virtual Status getDirectionalDerivative(const ValueReference unknowns[], std::size_t nUnknowns,
                                          const ValueReference knowns[], std::size_t nKnowns, const double seed[],
                                          double sensitivity[]) = 0;

  // Co-simulation: one step from t to t + h, events handled inside the unit. `mayRollBack`: the
  // caller may set a state from before the step's end afterwards.
  virtual Status doStep(double t, double h, StepOutcome& outcome, bool mayRollBack = false) = 0;
  // Co-simulation: the time the unit stands at (after a step, or a state set).
  virtual Status lastSuccessfulTime(double& time) { return notProvided(time); }

  // FMU states, where the unit's version and binary provide them (else Status::Error): a null
  // `state` gets a new one, an existing one is overwritten.
  virtual bool providesStates() const { return false; }
  virtual Status getState(FmuState& state) { return notProvided(state); }
  virtual Status setState(FmuState state) { return notProvided(state); }
  virtual Status freeState(FmuState& state) { return notProvided(state); }
  virtual Status serializedStateSize(FmuState state, std::size_t& size) { return notProvided(state, size); }
  virtual Status serializeState(FmuState state, unsigned char bytes[], std::size_t size) {
    return notProvided(state, bytes, size);
  }
  virtual Status deserializeState(const unsigned char bytes[], std::size_t size, FmuState& state) {
    return notProvided(bytes, size, state);
  }

 protected:
  bool abandoned_ = false;

 private:
  template <typename... Arguments>
  static Status notProvided(Arguments&&...) {
    return Status::Error;
  }
};

}  // namespace zarnivo::sim
