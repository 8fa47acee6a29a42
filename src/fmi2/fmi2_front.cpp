// The FMI 2.0 front's description for the instance core.
#include "fmi2/fmi2_front.h"

namespace {

// It needs static storage, because kFmi2Front keeps the pointer from data() for as long as the
// front is in use.
constexpr CategoryNames kCategoryNames = categoryNames("logFmi2Call");

// Adds the front's own text for stateError and leaves the other states to sharedStateName. The
// result may be null, which stateToString replaces.
const char* stateName(int state) { return state == stateError ? "Error" : sharedStateName(state); }

// The importer's logger takes a format and its arguments; the message is already formatted.
void deliver(const FmuInstance* c, FmiStatus status, const char* category, const char* message) {
  // The logger is stored as a plain void (*)() and must be cast back to its real type before the
  // call; calling it through the stored type would be undefined behaviour.
  const auto logger = reinterpret_cast<fmi2CallbackLogger>(c->importerLogger);
  // The fixed "%s" keeps percent signs in the message from being read as conversions: "50%d"
  // arrives as those four characters.
  logger(c->componentEnvironment, c->instanceName, toFmi2(status), category, "%s", message);
}

}  // namespace

// The members are initialized by position, so an entry added or moved here must match the order in
// FrontDescription.
const FrontDescription kFmi2Front = {
    kCategoryNames.data(),
    stateName,
    deliver,
    {
        "fmi2Instantiate",
        "fmi2FreeInstance",
        "fmi2Reset",
        "fmi2EnterInitializationMode",
        "fmi2ExitInitializationMode",
        "fmi2Terminate",
        "fmi2SetTime",
        "fmi2SetContinuousStates",
        "fmi2GetContinuousStates",
        "fmi2GetNominalsOfContinuousStates",
        "fmi2GetDerivatives",
        "fmi2GetEventIndicators",
        "fmi2CompletedIntegratorStep",
        "fmi2EnterEventMode",
        "fmi2NewDiscreteStates",
        "fmi2EventUpdate",
        "fmi2EnterContinuousTimeMode",
        "fmi2GetDirectionalDerivative",
        "fmi2DoStep",
    },
    true,
};

const char* stateToString(int state) {
  const char* name = stateName(state);
  return name != nullptr ? name : "Unknown";
}

namespace {

// The two records are distinct types with the same field names, so one template serves both
// directions. A new field has to be added here to cross between importer and core.
template <class From, class To>
void copyFields(const From& from, To& to) {
  to.newDiscreteStatesNeeded = from.newDiscreteStatesNeeded;
  to.terminateSimulation = from.terminateSimulation;
  to.nominalsOfContinuousStatesChanged = from.nominalsOfContinuousStatesChanged;
  to.valuesOfContinuousStatesChanged = from.valuesOfContinuousStatesChanged;
  to.nextEventTimeDefined = from.nextEventTimeDefined;
  to.nextEventTime = from.nextEventTime;
}

}  // namespace

void copyEventInfo(const fmi2EventInfo& from, EventInfo& to) { copyFields(from, to); }
void copyEventInfo(const EventInfo& from, fmi2EventInfo& to) { copyFields(from, to); }

// The callbacks are copied one by one, so the functions struct itself need not outlive this call.
// Other members of the record are left as they are.
void attachFmi2Importer(FmuInstance* c, const fmi2CallbackFunctions& functions) {
  c->front = &kFmi2Front;
  c->allocate = functions.allocateMemory;
  c->release = functions.freeMemory;
  c->importerLogger = reinterpret_cast<void (*)()>(functions.logger);
  c->componentEnvironment = functions.componentEnvironment;
}
