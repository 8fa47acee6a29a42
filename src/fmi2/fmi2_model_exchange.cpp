// FMI 2.0 model-exchange calls: their checks, and the work on the instance core
// (runtime/model_exchange.h): time and states in, derivatives and event indicators out, the
// completed integrator step, Event Mode and the event update, the directional derivatives.
#include "fmi2/call_sequence.h"
#include "fmi2/fmi2_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/fmu_instance.h"
#include "runtime/model_exchange.h"

namespace {

// The checks every vector call makes first, in order: call sequence, element count (of an
// instance known to exist), output or input array.
inline bool vectorCallRefused(FmuInstance* c, FmiCall call, size_t n, size_t (*expected)(const FmuInstance*),
                              const char* argument, const void* array) {
  const char* name = ruleOf(call).name;
  // The order of the || operands is needed: expected(c) reads the instance, so it may run only
  // after invalidState has accepted it. With 3 states and nx = 2 the call is refused before the
  // array is looked at. The array is checked even when the count is 0, unlike in the value getters
  // and setters.
  return invalidState(c, call) || invalidNumber(c, name, n, expected(c)) || nullPointer(c, name, argument, array);
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2SetTime(fmi2Component component, fmi2Real time) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::SetTime)) return fmi2Error;
  // setInstanceTime gives back no status, so a call that passes the sequence check returns fmi2OK,
  // and the time value itself is not checked here.
  setInstanceTime(c, time);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component component, const fmi2Real x[], size_t nx) {
  FmuInstance* c = asInstance(component);
  // stateCount is passed as a function, not as a number, so that the count is taken after the
  // sequence check. The call must set the whole state vector: nx has to equal the model's count.
  if (vectorCallRefused(c, FmiCall::SetContinuousStates, nx, stateCount, "x[]", x)) return fmi2Error;
  return toFmi2(setContinuousStates(c, x));
}

FMI2_EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component component, fmi2Real x[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::GetContinuousStates, nx, stateCount, "states[]", x)) return fmi2Error;
  return toFmi2(getContinuousStates(c, x));
}

FMI2_EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component component, fmi2Real x_nominal[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::GetNominalsOfContinuousStates, nx, stateCount, "x_nominal[]", x_nominal))
    return fmi2Error;
  getNominalsOfContinuousStates(c, x_nominal);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetDerivatives(fmi2Component component, fmi2Real derivatives[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::GetDerivatives, nx, stateCount, "derivatives[]", derivatives))
    return fmi2Error;
  return toFmi2(getDerivatives(c, derivatives));
}

FMI2_EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component component, fmi2Real eventIndicators[], size_t ni) {
  FmuInstance* c = asInstance(component);
  // The length is checked against the number of event indicators here, not the number of states,
  // so an importer must size this array separately.
  if (vectorCallRefused(c, FmiCall::GetEventIndicators, ni, eventIndicatorCount, "eventIndicators[]", eventIndicators))
    return fmi2Error;
  return toFmi2(getEventIndicators(c, eventIndicators));
}

FMI2_EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component component, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::CompletedIntegratorStep).name;
  if (invalidState(c, FmiCall::CompletedIntegratorStep) || nullPointer(c, name, "enterEventMode", enterEventMode) ||
      nullPointer(c, name, "terminateSimulation", terminateSimulation))
    return fmi2Error;
  // The core writes bool while the importer's flags are fmi2Boolean, an integer type, so locals
  // stand in between and are converted afterwards.
  bool enter = false;
  bool terminate = false;
  const FmiStatus status = completedIntegratorStep(c, &enter, &terminate);
  // The importer's two flags are written on success alone; after another status they keep their
  // old values and must not be read as results.
  if (status == fmiOK) {
    *enterEventMode = enter ? fmi2True : fmi2False;
    *terminateSimulation = terminate ? fmi2True : fmi2False;
  }
  return toFmi2(status);
}

