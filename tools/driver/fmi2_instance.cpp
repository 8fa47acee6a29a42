/*
 * Drives an FMI 2.0 unit through its table of C functions behind the version-neutral UnitInstance
 * interface. Most methods forward to one C function with the stored component and convert booleans
 * and the status on the way; doStep adds queries that find out why and where a discarded step
 * ended. The component comes from instantiate, so that must succeed before any other call into the
 * unit, and the destructor releases it. Messages from the unit travel back through a C logger that
 * formats them and passes them to the caller's handler.
 */
#include "driver/fmi2_instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnivo::sim {
namespace {

// A plain cast, so Status must keep the numeric values of fmi2Status, from fmi2OK = 0 to
// fmi2Pending = 5. Reordering Status would silently change the meaning of results.
Status status(fmi2Status s) { return static_cast<Status>(s); }
fmi2Boolean boolean(bool b) { return b ? fmi2True : fmi2False; }

// The logger handed to the unit. C code calls it: nothing may escape it.
extern "C" void fmi2DriverLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                                 fmi2String category, fmi2String message, ...) {
  // The environment is the handler pointer that instantiate placed in the callbacks. A null
  // pointer or an empty handler means that nobody listens.
  const auto* handler = static_cast<const LogHandler*>(environment);
  if (handler == nullptr || !*handler || message == nullptr) return;
  try {
    // Most messages should fit here and need no allocation for the formatting.
    char small[1024];
    va_list args;
    va_start(args, message);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass over a long message needs its own copy,
    // taken beforehand.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, message, args);
    va_end(args);
    std::string large;
    std::string_view text;
    // A negative length reports a formatting error. The raw format string is passed on, so the
    // message is not lost.
    if (length < 0) {
      // The length excludes the terminating zero: 1023 characters still fit into the 1024 bytes,
      // while 1024 take the branch with the larger buffer.
      text = message;
    } else if (static_cast<std::size_t>(length) < sizeof small) {
      text = std::string_view(small, static_cast<std::size_t>(length));
    } else {
      // One extra byte makes room for the zero that vsnprintf writes. For a length of 1024 the
      // string grows to 1025 and is then cut back to 1024.
      large.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(large.data(), large.size(), message, copy);
      large.resize(static_cast<std::size_t>(length));
      text = large;
    }
    va_end(copy);
    (*handler)(LogMessage{instanceName != nullptr ? instanceName : "", static_cast<Status>(status),
                          category != nullptr ? category : "", text});
  } catch (...) {
    // A logger that cannot log drops the message rather than unwinding through the unit.
  }
}

// FMI 2.0 expects zeroed memory from this callback, which calloc provides and malloc would not. On
// failure the unit receives null.
extern "C" void* fmi2DriverAllocate(size_t count, size_t size) { return std::calloc(count, size); }
// Must stay the counterpart of fmi2DriverAllocate, as the unit returns here what it obtained
// there.
extern "C" void fmi2DriverFree(void* object) { std::free(object); }

class Fmi2Instance final : public UnitInstance {
 public:
  Fmi2Instance(const Fmi2Functions& f, InterfaceKind kind) : f_(f), kind_(kind) {}
  // Nothing is freed when instantiate was not called or failed, nor when the instance is marked as
  // abandoned.
  ~Fmi2Instance() override {
    if (c_ != nullptr && !abandoned_) f_.fmi2FreeInstance(c_);
  }

  FmiVersion version() const override { return FmiVersion::Fmi2; }

