// Model-exchange calls: time and states in, derivatives and event indicators out, the completed
// integrator step, and event mode with the event update and its sample bookkeeping.
#include <algorithm>

#include "fmi/call_sequence.h"
#include "fmi/fmi_logging.h"
#include "fmi/fmu_instance.h"
#include "fmi/guarded_call.h"
#include "model/zarnivo_model.h"
#include "runtime/data_struc.h"
#include "runtime/event_iteration.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/state_set.h"
#include "solvers/nonlinear_solver.h"

namespace {

// Taken from the reference table itself, so the length that state vectors are checked against
// follows the table the loops index. The loop over vrStatesDerivatives runs to the same count, so
// that table needs at least as many entries.
constexpr size_t kStateCount = sizeof(vrStates) / sizeof(vrStates[0]);

// Ignores its argument; the parameter is there so that the function fits the pointer type
// vectorCallRefused takes, next to eventIndicatorCount, which does need the instance.
size_t stateCount(const FmuInstance*) { return kStateCount; }
size_t eventIndicatorCount(const FmuInstance* c) {
  return static_cast<size_t>(c->runtimeData->modelData->nZeroCrossings);
}

// The checks every vector call makes first, in order: call sequence, element count (of an
// instance known to exist), output or input array.
inline bool vectorCallRefused(FmuInstance* c, FmiCall call, size_t n, size_t (*expected)(const FmuInstance*),
                              const char* argument, const void* array) {
  const char* name = ruleOf(call).name;
  // The expected count comes in as a function and not as a number because eventIndicatorCount
  // reads through the instance. The short circuit calls it only after invalidState has accepted c;
  // a count computed by the caller would be read before that check.
  return invalidState(c, call) || invalidNumber(c, name, n, expected(c)) || nullPointer(c, name, argument, array);
}

// A callback left null counts as an empty stage of the model, so callers can list the stages in
// order without testing each one.
void runModel(ModelFunction function, FmuInstance* c) {
  if (function != nullptr) function(c->runtimeData, c->threadData);
}

// The states and their derivatives are plain variables, stored directly by value reference;
// a reference outside the variables takes the general accessor (aliases, parameters).
bool setVariable(FmuInstance* c, fmi2ValueReference vr, fmi2Real value) {
  RuntimeData* data = c->runtimeData;
  // With 10 real variables, reference 9 is written straight to realVars[9] and reference 10 goes
  // to setReal. The short path needs no alias lookup and no sign, because a reference below the
  // variable count is its own index. The caller still has to raise needsUpdate.
  if (vr < static_cast<unsigned>(data->modelData->nVariablesReal)) {
    data->timePoints[0]->realVars[vr] = value;
    return true;
  }
  return setReal(c, vr, value);
}
// Returns what is stored and evaluates nothing, so a caller that wants derivatives of the current
// point has to run evaluateIfNeeded first.
bool getVariable(FmuInstance* c, fmi2ValueReference vr, fmi2Real* value) {
  RuntimeData* data = c->runtimeData;
  if (vr < static_cast<unsigned>(data->modelData->nVariablesReal)) {
    *value = data->timePoints[0]->realVars[vr];
    return true;
  }
  return getReal(c, vr, value);
}

// The continuous-time equations on the current time and states, when inputs changed.
void evaluateIfNeeded(FmuInstance* c) {
  // The flag is raised by the setters of time, states and values. Several requests at one point
  // therefore cost a single evaluation of the differential equations.
  if (!c->needsUpdate) return;
  runModel(c->runtimeData->callbacks->functionODE, c);
  overwriteOldSimulationData(c->runtimeData);
  // Lowered last, so an evaluation that does not get this far leaves the point marked as still to
  // be evaluated.
  c->needsUpdate = 0;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2SetTime(fmi2Component component, fmi2Real time) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::SetTime)) return fmi2Error;
  FMI_TRACE(c, "fmi2SetTime: time=%.16g", time);
  // Index 0 is the current time point, the same one the states and variables are written to. The
  // equations do not run here; the raised flag leaves that to the next call that needs results.
  c->runtimeData->timePoints[0]->timeValue = time;
  c->needsUpdate = 1;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component component, const fmi2Real x[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::SetContinuousStates, nx, stateCount, "x[]", x))
    return fmi2Error;
  // Looked up once before the loop, so a long state vector does not repeat the category test for
  // each element.
  const bool trace = isCategoryLogged(c, category::logFmi2Call);
  for (size_t i = 0; i < nx; ++i) {
    FMI_TRACE_WHEN(trace, c, "fmi2SetContinuousStates: #r%d# = %.16g", static_cast<int>(vrStates[i]), x[i]);
    if (!setVariable(c, vrStates[i], x[i])) return fmi2Error;
  }
  // Storing the states leaves the derivatives of the previous point in place. The flag is what
  // makes the next request for derivatives or event indicators recompute them.
  c->needsUpdate = 1;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component component, fmi2Real x[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::GetContinuousStates, nx, stateCount, "states[]", x))
    return fmi2Error;
  for (size_t i = 0; i < nx; ++i) {
    // The states are read as they stand, with no evaluation first: they are what the integrator
    // stored or what the last event update left behind. A negated alias would get its sign from
    // getReal.
    if (!getReal(c, vrStates[i], &x[i])) return fmi2Error;
    FMI_TRACE(c, "fmi2GetContinuousStates: #r%u# = %.16g", vrStates[i], x[i]);
  }
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component component, fmi2Real x_nominal[], size_t nx) {
  FmuInstance* c = asInstance(component);
  if (vectorCallRefused(c, FmiCall::GetNominalsOfContinuousStates, nx, stateCount, "x_nominal[]", x_nominal))
    return fmi2Error;
  // The cast comes before the subtraction, so nx = 0 prints an upper index of -1 instead of a
  // wrapped unsigned number. With nx = 3 the message shows x_nominal[0..2].
  FMI_TRACE(c, "fmi2GetNominalsOfContinuousStates: x_nominal[0..%d] = 1.0", static_cast<int>(nx) - 1);
  // Each state reports the same nominal of 1.0, so an integrator that scales its tolerances by
  // these values treats the states alike.
  std::fill(x_nominal, x_nominal + nx, 1.0);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2GetDerivatives(fmi2Component component, fmi2Real derivatives[], size_t nx) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetDerivatives).name;
  if (vectorCallRefused(c, FmiCall::GetDerivatives, nx, stateCount, "derivatives[]", derivatives))
    return fmi2Error;
  return guardedCall(c, name, [c, derivatives, nx] {
    // Has to come before the loop: the derivatives lie in the same variable array as the states
    // and are current only after functionODE has run on this time and these states.
    evaluateIfNeeded(c);
    const bool trace = isCategoryLogged(c, category::logFmi2Call);
    for (size_t i = 0; i < nx; ++i) {
      if (!getVariable(c, vrStatesDerivatives[i], &derivatives[i])) return fmi2Error;
      FMI_TRACE_WHEN(trace, c, "fmi2GetDerivatives: #r%d# = %.16g", static_cast<int>(vrStatesDerivatives[i]),
                     derivatives[i]);
    }
    return fmi2OK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

FMI2_EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component component, fmi2Real eventIndicators[], size_t ni) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetEventIndicators).name;
  if (vectorCallRefused(c, FmiCall::GetEventIndicators, ni, eventIndicatorCount, "eventIndicators[]", eventIndicators))
    return fmi2Error;
  // Before initialization has run, the indicators come from the start values, and the
  // initialization stays pending: in Initialization Mode it runs as the getters run it.
  if (c->state == stateInitializationMode) {
    // On success this has run the initialization and lowered needsUpdate, so the evaluation inside
    // the guarded call below is skipped. On failure its status goes back to the host and no
    // indicator is written.
    if (const fmi2Status update = updateIfNeeded(c, name); update != fmi2OK) return update;
  }
  return guardedCall(c, name, [c, eventIndicators, ni] {
    RuntimeData* data = c->runtimeData;
    if (c->needsUpdate) {
      runModel(data->callbacks->functionODE, c);
      // In the instantiated state the flag has to stay up, because updateIfNeeded returns at once
      // when it is down. Lowering it here would let a later getter in Initialization Mode answer
      // without running the initialization.
      if (c->state != stateInstantiated) c->needsUpdate = 0;
    }
    std::vector<double>& zeroCrossings = data->simulationInfo->zeroCrossings;
    // The callback fills the runtime's own array, which is then copied to the caller. A model
    // without this callback returns whatever the array already holds. The loop relies on the array
    // having at least nZeroCrossings entries, the count ni was checked against.
    if (data->callbacks->function_ZeroCrossings != nullptr)
      data->callbacks->function_ZeroCrossings(data, c->threadData, zeroCrossings.data());
    for (size_t i = 0; i < ni; ++i) {
      eventIndicators[i] = zeroCrossings[i];
      FMI_TRACE(c, "fmi2GetEventIndicators: z%d = %.16g", static_cast<int>(i), eventIndicators[i]);
    }
    return fmi2OK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

FMI2_EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component component, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::CompletedIntegratorStep).name;
  if (invalidState(c, FmiCall::CompletedIntegratorStep) || nullPointer(c, name, "enterEventMode", enterEventMode) ||
      nullPointer(c, name, "terminateSimulation", terminateSimulation))
    return fmi2Error;
  FMI_TRACE(c, "fmi2CompletedIntegratorStep");
  return guardedCall(c, name, [c, enterEventMode, terminateSimulation] {
    RuntimeData* data = c->runtimeData;
    const ModelCallbacks* model = data->callbacks;
    // States set since the last evaluation: the algebraic variables must see them too.
    evaluateIfNeeded(c);
    // Runs even when needsUpdate was already down: fmi2GetDerivatives lowers it after the
    // differential equations alone, so algebraic variables and outputs may still belong to an
    // earlier point.
    runModel(model->functionAlgebraics, c);
    runModel(model->output_function, c);
    runModel(model->function_storeDelayed, c);
    // Comes after the algebraic variables and outputs have been computed, so the saved pre-values
    // are those of the completed step and not a mix of two points.
    storePreValues(data);
    forgetSolvedPoints(data);
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    // This is the one condition here that asks the host for Event Mode; crossings of the event
    // indicators are left for the host to detect. The last argument is false here and true in
    // fmi2EventUpdate, where a non-zero result is reported as changed state values.
    if (stateSelection(data, c->threadData, true, false) != 0) {
      FMI_TRACE(c, "fmi2CompletedIntegratorStep: Need to iterate state values changed!");
      *enterEventMode = fmi2True;
    }
    overwriteOldSimulationData(data);
    return fmi2OK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

FMI2_EXPORT fmi2Status fmi2EnterEventMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::EnterEventMode)) return fmi2Error;
  FMI_LOG(c, category::logEvents, fmi2OK, "fmi2EnterEventMode");
  // The mode changes only after the call-sequence check has passed, so a refused call leaves the
  // instance in the mode it was in.
  c->state = stateEventMode;
  // Clears the record kept in the instance, so nothing from an earlier event carries over: flags
  // become false and the next event time zero. The update itself writes to the record the host
  // passes to fmi2NewDiscreteStates.
  c->eventInfo = fmi2EventInfo{};
  return fmi2OK;
}

