// Initialization driver: start values, bound parameters, initial equations (with homotopy when
// needed), event iteration, and the set-up of samples, clocks and delays.
#pragma once

#include "base/runtime_data.h"

// Runs the whole initialization. method: null, "" or "fmi" (start values already applied by the
// caller), "symbolic" or "none"; initFile: null or "" (no init file). The sample, clock and delay
// start is the experiment's startTime; initTime is not used. Returns 0, -2/-3/-4 when a
// nonlinear/linear/mixed system failed, or the result of the symbolic initialization. Errors
// unwind to the caller; the phase flags and the error stage are reset on that way out.
int initialization(RuntimeData* data, ThreadData* threadData, const char* method, const char* initFile,
                   double initTime);
int symbolic_initialization(RuntimeData* data, ThreadData* threadData);
void dumpInitialSolution(RuntimeData* data);
void initSynchronous(RuntimeData* data, ThreadData* threadData, double startTime);
void initDelay(RuntimeData* data, double startTime);
