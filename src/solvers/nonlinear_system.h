// The per-system record of a torn nonlinear system, filled partly by the generated model (identity,
// callbacks) and partly by the nonlinear framework (arrays, solver records, statistics).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_types.h"
#include "runtime/jacobian.h"
#include "solvers/value_list.h"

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
