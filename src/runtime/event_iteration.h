// Discrete-change (event) iteration.
#pragma once

#include "runtime/runtime_data.h"

extern int maxEventIterations;

int checkForDiscreteChanges(RuntimeData* data, ThreadData* threadData);
void updateDiscreteSystem(RuntimeData* data, ThreadData* threadData);
