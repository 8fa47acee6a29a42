// Dynamic state selection: state sets, the selection by pivoting of the set's Jacobian, and the
// set-up and release of their records. (The Zarnivo model declares no state sets.)
#pragma once

#include <cstdint>

#include "base/runtime_data.h"

void initializeStateSetJacobians(RuntimeData* data, ThreadData* threadData);
void initializeStateSetPivoting(RuntimeData* data);
int stateSelection(RuntimeData* data, ThreadData* threadData, bool reportError, bool switchStates);
int stateSelectionSet(RuntimeData* data, ThreadData* threadData, bool reportError, bool switchStates,
                      int64_t setIndex, int result);
void printStateSelectionInfo(RuntimeData* data, StateSetData* set);
void freeStateSetData(RuntimeData* data);
// Gaussian elimination with complete pivoting on the column-major nRows x nCols matrix; the
// pivot vectors record the order. 0, or -1 when no usable (non-zero, finite) pivot is left.
int pivot(double* matrix, int64_t nRows, int64_t nCols, int64_t* rowOrder, int64_t* columnOrder);
