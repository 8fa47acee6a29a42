// Event detection primitives: relations with hysteresis, event-generating operators, relation
// and zero-crossing bookkeeping, the next sample time and the evaluation-context tracker.
#include "runtime/events.h"

#include <cmath>
#include <cstdint>

#include "base/log.h"

// Lets discrete behaviour live inside continuous integration. The integer, floor, ceil and
// division operators compute from arguments held in mathEventsValuePre, which are refreshed only
// when mayStore allows it, so their results stay constant between events; the two mod operators
// store their arguments too but compute from the live ones. Zero-crossing values are shifted to
// their previous copy before being re-evaluated. The context functions record in SimulationInfo
// what kind of evaluation is running, and each setContext is to be ended by unsetContext. All
// state sits in the RuntimeData passed in, none in this unit.
const char* context_string[CONTEXT_MAX] = {
    "context UNKNOWN",      "context ODE evaluation",      "context algebraic evaluation",
    "context event search", "context jacobian evaluation", "context symbolica jacobian evaluation",
};

// Sets the band that the hysteresis comparisons take as tolZC. A relative tolerance of 1e-6 gives
// 1e-10; zero, negative or NaN input falls to the floor and gives 1e-16, so the band never
// vanishes.
void setZCtol(RuntimeData* data, double relativeTolerance) {
  // A NaN tolerance counts as below the floor.
  const double tolerance = relativeTolerance >= 1e-12 ? relativeTolerance : 1e-12;
  data->simulationInfo->tolZC = tolerance * 1e-4;
  infoStreamPrint(LOG_EVENTS_V, 0, "Set tolerance for zero-crossing hysteresis to: %e", data->simulationInfo->tolZC);
}

// ---- event-generating operators ----

namespace {

// Event operators store their arguments only while event equations run outside a solver.
inline bool mayStore(const RuntimeData* data) {
  // When this is false, an operator that reads its slot returns the value of the last event, so
  // the solver sees no jump in the middle of a step.
  return data->simulationInfo->discreteEvaluation && !data->simulationInfo->continuousSolve;
}

// The index is not range-checked. Two-argument operators use index and index + 1, so their indexes
// must be reserved in pairs.
inline double* slots(RuntimeData* data) { return data->simulationInfo->mathEventsValuePre.data(); }

[[noreturn]] void zeroDivisor(RuntimeData* data, ThreadData* threadData) {
  throwStreamPrint(threadData, "event_div_integer failt at time %f because x2 is zero!", current(data).timeValue);
}

}  // namespace

// With x = 2.7 at an event the slot holds 2, and the result stays 2 even when x reaches 3.1 during
// integration, until the next storing call.
int64_t _event_integer(double x, int64_t index, RuntimeData* data) {
  double* slot = slots(data);
  if (mayStore(data)) slot[index] = static_cast<double>(floorToInt64(x));
  return floorToInt64(slot[index]);
}

// The slot keeps the unrounded x and the rounding happens on each read, unlike _event_integer,
// which stores the floored value.
double _event_floor(double x, int64_t index, RuntimeData* data) {
  double* slot = slots(data);
  if (mayStore(data)) slot[index] = x;
  return std::floor(slot[index]);
}

double _event_ceil(double x, int64_t index, RuntimeData* data) {
  double* slot = slots(data);
  if (mayStore(data)) slot[index] = x;
  return std::ceil(slot[index]);
}

// Floored modulo: a nonzero result takes the sign of x2. The slots are written before the zero
// check, so they hold the new arguments even when the call throws.
int64_t _event_mod_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData) {
  double* slot = slots(data);
  if (mayStore(data)) {
    slot[index] = static_cast<double>(x1);
    slot[index + 1] = static_cast<double>(x2);
  }
  // An integer remainder by zero would trap: report it like the integer division does.
  if (x2 == 0) zeroDivisor(data, threadData);
  if (x2 == -1) return 0;  // also avoids the overflow of INT64_MIN % -1
  int64_t r = x1 % x2;
  // The C++ remainder follows the sign of x1, so it is shifted by one divisor when the signs
  // differ: -7 mod 3 goes from -1 to 2, and 7 mod -3 from 1 to -2.
  if ((x2 > 0 && r < 0) || (x2 < 0 && r > 0)) r += x2;
  return r;
}

double _event_mod_real(double x1, double x2, int64_t index, RuntimeData* data) {
  double* slot = slots(data);
  if (mayStore(data)) {
    slot[index] = x1;
    slot[index + 1] = x2;
  }
  // Flooring the quotient gives the result the sign of x2: for -7.5 and 3 the quotient -2.5 floors
  // to -3, leaving 1.5.
  return x1 - std::floor(x1 / x2) * x2;
}

int64_t _event_div_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData) {
  double* slot = slots(data);
  if (mayStore(data)) {
    slot[index] = static_cast<double>(x1);
    slot[index + 1] = static_cast<double>(x2);
  }
  // The stored divisor is tested, not the live x2, so an x2 that passes through zero between
  // events does not raise the error.
  const int64_t divisor = truncToInt64(slot[index + 1]);
  if (divisor == 0) zeroDivisor(data, threadData);
  const int64_t dividend = truncToInt64(slot[index]);
  // Negating in unsigned arithmetic wraps, so INT64_MIN divided by -1 yields INT64_MIN instead of
  // a signed overflow, which may trap.
  if (divisor == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(dividend));
  return dividend / divisor;
}

