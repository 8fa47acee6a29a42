// FMI 3.0 model-exchange calls: their checks, and the work on the instance core
// (runtime/model_exchange.h): time and states in, derivatives and event indicators out, the
// completed integrator step, the discrete-state update of Event Mode (model exchange and
// co-simulation), the directional derivatives.
#include "fmi3/fmi3_call_sequence.h"
#include "fmi3/fmi3_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/model_exchange.h"

namespace {

// The checks every vector call makes first, in order: call sequence, element count, array.
bool vectorCallRefused(FmuInstance* c, Fmi3Call call, const char* name, size_t n,
                       size_t (*expected)(const FmuInstance*), const char* countName, const char* argument,
                       const void* array) {
  // expected is a function pointer and not a number so that the count is read from the instance
  // only after invalidState has let the call through. The || chain also stops at the first
  // failure, so a wrong count is refused before the array is looked at.
  return invalidState(c, call, name) || invalidNumber(c, name, countName, n, expected(c)) ||
         nullPointer(c, name, argument, array);
}

// The counterpart of vectorCallRefused for functions that return a single count: there is no
// length to compare, only the output pointer to check.
bool countCallRefused(FmuInstance* c, Fmi3Call call, const char* name, const char* argument, const void* count) {
  return invalidState(c, call, name) || nullPointer(c, name, argument, count);
}

}  // namespace

FMI3_EXPORT fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
  FmuInstance* c = asInstance(instance);
  if (invalidState(c, Fmi3Call::SetTime, "fmi3SetTime")) return finish(c, fmiError);
  // The core reports no status for the time, so a call that passes the sequence check returns
  // fmi3OK without finish.
  setInstanceTime(c, time);
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 continuousStates[],
                                               size_t nContinuousStates) {
  FmuInstance* c = asInstance(instance);
  // stateCount is passed without being called. A model with 3 states accepts only
  // nContinuousStates 3; 2 or 4 ends in fmiError before any state is written.
  if (vectorCallRefused(c, Fmi3Call::SetContinuousStates, "fmi3SetContinuousStates", nContinuousStates, stateCount,
                        "nContinuousStates", "continuousStates[]", continuousStates))
    return finish(c, fmiError);
  return finish(c, setContinuousStates(c, continuousStates));
}

FMI3_EXPORT fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 continuousStates[],
                                               size_t nContinuousStates) {
  FmuInstance* c = asInstance(instance);
  if (vectorCallRefused(c, Fmi3Call::GetContinuousStates, "fmi3GetContinuousStates", nContinuousStates, stateCount,
                        "nContinuousStates", "continuousStates[]", continuousStates))
    return finish(c, fmiError);
  // Goes through finish because the core can report a failure here, and an error has to move the
  // instance to Terminated.
  return finish(c, getContinuousStates(c, continuousStates));
}

FMI3_EXPORT fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[],
                                                         size_t nContinuousStates) {
  FmuInstance* c = asInstance(instance);
  // There is one nominal per continuous state, so the expected length is again stateCount.
  if (vectorCallRefused(c, Fmi3Call::GetNominalsOfContinuousStates, "fmi3GetNominalsOfContinuousStates",
                        nContinuousStates, stateCount, "nContinuousStates", "nominals[]", nominals))
    return finish(c, fmiError);
  // Yields no status, unlike the calls for states and derivatives, which is why fmi3OK is returned
  // directly.
  getNominalsOfContinuousStates(c, nominals);
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64 derivatives[],
                                                         size_t nContinuousStates) {
  FmuInstance* c = asInstance(instance);
  // Derivatives are as many as the states and are checked against the same count.
  if (vectorCallRefused(c, Fmi3Call::GetContinuousStateDerivatives, "fmi3GetContinuousStateDerivatives",
                        nContinuousStates, stateCount, "nContinuousStates", "derivatives[]", derivatives))
    return finish(c, fmiError);
  return finish(c, getDerivatives(c, derivatives));
}

