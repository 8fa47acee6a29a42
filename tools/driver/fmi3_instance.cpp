/*
 * Adapts an FMI 3.0 unit to the version-neutral interface the drivers use, by forwarding each
 * operation to a function in a table of resolved symbols. Instantiation stores the handle that the
 * later calls pass on, so it has to succeed first. Experiment settings are only remembered until
 * initialization is entered, because FMI 3.0 takes them there. Values cross without copying, as
 * the element types match, and statuses are cast by number. Log messages travel back through a
 * context owned by the instance object, which must therefore stay at one address while the unit
 * exists.
 */
#include "driver/fmi3_instance.h"

#include <string>
#include <type_traits>
#include <vector>

namespace zarnivo::sim {
namespace {

// The int arrays of the driver interface are passed straight to fmi3GetInt32 and fmi3SetInt32. On
// a platform where int is another type this stops the build with a clear message.
static_assert(std::is_same_v<int, fmi3Int32>, "Integer values pass through unconverted");

// Relies on Status giving OK, Warning, Discard, Error and Fatal the numbers 0 to 4. A number
// outside that range is not rejected here; statusName reports it as unknown.
Status status(fmi3Status s) { return static_cast<Status>(s); }

// What the unit's log callback needs: FMI 3.0 passes no instance name with a message.
struct LogContext {
  // Kept as an own copy, so the name outlives the settings object used for instantiation.
  std::string instanceName;
  // Borrowed, not owned: the handler must outlive the unit's last message, including one sent
  // while the instance is being freed.
  const LogHandler* handler = nullptr;
};

// The log callback handed to the unit. C code calls it: nothing may escape it.
extern "C" void fmi3DriverLogger(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                                 fmi3String message) {
  // The unit returns the pointer given at instantiation, which is the address of log_.
  const auto* context = static_cast<const LogContext*>(environment);
  // A message is dropped if there is no context, no handler, an empty handler or no text. A
  // missing category is tolerated and becomes an empty string below.
  if (context == nullptr || context->handler == nullptr || !*context->handler || message == nullptr) return;
  try {
    (*context->handler)(LogMessage{context->instanceName, static_cast<Status>(status),
                                   category != nullptr ? category : "", message});
  } catch (...) {
    // A logger that cannot log drops the message rather than unwinding through the unit.
  }
}

// Holds the unit's handle and frees it on destruction. Calls other than instantiate,
// setupExperiment and the naming functions pass that handle on unchecked, so a caller must not go
// on after a failed instantiation.
class Fmi3Instance final : public UnitInstance {
 public:
  Fmi3Instance(const Fmi3Functions& f, InterfaceKind kind) : f_(f), kind_(kind) {}
  ~Fmi3Instance() override {
    // Skipped when instantiation gave no handle or the instance has been marked abandoned, in
    // which case the unit is not called again. The members are destroyed after this body, so log_
    // is still valid for messages sent during the free.
    if (i_ != nullptr && !abandoned_) f_.fmi3FreeInstance(i_);
  }

  FmiVersion version() const override { return FmiVersion::Fmi3; }

  // Names the FMI 3.0 function behind a neutral operation, for messages. Several operations have a
  // different name or spelling in this version, so the text cannot be derived from the enumerator.
  const char* callName(Call call) const override {
    switch (call) {
      case Call::Instantiate:
        return kind_ == InterfaceKind::ModelExchange ? "fmi3InstantiateModelExchange" : "fmi3InstantiateCoSimulation";
      case Call::SetDebugLogging: return "fmi3SetDebugLogging";
      case Call::SetupExperiment:  // the experiment goes with the entry into initialization
      case Call::EnterInitializationMode: return "fmi3EnterInitializationMode";
      case Call::ExitInitializationMode: return "fmi3ExitInitializationMode";
      case Call::GetReal: return "fmi3GetFloat64";
      case Call::GetInteger: return "fmi3GetInt32";
      case Call::GetBoolean: return "fmi3GetBoolean";
      case Call::SetReal: return "fmi3SetFloat64";
      case Call::SetInteger: return "fmi3SetInt32";
      case Call::SetBoolean: return "fmi3SetBoolean";
      case Call::SetString: return "fmi3SetString";
      case Call::EnterEventMode: return "fmi3EnterEventMode";
      case Call::UpdateDiscreteStates: return "fmi3UpdateDiscreteStates";
      case Call::EnterContinuousTimeMode: return "fmi3EnterContinuousTimeMode";
      case Call::CompletedIntegratorStep: return "fmi3CompletedIntegratorStep";
      case Call::SetTime: return "fmi3SetTime";
      case Call::SetContinuousStates: return "fmi3SetContinuousStates";
      case Call::GetDerivatives: return "fmi3GetContinuousStateDerivatives";
      case Call::GetEventIndicators: return "fmi3GetEventIndicators";
      case Call::GetContinuousStates: return "fmi3GetContinuousStates";
      case Call::GetNominalsOfContinuousStates: return "fmi3GetNominalsOfContinuousStates";
      case Call::GetDirectionalDerivative: return "fmi3GetDirectionalDerivative";
      case Call::DoStep: return "fmi3DoStep";
      case Call::Terminate: return "fmi3Terminate";
      case Call::GetString: return "fmi3GetString";
      case Call::GetFMUstate: return "fmi3GetFMUState";
      case Call::SetFMUstate: return "fmi3SetFMUState";
      case Call::FreeFMUstate: return "fmi3FreeFMUState";
      case Call::SerializedFMUstateSize: return "fmi3SerializedFMUStateSize";
      case Call::SerializeFMUstate: return "fmi3SerializeFMUState";
      case Call::DeSerializeFMUstate: return "fmi3DeserializeFMUState";
      case Call::GetRealStatus: return "fmi3DoStep";  // FMI 3.0 reports the time reached there
    }
    // Reached only by a value that matches no case, since the cases above all return. Leaving out
    // a default lets compilers warn when a new enumerator is not handled.
    return "?";
  }

