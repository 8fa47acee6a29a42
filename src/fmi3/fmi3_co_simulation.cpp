// FMI 3.0 co-simulation: fmi3DoStep on the instance core's step (runtime/co_simulation.h) with
// its four outputs, Step Mode after the importer's Event Mode, and the output derivatives the unit
// does not offer.
#include "fmi3/fmi3_call_sequence.h"
#include "fmi3/fmi3_front.h"
#include "runtime/co_simulation.h"
#include "runtime/fmi_logging.h"

// Moves a co-simulation instance into Step Mode and advances it one communication step at a time.
// Each function first checks the call against the rule table, and a refusal returns through finish
// with fmiError. fmi3DoStep hands the work to doStep, restores Step Mode and copies the result to
// the importer's pointers. After an event the importer goes through Event Mode and comes back with
// fmi3EnterStepMode before the next step.
FMI3_EXPORT fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  if (invalidState(c, Fmi3Call::EnterStepMode, "fmi3EnterStepMode")) return finish(c, fmiError);
  FMI_TRACE(c, "fmi3EnterStepMode");
  c->state = stateStepMode;
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                  fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                  fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                  fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3DoStep";
  // The state is tested before the pointers, and nothing is written until all four outputs are
  // known to be non-null.
  if (invalidState(c, Fmi3Call::DoStep, name) || nullPointer(c, name, "eventHandlingNeeded", eventHandlingNeeded) ||
      nullPointer(c, name, "terminateSimulation", terminateSimulation) ||
      nullPointer(c, name, "earlyReturn", earlyReturn) || nullPointer(c, name, "lastSuccessfulTime", lastSuccessfulTime))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s: currentCommunicationPoint=%.16g communicationStepSize=%.16g", name, currentCommunicationPoint,
            communicationStepSize);
  StepResult result;
  // On any status other than fmiOK or fmiDiscard the state stays as doStep left it, so a failed
  // instance is not put back into Step Mode.
  const FmiStatus status = doStep(c, currentCommunicationPoint, communicationStepSize, result);
  // The step switches the core between Event and Continuous-Time Mode; the importer sees Step Mode.
  if (status == fmiOK || status == fmiDiscard) c->state = stateStepMode;
  *eventHandlingNeeded = result.eventHandlingNeeded;
  *terminateSimulation = result.terminateSimulation;
  *earlyReturn = result.earlyReturn;
  *lastSuccessfulTime = result.lastSuccessfulTime;
  if (result.eventHandlingNeeded)
    FMI_LOG(c, category::logEvents, fmiOK, "%s: event at t = %.16g%s", name, result.lastSuccessfulTime,
            result.earlyReturn ? ", early return" : "");
  return finish(c, status);
}

FMI3_EXPORT fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                                size_t nValueReferences, const fmi3Int32 orders[],
                                                fmi3Float64 values[], size_t nValues) {
  // The arguments are never read, so the values array stays untouched.
  return notOffered(asInstance(instance), Fmi3Call::GetOutputDerivatives, "fmi3GetOutputDerivatives",
                    "The unit provides no output derivatives (maxOutputDerivativeOrder is 0).");
}
