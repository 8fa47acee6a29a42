// Dynamic state selection: the states of a set are chosen by complete pivoting of the set's
// Jacobian; the current choice is kept unless another candidate is clearly better.
#include "runtime/state_set.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime_data.h"

namespace {

// Maps a candidate position through candidateVars to the name of its real variable. A variable
// index outside the model's table gives a placeholder instead of a read past the end, but the
// position itself is not tested, so callers keep it within 0..candidateCount-1.
const char* candidateName(const RuntimeData* data, const StateSetData& set, int64_t candidate) {
  const int64_t var = set.candidateVars[candidate];
  if (var < 0 || var >= static_cast<int64_t>(data->modelData->realVarsData.size())) return "(unknown)";
  const char* name = data->modelData->realVarsData[var].info.name;
  return name != nullptr ? name : "(null)";
}

// The matrix lies inside the current time point's integer variables, so a write through this
// pointer changes model variables at once. Candidate c as state s is entry c + s * candidateCount:
// with 3 candidates, candidate 2 as state 1 is entry 2 + 1 * 3 = 5.
int64_t* selectionMatrix(RuntimeData* data, const StateSetData& set) {
  return current(data).integerVars + set.selectionMatrixIndex;
}

void clearSelectionMatrix(RuntimeData* data, const StateSetData& set) {
  int64_t* matrix = selectionMatrix(data, set);
  for (int64_t i = 0; i < set.candidateCount * set.selectCount; ++i) matrix[i] = 0;
}

// Brings the per-set arrays to the sizes the counts give.
void sizeSet(StateSetData& set) {
  // resize keeps existing entries, so the pivot order found by an earlier call survives this step.
  // New entries are zero, which is no valid permutation; initializeStateSetPivoting has to fill
  // both orders before the first pivoting.
  set.rowOrder.resize(static_cast<size_t>(set.unselectedCount));
  set.columnOrder.resize(static_cast<size_t>(set.candidateCount));
  set.jacobian.resize(static_cast<size_t>(set.unselectedCount * set.candidateCount));
}

std::string matrixRow(const std::vector<double>& matrix, int64_t nRows, int64_t nCols, int64_t row) {
  std::string line;
  char entry[64];
  for (int64_t col = 0; col < nCols; ++col) {
    std::snprintf(entry, sizeof entry, "%.5e ", matrix[row + col * nRows]);
    line += entry;
  }
  return line;
}

// Evaluates the set's Jacobian column by column, one call per colour of its sparsity pattern.
void evaluateJacobian(RuntimeData* data, ThreadData* threadData, StateSetData& set) {
  // Entries outside the sparsity pattern are not written below, so they need this zero. An early
  // return leaves the whole matrix zero, which pivot then reports as singular.
  std::fill(set.jacobian.begin(), set.jacobian.end(), 0.0);
  auto& jacobians = data->simulationInfo->analyticJacobians;
  if (set.jacIndex < 0 || set.jacIndex >= static_cast<int64_t>(jacobians.size()) || set.jacobianColumnFn == nullptr) {
    return;
  }
  JacobianData& jac = jacobians[set.jacIndex];
  const SparsePattern& pattern = jac.sparsePattern;
  const int64_t nRows = set.unselectedCount;
  const size_t nCols = std::min<size_t>(jac.sizeCols, static_cast<size_t>(set.candidateCount));
  if (pattern.leadindex.size() < nCols + 1 || pattern.colorCols.size() < nCols || jac.seedVars.size() < nCols) return;
  evaluateColouredColumns(data, threadData, jac, set.jacobianColumnFn, nCols, [&](size_t col, unsigned row, double value) {
    // Rows past unselectedCount are dropped: row nRows of one column would land on row 0 of the
    // next.
    if (row < static_cast<unsigned>(nRows)) set.jacobian[row + col * nRows] = value;
  });
}

// Marks every candidate 1 (not selected: among the first unselectedCount entries) or 2.
void markCandidates(const std::vector<int64_t>& columnOrder, int64_t unselectedCount, std::vector<int>& marks) {
  // Marks compare which candidates are selected, not their order. With 4 candidates and 2
  // unselected, the orders {3,2,1,0} and {2,3,0,1} both give the marks {2,2,1,1}.
  std::fill(marks.begin(), marks.end(), 2);
  for (int64_t i = 0; i < unselectedCount && i < static_cast<int64_t>(columnOrder.size()); ++i) {
    const int64_t candidate = columnOrder[i];
    if (candidate >= 0 && candidate < static_cast<int64_t>(marks.size())) marks[candidate] = 1;
  }
}

}  // namespace

