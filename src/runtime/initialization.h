// Initialization driver: start values, bound parameters, initial equations (with homotopy when
// needed), event iteration, and the set-up of samples, clocks and delays.
#pragma once

#include "runtime/runtime_data.h"

int initialization(RuntimeData* data, ThreadData* threadData, const char* method, const char* initFile,
                   double initTime);
