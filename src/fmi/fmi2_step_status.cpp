// Co-simulation status: fmi2GetStatus, fmi2GetRealStatus, fmi2GetIntegerStatus,
// fmi2GetBooleanStatus and fmi2GetStringStatus. The unit's steps are synchronous: it answers how
// far the last step got (fmi2LastSuccessfulTime) and whether the model asked to end the
// simulation (fmi2Terminated); the questions about an asynchronous step, and those of another
// type, are answered with fmi2Discard. None of them changes the instance.
#include "fmi/call_sequence.h"
#include "fmi/co_simulation.h"
#include "fmi/fmi_logging.h"
#include "runtime/runtime_data.h"

namespace {

// The checks of every status function; false (reported) when the call cannot be answered at all.
bool statusCallAccepted(FmuInstance* c, FmiCall call, const void* value) {
  if (invalidState(c, call)) return false;
  const char* name = ruleOf(call).name;
  // A model-exchange instance has no steps to report on.
  if (c->type != fmi2CoSimulation) return !unsupportedFunction(c, call);
  return !nullPointer(c, name, "value", value);
}

fmi2Status notAvailable(FmuInstance* c, FmiCall call, fmi2StatusKind s) {
  FMI_LOG(c, category::logStatusDiscard, fmi2Discard,
          "%s: Status kind %d is not available: the unit's steps are synchronous.", ruleOf(call).name,
          static_cast<int>(s));
  return fmi2Discard;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetStatus(fmi2Component component, const fmi2StatusKind s, fmi2Status* value) {
  FmuInstance* c = asInstance(component);
  if (!statusCallAccepted(c, FmiCall::GetStatus, value)) return fmi2Error;
  return notAvailable(c, FmiCall::GetStatus, s);
}

FMI2_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component component, const fmi2StatusKind s, fmi2Real* value) {
  FmuInstance* c = asInstance(component);
  if (!statusCallAccepted(c, FmiCall::GetRealStatus, value)) return fmi2Error;
  if (s != fmi2LastSuccessfulTime) return notAvailable(c, FmiCall::GetRealStatus, s);
  *value = c->runtimeData->timePoints[0]->timeValue;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component component, const fmi2StatusKind s, fmi2Integer* value) {
  FmuInstance* c = asInstance(component);
  if (!statusCallAccepted(c, FmiCall::GetIntegerStatus, value)) return fmi2Error;
  return notAvailable(c, FmiCall::GetIntegerStatus, s);
}

FMI2_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component component, const fmi2StatusKind s, fmi2Boolean* value) {
  FmuInstance* c = asInstance(component);
  if (!statusCallAccepted(c, FmiCall::GetBooleanStatus, value)) return fmi2Error;
  if (s != fmi2Terminated) return notAvailable(c, FmiCall::GetBooleanStatus, s);
  *value = c->coSimSolver != nullptr && c->coSimSolver->terminateRequested ? fmi2True : fmi2False;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component component, const fmi2StatusKind s, fmi2String* value) {
  FmuInstance* c = asInstance(component);
  if (!statusCallAccepted(c, FmiCall::GetStringStatus, value)) return fmi2Error;
  return notAvailable(c, FmiCall::GetStringStatus, s);
}
