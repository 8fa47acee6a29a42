// Dynamic state selection: state sets, the selection by pivoting of the set's Jacobian, and the
// set-up and release of their records. (The Zarnivo model declares no state sets.)
#pragma once

#include <cstdint>
#include <vector>

#include "model/model_types.h"

// One state set, filled by the model's initializeStateSets.
struct StateSetData {
  int64_t candidateCount = 0;   // candidate variables
  int64_t selectCount = 0;      // states to select
  int64_t unselectedCount = 0;  // candidates not selected (rows of the Jacobian)
  // Index into the integer variables of the first selection-matrix entry; the matrix occupies
  // candidateCount x selectCount consecutive integer variables, column-major.
  int64_t selectionMatrixIndex = 0;
  std::vector<int64_t> rowOrder;     // [unselectedCount]
  std::vector<int64_t> columnOrder;  // [candidateCount]; the first unselectedCount are not selected
  std::vector<double> jacobian;      // [unselectedCount x candidateCount], column-major
  std::vector<int64_t> stateVars;      // [selectCount]: real-variable indices of the states
  std::vector<int64_t> candidateVars;  // [candidateCount]: real-variable indices of the candidates
  JacobianColumnFunction jacobianColumnFn = nullptr;
  JacobianInitFunction initialJacobianFn = nullptr;
  int64_t jacIndex = 0;  // index into SimulationInfo::analyticJacobians
};

struct RuntimeData;
struct ThreadData;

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
