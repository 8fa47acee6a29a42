// The records of the model's equation systems: per torn nonlinear system, filled partly by the
// generated model (identity, callbacks) and partly by the nonlinear framework (arrays, solver
// records, statistics, the list of earlier solutions); per linear and per mixed system.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/model_types.h"
#include "base/jacobian.h"

// Earlier solutions of one system, newest first (operations: solvers/value_list.h).
inline constexpr int VALUE_LIST_CAPACITY = 11;
inline constexpr int VALUE_LIST_KEEP = 5;

struct ValueElement {
  double time = 0;
  int size = 0;
  std::vector<double> values;
};

struct ValueList {
  std::vector<ValueElement> slots;  // slots[order[i]] is the i-th newest element (i < length)
  std::vector<int> order;           // a permutation of the slots; entries from `length` on are free
  int length = 0;

  bool empty() const { return length == 0; }
  const ValueElement& element(int i) const { return slots[order[i]]; }
};

// The (data, threadData) pair handed to residual functions as their user data.
struct ResidualContext {
  RuntimeData* data;
  ThreadData* threadData;
};

using ResidualFunction = void (*)(void* userData, const double* x, double* res, const int* iflag);
using ResidualCheckedFunction = int (*)(void* userData, const double* x, double* res, const int* iflag);

// A memo that the model's equations of a system keep between evaluations: the last clean result
// (up to two numbers) of a costly pure function of up to five arguments, keyed by the arguments'
// bit patterns. Held per instance, so instances on other threads never share one.
struct EquationMemo {
  uint64_t key[5] = {};
  double value[2] = {};
  bool valid = false;
};

// Base of the solver records hung off a system; owned through `solverStorage`.
// The solutions of the last continuous-time solves, keyed by the time and the states they were
// solved at (bit for bit) and by the solution generation of SimulationInfo (which moves on whenever
// anything else the system depends on may have changed: an event, a setter, a completed step). A
// solve at a point found here answers the stored solution: the unit's values are then a function of
// its inputs, not of the order of the calls (a torn system solved twice from different start
// values agrees only to its tolerance, and an indicator standing on its threshold at an event
// located by the integrator would otherwise come out on either side).
struct SolvedPoints {
  static constexpr int kSlots = 4;
  size_t keySize = 0;                 // time and the states
  size_t solutionSize = 0;            // the iteration variables
  std::vector<double> keys;           // kSlots * keySize
  std::vector<double> solutions;      // kSlots * solutionSize
  std::vector<uint64_t> generations;  // per slot; 0: empty
  int next = 0;
  std::vector<double> target;         // scratch of the continuation: the states asked for
};

struct NonlinearSolverRecord {
  virtual ~NonlinearSolverRecord() = default;
};

