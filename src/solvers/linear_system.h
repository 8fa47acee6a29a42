// Linear and mixed systems of equations (records in base/equation_systems.h). The model declares
// none; the machinery exists for generated code that has them, and initialization calls the
// static-data update and the checks.
#pragma once

#include <cstdint>

#include "base/equation_systems.h"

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
