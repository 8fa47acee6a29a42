// The nonlinear system framework: set-up and release of the per-system records, the solve entry
// called by generated code, solution checks and statistics.
#pragma once

#include "runtime/runtime_data.h"

int initializeNonlinearSystems(RuntimeData* data, ThreadData* threadData);
int updateStaticDataOfNonlinearSystems(RuntimeData* data, ThreadData* threadData);
int freeNonlinearSystems(RuntimeData* data, ThreadData* threadData);
int solve_nonlinear_system(RuntimeData* data, ThreadData* threadData, int sysNumber);
int check_nonlinear_solution(RuntimeData* data, int printFailure, int sysNumber);
int check_nonlinear_solutions(RuntimeData* data, int printFailure);
void printNonLinearSystemSolvingStatistics(RuntimeData* data, int sysNumber, int stream);
