// FMI 2.0 co-simulation: fmi2DoStep on the instance core's step (runtime/co_simulation.h), and the
// external-function extension.
#include "fmi2/call_sequence.h"
#include "fmi2/fmi2_front.h"
#include "runtime/co_simulation.h"
#include "runtime/fmi_logging.h"

// The null test is the one check made here; the call sequence is left to doStep. The StepResult it
// fills stays local, so the importer learns how the step went from the returned status alone.
FMI2_EXPORT fmi2Status fmi2DoStep(fmi2Component component, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize, fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
  FmuInstance* c = asInstance(component);
  if (c == nullptr) return fmi2Error;
  StepResult result;
  return toFmi2(doStep(c, currentCommunicationPoint, communicationStepSize, result));
}

fmi2Status fmi2SetExternalFunction(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   const void* value[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::SetExternalFunction).name;
  if (invalidState(c, FmiCall::SetExternalFunction)) return fmi2Error;
  // The arrays are checked when nvr is above 0, so an empty call may pass null for both. It then
  // leaves with fmi2OK below, before vr[0] is read.
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  if (c->loggingOn) FMI_LOG_ALWAYS(c, fmiOK, "log", "fmi2SetExternalFunction");
  if (nvr == 0) return fmi2OK;
  // vrOutOfRange gets 0 as the end, as strings do in fmi2SetString. Just the first reference of a
  // non-empty call is tested.
  constexpr unsigned kExternalFunctions = 0;
  if (vrOutOfRange(c, name, vr[0], kExternalFunctions)) return fmi2Error;
  return fmi2OK;
}
