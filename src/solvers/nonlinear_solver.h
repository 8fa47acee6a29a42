// The nonlinear system framework: set-up and release of the per-system records, the solve entry
// called by generated code, solution checks and statistics.
#pragma once

#include "runtime/runtime_data.h"

int initializeNonlinearSystems(RuntimeData* data, ThreadData* threadData);
int updateStaticDataOfNonlinearSystems(RuntimeData* data, ThreadData* threadData);
int freeNonlinearSystems(RuntimeData* data, ThreadData* threadData);
// 0 solved, 1 failed (after the failure report).
int solve_nonlinear_system(RuntimeData* data, ThreadData* threadData, int sysNumber);
// The stored continuous-time solutions no longer hold: something besides time and states changed.
void forgetSolvedPoints(RuntimeData* data);
// The torn systems' current solutions hold at the current time and states (after an event).
void rememberSolvedPoints(RuntimeData* data);
int check_nonlinear_solution(RuntimeData* data, int printFailure, int sysNumber);
int check_nonlinear_solutions(RuntimeData* data, int printFailure);
void printNonLinearSystemSolvingStatistics(RuntimeData* data, int sysNumber, int stream);
void printNonLinearFinishInfo(int stream, RuntimeData* data, NonlinearSystemData* sys);

// One residual evaluation at iterValues; 1 when it evaluated cleanly. `context` is the
// ResidualContext (data, threadData).
int updateInnerEquation(void* context, int sysNumber, int discrete);
// Records a solution in the system's value list (when solved and outside Jacobian evaluations).
int updateInitialGuessDB(NonlinearSystemData* sys, double time, int context);
// The start-value step of a solve on its own.
int getInitialGuess(NonlinearSystemData* sys, double time);

// How the solution z of a torn system F(z, p) = 0 moves when the quantities p it depends on
// move: by the implicit function theorem dz = -(dF/dz)^-1 (dF/dp dp). `residualChange` is
// dF/dp dp (size entries), `solutionChange` receives dz. dF/dz is the system's analytic Jacobian
// at the current values of its iteration variables (the solution the last solve left). Returns 0,
// or 1 when the system has no analytic Jacobian or it is singular there.
int tornSystemSensitivity(RuntimeData* data, ThreadData* threadData, int sysNumber, const double* residualChange,
                          double* solutionChange);

// Solver entries for the selected nonlinear solver (the homotopy solver is the only one).
int solveNLS(RuntimeData* data, ThreadData* threadData, int sysNumber);
int solveWithInitHomotopy(RuntimeData* data, ThreadData* threadData, int sysNumber);

enum EqSystemError {
  atTime = 0,
  newStartPoint = 1,
  smallerFactor = 2,
  improperInput = 3,
};
void printErrorEqSyst(int kind, EquationInfo equationInfo, double value);
