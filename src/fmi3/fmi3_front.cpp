// The FMI 3.0 front's description for the instance core.
#include "fmi3/fmi3_front.h"

#include "model/variable_table.h"

namespace {

constexpr CategoryNames kCategoryNames = categoryNames("logFmi3Call");

const char* stateName(int state) {
  switch (state) {
    case stateInstantiated: return "Instantiated";
    case stateInitializationMode: return "Initialization Mode";
    case stateContinuousTimeMode: return "Continuous-Time Mode";
    case stateEventMode: return "Event Mode";
    case stateStepMode: return "Step Mode";
    case stateTerminated: return "Terminated";
    case stateError: return "Fatal";
    default: return nullptr;
  }
}

void deliver(const FmuInstance* c, FmiStatus status, const char* category, const char* message) {
  const auto logMessage = reinterpret_cast<fmi3LogMessageCallback>(c->importerLogger);
  logMessage(c->componentEnvironment, static_cast<fmi3Status>(status), category, message);
}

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

const Fmi3References kFmi3References = {kVr3Time, kVr3EventIndicatorBase, kVr3IntegerBase, kVr3BooleanBase};
