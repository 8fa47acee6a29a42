// Event detection primitives: hysteresis comparisons, event-generating operators, relation and
// zero-crossing bookkeeping, sample times, and the evaluation-context tracker.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/runtime_data.h"

enum EvaluationContext {
  CONTEXT_UNKNOWN = 0,
  CONTEXT_ODE,
  CONTEXT_ALGEBRAIC,
  CONTEXT_EVENTS,
  CONTEXT_JACOBIAN,
  CONTEXT_SYM_JACOBIAN,
  CONTEXT_MAX
};
extern const char* context_string[CONTEXT_MAX];

// The zero-crossing tolerance is kept per instance (SimulationInfo::tolZC).
void setZCtol(RuntimeData* data, double relativeTolerance);

// The comparisons run in every residual and event-indicator evaluation: defined here so they
// inline.

// Half-width of the hysteresis band around a == b: tolZC * max(|a|, |b|) + tolZC, where a NaN
// operand is ignored in the maximum (as fmax does).
inline double hysteresisBand(double a, double b, double tolZC) {
  const double fa = std::fabs(a);
  const double fb = std::fabs(b);
  const double m = (fa < fb || fa != fa) ? fb : fa;
  return tolZC * m + tolZC;
}

inline bool LessZC(double a, double b, double tolZC, bool stored) {
  const double h = hysteresisBand(a, b, tolZC);
  return (a - b) <= (stored ? h : -h);
}
inline bool GreaterZC(double a, double b, double tolZC, bool stored) {
  const double h = hysteresisBand(a, b, tolZC);
  return (a - b) >= (stored ? -h : h);
}
inline bool LessEqZC(double a, double b, double tolZC, bool stored) { return !GreaterZC(a, b, tolZC, !stored); }
inline bool GreaterEqZC(double a, double b, double tolZC, bool stored) { return !LessZC(a, b, tolZC, !stored); }

inline bool Less(double a, double b) { return a < b; }
inline bool LessEq(double a, double b) { return a <= b; }
inline bool Greater(double a, double b) { return a > b; }
inline bool GreaterEq(double a, double b) { return a >= b; }

// An integral double as a 64-bit integer; values beyond the range saturate and NaN gives 0 (a
// plain conversion of such values is undefined).
inline int64_t saturatingInt64(double integral) {
  if (!(integral == integral)) return 0;
  if (integral >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (integral <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(integral);
}
// floor(x) and trunc(x) as 64-bit integers, saturating.
inline int64_t floorToInt64(double x) { return saturatingInt64(std::floor(x)); }
inline int64_t truncToInt64(double x) { return saturatingInt64(std::trunc(x)); }

int64_t _event_integer(double x, int64_t index, RuntimeData* data);
double _event_floor(double x, int64_t index, RuntimeData* data);
double _event_ceil(double x, int64_t index, RuntimeData* data);
int64_t _event_mod_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData);
double _event_mod_real(double x1, double x2, int64_t index, RuntimeData* data);
int64_t _event_div_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData);
double _event_div_real(double x1, double x2, int64_t index, RuntimeData* data);

void saveZeroCrossings(RuntimeData* data, ThreadData* threadData);
void printRelations(RuntimeData* data, int stream);
void printZeroCrossings(RuntimeData* data, int stream);

void initSample(RuntimeData* data, ThreadData* threadData, double startTime, double stopTime);
double getNextSampleTimeFMU(RuntimeData* data);

void setContext(RuntimeData* data, double* currentTime, EvaluationContext context);
void increaseJacContext(RuntimeData* data);
void unsetContext(RuntimeData* data);