int pivot(double* matrix, int64_t nRows, int64_t nCols, int64_t* rowOrder, int64_t* columnOrder) {
  // Rows and columns are not moved: swaps happen in rowOrder and columnOrder, and access goes
  // through them. Both must therefore arrive as permutations of the row and column indices. The
  // matrix values themselves are overwritten by the elimination.
  auto at = [&](int64_t row, int64_t col) -> double& { return matrix[row + col * nRows]; };
  const int64_t steps = std::min(nRows, nCols);
  for (int64_t i = 0; i < steps; ++i) {
    double largest = 0.0;
    int64_t bestRow = i;
    int64_t bestCol = i;
    for (int64_t c = i; c < nCols; ++c) {
      for (int64_t r = i; r < nRows; ++r) {
        const double magnitude = std::fabs(at(rowOrder[r], columnOrder[c]));
        // The strict comparison is false for a NaN, so a NaN is not taken as largest, and among
        // equal magnitudes the first one found stays.
        if (magnitude > largest) {
          largest = magnitude;
          bestRow = r;
          bestCol = c;
        }
      }
    }
    if (!(largest > 0.0)) return -1;
    // The present pivot is kept unless the best one is more than 12.5% larger, which stops the
    // selection from flipping between near-equal candidates. With a present pivot of 4.0 the limit
    // is 4.5: a 4.4 elsewhere changes nothing, a 4.6 is swapped in.
    if (largest > 1.125 * std::fabs(at(rowOrder[i], columnOrder[i]))) {
      std::swap(rowOrder[i], rowOrder[bestRow]);
      std::swap(columnOrder[i], columnOrder[bestCol]);
    }
    const double pivotValue = at(rowOrder[i], columnOrder[i]);
    // A NaN in the block can leave a zero or NaN pivot: report the singular case, never divide.
    if (!std::isfinite(pivotValue) || pivotValue == 0.0) return -1;
    for (int64_t r = i + 1; r < nRows; ++r) {
      const double factor = at(rowOrder[r], columnOrder[i]) / pivotValue;
      at(rowOrder[r], columnOrder[i]) = 0.0;
      for (int64_t c = i + 1; c < nCols; ++c) {
        at(rowOrder[r], columnOrder[c]) -= factor * at(rowOrder[i], columnOrder[c]);
      }
    }
  }
  return 0;
}

void initializeStateSetPivoting(RuntimeData* data) {
  for (StateSetData& set : data->simulationInfo->stateSetData) {
    sizeSet(set);
    clearSelectionMatrix(data, set);
    for (int64_t j = 0; j < set.unselectedCount; ++j) set.rowOrder[j] = j;
    // The reversed order puts the highest-numbered candidates in the unselected part, so the
    // lowest ones are the states, in agreement with the ones written below. With 3 candidates and
    // 2 states the order is {2,1,0}, candidate 2 is unselected, and matrix entries 0 and 4 become
    // 1.
    for (int64_t j = 0; j < set.candidateCount; ++j) set.columnOrder[j] = set.candidateCount - 1 - j;
    int64_t* matrix = selectionMatrix(data, set);
    for (int64_t j = 0; j < set.selectCount && j < set.candidateCount; ++j) matrix[j + j * set.candidateCount] = 1;
  }
}

void initializeStateSetJacobians(RuntimeData* data, ThreadData* threadData) {
  auto& jacobians = data->simulationInfo->analyticJacobians;
  for (StateSetData& set : data->simulationInfo->stateSetData) {
    const bool known = set.jacIndex >= 0 && set.jacIndex < static_cast<int64_t>(jacobians.size());
    // The index test comes first, so that jacobians[set.jacIndex] is formed just for a valid
    // index.
    if (!known || set.initialJacobianFn == nullptr ||
        set.initialJacobianFn(data, threadData, &jacobians[set.jacIndex]) != 0) {
      throwStreamPrint(threadData, "can not initialze Jacobians for dynamic state selection");
    }
  }
  initializeStateSetPivoting(data);
}

void printStateSelectionInfo(RuntimeData* data, StateSetData* set) {
  if (!streamOn(LOG_DSS)) return;
  infoStreamPrint(LOG_DSS, 1, "Select %ld states from %ld candidates.", static_cast<long>(set->selectCount),
                  static_cast<long>(set->candidateCount));
  for (int64_t k = 0; k < set->candidateCount; ++k) {
    infoStreamPrint(LOG_DSS, 0, "[%ld] candidate %s", static_cast<long>(k + 1), candidateName(data, *set, k));
  }
  messageClose(LOG_DSS);
  infoStreamPrint(LOG_DSS, 1, "Selected states");
  const int64_t* matrix = selectionMatrix(data, *set);
  long number = 0;
  for (int64_t k = 0; k < set->candidateCount; ++k) {
    for (int64_t s = 0; s < set->selectCount; ++s) {
      // A candidate is listed once, at its first matching state column; the running number counts
      // selected candidates, not positions.
      if (matrix[k + s * set->candidateCount] == 1) {
        infoStreamPrint(LOG_DSS, 0, "[%ld] %s", ++number, candidateName(data, *set, k));
        break;
      }
    }
  }
  messageClose(LOG_DSS);
}

