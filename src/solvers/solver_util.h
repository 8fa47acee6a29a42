// Small helpers shared by the nonlinear solvers: guarded model calls, equation and variable names,
// one-line log groups.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/log.h"
#include "base/runtime_data.h"
#include "base/model_info.h"

// Restores a value on every way out of the scope.
template <class T>
class ScopedRestore {
 public:
  explicit ScopedRestore(T& slot) : slot_(slot), saved_(slot) {}
  ScopedRestore(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~ScopedRestore() { slot_ = saved_; }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  T& slot_;
  T saved_;
};

// Runs body as a guarded model call: its own jump target is the thread's simulation target (and the
// error stage that of a nonlinear solve) for the duration, and both are restored on every way out.
// Returns true when body finished, false when a model error unwound it; errors aimed at other
// targets pass through.
template <class Body>
bool guardedCall(ThreadData* threadData, Body&& body) {
  JumpTarget target;
  ScopedJumpSlot slot(threadData->simulationJumpBuffer, &target);
  ScopedRestore<int> stage(threadData->errorStage, static_cast<int>(ERROR_NONLINEARSOLVER));
  return catchJump(target, body);
}

// The equation record of `eqIndex` from the model info; a bare record when the table lacks it.
EquationInfo solverEquationInfo(RuntimeData* data, int64_t eqIndex);
// Name of the i-th iteration variable of the system whose equation is `eqIndex`.
const char* iterationVariableName(RuntimeData* data, int64_t eqIndex, int i);

// The first real variable of that name, or null.
const STATIC_REAL_DATA* findRealVariable(RuntimeData* data, const char* name);
// Warning lines "[i] Real name(start=..., nominal=...)" for the variables an equation defines.
void printIterationVariableStarts(RuntimeData* data, int stream, int64_t eqIndex, int64_t count);

// std::fmax(a, b) with the comparison inline: the ordered cases as the library's (the larger, and b
// when they compare equal, so -0 against +0 gives b), a NaN operand through the library itself.
inline double fmaxInline(double a, double b) {
  if (a > b) return a;
  if (a <= b) return b;
  return std::fmax(a, b);
}

inline double currentTime(RuntimeData* data) { return data->timePoints[0]->timeValue; }

inline double sumOfSquares(const double* v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return s;
}

inline double euclideanNorm(const double* v, int n) { return std::sqrt(sumOfSquares(v, n)); }

// The solvers' one-line groups: the message opens a level that is closed at once.
inline void logLine(int stream, const char* text) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s", text);
  messageClose(stream);
}
inline void logLabelReal(int stream, const char* label, double value) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s %18.10e", label, value);
  messageClose(stream);
}
inline void logLabelInt(int stream, const char* label, long value) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s %ld", label, value);
  messageClose(stream);
}

inline constexpr const char* kAsteriskLine = "******************************************************";
inline constexpr const char* kDashLine = "------------------------------------------------------";
inline constexpr const char* kEqualsLine = "======================================================";