struct NonlinearSystemData {
  int64_t size = 0;
  int64_t eqIndex = 0;
  signed char hasHomotopy = 0;
  signed char followHomotopyPath = 0;
  signed char isMixed = 0;
  // The residuals read the continuous states directly and depend on time only through values
  // computed before the system: the runtime may continue a solution along the states (at a fixed
  // time) to reach a point no start value leads to.
  signed char statesEnterDirectly = 0;
  std::vector<double> minValue;
  std::vector<double> maxValue;
  std::vector<double> nominalValue;
  JacobianColumnFunction jacobianColumnFn = nullptr;
  JacobianInitFunction initialJacobianFn = nullptr;
  int64_t jacIndex = -1;
  SparsePattern sparsePattern;
  signed char patternAvailable = 0;
  ResidualFunction residualFn = nullptr;
  ResidualCheckedFunction residualCheckedFn = nullptr;
  void (*initializeStaticDataFn)(RuntimeData* data, ThreadData* threadData, NonlinearSystemData* sys) = nullptr;
  int (*tearingFallbackFn)(RuntimeData* data, ThreadData* threadData) = nullptr;
  void (*getIterationVarsFn)(RuntimeData* data, double* array) = nullptr;
  void (*optionalCallback)(void) = nullptr;
  void* solverData = nullptr;  // the homotopy record; the hybrid record during the hybrid fallback
  std::unique_ptr<NonlinearSolverRecord> solverStorage;
  std::vector<double> iterValues;
  std::vector<double> iterValuesOld;
  std::vector<double> iterValuesExtrapolated;
  std::vector<double> iterValuesCaller;  // the caller's values of the current solve (a start point of the last rung)
  ValueList valueList;
  SolvedPoints solvedPoints;
  std::vector<double> residuals;
  signed char solved = 0;
  double lastSolvedTime = 0;
  int64_t callCount = 0;
  int64_t functionEvaluations = 0;
  int64_t jacobianEvaluations = 0;
  int64_t iterations = 0;
  double totalTime = 0;
  double jacobianTime = 0;
  // Memo slots for the model's equations of this system (one per thyristor of the triac).
  EquationMemo equationMemo[2];
  // Optional, generated: all columns of the analytic Jacobian in one pass. It either gives, for
  // every pattern entry (r, j), the value the column function yields for row r when called for the
  // colour of column j (seeds of that colour 1, all others 0), times columnScale[j], in out(r, j)
  // (leading dimension sizeRows), with the same effect on the model as the calls colour by colour,
  // and returns 0; or it declines (any other result) having changed nothing, and the solver takes
  // the colours one by one. It declines wherever a call could report or raise something.
  JacobianAllColumnsFunction jacobianAllColumnsFn = nullptr;
};

// Linear and mixed systems (operations: solvers/linear_system.h).
struct LinearSystemData {
  int64_t size = 0;
  int64_t equationIndex = 0;
  // Explicit A x = b (generated setA/setb fill A column-major and b), or a torn system evaluated
  // through its residual, with an analytic Jacobian (or finite differences) for A.
  signed char torn = 0;
  void (*setA)(RuntimeData* data, ThreadData* threadData, LinearSystemData* sys) = nullptr;
  void (*setb)(RuntimeData* data, ThreadData* threadData, LinearSystemData* sys) = nullptr;
  void (*initializeStaticLSData)(RuntimeData* data, ThreadData* threadData, LinearSystemData* sys) = nullptr;
  void (*residualFunc)(void* userData, const double* x, double* res, const int* iflag) = nullptr;
  int64_t jacobianIndex = -1;
  JacobianColumnFunction analyticalJacobianColumn = nullptr;
  JacobianInitFunction initialAnalyticalJacobian = nullptr;
  int (*strictTearingFunctionCall)(RuntimeData* data, ThreadData* threadData) = nullptr;
  std::vector<double> x;  // solution (for torn systems also the start point)
  std::vector<double> A;  // [size * size], column-major
  std::vector<double> b;  // [size]
  // Workspace, sized by initializeLinearSystems.
  std::vector<double> lu;         // [size * (size + 1)]
  std::vector<double> residual;   // [size]
  std::vector<double> xTrial;     // [size + 1]
  std::vector<double> xStart;     // [size]: a torn system's unknowns before the step
  std::vector<int> ipiv;          // [size + 1]
  std::vector<int> indCol;        // [size + 1]
  signed char useSparseSolver = 0;
  signed char solved = 0;
  signed char failed = 0;  // an earlier solve needed the fallback
  int64_t numberOfCall = 0;
};

struct MixedSystemData {
  int64_t size = 0;
  int64_t equationIndex = 0;
  // The discrete iteration variables and, after updateIterationExps, the values their conditions
  // give them.
  std::vector<signed char*> iterationVars;
  std::vector<signed char*> iterationConditions;
  void (*solveContinuousPart)(RuntimeData* data, ThreadData* threadData) = nullptr;
  void (*updateIterationExps)(RuntimeData* data, ThreadData* threadData) = nullptr;
  std::vector<signed char> start;  // search workspace: the discrete values the search began with
  signed char solved = 0;
};