FMI3_EXPORT fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64 eventIndicators[],
                                              size_t nEventIndicators) {
  FmuInstance* c = asInstance(instance);
  // This vector alone is measured by eventIndicatorCount and not by stateCount, as the number of
  // indicators is independent of the number of states.
  if (vectorCallRefused(c, Fmi3Call::GetEventIndicators, "fmi3GetEventIndicators", nEventIndicators,
                        eventIndicatorCount, "nEventIndicators", "eventIndicators[]", eventIndicators))
    return finish(c, fmiError);
  return finish(c, getEventIndicators(c, eventIndicators));
}

FMI3_EXPORT fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* nEventIndicators) {
  FmuInstance* c = asInstance(instance);
  // The value comes from the same eventIndicatorCount that fmi3GetEventIndicators checks against,
  // so the number returned here is the length that call accepts.
  if (countCallRefused(c, Fmi3Call::GetNumberOfEventIndicators, "fmi3GetNumberOfEventIndicators",
                       "nEventIndicators", nEventIndicators))
    return finish(c, fmiError);
  *nEventIndicators = eventIndicatorCount(c);
  // Traced after the assignment, because the message prints the value just written.
  FMI_TRACE(c, "fmi3GetNumberOfEventIndicators: %zu", *nEventIndicators);
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* nContinuousStates) {
  FmuInstance* c = asInstance(instance);
  // Works in the same way with stateCount, the length that the state, nominal and derivative calls
  // expect.
  if (countCallRefused(c, Fmi3Call::GetNumberOfContinuousStates, "fmi3GetNumberOfContinuousStates",
                       "nContinuousStates", nContinuousStates))
    return finish(c, fmiError);
  *nContinuousStates = stateCount(c);
  FMI_TRACE(c, "fmi3GetNumberOfContinuousStates: %zu", *nContinuousStates);
  return fmi3OK;
}

// noSetFMUStatePriorToCurrentPoint is accepted for the signature but not handed to the core, so it
// does not alter the result.
FMI3_EXPORT fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3CompletedIntegratorStep";
  if (invalidState(c, Fmi3Call::CompletedIntegratorStep, name) ||
      nullPointer(c, name, "enterEventMode", enterEventMode) ||
      nullPointer(c, name, "terminateSimulation", terminateSimulation))
    return finish(c, fmiError);
  // The core writes its answers into these locals, and they are copied out only on fmiOK. After a
  // failed step the importer's two variables still hold their earlier values.
  bool enter = false;
  bool terminate = false;
  const FmiStatus status = completedIntegratorStep(c, &enter, &terminate);
  if (status == fmiOK) {
    *enterEventMode = enter;
    *terminateSimulation = terminate;
  }
  return finish(c, status);
}

FMI3_EXPORT fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  if (invalidState(c, Fmi3Call::EnterContinuousTimeMode, "fmi3EnterContinuousTimeMode")) return finish(c, fmiError);
  // Nothing is returned that could fail, so the only refusal is the sequence check above.
  enterContinuousTimeMode(c);
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  // Without providesEvaluateDiscreteStates the standard has the call ignored.
  if (invalidState(c, Fmi3Call::EvaluateDiscreteStates, "fmi3EvaluateDiscreteStates")) return finish(c, fmiError);
  // The sequence check has already run, so a call in a wrong state is still an error although a
  // permitted one changes nothing.
  FMI_TRACE(c, "fmi3EvaluateDiscreteStates: nothing to evaluate apart from fmi3UpdateDiscreteStates");
  return fmi3OK;
}