  const char* statusName(Status s) const override {
    switch (s) {
      case Status::OK: return "fmi3OK";
      case Status::Warning: return "fmi3Warning";
      case Status::Discard: return "fmi3Discard";
      case Status::Error: return "fmi3Error";
      case Status::Fatal: return "fmi3Fatal";
      case Status::Pending: break;  // FMI 3.0 has no such status
    }
    // Pending ends up here, as does any number the unit returned outside the known range.
    return "unknown status";
  }

  bool instantiate(const InstanceSettings& s) override {
    // The log context is filled before the unit is called, because the unit may already log while
    // it is being instantiated.
    log_.instanceName = s.instanceName;
    log_.handler = s.logger;
    // No resources directory: the standard asks for a null path.
    const char* resources = s.resourceLocation.empty() ? nullptr : s.resourceLocation.c_str();
    if (kind_ == InterfaceKind::ModelExchange) {
      i_ = f_.fmi3InstantiateModelExchange(s.instanceName.c_str(), s.token.c_str(), resources, false, s.loggingOn,
                                           &log_, fmi3DriverLogger);
    } else {
      // Any kind other than model exchange arrives here. With event mode and early return both
      // declined, no intermediate variables are requested and the update callback can be null.
      i_ = f_.fmi3InstantiateCoSimulation(s.instanceName.c_str(), s.token.c_str(), resources, false, s.loggingOn,
                                          /*eventModeUsed=*/false, /*earlyReturnAllowed=*/false, nullptr, 0, &log_,
                                          fmi3DriverLogger, nullptr);
    }
    return i_ != nullptr;
  }

  // Turns logging on for the given categories; there is no way to turn it off through this method.
  // The pointers in names borrow from categories and need to last only for the call. An empty list
  // goes out as count 0 with a null array.
  Status setDebugLogging(const std::vector<std::string>& categories) override {
    std::vector<fmi3String> names;
    for (const auto& category : categories) names.push_back(category.c_str());
    return status(f_.fmi3SetDebugLogging(i_, true, names.size(), names.empty() ? nullptr : names.data()));
  }
  // Calls nothing in the unit and so reports OK; a complaint about these values surfaces from
  // enterInitializationMode. It must run before that method, or the defaults apply: no tolerance,
  // start time 0 and no stop time.
  Status setupExperiment(bool toleranceDefined, double tolerance, double startTime,
                         std::optional<double> stopTime) override {
    toleranceDefined_ = toleranceDefined;
    tolerance_ = tolerance;
    startTime_ = startTime;
    stopTime_ = stopTime;
    return Status::OK;
  }
  // Without a stop time the flag is false and 0.0 merely fills the argument.
  Status enterInitializationMode() override {
    return status(f_.fmi3EnterInitializationMode(i_, toleranceDefined_, tolerance_, startTime_, stopTime_.has_value(),
                                                 stopTime_.value_or(0.0)));
  }
  Status exitInitializationMode() override { return status(f_.fmi3ExitInitializationMode(i_)); }
  // Ends the simulation but keeps the handle; the destructor still frees it.
  Status terminate() override { return status(f_.fmi3Terminate(i_)); }

  // The count n is passed both as the number of references and as the number of values, so each
  // reference must name a scalar. The other typed getters and setters below follow the same rule.
  Status getReal(const ValueReference vr[], std::size_t n, double values[]) override {
    return status(f_.fmi3GetFloat64(i_, vr, n, values, n));
  }
  Status getInteger(const ValueReference vr[], std::size_t n, int values[]) override {
    return status(f_.fmi3GetInt32(i_, vr, n, values, n));
  }
  Status getBoolean(const ValueReference vr[], std::size_t n, bool values[]) override {
    return status(f_.fmi3GetBoolean(i_, vr, n, values, n));
  }
  Status setReal(const ValueReference vr[], std::size_t n, const double values[]) override {
    return status(f_.fmi3SetFloat64(i_, vr, n, values, n));
  }
  Status setInteger(const ValueReference vr[], std::size_t n, const int values[]) override {
    return status(f_.fmi3SetInt32(i_, vr, n, values, n));
  }
  Status setBoolean(const ValueReference vr[], std::size_t n, const bool values[]) override {
    return status(f_.fmi3SetBoolean(i_, vr, n, values, n));
  }
  Status setString(const ValueReference vr[], std::size_t n, const char* const values[]) override {
    return status(f_.fmi3SetString(i_, vr, n, values, n));
  }
  // The returned pointers refer to memory of the unit, which a later call into it may reuse, so
  // copy the text before calling again.
  Status getString(const ValueReference vr[], std::size_t n, const char* values[]) override {
    return status(f_.fmi3GetString(i_, vr, n, values, n));
  }

