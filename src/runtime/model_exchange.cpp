// Model exchange on the instance core: time and states in, derivatives and event indicators out,
// the completed integrator step, and event mode with the event update and its sample bookkeeping;
// the directional derivatives.
#include "runtime/model_exchange.h"

#include <algorithm>

#include "base/log.h"
#include "runtime/data_struc.h"
#include "runtime/event_iteration.h"
#include "runtime/events.h"
#include "runtime/fmi_logging.h"
#include "runtime/guarded_call.h"
#include "runtime/instance_values.h"
#include "runtime/state_set.h"
#include "solvers/nonlinear_solver.h"

namespace {

// Stores time and continuous states in time point 0 of the runtime data and raises needsUpdate,
// leaving the equations unevaluated. The derivative, indicator and directional reads then run the
// ODE function for that point when the flag is up, and later reads reuse the result. Event
// handling works in passes: each eventUpdate evaluates the full equations, tests for further
// changes and records the outcome in the EventInfo its caller passes. Model evaluations run inside
// guardedCall, which supplies the status handed back. Directional derivatives rely on their
// references having been checked beforehand.
void runModel(ModelFunction function, FmuInstance* c) {
  if (function != nullptr) function(c->runtimeData, c->threadData);
}

// The states and their derivatives are plain variables, stored directly by value reference;
// a reference outside the variables takes the general accessor (aliases, parameters).
bool setVariable(FmuInstance* c, ValueReference vr, double value) {
  RuntimeData* data = c->runtimeData;
  // The count is cast to unsigned to compare with the reference. With 10 real variables, reference
  // 9 is stored directly and reference 10 goes to setReal.
  if (vr < static_cast<unsigned>(data->modelData->nVariablesReal)) {
    data->timePoints[0]->realVars[vr] = value;
    return true;
  }
  return setReal(c, vr, value);
}
bool getVariable(FmuInstance* c, ValueReference vr, double* value) {
  RuntimeData* data = c->runtimeData;
  if (vr < static_cast<unsigned>(data->modelData->nVariablesReal)) {
    *value = data->timePoints[0]->realVars[vr];
    return true;
  }
  return getReal(c, vr, value);
}

// The continuous-time equations on the current time and states, when inputs changed.
void evaluateIfNeeded(FmuInstance* c) {
  // The setters raise needsUpdate and this function lowers it, so several reads at one time and
  // state run functionODE once.
  if (!c->needsUpdate) return;
  runModel(c->runtimeData->callbacks->functionODE, c);
  overwriteOldSimulationData(c->runtimeData);
  // Lowered last: if the evaluation does not return normally, the flag stays up and the next read
  // evaluates again.
  c->needsUpdate = 0;
}

}  // namespace

double instanceTime(const FmuInstance* c) { return c->runtimeData->timePoints[0]->timeValue; }

size_t stateCount(const FmuInstance* c) { return c->model->stateCount; }
size_t eventIndicatorCount(const FmuInstance* c) {
  return static_cast<size_t>(c->runtimeData->modelData->nZeroCrossings);
}

void setInstanceTime(FmuInstance* c, double time) {
  FMI_TRACE(c, "%s: time=%.16g", namesOf(c).setTime, time);
  c->runtimeData->timePoints[0]->timeValue = time;
  // The derived values now belong to the old time; they are recomputed at the next read, so
  // setting time and then states costs one evaluation.
  c->needsUpdate = 1;
}

FmiStatus setContinuousStates(FmuInstance* c, const double* x) {
  // The category is looked up once for the whole loop instead of once per state.
  const bool trace = isCategoryLogged(c, category::logCalls);
  const unsigned* vrStates = c->model->stateReferences;
  for (size_t i = 0; i < stateCount(c); ++i) {
    FMI_TRACE_WHEN(trace, c, "%s: %s = %.16g", namesOf(c).setContinuousStates, ReferenceText(c, 'r', vrStates[i]).text,
                   x[i]);
    if (!setVariable(c, vrStates[i], x[i])) return fmiError;
  }
  // Raised after the whole vector is stored, so the next evaluation sees a consistent set of
  // states.
  c->needsUpdate = 1;
  return fmiOK;
}