  // Gives the C name of a call for messages. The neutral names mostly match, but
  // UpdateDiscreteStates is fmi2NewDiscreteStates here. A new Call value needs a case, or it shows
  // up as "?".
  const char* callName(Call call) const override {
    switch (call) {
      case Call::Instantiate: return "fmi2Instantiate";
      case Call::SetDebugLogging: return "fmi2SetDebugLogging";
      case Call::SetupExperiment: return "fmi2SetupExperiment";
      case Call::EnterInitializationMode: return "fmi2EnterInitializationMode";
      case Call::ExitInitializationMode: return "fmi2ExitInitializationMode";
      case Call::GetReal: return "fmi2GetReal";
      case Call::GetInteger: return "fmi2GetInteger";
      case Call::GetBoolean: return "fmi2GetBoolean";
      case Call::SetReal: return "fmi2SetReal";
      case Call::SetInteger: return "fmi2SetInteger";
      case Call::SetBoolean: return "fmi2SetBoolean";
      case Call::SetString: return "fmi2SetString";
      case Call::EnterEventMode: return "fmi2EnterEventMode";
      case Call::UpdateDiscreteStates: return "fmi2NewDiscreteStates";
      case Call::EnterContinuousTimeMode: return "fmi2EnterContinuousTimeMode";
      case Call::CompletedIntegratorStep: return "fmi2CompletedIntegratorStep";
      case Call::SetTime: return "fmi2SetTime";
      case Call::SetContinuousStates: return "fmi2SetContinuousStates";
      case Call::GetDerivatives: return "fmi2GetDerivatives";
      case Call::GetEventIndicators: return "fmi2GetEventIndicators";
      case Call::GetContinuousStates: return "fmi2GetContinuousStates";
      case Call::GetNominalsOfContinuousStates: return "fmi2GetNominalsOfContinuousStates";
      case Call::GetDirectionalDerivative: return "fmi2GetDirectionalDerivative";
      case Call::DoStep: return "fmi2DoStep";
      case Call::Terminate: return "fmi2Terminate";
      case Call::GetString: return "fmi2GetString";
      case Call::GetFMUstate: return "fmi2GetFMUstate";
      case Call::SetFMUstate: return "fmi2SetFMUstate";
      case Call::FreeFMUstate: return "fmi2FreeFMUstate";
      case Call::SerializedFMUstateSize: return "fmi2SerializedFMUstateSize";
      case Call::SerializeFMUstate: return "fmi2SerializeFMUstate";
      case Call::DeSerializeFMUstate: return "fmi2DeSerializeFMUstate";
      case Call::GetRealStatus: return "fmi2GetRealStatus";
    }
    return "?";
  }

  const char* statusName(Status s) const override {
    switch (s) {
      case Status::OK: return "fmi2OK";
      case Status::Warning: return "fmi2Warning";
      case Status::Discard: return "fmi2Discard";
      case Status::Error: return "fmi2Error";
      case Status::Fatal: return "fmi2Fatal";
      case Status::Pending: return "fmi2Pending";
    }
    return "unknown status";
  }

  // Returns false when the unit yields no component. The unit may keep the address of callbacks_
  // for its lifetime, so the table is a member and not a local, and this object must stay where it
  // is.
  bool instantiate(const InstanceSettings& s) override {
    callbacks_.logger = fmi2DriverLogger;
    callbacks_.allocateMemory = fmi2DriverAllocate;
    callbacks_.freeMemory = fmi2DriverFree;
    // With no completion callback, no asynchronous step is offered to the unit; the co-simulation
    // loop treats a Pending status as a failure.
    callbacks_.stepFinished = nullptr;
    // The C type is a plain void pointer, hence the const_cast; the logger turns it back into a
    // pointer to const. The handler must outlive the component, since messages can arrive as late
    // as fmi2FreeInstance.
    callbacks_.componentEnvironment = const_cast<LogHandler*>(s.logger);
    c_ = f_.fmi2Instantiate(s.instanceName.c_str(),
                            kind_ == InterfaceKind::ModelExchange ? fmi2ModelExchange : fmi2CoSimulation,
                            s.token.c_str(), s.resourceLocation.c_str(), &callbacks_, fmi2False, boolean(s.loggingOn));
    return c_ != nullptr;
  }

  // Logging is always switched on here. The names only borrow the strings of categories for the
  // duration of the call. With an empty list the unit gets a count of 0 and null, which FMI 2.0
  // takes as all categories.
  Status setDebugLogging(const std::vector<std::string>& categories) override {
    std::vector<fmi2String> names;
    for (const auto& category : categories) names.push_back(category.c_str());
    return status(f_.fmi2SetDebugLogging(c_, fmi2True, names.size(), names.empty() ? nullptr : names.data()));
  }
  Status setupExperiment(bool toleranceDefined, double tolerance, double startTime,
                         std::optional<double> stopTime) override {
    // Without a stop time the unit gets the flag fmi2False, and the 0.0 next to it is only a
    // filler.
    return status(f_.fmi2SetupExperiment(c_, boolean(toleranceDefined), tolerance, startTime,
                                         boolean(stopTime.has_value()), stopTime.value_or(0.0)));
  }
  Status enterInitializationMode() override { return status(f_.fmi2EnterInitializationMode(c_)); }
  Status exitInitializationMode() override { return status(f_.fmi2ExitInitializationMode(c_)); }
  Status terminate() override { return status(f_.fmi2Terminate(c_)); }