// Adds only the call-sequence check to fmi2EventUpdate, which does the work and also refuses a
// null eventInfo.
FMI2_EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component component, fmi2EventInfo* eventInfo) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::NewDiscreteStates)) return fmi2Error;
  FMI_TRACE(c, "fmi2NewDiscreteStates");
  return fmi2EventUpdate(c, eventInfo);
}

fmi2Status fmi2EventUpdate(fmi2Component component, fmi2EventInfo* eventInfo) {
  FmuInstance* c = asInstance(component);
  if (c == nullptr || nullPointer(c, "fmi2EventUpdate", "eventInfo", eventInfo)) return fmi2Error;
  FMI_TRACE(c, "fmi2EventUpdate: Start Event Update! Next Sample Event %g", eventInfo->nextEventTime);
  const fmi2Status status = guardedCall(c, "fmi2EventUpdate", [c, eventInfo] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    ModelData* model = data->modelData;
    SimulationInfo* info = data->simulationInfo;
    // Solutions remembered from before the event are dropped before anything is evaluated. The new
    // ones are remembered at the end of the pass, once the relations are settled.
    forgetSolvedPoints(data);
    if (stateSelection(data, threadData, true, true) != 0) {
      FMI_TRACE(c, "fmi2EventUpdate: Need to iterate state values changed!");
      // This flag is raised in two places and lowered in none, so over the passes of
      // fmi2EventIteration a change found in an early pass is still reported after the last one.
      eventInfo->valuesOfContinuousStatesChanged = fmi2True;
    }
    // Taken before functionDAE computes new discrete values, so the pre-values are the ones this
    // pass started from.
    storePreValues(data);

    const double now = data->timePoints[0]->timeValue;
    // The smallest of the four sizes keeps index i valid in every array used below: a count of 3
    // with only 2 next sample times gives 2. The count is a signed long, and a negative one is
    // raised to 0 first, since the cast to size_t would turn it into a huge number.
    const size_t nSamples = std::min({static_cast<size_t>(std::max(model->nSamples, 0L)), model->samplesInfo.size(),
                                      info->nextSampleTimes.size(), info->samples.size()});
    for (size_t i = 0; i < nSamples; ++i) {
      // A sample is due at its exact time or later, with no tolerance: a next time of 0.3 fires at
      // 0.3 but not at 0.2999. The host therefore has to set the time to the reported
      // nextEventTime, not just short of it.
      if (now >= info->nextSampleTimes[i]) {
        info->samples[i] = 1;
        infoStreamPrint(LOG_UNKNOWN, 0, "[%ld] sample(%g, %g)", model->samplesInfo[i].index,
                        model->samplesInfo[i].start, model->samplesInfo[i].interval);
      }
    }
    // The equations run while the flags of the due samples are up, which is how they see the
    // sample events. Hence the flags go down in a second loop after this call.
    if (data->callbacks->functionDAE != nullptr) data->callbacks->functionDAE(data, threadData);
    for (size_t i = 0; i < nSamples; ++i) {
      if (info->samples[i]) {
        info->samples[i] = 0;
        // Advances from the scheduled time and not from the current one, which keeps the sample
        // grid: a sample due at 0.2 with interval 0.1 moves to 0.3 even when the event is handled
        // at 0.25. A further pass at 0.25 then does not fire it again.
        info->nextSampleTimes[i] += model->samplesInfo[i].interval;
      }
    }
    // Without the guard an empty range would make min_element return its end, which must not be
    // dereferenced. With no samples, nextSampleEvent keeps its former value.
    if (nSamples > 0)
      info->nextSampleEvent = *std::min_element(info->nextSampleTimes.begin(), info->nextSampleTimes.begin() + nSamples);

    // Any one of the three asks for another pass. They are tested left to right, so checkRelations
    // is not called once an earlier test has answered yes.
    if (checkForDiscreteChanges(data, threadData) || info->iterationRequested || checkRelations(data)) {
      FMI_TRACE(c, "fmi2EventUpdate: Need to iterate(discrete changes)!");
      eventInfo->newDiscreteStatesNeeded = fmi2True;
      // Set without comparing the states, so a host that acts on the flag reads them again after
      // any pass that needs a successor.
      eventInfo->valuesOfContinuousStatesChanged = fmi2True;
    } else {
      eventInfo->newDiscreteStatesNeeded = fmi2False;
    }
    eventInfo->terminateSimulation = fmi2False;
    FMI_TRACE(c, "fmi2EventUpdate: newDiscreteStatesNeeded %s", eventInfo->newDiscreteStatesNeeded ? "true" : "false");

    // The saving has to stay below the check above. It makes the results of this pass the
    // pre-values and old values of the next one, and doing it earlier would replace what the pass
    // is judged against.
    overwriteOldSimulationData(data);
    storePreValues(data);
    updateRelationsPre(data);
    // The hysteresis of every relation refers to its value after this update, so the next
    // update and the indicators until the next event keep a relation on the side it took.
    storeRelations(data);
    // The first evaluation after the event, at the same time and states, must see the solution
    // these relations were decided on.
    rememberSolvedPoints(data);

    const double next = getNextSampleTimeFMU(data);
    // The value -1.0 is a marker for no further sample, not a computed time, so an exact
    // comparison is right. In that case nextEventTime keeps its old content and counts only when
    // nextEventTimeDefined is true.
    if (next == -1.0) {
      eventInfo->nextEventTimeDefined = fmi2False;
    } else {
      eventInfo->nextEventTimeDefined = fmi2True;
      eventInfo->nextEventTime = next;
    }
    FMI_TRACE(c, "fmi2EventUpdate: Checked for Sample Events! Next Sample Event %g", eventInfo->nextEventTime);
    return fmi2OK;
  });
  // A pass that ended early may have stored only part of its results, so the flag makes the next
  // getter evaluate the equations again.
  if (status != fmi2OK) c->needsUpdate = 1;
  return status;
}