FMI2_EXPORT fmi2Status fmi2EnterEventMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::EnterEventMode)) return fmi2Error;
  enterEventMode(c);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component component, fmi2EventInfo* eventInfo) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::NewDiscreteStates)) return fmi2Error;
  FMI_TRACE(c, "fmi2NewDiscreteStates");
  // A null eventInfo is caught in fmi2EventUpdate, so its message carries that name rather than
  // fmi2NewDiscreteStates.
  return fmi2EventUpdate(c, eventInfo);
}

fmi2Status fmi2EventUpdate(fmi2Component component, fmi2EventInfo* eventInfo) {
  FmuInstance* c = asInstance(component);
  // The instance is tested for null here because this function can be called directly, without the
  // sequence check of fmi2NewDiscreteStates.
  if (c == nullptr || nullPointer(c, "fmi2EventUpdate", "eventInfo", eventInfo)) return fmi2Error;
  // What the update writes reaches the importer's record also when it fails on the way.
  EventInfo info;
  // The importer's values are copied in first, so a field the update does not write goes back
  // unchanged. Without this copy, the one below could hand over indeterminate values.
  copyEventInfo(*eventInfo, info);
  // Passing info by reference picks the core's overload. The overload in this unit takes a
  // fmi2EventInfo pointer and has an empty body, so passing eventInfo here would compile and
  // update nothing.
  const FmiStatus status = eventUpdate(c, info);
  copyEventInfo(info, *eventInfo);
  return toFmi2(status);
}

fmi2Status fmi2EventIteration(fmi2Component c, fmi2EventInfo* eventInfo) {
  if (eventInfo == nullptr) return fmi2Error;
  // Setting the two flags makes the loop run at least once, whatever the record held before.
  eventInfo->newDiscreteStatesNeeded = fmi2True;
  eventInfo->terminateSimulation = fmi2False;
  fmi2Status status = fmi2OK;
  // The loop ends when no further update is needed, when the model asks to terminate, or at a
  // status other than fmi2OK, so a warning stops it too. If the first update leaves
  // newDiscreteStatesNeeded true and the second clears it, two calls are made.
  while (eventInfo->newDiscreteStatesNeeded && !eventInfo->terminateSimulation && status == fmi2OK)
    status = fmi2NewDiscreteStates(c, eventInfo);
  return status;
}

FMI2_EXPORT fmi2Status fmi2EnterContinuousTimeMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::EnterContinuousTimeMode)) return fmi2Error;
  enterContinuousTimeMode(c);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component component, const fmi2ValueReference vUnknown_ref[],
                                                    size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                    size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetDirectionalDerivative).name;
  if (invalidState(c, FmiCall::GetDirectionalDerivative)) return fmi2Error;
  FMI_TRACE(c, "fmi2GetDirectionalDerivative");
  // Support is tested before the arguments, so a unit without these derivatives gives the same
  // answer for good and bad arrays. The report uses the DirectionalDerivativeJacobian entry, not
  // that of the call itself.
  if (!providesDirectionalDerivatives(c)) {
    unsupportedFunction(c, FmiCall::DirectionalDerivativeJacobian);
    return fmi2Error;
  }
  // Each side's arrays are needed only if its count is above 0, so an empty side may pass null.
  if (nUnknown > 0 && (nullPointer(c, name, "vUnknown_ref[]", vUnknown_ref) ||
                       nullPointer(c, name, "dvUnknown[]", dvUnknown)))
    return fmi2Error;
  if (nKnown > 0 && (nullPointer(c, name, "vKnown_ref[]", vKnown_ref) || nullPointer(c, name, "dvKnown[]", dvKnown)))
    return fmi2Error;
  // Both reference lists are checked before the computation starts, so a refused reference leaves
  // dvUnknown unwritten. In the computation dvKnown[i] is the seed for vKnown_ref[i], and
  // dvUnknown[i] receives the result for vUnknown_ref[i].
  if (directionalReferencesRefused(c, name, vUnknown_ref, nUnknown, vKnown_ref, nKnown)) return fmi2Error;
  return toFmi2(directionalDerivative(c, name, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown));
}

int mapInputReference2InputNumber(fmi2ValueReference) { return -1; }
int mapOutputReference2OutputNumber(fmi2ValueReference) { return -1; }
void eventUpdate(FmuInstance*, fmi2EventInfo*) {}
