// Event detection primitives: hysteresis comparisons, event-generating operators, relation and
// zero-crossing bookkeeping, sample times, and the evaluation-context tracker.
#pragma once

#include <cstdint>

#include "runtime/runtime_data.h"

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

bool LessZC(double a, double b, double tolZC, bool stored);
bool LessEqZC(double a, double b, double tolZC, bool stored);
bool GreaterZC(double a, double b, double tolZC, bool stored);
bool GreaterEqZC(double a, double b, double tolZC, bool stored);
bool Less(double a, double b);
bool LessEq(double a, double b);
bool Greater(double a, double b);
bool GreaterEq(double a, double b);

int64_t _event_integer(double x, int64_t index, RuntimeData* data);
double _event_floor(double x, int64_t index, RuntimeData* data);
double _event_ceil(double x, int64_t index, RuntimeData* data);
int64_t _event_mod_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData);
double _event_mod_real(double x1, double x2, int64_t index, RuntimeData* data);
int64_t _event_div_integer(int64_t x1, int64_t x2, int64_t index, RuntimeData* data, ThreadData* threadData);
double _event_div_real(double x1, double x2, int64_t index, RuntimeData* data);

void updateRelationsPre(RuntimeData* data);
void storeRelations(RuntimeData* data);
bool checkRelations(RuntimeData* data);
void saveZeroCrossings(RuntimeData* data, ThreadData* threadData);
void printRelations(RuntimeData* data, int stream);
void printZeroCrossings(RuntimeData* data, int stream);

void initSample(RuntimeData* data, ThreadData* threadData, double startTime, double stopTime);
double getNextSampleTimeFMU(RuntimeData* data);

void setContext(RuntimeData* data, double* currentTime, EvaluationContext context);
void increaseJacContext(RuntimeData* data);
void unsetContext(RuntimeData* data);