FmiStatus getContinuousStates(FmuInstance* c, double* x) {
  const unsigned* vrStates = c->model->stateReferences;
  for (size_t i = 0; i < stateCount(c); ++i) {
    if (!getReal(c, vrStates[i], &x[i])) return fmiError;
    FMI_TRACE(c, "%s: %s = %.16g", namesOf(c).getContinuousStates, ReferenceText(c, 'r', vrStates[i]).text, x[i]);
  }
  return fmiOK;
}

void getNominalsOfContinuousStates(FmuInstance* c, double* nominals) {
  const size_t nx = stateCount(c);
  // The trace shows the last index, not the count: three states give x_nominal[0..2].
  FMI_TRACE(c, "%s: x_nominal[0..%d] = 1.0", namesOf(c).getNominalsOfContinuousStates, static_cast<int>(nx) - 1);
  std::fill(nominals, nominals + nx, 1.0);
}

FmiStatus getDerivatives(FmuInstance* c, double* derivatives) {
  const char* name = namesOf(c).getDerivatives;
  return guardedCall(c, name, [c, name, derivatives] {
    // Must come before the loop, which only copies stored values out of time point 0.
    evaluateIfNeeded(c);
    const bool trace = isCategoryLogged(c, category::logCalls);
    const unsigned* vrDerivatives = c->model->derivativeReferences;
    for (size_t i = 0; i < stateCount(c); ++i) {
      if (!getVariable(c, vrDerivatives[i], &derivatives[i])) return fmiError;
      FMI_TRACE_WHEN(trace, c, "%s: %s = %.16g", name, ReferenceText(c, 'r', vrDerivatives[i]).text, derivatives[i]);
    }
    return fmiOK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

namespace {

// Shared by the exported call and by the reading of indicators as variables; they differ only in
// the name reported and in whether each value is traced.
FmiStatus evaluateEventIndicators(FmuInstance* c, const char* name, double* eventIndicators, bool traced) {
  // Before initialization has run, the indicators come from the start values, and the
  // initialization stays pending: in Initialization Mode it runs as the getters run it.
  if (c->state == stateInitializationMode) {
    // A failed initialization ends the call here with its status, before any indicator is written.
    if (const FmiStatus update = updateIfNeeded(c, name); update != fmiOK) return update;
  }
  return guardedCall(c, name, [c, name, eventIndicators, traced] {
    RuntimeData* data = c->runtimeData;
    if (c->needsUpdate) {
      runModel(data->callbacks->functionODE, c);
      // In the instantiated state the flag stays up, so the next read evaluates again with the
      // start values set by then.
      if (c->state != stateInstantiated) c->needsUpdate = 0;
    }
    // The model fills this buffer of the simulation info, and the loop copies it to the caller.
    // Without a callback, the values already in the buffer are returned.
    std::vector<double>& zeroCrossings = data->simulationInfo->zeroCrossings;
    if (data->callbacks->function_ZeroCrossings != nullptr)
      data->callbacks->function_ZeroCrossings(data, c->threadData, zeroCrossings.data());
    for (size_t i = 0; i < eventIndicatorCount(c); ++i) {
      eventIndicators[i] = zeroCrossings[i];
      if (traced) FMI_TRACE(c, "%s: z%d = %.16g", name, static_cast<int>(i), eventIndicators[i]);
    }
    return fmiOK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

}  // namespace

FmiStatus getEventIndicators(FmuInstance* c, double* eventIndicators) {
  return evaluateEventIndicators(c, namesOf(c).getEventIndicators, eventIndicators, true);
}

FmiStatus eventIndicatorValues(FmuInstance* c, const char* functionName, double* eventIndicators) {
  return evaluateEventIndicators(c, functionName, eventIndicators, false);
}

FmiStatus completedIntegratorStep(FmuInstance* c, bool* enterEventMode, bool* terminateSimulation) {
  const char* name = namesOf(c).completedIntegratorStep;
  FMI_TRACE(c, "%s", name);
  // The steps run in a fixed order: bring the equations up to date, store the results as pre
  // values, then ask whether the state selection still fits.
  return guardedCall(c, name, [c, name, enterEventMode, terminateSimulation] {
    RuntimeData* data = c->runtimeData;
    const ModelCallbacks* model = data->callbacks;
    // States set since the last evaluation: the algebraic variables must see them too.
    evaluateIfNeeded(c);
    // These three run at each completed step, even when needsUpdate was already down; runModel
    // skips a callback the model does not provide.
    runModel(model->functionAlgebraics, c);
    runModel(model->output_function, c);
    runModel(model->function_storeDelayed, c);
    // Placed after the evaluations so that the stored values are those of the completed step.
    storePreValues(data);
    forgetSolvedPoints(data);
    *enterEventMode = false;
    *terminateSimulation = false;
    // A non-zero result only requests Event Mode here. eventUpdate repeats the call with the last
    // argument true and reports a non-zero result as changed states.
    if (stateSelection(data, c->threadData, true, false) != 0) {
      FMI_TRACE(c, "%s: Need to iterate state values changed!", name);
      *enterEventMode = true;
    }
    overwriteOldSimulationData(data);
    return fmiOK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

void enterEventMode(FmuInstance* c) {
  FMI_LOG(c, category::logEvents, fmiOK, "%s", namesOf(c).enterEventMode);
  c->state = stateEventMode;
  // eventUpdate raises valuesOfContinuousStatesChanged but never lowers it, so a record that is
  // not cleared would carry the flag over from an earlier event.
  c->eventInfo = EventInfo{};
}

FmiStatus newDiscreteStates(FmuInstance* c, EventInfo& info) {
  FMI_TRACE(c, "%s", namesOf(c).newDiscreteStates);
  return eventUpdate(c, info);
}

// One pass of the event iteration: mark the due samples, run functionDAE, advance the samples,
// test for changes, then save the result as the reference for the next pass. While
// newDiscreteStatesNeeded comes back as 1, the caller has to run another pass at the same time.
FmiStatus eventUpdate(FmuInstance* c, EventInfo& info) {
  const char* name = namesOf(c).eventUpdate;
  EventInfo* eventInfo = &info;
  FMI_TRACE(c, "%s: Start Event Update! Next Sample Event %g", name, eventInfo->nextEventTime);
  // No UnsolvedSystem argument is given, unlike in the continuous-time calls, so guardedCall's
  // default handling applies to an event.
  const FmiStatus status = guardedCall(c, name, [c, name, eventInfo] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    ModelData* model = data->modelData;
    SimulationInfo* simulation = data->simulationInfo;
    forgetSolvedPoints(data);
    if (stateSelection(data, threadData, true, true) != 0) {
      FMI_TRACE(c, "%s: Need to iterate state values changed!", name);
      eventInfo->valuesOfContinuousStatesChanged = 1;
    }
    // Taken before functionDAE changes anything; the second call near the end saves the values
    // this pass arrived at.
    storePreValues(data);

    const double now = data->timePoints[0]->timeValue;
    // The smallest of the count and the three array lengths keeps index i valid in each of them,
    // and a negative count becomes 0. A count of 3 with only two sample times gives 2.
    const size_t nSamples = std::min({static_cast<size_t>(std::max(model->nSamples, 0L)), model->samplesInfo.size(),
                                      simulation->nextSampleTimes.size(), simulation->samples.size()});
    for (size_t i = 0; i < nSamples; ++i) {
      // A sample due at 0.5 with interval 0.5 is marked at time 0.5, seen by functionDAE, then
      // cleared and moved to 1.0.
      if (now >= simulation->nextSampleTimes[i]) {
        simulation->samples[i] = 1;
        infoStreamPrint(LOG_UNKNOWN, 0, "[%ld] sample(%g, %g)", model->samplesInfo[i].index,
                        model->samplesInfo[i].start, model->samplesInfo[i].interval);
      }
    }
    // Runs between the two sample loops: the flags must be up while the equations are evaluated
    // and down again before the next pass, or the sample would fire twice.
    if (data->callbacks->functionDAE != nullptr) data->callbacks->functionDAE(data, threadData);
    for (size_t i = 0; i < nSamples; ++i) {
      if (simulation->samples[i]) {
        simulation->samples[i] = 0;
        // Advances by one interval however late the event is. At time 1.2 a sample due at 0.5 with
        // interval 0.5 moves to 1.0 and is due again in the next pass.
        simulation->nextSampleTimes[i] += model->samplesInfo[i].interval;
      }
    }
    // Without samples the range is empty, and min_element would return its end, which must not be
    // dereferenced.
    if (nSamples > 0)
      simulation->nextSampleEvent =
          *std::min_element(simulation->nextSampleTimes.begin(), simulation->nextSampleTimes.begin() + nSamples);

    // Evaluated left to right and stopped at the first true test, so checkRelations runs only when
    // the other two report nothing.
    if (checkForDiscreteChanges(data, threadData) || simulation->iterationRequested || checkRelations(data)) {
      FMI_TRACE(c, "%s: Need to iterate(discrete changes)!", name);
      eventInfo->newDiscreteStatesNeeded = 1;
      eventInfo->valuesOfContinuousStatesChanged = 1;
    } else {
      // Only the request for another pass is lowered; a change of states reported earlier in the
      // iteration stays visible to the caller.
      eventInfo->newDiscreteStatesNeeded = 0;
    }
    eventInfo->terminateSimulation = 0;
    FMI_TRACE(c, "%s: newDiscreteStatesNeeded %s", name, eventInfo->newDiscreteStatesNeeded ? "true" : "false");

    // The reference values are replaced only now, after the change test above has used the earlier
    // ones.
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
    // An exact comparison works because -1.0 is a returned marker for no sample, not a computed
    // time. nextEventTime then keeps its old value, so readers must look at nextEventTimeDefined
    // first.
    if (next == -1.0) {
      eventInfo->nextEventTimeDefined = 0;
    } else {
      eventInfo->nextEventTimeDefined = 1;
      eventInfo->nextEventTime = next;
    }
    FMI_TRACE(c, "%s: Checked for Sample Events! Next Sample Event %g", name, eventInfo->nextEventTime);
    return fmiOK;
  });
  // A failed pass may have stopped halfway, so the next read must evaluate the equations again.
  if (status != fmiOK) c->needsUpdate = 1;
  return status;
}

void enterContinuousTimeMode(FmuInstance* c) {
  FMI_TRACE(c, "%s", namesOf(c).enterContinuousTimeMode);
  // Only the mode changes; nothing is evaluated and needsUpdate stays as it is.
  c->state = stateContinuousTimeMode;
}

namespace {

// The position of a reference among the states (offset 0) or their derivatives (offset nx), after
// aliases; false for any other variable.
bool statePosition(FmuInstance* c, ValueReference vr, size_t offset, size_t& position, bool& negate) {
  size_t index = 0;
  // With three states, offset 3 accepts indices 3 to 5, and index 4 gives position 1. On refusal
  // position is left untouched.
  if (!realVariableOf(c, vr, index, negate) || index < offset || index >= offset + stateCount(c)) return false;
  position = index - offset;
  return true;
}

}  // namespace

bool directionalReferencesRefused(FmuInstance* c, const char* name, const ValueReference* unknowns,
                                  size_t nUnknown, const ValueReference* knowns, size_t nKnown) {
  size_t position = 0;
  bool negate = false;
  // Both loops stop at the first refused reference, so one call reports one message.
  for (size_t i = 0; i < nKnown; ++i) {
    if (!statePosition(c, knowns[i], 0, position, negate)) {
      FMI_LOG(c, category::logStatusError, fmiError,
              "%s: Variable %u is not a known of the directional derivative: the knowns are the continuous states.",
              name, knowns[i]);
      return true;
    }
    // A state's position also indexes realVarsData directly, because the states are the first real
    // variables.
    if (c->state == stateInitializationMode && !c->runtimeData->modelData->realVarsData[position].attribute.fixed) {
      FMI_LOG(c, category::logStatusError, fmiError,
              "%s: Variable %u is computed by the initialization: in Initialization Mode the knowns are the states "
              "with a fixed start value.",
              name, knowns[i]);
      return true;
    }
  }
  for (size_t i = 0; i < nUnknown; ++i) {
    if (!statePosition(c, unknowns[i], stateCount(c), position, negate)) {
      FMI_LOG(c, category::logStatusError, fmiError,
              "%s: Variable %u is not an unknown of the directional derivative: the unknowns are the state "
              "derivatives.",
              name, unknowns[i]);
      return true;
    }
  }
  return false;
}

bool providesDirectionalDerivatives(const FmuInstance* c) {
  // The flag, the record and the model's column function must all be there, since
  // directionalDerivative uses the last two without testing them.
  return c->hasDirectionalJacobian && c->directionalJacobian != nullptr &&
         c->runtimeData->callbacks->directionalJacobianColumn != nullptr;
}

FmiStatus directionalDerivative(FmuInstance* c, const char* name, const ValueReference* vUnknown_ref,
                                size_t nUnknown, const ValueReference* vKnown_ref, size_t nKnown, const double* dvKnown,
                                double* dvUnknown) {
  // In Initialization Mode the initialization provides the point.
  if (c->state == stateInitializationMode && updateIfNeeded(c, name) != fmiOK) return fmiError;
  return guardedCall(c, name, [c, name, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown] {
    evaluateIfNeeded(c);
    JacobianData& jac = *c->directionalJacobian;
    // States not named among the knowns must have seed zero, or they would contribute to the
    // result.
    std::fill(jac.seedVars.begin(), jac.seedVars.end(), 0.0);
    size_t position = 0;
    bool negate = false;
    for (size_t i = 0; i < nKnown; ++i) {
      // The result is not tested: the references must have passed directionalReferencesRefused,
      // otherwise position would still hold an earlier value.
      statePosition(c, vKnown_ref[i], 0, position, negate);
      // Adding lets several references to one state combine: a state seeded with 1.5 and its
      // negated alias seeded with 0.5 give 1.5 - 0.5 = 1.0.
      jac.seedVars[position] += negate ? -dvKnown[i] : dvKnown[i];
    }
    RuntimeData* data = c->runtimeData;
    // One evaluation yields the derivative of every residual along the combined seed, however many
    // knowns there are.
    const int result = data->callbacks->directionalJacobianColumn(data, c->threadData, &jac, nullptr);
    // Cleared before the result is tested, so the failing path leaves no seed behind either.
    std::fill(jac.seedVars.begin(), jac.seedVars.end(), 0.0);
    if (result != 0) {
      FMI_LOG(c, category::logStatusError, fmiError,
              "%s: The torn system's Jacobian is singular at t = %.16g: no directional derivative there.", name,
              data->timePoints[0]->timeValue);
      return fmiError;
    }
    for (size_t i = 0; i < nUnknown; ++i) {
      statePosition(c, vUnknown_ref[i], stateCount(c), position, negate);
      // A negated alias of a derivative gets the opposite sign: a result of 2.0 is returned as
      // -2.0.
      dvUnknown[i] = negate ? -jac.resultVars[position] : jac.resultVars[position];
    }
    return fmiOK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
}