fmi2Status fmi2EventIteration(fmi2Component c, fmi2EventInfo* eventInfo) {
  if (eventInfo == nullptr) return fmi2Error;
  // Preset to true so that the loop makes at least one pass; each pass then overwrites it. The
  // loop ends when the values have settled, termination is asked for or a pass fails, and each
  // pass goes through the call-sequence check of fmi2NewDiscreteStates.
  eventInfo->newDiscreteStatesNeeded = fmi2True;
  eventInfo->terminateSimulation = fmi2False;
  fmi2Status status = fmi2OK;
  while (eventInfo->newDiscreteStatesNeeded && !eventInfo->terminateSimulation && status == fmi2OK)
    status = fmi2NewDiscreteStates(c, eventInfo);
  return status;
}

FMI2_EXPORT fmi2Status fmi2EnterContinuousTimeMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::EnterContinuousTimeMode)) return fmi2Error;
  FMI_TRACE(c, "fmi2EnterContinuousTimeMode");
  // Only the mode changes. Relations, pre-values and solved points were already saved by the last
  // event update, so nothing is evaluated here.
  c->state = stateContinuousTimeMode;
  return fmi2OK;
}

namespace {

// The position of a reference among the states (offset 0) or their derivatives (offset nx), after
// aliases; false for any other variable.
bool statePosition(FmuInstance* c, fmi2ValueReference vr, size_t offset, size_t& position, bool& negate) {
  size_t index = 0;
  // Relies on the real variables starting with the states, followed by their derivatives in the
  // same order. With 2 states, index 3 and offset 2 it is in range and gives position 1, the
  // derivative of the second state. The lower bound is tested before the subtraction, which would
  // wrap for an index below the offset.
  if (!realVariableOf(c, vr, index, negate) || index < offset || index >= offset + stateCount(c)) return false;
  position = index - offset;
  return true;
}

// Checks the references of a directional derivative: knowns must be states (in Initialization
// Mode those with a fixed start value: the others are computed there), unknowns their
// derivatives. Reported; the instance stays as it is.
bool directionalReferencesRefused(FmuInstance* c, const char* name, const fmi2ValueReference* unknowns,
                                  size_t nUnknown, const fmi2ValueReference* knowns, size_t nKnown) {
  size_t position = 0;
  bool negate = false;
  for (size_t i = 0; i < nKnown; ++i) {
    if (!statePosition(c, knowns[i], 0, position, negate)) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "%s: Variable %u is not a known of the directional derivative: the knowns are the continuous states.",
              name, knowns[i]);
      return true;
    }
    // The position can index the variable records directly because the states come first, at
    // offset 0.
    if (c->state == stateInitializationMode && !c->runtimeData->modelData->realVarsData[position].attribute.fixed) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "%s: Variable %u is computed by the initialization: in Initialization Mode the knowns are the states "
              "with a fixed start value.",
              name, knowns[i]);
      return true;
    }
  }
  for (size_t i = 0; i < nUnknown; ++i) {
    if (!statePosition(c, unknowns[i], stateCount(c), position, negate)) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "%s: Variable %u is not an unknown of the directional derivative: the unknowns are the state "
              "derivatives.",
              name, unknowns[i]);
      return true;
    }
  }
  return false;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component component, const fmi2ValueReference vUnknown_ref[],
                                                    size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                    size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetDirectionalDerivative).name;
  if (invalidState(c, FmiCall::GetDirectionalDerivative)) return fmi2Error;
  FMI_TRACE(c, "fmi2GetDirectionalDerivative");
  // Tested before the arrays and references are looked at, so a unit without the Jacobian answers
  // that the function is unsupported, whatever the arguments are.
  if (!c->hasDirectionalJacobian || c->directionalJacobian == nullptr ||
      c->runtimeData->callbacks->directionalJacobianColumn == nullptr) {
    unsupportedFunction(c, FmiCall::DirectionalDerivativeJacobian);
    return fmi2Error;
  }
  // With a count of zero the array is never read or written, so a null pointer is accepted for it.
  if (nUnknown > 0 && (nullPointer(c, name, "vUnknown_ref[]", vUnknown_ref) ||
                       nullPointer(c, name, "dvUnknown[]", dvUnknown)))
    return fmi2Error;
  if (nKnown > 0 && (nullPointer(c, name, "vKnown_ref[]", vKnown_ref) || nullPointer(c, name, "dvKnown[]", dvKnown)))
    return fmi2Error;
  // Every reference is checked before anything is evaluated or seeded. This is why the loops in
  // the guarded call can ignore the result of statePosition.
  if (directionalReferencesRefused(c, name, vUnknown_ref, nUnknown, vKnown_ref, nKnown)) return fmi2Error;
  // In Initialization Mode the initialization provides the point.
  if (c->state == stateInitializationMode && updateIfNeeded(c, name) != 0) return fmi2Error;
  return guardedCall(c, name, [c, name, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown] {
    evaluateIfNeeded(c);
    JacobianData& jac = *c->directionalJacobian;
    std::fill(jac.seedVars.begin(), jac.seedVars.end(), 0.0);
    size_t position = 0;
    bool negate = false;
    for (size_t i = 0; i < nKnown; ++i) {
      statePosition(c, vKnown_ref[i], 0, position, negate);
      // Adds instead of assigning, because a state and its alias may both be listed. A state with
      // seed 1.0 and its negated alias with seed 0.25 give 1.0 - 0.25 = 0.75. The sum needs the
      // seeds to start at zero.
      jac.seedVars[position] += negate ? -dvKnown[i] : dvKnown[i];
    }
    RuntimeData* data = c->runtimeData;
    // All seeds are set together, so one call yields the Jacobian times the seed vector, with no
    // loop over the columns.
    const int result = data->callbacks->directionalJacobianColumn(data, c->threadData, &jac, nullptr);
    // Cleared before the result is examined, so the success path and the failure path both leave
    // the seeds at zero.
    std::fill(jac.seedVars.begin(), jac.seedVars.end(), 0.0);
    if (result != 0) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "%s: The torn system's Jacobian is singular at t = %.16g: no directional derivative there.", name,
              data->timePoints[0]->timeValue);
      return fmi2Error;
    }
    for (size_t i = 0; i < nUnknown; ++i) {
      statePosition(c, vUnknown_ref[i], stateCount(c), position, negate);
      // A negated alias of a derivative gets the opposite sign: a result of 2.0 at that position
      // is returned as -2.0. The results are indexed by state position, so the unknowns may come
      // in any order and may repeat.
      dvUnknown[i] = negate ? -jac.resultVars[position] : jac.resultVars[position];
    }
    return fmi2OK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

int mapInputReference2InputNumber(fmi2ValueReference) { return -1; }
int mapOutputReference2OutputNumber(fmi2ValueReference) { return -1; }
void eventUpdate(FmuInstance*, fmi2EventInfo*) {}