  Status enterEventMode() override { return status(f_.fmi3EnterEventMode(i_)); }
  Status updateDiscreteStates(DiscreteStatesUpdate& u) override {
    // Clears results of an earlier call, so a field the unit leaves unwritten, for instance on
    // failure, reads as its default.
    u = DiscreteStatesUpdate{};
    return status(f_.fmi3UpdateDiscreteStates(i_, &u.discreteStatesNeedUpdate, &u.terminateSimulation,
                                              &u.nominalsOfContinuousStatesChanged,
                                              &u.valuesOfContinuousStatesChanged, &u.nextEventTimeDefined,
                                              &u.nextEventTime));
  }
  Status enterContinuousTimeMode() override { return status(f_.fmi3EnterContinuousTimeMode(i_)); }
  // The true passed below promises that no state from before this point will be restored, so a
  // caller must not roll back past an accepted step.
  Status completedIntegratorStep(bool& enterEventMode, bool& terminateSimulation) override {
    enterEventMode = false;
    terminateSimulation = false;
    return status(f_.fmi3CompletedIntegratorStep(i_, true, &enterEventMode, &terminateSimulation));
  }
  Status setTime(double time) override { return status(f_.fmi3SetTime(i_, time)); }
  Status setContinuousStates(const double x[], std::size_t nx) override {
    return status(f_.fmi3SetContinuousStates(i_, x, nx));
  }
  Status getDerivatives(double dx[], std::size_t nx) override {
    return status(f_.fmi3GetContinuousStateDerivatives(i_, dx, nx));
  }
  Status getEventIndicators(double z[], std::size_t nz) override {
    return status(f_.fmi3GetEventIndicators(i_, z, nz));
  }
  Status getContinuousStates(double x[], std::size_t nx) override {
    return status(f_.fmi3GetContinuousStates(i_, x, nx));
  }
  Status getNominalsOfContinuousStates(double nominals[], std::size_t nx) override {
    return status(f_.fmi3GetNominalsOfContinuousStates(i_, nominals, nx));
  }
  // The driver interface has no lengths for seed and sensitivity. They follow from the scalar
  // rule: seed needs nKnowns entries and sensitivity nUnknowns.
  Status getDirectionalDerivative(const ValueReference unknowns[], std::size_t nUnknowns,
                                  const ValueReference knowns[], std::size_t nKnowns, const double seed[],
                                  double sensitivity[]) override {
    return status(f_.fmi3GetDirectionalDerivative(i_, unknowns, nUnknowns, knowns, nKnowns, seed, nKnowns,
                                                  sensitivity, nUnknowns));
  }

  // The flag is inverted for the unit, which wants to hear that no rollback will happen. A caller
  // that may restore an earlier state has to pass true.
  Status doStep(double t, double h, StepOutcome& outcome, bool mayRollBack) override {
    bool eventHandlingNeeded = false;  // not signalled without event mode
    outcome = StepOutcome{};
    // Assumes a full step in case the unit writes nothing: t 2.0 and h 0.5 give 2.5, and a unit
    // reporting 2.25 overwrites it. The assumed time also remains after a failed call, so check
    // the status first.
    outcome.lastSuccessfulTime = t + h;
    return status(f_.fmi3DoStep(i_, t, h, !mayRollBack, &eventHandlingNeeded, &outcome.terminateSimulation,
                                &outcome.earlyReturn, &outcome.lastSuccessfulTime));
  }

 private:
  // A reference, so the function table and the loaded library behind it must outlive this object,
  // whose destructor still calls through it.
  const Fmi3Functions& f_;
  InterfaceKind kind_;
  // Its address is given to the unit at instantiation and must stay valid until the unit is freed.
  LogContext log_;
  fmi3Instance i_ = nullptr;
  bool toleranceDefined_ = false;
  double tolerance_ = 0.0, startTime_ = 0.0;
  std::optional<double> stopTime_;
};

}  // namespace

// Only builds the wrapper; the unit is first called when instantiate runs.
std::unique_ptr<UnitInstance> newFmi3Instance(const Fmi3Functions& functions, InterfaceKind kind) {
  return std::make_unique<Fmi3Instance>(functions, kind);
}

}  // namespace zarnivo::sim