double _event_div_real(double x1, double x2, int64_t index, RuntimeData* data) {
  double* slot = slots(data);
  if (mayStore(data)) {
    slot[index] = x1;
    slot[index + 1] = x2;
  }
  // Rounds toward zero: stored values -7.5 and 2 give -3.75 and so -3, where a floor would give
  // -4.
  return std::trunc(slot[index] / slot[index + 1]);
}

// ---- relation and zero-crossing bookkeeping ----

void saveZeroCrossings(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  // The copy must come before the callback, which overwrites zeroCrossings in place; otherwise the
  // old values needed to see a sign change would be lost.
  s->zeroCrossingsPre = s->zeroCrossings;
  if (data->callbacks != nullptr && data->callbacks->function_ZeroCrossings != nullptr) {
    s->zeroCrossingFunctionCalls++;
    data->callbacks->function_ZeroCrossings(data, threadData, s->zeroCrossings.data());
  }
}

void printRelations(RuntimeData* data, int stream) {
  // Returns before the heading is printed, so the messageClose at the end always pairs with an
  // opened heading.
  if (!streamOn(stream)) return;
  const SimulationInfo* s = data->simulationInfo;
  auto describe = data->callbacks != nullptr ? data->callbacks->relationDescription : nullptr;
  infoStreamPrint(stream, 1, "status of relations at time=%.12g", current(data).timeValue);
  for (size_t i = 0; i < s->relations.size(); ++i) {
    const char* text = describe != nullptr ? describe(static_cast<int>(i)) : nullptr;
    infoStreamPrint(stream, 0, "[%ld] (pre: %s) %s = %s", static_cast<long>(i + 1), s->relationsPre[i] ? " true" : "false",
                    s->relations[i] ? " true" : "false", text != nullptr ? text : "");
  }
  messageClose(stream);
}

void printZeroCrossings(RuntimeData* data, int stream) {
  if (!streamOn(stream)) return;
  const SimulationInfo* s = data->simulationInfo;
  auto describe = data->callbacks != nullptr ? data->callbacks->zeroCrossingDescription : nullptr;
  infoStreamPrint(stream, 1, "status of zero crossings at time=%.12g", current(data).timeValue);
  for (size_t i = 0; i < s->zeroCrossings.size(); ++i) {
    // Starts as null for each crossing, so without a description callback no equation indexes are
    // passed on.
    int* indexes = nullptr;
    const char* text = describe != nullptr ? describe(static_cast<int>(i), &indexes) : nullptr;
    infoStreamPrintWithEquationIndexes(stream, 0, indexes, "[%ld] (pre: %2.g) %2.g = %s", static_cast<long>(i + 1),
                                       s->zeroCrossingsPre[i], s->zeroCrossings[i], text != nullptr ? text : "");
  }
  messageClose(stream);
}

double getNextSampleTimeFMU(RuntimeData* data) {
  if (data->modelData->nSamples > 0) {
    infoStreamPrint(LOG_EVENTS, 0, "Next event time = %f", data->simulationInfo->nextSampleEvent);
    return data->simulationInfo->nextSampleEvent;
  }
  // Negative marker for a model without samples; callers must test for it before using the result
  // as a time.
  return -1.0;
}

// ---- evaluation context ----

namespace {
const char* contextText(int context) {
  // The range check keeps an out-of-range value, CONTEXT_MAX included, from indexing past the
  // table, whose entries must stay in the order of EvaluationContext.
  return context >= 0 && context < CONTEXT_MAX ? context_string[context] : context_string[CONTEXT_UNKNOWN];
}
bool isJacobianContext(int context) { return context == CONTEXT_JACOBIAN || context == CONTEXT_SYM_JACOBIAN; }
}  // namespace

void setContext(RuntimeData* data, double* currentTime, EvaluationContext context) {
  SimulationInfo* s = data->simulationInfo;
  // Only one earlier context is remembered. After ODE, then Jacobian, then algebraic, unsetting
  // returns to Jacobian, and a second unset stays there.
  s->previousContext = s->currentContext;
  s->currentContext = context;
  infoStreamPrint(LOG_SOLVER_CONTEXT, 0, "+++ Set context %s +++ at time %f", contextText(context),
                  currentTime != nullptr ? *currentTime : 0.0);
  // Column counting restarts with each Jacobian evaluation; increaseJacContext then advances it
  // and does nothing in other contexts.
  if (isJacobianContext(context)) s->jacobianColumnCounter = 0;
}

void increaseJacContext(RuntimeData* data) {
  SimulationInfo* s = data->simulationInfo;
  if (!isJacobianContext(s->currentContext)) return;
  s->jacobianColumnCounter++;
  infoStreamPrint(LOG_SOLVER_CONTEXT, 0, "+++ Increase Jacobian column context %s +++ to %d",
                  contextText(s->currentContext), s->jacobianColumnCounter);
}

void unsetContext(RuntimeData* data) {
  SimulationInfo* s = data->simulationInfo;
  infoStreamPrint(LOG_SOLVER_CONTEXT, 0, "--- Unset context %s ---", contextText(s->currentContext));
  s->currentContext = s->previousContext;
}
