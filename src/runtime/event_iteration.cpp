// Discrete-change iteration: the test for changed discrete variables and the fixed-point loop
// over the model's event equations.
#include "runtime/event_iteration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/data_struc.h"
#include "runtime/events.h"
#include "base/log.h"
#include "runtime/string_values.h"
#include "solvers/value_list.h"

// Repeats the model's equations until the discrete variables and relations stop changing.
// updateDiscreteSystem evaluates the model, compares the current values with the pre values, and
// on a difference copies current to pre and evaluates again. The comparison has a fast form and a
// logging form, chosen by whether the verbose event stream is on. The pre arrays are the shared
// state that ties check and loop together, so they may be refreshed only after the check. This
// variable limits the number of passes.
int maxEventIterations = 20;

namespace {

const char* varName(const VAR_INFO& info) { return info.name != nullptr ? info.name : "(null)"; }

size_t countOf(long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Compares the text and not the handles, so two separate strings with the same content do not
// count as a change.
bool stringsDiffer(krc_string a, krc_string b) {
  return std::strcmp(runtimeStringText(a), runtimeStringText(b)) != 0;
}

// Returns at the first difference found, checking strings last because they need a comparison one
// by one.
int quickCheck(RuntimeData* data) {
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  const TimePoint& now = current(data);
  const size_t nDiscrete = countOf(m->nDiscreteReal);
  // The discrete reals are the last nDiscreteReal entries of the real variables. With 10 reals of
  // which 3 are discrete, the comparison starts at index 7. The minimum keeps the subtraction from
  // wrapping around when the discrete count is the larger one.
  const size_t first = countOf(m->nVariablesReal) - std::min(countOf(m->nVariablesReal), nDiscrete);
  const size_t nReal = countOf(m->nVariablesReal) - first;
  // Compares bytes, so 0.0 and -0.0 count as different while two NaNs with the same bits count as
  // equal.
  if (nReal > 0 && std::memcmp(s->realVarsPre.data() + first, now.realVars + first, nReal * sizeof(double)) != 0)
    return 1;
  const size_t nInteger = countOf(m->nVariablesInteger);
  if (nInteger > 0 && std::memcmp(s->integerVarsPre.data(), now.integerVars, nInteger * sizeof(int64_t)) != 0)
    return 1;
  const size_t nBoolean = countOf(m->nVariablesBoolean);
  if (nBoolean > 0 && std::memcmp(s->booleanVarsPre.data(), now.booleanVars, nBoolean) != 0) return 1;
  for (size_t i = 0; i < countOf(m->nVariablesString); ++i) {
    if (stringsDiffer(s->stringVarsPre[i], now.stringVars[i])) return 1;
  }
  return 0;
}

// Goes through all discrete variables without stopping at the first change, so that the log names
// each one that differs.
int verboseCheck(RuntimeData* data) {
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  const TimePoint& now = current(data);
  infoStreamPrint(LOG_EVENTS_V, 1, "check for discrete changes at time=%.12g", now.timeValue);
  if (m->nDiscreteReal == 0 && m->nVariablesInteger == 0 && m->nVariablesBoolean == 0 && m->nVariablesString == 0) {
    messageClose(LOG_EVENTS_V);
    return 0;
  }
  int changed = 0;
  const size_t nDiscrete = std::min(countOf(m->nVariablesReal), countOf(m->nDiscreteReal));
  for (size_t i = countOf(m->nVariablesReal) - nDiscrete; i < countOf(m->nVariablesReal); ++i) {
    const double before = s->realVarsPre[i];
    const double after = now.realVars[i];
    // A NaN on either side counts as a change, even when both values are NaN.
    if (std::isnan(before) || std::isnan(after) || before != after) {
      infoStreamPrint(LOG_EVENTS_V, 0, "discrete var changed: %s from %g to %g", varName(m->realVarsData[i].info),
                      before, after);
      changed = 1;
    }
  }
  for (size_t i = 0; i < countOf(m->nVariablesInteger); ++i) {
    if (s->integerVarsPre[i] != now.integerVars[i]) {
      infoStreamPrint(LOG_EVENTS_V, 0, "discrete var changed: %s from %ld to %ld", varName(m->integerVarsData[i].info),
                      static_cast<long>(s->integerVarsPre[i]), static_cast<long>(now.integerVars[i]));
      changed = 1;
    }
  }
  for (size_t i = 0; i < countOf(m->nVariablesBoolean); ++i) {
    if (s->booleanVarsPre[i] != now.booleanVars[i]) {
      infoStreamPrint(LOG_EVENTS_V, 0, "discrete var changed: %s from %d to %d", varName(m->booleanVarsData[i].info),
                      static_cast<int>(s->booleanVarsPre[i]), static_cast<int>(now.booleanVars[i]));
      changed = 1;
    }
  }
  for (size_t i = 0; i < countOf(m->nVariablesString); ++i) {
    if (stringsDiffer(s->stringVarsPre[i], now.stringVars[i])) {
      infoStreamPrint(LOG_EVENTS_V, 0, "discrete var changed: %s from %s to %s", varName(m->stringVarsData[i].info),
                      runtimeStringText(s->stringVarsPre[i]), runtimeStringText(now.stringVars[i]));
      changed = 1;
    }
  }
  messageClose(LOG_EVENTS_V);
  return changed;
}

}  // namespace

// Both branches return nonzero when something changed. The slower one runs only if its messages
// will be printed.
int checkForDiscreteChanges(RuntimeData* data, ThreadData* threadData) {
  (void)threadData;
  return streamOn(LOG_EVENTS_V) ? verboseCheck(data) : quickCheck(data);
}

// Fixed-point loop. One evaluation happens before the loop, and each pass then makes the present
// values the new pre values and evaluates again, until nothing differs.
void updateDiscreteSystem(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  ModelCallbacks* callbacks = data->callbacks;
  PhaseResetOnError resetOnError(s, threadData);
  s->iterationRequested = 0;
  s->updateDiscreteSystemCalls++;

  callbacks->function_updateRelations(data, threadData, 1);
  updateRelationsPre(data);
  storeRelations(data);
  callbacks->functionDAE(data, threadData);
  bool relationChanged = checkRelations(data);
  int pass = 0;
  for (;;) {
    const int discreteChanged = checkForDiscreteChanges(data, threadData);
    // Three independent reasons keep the loop going: a changed discrete variable, a changed
    // relation, or a request raised through iterationRequested.
    if (!discreteChanged && !relationChanged && !s->iterationRequested) {
      storeRelations(data);
      return;
    }
    // Must follow the check above and precede functionDAE: earlier, the check would compare the
    // values with themselves; later, the equations would still see the previous pre values.
    storePreValues(data);
    updateRelationsPre(data);
    printRelations(data, LOG_EVENTS_V);
    printZeroCrossings(data, LOG_EVENTS_V);
    callbacks->functionDAE(data, threadData);
    // pass counts completed passes. With the limit at 20, twenty passes go through and the
    // twenty-first throws right after its evaluation.
    if (pass >= maxEventIterations) {
      throwStreamPrint(threadData,
                       "Simulation terminated due to too many, i.e. %d, event iterations.\nThis could either indicate "
                       "an inconsistent system or an undersized limit of event iterations.\nThe limit of event "
                       "iterations can be specified using the runtime flag '\xE2\x80\x93%s=<value>'.",
                       maxEventIterations, "mei");
    }
    pass++;
    relationChanged = checkRelations(data);
  }
}

// Passes the same time to the value list of each nonlinear system. A model without such systems
// has an empty array, and nothing happens.
void cleanUpOldValueListAfterEvent(RuntimeData* data, double time) {
  for (NonlinearSystemData& system : data->simulationInfo->nonlinearSystemData) {
    cleanValueListbyTime(system.valueList, time);
  }
}