// Performs one pass of the event iteration. The importer repeats the call as long as
// discreteStatesNeedUpdate comes back true, and leaves Event Mode afterwards.
FMI3_EXPORT fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                                fmi3Boolean* terminateSimulation,
                                                fmi3Boolean* nominalsOfContinuousStatesChanged,
                                                fmi3Boolean* valuesOfContinuousStatesChanged,
                                                fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3UpdateDiscreteStates";
  // All six output pointers are checked before the core is called, so a refusal comes before any
  // event work has been done.
  if (invalidState(c, Fmi3Call::UpdateDiscreteStates, name) ||
      nullPointer(c, name, "discreteStatesNeedUpdate", discreteStatesNeedUpdate) ||
      nullPointer(c, name, "terminateSimulation", terminateSimulation) ||
      nullPointer(c, name, "nominalsOfContinuousStatesChanged", nominalsOfContinuousStatesChanged) ||
      nullPointer(c, name, "valuesOfContinuousStatesChanged", valuesOfContinuousStatesChanged) ||
      nullPointer(c, name, "nextEventTimeDefined", nextEventTimeDefined) ||
      nullPointer(c, name, "nextEventTime", nextEventTime))
    return finish(c, fmiError);
  // The core's flags are compared with 0 on their way out, so any nonzero value becomes true. The
  // time has meaning only together with its flag: without a next event, nextEventTimeDefined is
  // false and nextEventTime is written as 0.0.
  EventInfo info;
  const FmiStatus status = newDiscreteStates(c, info);
  // Returning here keeps the six outputs untouched when the update fails, so info is not read in
  // that case.
  if (status != fmiOK) return finish(c, status);
  *discreteStatesNeedUpdate = info.newDiscreteStatesNeeded != 0;
  *terminateSimulation = info.terminateSimulation != 0;
  *nominalsOfContinuousStatesChanged = info.nominalsOfContinuousStatesChanged != 0;
  *valuesOfContinuousStatesChanged = info.valuesOfContinuousStatesChanged != 0;
  *nextEventTimeDefined = info.nextEventTimeDefined != 0;
  *nextEventTime = info.nextEventTimeDefined ? info.nextEventTime : 0.0;
  return fmi3OK;
}

// By the FMI definition each sensitivity is the sum, over the knowns, of the partial derivative
// times the seed. With partial derivatives 3 and 4 and seeds 1 and 0.5, the result is 3 * 1 + 4 *
// 0.5 = 5.
FMI3_EXPORT fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                    size_t nUnknowns, const fmi3ValueReference knowns[],
                                                    size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                    fmi3Float64 sensitivity[], size_t nSensitivity) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3GetDirectionalDerivative";
  if (invalidState(c, Fmi3Call::GetDirectionalDerivative, name)) return finish(c, fmiError);
  FMI_TRACE(c, "%s", name);
  // Asked before the arguments are examined, so a unit without this ability gives the same reason
  // whatever the counts and pointers are.
  if (!providesDirectionalDerivatives(c))
    return notOffered(c, Fmi3Call::GetDirectionalDerivative, name, "The unit provides no directional derivatives.");
  // The unit's variables are scalars: one seed per known, one sensitivity per unknown.
  if (invalidNumber(c, name, "nSeed", nSeed, nKnowns) ||
      invalidNumber(c, name, "nSensitivity", nSensitivity, nUnknowns))
    return finish(c, fmiError);
  // At this point nSensitivity equals nUnknowns, so one count covers both arrays. Null pointers
  // are accepted for an empty list; with nUnknowns 2, both arrays must be there.
  if (nUnknowns > 0 && (nullPointer(c, name, "unknowns[]", unknowns) || nullPointer(c, name, "sensitivity[]", sensitivity)))
    return finish(c, fmiError);
  // The same rule for the inputs: nSeed has been matched to nKnowns, so the seed array is required
  // exactly when there are knowns.
  if (nKnowns > 0 && (nullPointer(c, name, "knowns[]", knowns) || nullPointer(c, name, "seed[]", seed)))
    return finish(c, fmiError);
  // The references are checked after the pointers, because this reads the two arrays, and before
  // the calculation, so that a refused reference leaves sensitivity unwritten.
  if (directionalReferencesRefused(c, name, unknowns, nUnknowns, knowns, nKnowns)) return finish(c, fmiError);
  return finish(c, directionalDerivative(c, name, unknowns, nUnknowns, knowns, nKnowns, seed, sensitivity));
}

FMI3_EXPORT fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                size_t nUnknowns, const fmi3ValueReference knowns[], size_t nKnowns,
                                                const fmi3Float64 seed[], size_t nSeed, fmi3Float64 sensitivity[],
                                                size_t nSensitivity) {
  // None of the arrays or counts is examined, and sensitivity keeps the importer's contents. The
  // refusal has its own call kind, separate from that of the directional derivative.
  return notOffered(asInstance(instance), Fmi3Call::GetAdjointDerivative, "fmi3GetAdjointDerivative",
                    "The unit provides no adjoint derivatives (providesAdjointDerivatives is false).");
}
