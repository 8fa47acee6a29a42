// The FMI 3.0 front's description for the instance core.
#include "fmi3/fmi3_front.h"

#include "model/variable_table.h"

namespace {

// Built at compile time with static storage, because both descriptions below keep only the pointer
// from data().
constexpr CategoryNames kCategoryNames = categoryNames("logFmi3Call");

// Step Mode is co-simulation's; the state after a fatal error has no name in the standard.
const char* stateName(int state) {
  if (state == stateStepMode) return "Step Mode";
  return state == stateError ? "Fatal" : sharedStateName(state);
}

void deliver(const FmuInstance* c, FmiStatus status, const char* category, const char* message) {
  // The core stores the callback as a plain void (*)(). It has to be cast back to the type it had
  // at instantiation before it is called, as a call through another function type is undefined.
  const auto logMessage = reinterpret_cast<fmi3LogMessageCallback>(c->importerLogger);
  logMessage(c->componentEnvironment, static_cast<fmi3Status>(status), category, message);
}

// The initializers are matched by position, so a name added or moved shifts the ones after it
// without a compile error. fmi3UpdateDiscreteStates stands twice because two of the core's entries
// map to this one function.
constexpr FrontDescription describeFront(const char* instantiate) {
  return {
      kCategoryNames.data(),
      stateName,
      deliver,
      {
          instantiate,
          "fmi3FreeInstance",
          "fmi3Reset",
          "fmi3EnterInitializationMode",
          "fmi3ExitInitializationMode",
          "fmi3Terminate",
          "fmi3SetTime",
          "fmi3SetContinuousStates",
          "fmi3GetContinuousStates",
          "fmi3GetNominalsOfContinuousStates",
          "fmi3GetContinuousStateDerivatives",
          "fmi3GetEventIndicators",
          "fmi3CompletedIntegratorStep",
          "fmi3EnterEventMode",
          "fmi3UpdateDiscreteStates",
          "fmi3UpdateDiscreteStates",
          "fmi3EnterContinuousTimeMode",
          "fmi3GetDirectionalDerivative",
          "fmi3DoStep",
      },
      false,
  };
}

}  // namespace

const FrontDescription kFmi3ModelExchangeFront = describeFront("fmi3InstantiateModelExchange");
const FrontDescription kFmi3CoSimulationFront = describeFront("fmi3InstantiateCoSimulation");

// The four values are unsigned and matched by position to time, eventIndicatorBase, integerBase
// and booleanBase; swapping two would still compile.
const Fmi3References kFmi3References = {kVr3Time, kVr3EventIndicatorBase, kVr3IntegerBase, kVr3BooleanBase};
