// Linear and mixed systems of equations. The model declares none; the machinery exists for
// generated code that has them, and initialization calls the static-data update and the checks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_types.h"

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

int initializeLinearSystems(RuntimeData* data, ThreadData* threadData);
int updateStaticDataOfLinearSystems(RuntimeData* data, ThreadData* threadData);
int freeLinearSystems(RuntimeData* data, ThreadData* threadData);
// x: the system's unknowns (for torn systems their current values on entry). 0 solved, 1 failed.
int solve_linear_system(RuntimeData* data, ThreadData* threadData, int sysNumber, double* x);
int check_linear_solution(RuntimeData* data, int printFailure, int sysNumber);
int check_linear_solutions(RuntimeData* data, int printFailure);

int initializeMixedSystems(RuntimeData* data, ThreadData* threadData);
int freeMixedSystems(RuntimeData* data, ThreadData* threadData);
// 0 solved, 1 failed.
int solve_mixed_system(RuntimeData* data, ThreadData* threadData, int sysNumber);
int check_mixed_solutions(RuntimeData* data, int printFailure);