  Status getReal(const ValueReference vr[], std::size_t n, double values[]) override {
    return status(f_.fmi2GetReal(c_, vr, n, values));
  }
  Status getInteger(const ValueReference vr[], std::size_t n, int values[]) override {
    return status(f_.fmi2GetInteger(c_, vr, n, values));
  }
  Status getBoolean(const ValueReference vr[], std::size_t n, bool values[]) override {
    // fmi2Boolean is an int, so a bool array cannot be handed to the unit directly. The values
    // pass through booleans_, whose storage is reused from call to call.
    booleans_.resize(n);
    const fmi2Status s = f_.fmi2GetBoolean(c_, vr, n, booleans_.data());
    for (std::size_t i = 0; i < n; ++i) values[i] = booleans_[i] != fmi2False;
    return status(s);
  }
  Status setReal(const ValueReference vr[], std::size_t n, const double values[]) override {
    return status(f_.fmi2SetReal(c_, vr, n, values));
  }
  Status setInteger(const ValueReference vr[], std::size_t n, const int values[]) override {
    return status(f_.fmi2SetInteger(c_, vr, n, values));
  }
  Status setBoolean(const ValueReference vr[], std::size_t n, const bool values[]) override {
    booleans_.resize(n);
    for (std::size_t i = 0; i < n; ++i) booleans_[i] = boolean(values[i]);
    return status(f_.fmi2SetBoolean(c_, vr, n, booleans_.data()));
  }
  Status setString(const ValueReference vr[], std::size_t n, const char* const values[]) override {
    return status(f_.fmi2SetString(c_, vr, n, values));
  }
  // The returned pointers refer to memory of the unit, which a later call may release, so a caller
  // that needs the texts for longer has to copy them.
  Status getString(const ValueReference vr[], std::size_t n, const char* values[]) override {
    return status(f_.fmi2GetString(c_, vr, n, values));
  }

  Status enterEventMode() override { return status(f_.fmi2EnterEventMode(c_)); }
  Status updateDiscreteStates(DiscreteStatesUpdate& update) override {
    // Zeroed first, so a field the unit leaves alone reads as false or 0. nextEventTime counts
    // only when nextEventTimeDefined is set.
    fmi2EventInfo info{};
    const fmi2Status s = f_.fmi2NewDiscreteStates(c_, &info);
    update.discreteStatesNeedUpdate = info.newDiscreteStatesNeeded != fmi2False;
    update.terminateSimulation = info.terminateSimulation != fmi2False;
    update.nominalsOfContinuousStatesChanged = info.nominalsOfContinuousStatesChanged != fmi2False;
    update.valuesOfContinuousStatesChanged = info.valuesOfContinuousStatesChanged != fmi2False;
    update.nextEventTimeDefined = info.nextEventTimeDefined != fmi2False;
    update.nextEventTime = info.nextEventTime;
    return status(s);
  }
  Status enterContinuousTimeMode() override { return status(f_.fmi2EnterContinuousTimeMode(c_)); }
  Status completedIntegratorStep(bool& enterEventMode, bool& terminateSimulation) override {
    fmi2Boolean enter = fmi2False, terminate = fmi2False;
    // fmi2True promises the unit that no state from before the current point will be restored, so
    // it may drop its older history. Code that rolls back past a completed step would break this
    // promise.
    const fmi2Status s = f_.fmi2CompletedIntegratorStep(c_, fmi2True, &enter, &terminate);
    enterEventMode = enter != fmi2False;
    terminateSimulation = terminate != fmi2False;
    return status(s);
  }
  Status setTime(double time) override { return status(f_.fmi2SetTime(c_, time)); }
  Status setContinuousStates(const double x[], std::size_t nx) override {
    return status(f_.fmi2SetContinuousStates(c_, x, nx));
  }
  Status getDerivatives(double dx[], std::size_t nx) override { return status(f_.fmi2GetDerivatives(c_, dx, nx)); }
  Status getEventIndicators(double z[], std::size_t nz) override {
    return status(f_.fmi2GetEventIndicators(c_, z, nz));
  }
  Status getContinuousStates(double x[], std::size_t nx) override {
    return status(f_.fmi2GetContinuousStates(c_, x, nx));
  }
  Status getNominalsOfContinuousStates(double nominals[], std::size_t nx) override {
    return status(f_.fmi2GetNominalsOfContinuousStates(c_, nominals, nx));
  }
  Status getDirectionalDerivative(const ValueReference unknowns[], std::size_t nUnknowns,
                                  const ValueReference knowns[], std::size_t nKnowns, const double seed[],
                                  double sensitivity[]) override {
    return status(f_.fmi2GetDirectionalDerivative(c_, unknowns, nUnknowns, knowns, nKnowns, seed, sensitivity));
  }