int stateSelectionSet(RuntimeData* data, ThreadData* threadData, bool reportError, bool switchStates,
                      int64_t setIndex, int result) {
  StateSetData& set = data->simulationInfo->stateSetData[setIndex];
  sizeSet(set);
  // These copies serve three ends: the comparison of old and new selection, the restore before an
  // error is raised, and the restore after a call that only asks.
  const std::vector<int64_t> oldColumnOrder = set.columnOrder;
  const std::vector<int64_t> oldRowOrder = set.rowOrder;
  const double time = current(data).timeValue;

  if (streamOn(LOG_DSS)) {
    infoStreamPrint(LOG_DSS, 1, "StateSelection Set %ld at time = %f", static_cast<long>(setIndex), time);
    printStateSelectionInfo(data, &set);
    messageClose(LOG_DSS);
  }

  evaluateJacobian(data, threadData, set);
  const int64_t nRows = set.unselectedCount;
  const int64_t nCols = set.candidateCount;

  // The dump has to precede pivot, which eliminates in place and leaves different numbers behind.
  if (streamOn(LOG_DSS_JAC)) {
    infoStreamPrint(LOG_DSS_JAC, 1, "jacobian %dx%d [id: %d]", static_cast<int>(nRows), static_cast<int>(nCols),
                    static_cast<int>(set.jacIndex));
    for (int64_t r = 0; r < nRows; ++r) {
      infoStreamPrint(LOG_DSS_JAC, 0, "%s", matrixRow(set.jacobian, nRows, nCols, r).c_str());
    }
    messageClose(LOG_DSS_JAC);
  }

  const int ret = pivot(set.jacobian.data(), nRows, nCols, set.rowOrder.data(), set.columnOrder.data());
  if (reportError && ret != 0) {
    if (showAllWarnings || streamOn(LOG_DSS)) {
      warningStreamPrint(LOG_DSS, 1, "jacobian %dx%d [id: %ld]", static_cast<int>(nRows), static_cast<int>(nCols),
                         static_cast<long>(set.jacIndex));
      for (int64_t r = 0; r < nRows; ++r) {
        warningStreamPrint(LOG_DSS, 0, "%s", matrixRow(set.jacobian, nRows, nCols, r).c_str());
      }
      for (int64_t k = 0; k < nCols; ++k) {
        warningStreamPrint(LOG_DSS, 0, "%s", candidateName(data, set, k));
      }
      messageCloseWarning(LOG_DSS);
    }
    // The throw leaves this function, so the previous orders go back first; otherwise a
    // half-finished pivot order would be the starting choice of the next call.
    set.columnOrder = oldColumnOrder;
    set.rowOrder = oldRowOrder;
    throwStreamPrint(threadData,
                     "Error, singular Jacobian for dynamic state selection at time %f\nUse -lv LOG_DSS_JAC to get the "
                     "Jacobian",
                     time);
  }

  std::vector<int> oldMarks(static_cast<size_t>(nCols)), newMarks(static_cast<size_t>(nCols));
  markCandidates(oldColumnOrder, set.unselectedCount, oldMarks);
  markCandidates(set.columnOrder, set.unselectedCount, newMarks);
  if (oldMarks != newMarks) {
    if (switchStates) {
      infoStreamPrint(LOG_DSS, 1, "select new states at time %f", time);
      clearSelectionMatrix(data, set);
      int64_t* matrix = selectionMatrix(data, set);
      TimePoint& now = current(data);
      int64_t k = 0;
      // Candidates are taken in ascending order and numbered by k. Marks {2,1,2} with two states
      // make candidate 0 state 0 (entry 0) and candidate 2 state 1 (entry 2 + 3 = 5).
      for (int64_t candidate = 0; candidate < nCols && k < set.selectCount; ++candidate) {
        if (newMarks[candidate] != 2) continue;
        infoStreamPrint(LOG_DSS, 0, "select %s", candidateName(data, set, candidate));
        matrix[candidate + k * set.candidateCount] = 1;
        if (k < static_cast<int64_t>(set.stateVars.size())) {
          // The state takes over the present value of its new candidate, so the switch causes no
          // jump in the quantity it now stands for.
          now.realVars[set.stateVars[k]] = now.realVars[set.candidateVars[candidate]];
        }
        ++k;
      }
      messageClose(LOG_DSS);
    }
    result = 1;
  }
  // Without switchStates the call only reports whether a change is due: the orders go back, and
  // the selection matrix and states were not touched.
  if (!switchStates) {
    set.columnOrder = oldColumnOrder;
    set.rowOrder = oldRowOrder;
  }
  return result;
}

int stateSelection(RuntimeData* data, ThreadData* threadData, bool reportError, bool switchStates) {
  int result = 0;
  const int64_t nSets = static_cast<int64_t>(data->simulationInfo->stateSetData.size());
  for (int64_t i = 0; i < nSets; ++i) {
    // The running result is passed through, and a set either returns it unchanged or returns 1, so
    // one changed set is enough for a final 1. Without sets the answer is 0.
    result = stateSelectionSet(data, threadData, reportError, switchStates, i, result);
  }
  return result;
}

void freeStateSetData(RuntimeData* data) {
  for (StateSetData& set : data->simulationInfo->stateSetData) {
    // Swapping with an empty temporary releases the memory, which clear() need not do. The counts
    // and the variable lists stay.
    std::vector<int64_t>().swap(set.rowOrder);
    std::vector<int64_t>().swap(set.columnOrder);
    std::vector<double>().swap(set.jacobian);
  }
}