  // Does one step from t to t + h and reports in outcome how far the unit got. The status is
  // handed back unchanged, so a deliberate end arrives as Discard together with
  // terminateSimulation, a pair the co-simulation loop tests before it checks the status for
  // errors.
  Status doStep(double t, double h, StepOutcome& outcome, bool mayRollBack) override {
    outcome = StepOutcome{};
    // The C argument states the opposite of mayRollBack: fmi2True means that no earlier state will
    // be restored.
    const fmi2Status s = f_.fmi2DoStep(c_, t, h, boolean(!mayRollBack));
    if (s == fmi2Discard && f_.fmi2GetBooleanStatus != nullptr) {
      // The unit stopped early; it may have ended the simulation on purpose.
      fmi2Boolean terminated = fmi2False;
      // The answer counts only if the query itself succeeds. Otherwise the step is handled as an
      // ordinary discarded one.
      if (f_.fmi2GetBooleanStatus(c_, fmi2Terminated, &terminated) == fmi2OK && terminated) {
        // Starts as t, so the time is still defined when the unit cannot report it.
        fmi2Real last = t;
        if (f_.fmi2GetRealStatus != nullptr) f_.fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &last);
        outcome.terminateSimulation = true;
        outcome.lastSuccessfulTime = last;
        return status(s);
      }
    }
    // For t = 2.0 and h = 0.5 an accepted step gives 2.5. A discarded one gives the time the unit
    // reports, say 2.3, or falls back to 2.0 if that query does not return OK.
    outcome.lastSuccessfulTime = t + h;
    // A discarded step tells how far it got.
    if (s == fmi2Discard && lastSuccessfulTime(outcome.lastSuccessfulTime) != Status::OK)
      outcome.lastSuccessfulTime = t;
    return status(s);
  }

  Status lastSuccessfulTime(double& time) override {
    // Answers Error without entering the unit, which doStep relies on for its fallback to t.
    if (f_.fmi2GetRealStatus == nullptr) return Status::Error;
    return status(f_.fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &time));
  }

  // True only with all six functions present, so a unit that can save states but not serialize
  // them counts as having none. The state methods below call these pointers directly, which makes
  // a true result their precondition.
  bool providesStates() const override {
    return f_.fmi2GetFMUstate != nullptr && f_.fmi2SetFMUstate != nullptr && f_.fmi2FreeFMUstate != nullptr &&
           f_.fmi2SerializedFMUstateSize != nullptr && f_.fmi2SerializeFMUstate != nullptr &&
           f_.fmi2DeSerializeFMUstate != nullptr;
  }
  // The address is passed because the unit writes the handle. FMI 2.0 allocates a new state for a
  // null handle and overwrites the existing one otherwise, so state must be initialized. Each
  // state obtained is given back with freeState.
  Status getState(FmuState& state) override { return status(f_.fmi2GetFMUstate(c_, &state)); }
  Status setState(FmuState state) override { return status(f_.fmi2SetFMUstate(c_, state)); }
  Status freeState(FmuState& state) override { return status(f_.fmi2FreeFMUstate(c_, &state)); }
  Status serializedStateSize(FmuState state, std::size_t& size) override {
    return status(f_.fmi2SerializedFMUstateSize(c_, state, &size));
  }
  // size should be what serializedStateSize returned for this same state. fmi2Byte is a plain
  // char, hence the cast.
  Status serializeState(FmuState state, unsigned char bytes[], std::size_t size) override {
    return status(f_.fmi2SerializeFMUstate(c_, state, reinterpret_cast<fmi2Byte*>(bytes), size));
  }
  // Creates a state from the bytes but does not make it current; that takes a setState afterwards.
  Status deserializeState(const unsigned char bytes[], std::size_t size, FmuState& state) override {
    return status(f_.fmi2DeSerializeFMUstate(c_, reinterpret_cast<const fmi2Byte*>(bytes), size, &state));
  }

 private:
  // Only a reference: the function table, and the library its pointers lead into, must outlive the
  // instance.
  const Fmi2Functions& f_;
  InterfaceKind kind_;
  fmi2CallbackFunctions callbacks_{};
  // Null until instantiate succeeds; the destructor tells by it whether there is anything to free.
  fmi2Component c_ = nullptr;
  // Scratch space shared by getBoolean and setBoolean, so the two must not run at the same time on
  // one instance.
  std::vector<fmi2Boolean> booleans_;
};

}  // namespace

// The unit is not entered yet. The caller owns the result and has to call instantiate before using
// it.
std::unique_ptr<UnitInstance> newFmi2Instance(const Fmi2Functions& functions, InterfaceKind kind) {
  return std::make_unique<Fmi2Instance>(functions, kind);
}

}  // namespace zarnivo::sim
