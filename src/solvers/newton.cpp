// Damped Newton iteration with its residual and Jacobian wrappers, the dense linear solves (LAPACK
// and total pivoting), the solver record's allocation, and the diagnostic dumps.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "solvers/dense_lu.h"
#include "solvers/solver_records.h"
#include "solvers/solver_settings.h"
#include "solvers/solver_util.h"

namespace {

constexpr double kNumericalDeltaFactor = 6.664001874625056e-08;  // sqrt(20 * DBL_EPSILON)

// The size of both torn systems of the model: the dense kernels get a copy for it with the loop
// bounds known at compile time.
constexpr int kUnrolledSize = 4;

// Looks the system up by number on each call, so the record needs no pointer into the vector of
// systems.
NonlinearSystemData& systemOf(HomotopyData* rec) {
  return rec->data->simulationInfo->nonlinearSystemData[rec->sysNumber];
}

// |s| where s is not zero, else 1: dividing or multiplying by it is exact where the scale is zero,
// so the scaled loops need no branch.
inline double magnitudeOrOne(double s) { return std::fabs(s) + static_cast<double>(s == 0.0); }

// Divides by |scale| where the scale is non-zero.
inline void divideByScale(const double* v, const double* scale, double* out, int n) {
  // A scale of -3 turns 6 into 2, and a scale of 0 leaves 6 as it is. An equation whose scaling
  // vanished thus enters the scaled norm with its raw residual.
  for (int i = 0; i < n; ++i) out[i] = v[i] / magnitudeOrOne(scale[i]);
}

void copyValues(const double* from, double* to, int n) {
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

// Divides every row of the n x cols matrix (leading dimension ld) by its largest magnitude over the
// first `pivotCols` columns, when that is positive.
inline void equilibrateRows(double* A, int n, int ld, int pivotCols, int cols) {
  // The right-hand side column is divided along with the row but does not take part in finding the
  // divisor, so the solution stays the same while pivots become comparable between rows. With two
  // pivot columns the row [2, -4, 6] becomes [0.5, -1, 1.5].
  for (int i = 0; i < n; ++i) {
    double r = 0;
    for (int j = 0; j < pivotCols; ++j) r = fmaxInline(r, std::fabs(A[i + j * ld]));
    if (r > 0) {
      for (int j = 0; j < cols; ++j) A[i + j * ld] /= r;
    }
  }
}

// Puts x[i] back when the scope ends (also when a model error unwinds through it).
struct RestoreEntry {
  double* slot;
  double value;
  ~RestoreEntry() { *slot = value; }
};

// The two kinds of failure are kept apart because the Newton iteration treats them differently:
// after an error it tries a shorter step, after a rejection it gives up.
struct Evaluation {
  bool error;  // a model error unwound the evaluation
  int status;  // non-zero: the constrained residual rejected the point
};

// After an error the status is reported as 0 and out may be partly written, so a caller has to
// test error before it trusts either of them.
Evaluation guardedResidual(HomotopyData* rec, double* x, double* out) {
  int status = 0;
  const bool finished = guardedCall(rec->threadData, [&] { status = evaluateResidual(rec, x, out); });
  return {!finished, finished ? status : 0};
}

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

void logNotConverged() {
  logLine(LOG_NLS_V, "NEWTON SOLVER DID ---NOT--- CONVERGE TO A SOLUTION!!!");
  logLine(LOG_NLS_V, kAsteriskLine);
}

// Of the values of info, 0 means the iteration is running, 1 that it converged and -1 that it
// failed. This sets the failure after an evaluation that could not be used.
void problemP(HomotopyData* rec) {
  logLabelReal(LOG_NLS_V, "UPS! MUST HANDLE A PROBLEM (Newton method), time : ", rec->timeValue);
  rec->info = -1;
}

void logVanishingDeterminant() {
  logLine(LOG_DT, "The determinant of the casual tearing set is vanishing, let's fail if this is not the solution...");
}

}  // namespace

// ---- record ----

int allocateHomotopyData(int n, std::unique_ptr<NonlinearSolverRecord>& slot, long nRelations) {
  try {
    // The record is built completely before it moves into slot, so an allocation that fails
    // halfway leaves slot as it was and the partial record is released.
    auto rec = std::make_unique<HomotopyData>();
    // Vectors with n + 1 entries and matrices with n + 1 columns leave room for the homotopy
    // parameter or for the right-hand side appended to the Jacobian.
    const int m = n + 1;
    const size_t nn = static_cast<size_t>(n);
    const size_t mm = static_cast<size_t>(m);
    rec->size = n;
    rec->augmentedSize = m;
    // The tolerances are stored squared because the iteration compares them with sums of squares
    // and so avoids the roots.
    rec->xTolSquared = newtonXTol * newtonXTol;
    rec->fTolSquared = newtonFTol * newtonFTol;
    rec->resScaling.assign(nn, 0.0);
    rec->fvecScaled.assign(nn, 0.0);
    rec->hvecScaled.assign(nn, 0.0);
    rec->dxScaled.assign(nn, 0.0);
    rec->xScaling.assign(mm, 0.0);
    rec->xMagnitude.assign(mm, 0.0);
    rec->fvec.assign(nn, 0.0);
    rec->fvecScratch.assign(nn, 0.0);
    // Grows with the system: four unknowns allow 400.
    rec->maxNumberOfIterations = 100 * n;
    rec->x.assign(mm, 0.0);
    rec->x0.assign(mm, 0.0);
    rec->xStart.assign(nn, 0.0);
    rec->x1.assign(mm, 0.0);
    rec->fx0.assign(nn, 0.0);
    rec->fJac.assign(nn * mm, 0.0);
    rec->fJacx0.assign(nn * mm, 0.0);
    rec->fJacTest.assign(nn * mm, 0.0);
    rec->y0.assign(mm, 0.0);
    rec->y1.assign(mm, 0.0);
    rec->y2.assign(mm, 0.0);
    rec->yPredicted.assign(mm, 0.0);
    rec->dy.assign(mm, 0.0);
    // Sized for the larger (orthogonal) backtrace strategy, so a run may use either.
    rec->dyCorrector.assign(mm + 1, 0.0);
    rec->dyReference.assign(mm, 0.0);
    rec->hvec.assign(nn, 0.0);
    rec->hJac.assign(nn * mm, 0.0);
    // Room for a square system of n + 1 unknowns together with its right-hand side.
    rec->hJac2.assign(mm * (mm + 1), 0.0);
    rec->columnWeights.assign(mm, 0.0);
    rec->indRow.assign(mm, 0);
    rec->indCol.assign(mm + 1, 0);
    // These pointers are the interchangeable parts of the solver. evaluateResidual chooses between
    // the first two, and the Newton iteration reaches the Jacobian through the third.
    rec->f = wrapper_fvec;
    rec->fConstrained = wrapper_fvec_constraints;
    rec->fJacobian = wrapper_fvec_der;
    rec->relationBackup.assign(static_cast<size_t>(nRelations > 0 ? nRelations : 0), 0);
    allocateHybrdData(n, rec->hybridData, nRelations);
    slot = std::move(rec);
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "allocationHomotopyData() failed!");
  }
  if (!slot) throwStreamPrint(nullptr, "allocationHomotopyData() voiddata failed!");
  return 0;
}

int freeHomotopyData(std::unique_ptr<NonlinearSolverRecord>& slot) {
  // hybridData is part of the record, so it has to be freed before the reset destroys the record.
  // An empty slot is accepted.
  if (HomotopyData* rec = static_cast<HomotopyData*>(slot.get())) freeHybrdData(rec->hybridData);
  slot.reset();
  return 0;
}

// The result is null while no record is stored. The cast is unchecked and relies on the slot
// having been filled by allocateHomotopyData.
HomotopyData* homotopyRecord(NonlinearSystemData& sys) { return static_cast<HomotopyData*>(sys.solverStorage.get()); }

// ---- residual and Jacobian wrappers ----

int wrapper_fvec(HomotopyData* rec, double* x, double* f) {
  NonlinearSystemData& sys = systemOf(rec);
  int status = 0;
  // The plain residual is preferred. If there is just the checked one, its verdict is dropped, so
  // this wrapper reports success whatever the constraints say.
  if (sys.residualFn != nullptr) {
    sys.residualFn(&rec->context, x, f, &status);
  } else {
    sys.residualCheckedFn(&rec->context, x, f, &status);
  }
  // Counted after the call, so an evaluation that unwinds with a model error does not show up in
  // the number.
  rec->numberOfFunctionEvaluations++;
  return 0;
}

int wrapper_fvec_constraints(HomotopyData* rec, double* x, double* f) {
  NonlinearSystemData& sys = systemOf(rec);
  int status = 0;
  int result = 0;
  // The reverse preference of wrapper_fvec: the checked residual comes first and its result is
  // passed on, which is how a violated constraint reaches the solver. Without one the result stays
  // 0.
  if (sys.residualCheckedFn != nullptr) {
    result = sys.residualCheckedFn(&rec->context, x, f, &status);
  } else {
    sys.residualFn(&rec->context, x, f, &status);
  }
  rec->numberOfFunctionEvaluations++;
  return result;
}

// For a casual tearing set a point may be rejected through a non-zero result; for other systems
// the result comes from f, which is wrapper_fvec unless replaced.
int evaluateResidual(HomotopyData* rec, double* x, double* out) {
  return rec->casualTearingSet ? rec->fConstrained(rec, x, out) : rec->f(rec, x, out);
}

int getAnalyticalJacobianHomotopy(HomotopyData* rec, double* fJac) {
  NonlinearSystemData& sys = systemOf(rec);
  // Needs a valid jacIndex; wrapper_fvec_der sends systems with -1 to the numerical version.
  JacobianData& jac = rec->data->simulationInfo->analyticJacobians[sys.jacIndex];
  const int n = rec->size;
  // Both branches clear the same n * n entries; the first gives the compiler a constant count. The
  // column behind them, used for the residual, is not touched.
  if (n == kUnrolledSize) {
    std::fill_n(fJac, kUnrolledSize * kUnrolledSize, 0.0);
  } else {
    std::fill_n(fJac, n * n, 0.0);
  }
  if (jac.constantEqnsFn != nullptr) jac.constantEqnsFn(rec->data, rec->threadData, &jac, nullptr);
  const SparsePattern& sp = jac.sparsePattern;
  // A pattern without colours has no columns to evaluate, so the Jacobian stays zero.
  if (sp.maxColors == 0) return 0;
  // The function that fills the whole matrix at once is tried first. A non-zero result from it
  // means the columns have to be evaluated colour by colour below.
  if (sys.jacobianAllColumnsFn != nullptr &&
      sys.jacobianAllColumnsFn(rec->data, rec->threadData, &jac, rec->xScaling.data(), fJac) == 0) {
    return 0;
  }
  const double* xScaling = rec->xScaling.data();
  const size_t rows = jac.sizeRows;
  // Each column is multiplied by the scale of its unknown, so the linear solve works in scaled
  // unknowns. With scale 1000 a derivative of 0.002 is stored as 2, and a solved component of 0.5
  // stands for a step of 500.
  evaluateColouredColumns(rec->data, rec->threadData, jac, sys.jacobianColumnFn, jac.sizeCols,
                          [&](size_t j, unsigned r, double value) { fJac[r + j * rows] = value * xScaling[j]; });
  return 0;
}

void getNumericalJacobianHomotopy(HomotopyData* rec, double* x, double* fJac) {
  const int n = rec->size;
  const int columns = rec->initHomotopy ? n + 1 : n;
  // The differences are taken against a residual that the caller has already evaluated: hvec for
  // the homotopy function, fvec otherwise. It must belong to the same x, or the whole matrix is
  // wrong.
  const double* base = rec->initHomotopy ? rec->hvec.data() : rec->fvec.data();
  double* scratch = rec->fvecScratch.data();
  for (int i = 0; i < columns; ++i) {
    const double v = x[i];
    // Declared before x[i] changes, so the original value returns at the end of each pass and also
    // when the evaluation unwinds.
    RestoreEntry restore{&x[i], v};
    double delta = (std::fabs(v) + 1.0) * kNumericalDeltaFactor;
    // The step goes backwards when it would reach the upper bound. At v = 1 with maximum 1 the
    // step of about 1.3e-7 becomes negative, and the model is not evaluated above the bound.
    if (!(v + delta < rec->maxValue[i])) delta = -delta;
    x[i] = v + delta;
    if (rec->initHomotopy) {
      rec->h_function(rec, x, scratch);
    } else {
      evaluateResidual(rec, x, scratch);
    }
    // Dividing by the signed delta gives the right slope for backward steps too. The factor also
    // carries the column scale, so the result is comparable with the analytic Jacobian.
    const double factor = rec->xScaling[i] / delta;
    for (int r = 0; r < n; ++r) fJac[r + i * n] = (scratch[r] - base[r]) * factor;
  }
}

int wrapper_fvec_der(HomotopyData* rec, double* x, double* fJac) {
  NonlinearSystemData& sys = systemOf(rec);
  const int n = rec->size;
  // The analytic version is not given x. It relies on the model's variables having been evaluated
  // at x, which the Newton iteration ensures by calling this right after the residual at the
  // accepted point.
  if (sys.jacIndex == -1) {
    getNumericalJacobianHomotopy(rec, x, fJac);
  } else {
    getAnalyticalJacobianHomotopy(rec, fJac);
  }
  if (streamOn(LOG_NLS_JAC_TEST)) {
    double* test = rec->fJacTest.data();
    getNumericalJacobianHomotopy(rec, x, test);
    double absError = 0;
    for (int k = 0; k < n * n; ++k) {
      // The numerical matrix is replaced by the difference of the two, from which the absolute and
      // then the relative error are formed.
      test[k] = fJac[k] - test[k];
      absError = std::fmax(absError, std::fabs(test[k]));
    }
    infoStreamPrint(LOG_NLS_JAC_TEST, 1, "%s %18.10e", "error between analytical and numerical jacobian = ", absError);
    for (int k = 0; k < n * (n + 1); ++k) {
      // Where the Jacobian entry is zero there is nothing to relate the error to, and the absolute
      // difference stays in place.
      if (fJac[k] != 0) test[k] /= std::fabs(fJac[k]);
    }
    double relError = 0;
    for (int k = 0; k < n * n; ++k) relError = std::fmax(relError, std::fabs(test[k]));
    infoStreamPrint(LOG_NLS_JAC_TEST, 0, "%s %18.10e", "relative error between analytical and numerical jacobian = ",
                    relError);
    messageClose(LOG_NLS_JAC_TEST);
  }
  sys.jacobianEvaluations++;
  return 0;
}

namespace {

// The matrix preparation for a system of size n. Always inlined, so that the dispatch below gets a
// copy for the size of the model's systems with every loop bound known (and unrolled); the
// arithmetic is the same in every copy.
[[gnu::always_inline]] inline void prepareAugmentedMatrixOfSize(HomotopyData* rec, double* jac, const double* residual,
                                                                 const int n) {
  const double* weights = rec->columnWeights.data();
  double* resScaling = rec->resScaling.data();
  // The residual f becomes column n, giving [J·S, f]. Solving J·S y + f = 0 then yields the Newton
  // step in scaled unknowns.
  for (int i = 0; i < n; ++i) jac[i + n * n] = residual[i];
  for (int i = 0; i < n; ++i) {
    double s = 0;
    // The row sums have to be taken before the rows are equilibrated below, because afterwards the
    // original magnitudes are gone. They are later the divisors of the scaled residual norm.
    for (int j = 0; j < n; ++j) s += std::fabs(jac[i + j * n] * weights[j]);
    resScaling[i] = s;
  }
  debugVectorDouble(LOG_NLS_JAC, "residuum scaling:", rec->resScaling.data(), n);
  equilibrateRows(jac, n, n, n, n + 1);
}

// The same for the model's size, the rows side by side: every row keeps its own order of
// summation and comparison, and a row whose largest magnitude is 0 is divided by 1 (exactly
// itself) instead of being skipped, so the loops run over whole columns.
template <int N>
void prepareAugmentedMatrixFixed(HomotopyData* rec, double* jac, const double* residual) {
  const double* weights = rec->columnWeights.data();
  double* resScaling = rec->resScaling.data();
  // Sum and maximum are gathered in one pass over the columns, which follows the storage order of
  // the matrix.
  double sum[N], largest[N];
  for (int i = 0; i < N; ++i) {
    sum[i] = 0;
    largest[i] = 0;
    jac[i + N * N] = residual[i];
  }
  for (int j = 0; j < N; ++j) {
    for (int i = 0; i < N; ++i) {
      const double a = jac[i + j * N];
      sum[i] += std::fabs(a * weights[j]);
      // fmax(largest, |a|): largest is never NaN, so a NaN magnitude leaves it, as fmax does.
      const double v = std::fabs(a);
      largest[i] = v > largest[i] ? v : largest[i];
    }
  }
  double divisor[N];
  for (int i = 0; i < N; ++i) {
    resScaling[i] = sum[i];
    // The row [0, 0, 0, 0] gets divisor 1 and keeps its residual, while a largest magnitude of 4
    // divides the row and its residual by 4.
    divisor[i] = largest[i] > 0 ? largest[i] : 1.0;
  }
  // The upper limit is inclusive so that the residual in column N is divided together with its
  // row.
  for (int j = 0; j <= N; ++j) {
    for (int i = 0; i < N; ++i) jac[i + j * N] /= divisor[i];
  }
  debugVectorDouble(LOG_NLS_JAC, "residuum scaling:", resScaling, N);
}

}  // namespace

// Expects the Jacobian in the first n columns of jac and replaces the matrix by its equilibrated
// form with the residual appended. It also refreshes resScaling, so it must run before scaled
// residuals at a new Jacobian are formed.
void prepareAugmentedMatrix(HomotopyData* rec, double* jac, const double* residual) {
  if (rec->size == kUnrolledSize) {
    prepareAugmentedMatrixFixed<kUnrolledSize>(rec, jac, residual);
  } else {
    prepareAugmentedMatrixOfSize(rec, jac, residual, rec->size);
  }
}

// ---- linear solves ----

namespace {

// The parts of the total-pivot solve that do not depend on how the elimination reaches the
// entries: the start (logs, permutations, the column kept as right-hand side) and the end
// (determinant, checks and back substitution on the factored A through its permutations).

// Returns the last column the pivot search may take.
inline int startTotalPivotSolve(int n, const double* A, int* indRow, int* indCol, const int* pos) {
  if (streamOn(LOG_NLS_JAC)) {
    debugMatrixDouble(LOG_NLS_JAC, "Linear System Matrix [Jac res]:", A, n, n + 1);
    debugVectorDouble(LOG_NLS_JAC, "vector b:", A + n * n, n);
  }
  for (int i = 0; i < n; ++i) indRow[i] = i;
  for (int j = 0; j <= n; ++j) indCol[j] = j;
  // A negative position means that no column is fixed: all n + 1 may supply pivots, and the one
  // left over is found by the elimination.
  if (*pos < 0) return n;
  // The fixed column moves behind the others, out of reach of the search. For n = 2 and position 0
  // the column order becomes 2, 1, 0.
  std::swap(indCol[n], indCol[*pos]);
  return n - 1;
}

// The pivot of step i: the largest magnitude over rows i..n-1 (outer) and columns i..last
// (inner) of the permuted matrix `at`, starting from (i, i) and replaced only by a larger one.
template <class At>
[[gnu::always_inline]] inline double findPivot(int i, int n, int last, At at, int& pr, int& pc) {
  // pr and pc are written only when a larger entry turns up, so the caller has to preset both to
  // i. Among equal magnitudes the first one met wins, which keeps the pivot order reproducible.
  double best = std::fabs(at(i, i));
#pragma GCC unroll 4
  for (int r = i; r < n; ++r) {
#pragma GCC unroll 5
    for (int c = i; c <= last; ++c) {
      const double v = std::fabs(at(r, c));
      if (v > best) {
        best = v;
        pr = r;
        pc = c;
      }
    }
  }
  return best;
}

void reportSingularPivot(int rank, int pos) {
  warningStreamPrint(LOG_NLS_V, 0, "Matrix singular!");
  logLabelInt(LOG_NLS_V, "rank = ", rank);
  logLabelInt(LOG_NLS_V, "position = ", pos);
}

// `p(i, j)` is the factored entry of step row i and step column j, A(indRow[i], indCol[j]).
template <class Permuted>
[[gnu::always_inline]] inline int finishTotalPivotSolve(int n, double* x, const double* A, const int* indRow,
                                                        const int* indCol, int* pos, int rank, int casualTearingSet,
                                                        bool fixedRhs, Permuted p) {
  double det = 1.0;
  // The product of the pivots, without the sign changes from the swaps. That is enough here, as
  // the tests below use its magnitude and whether it is NaN.
  for (int j = 0; j < n; ++j) det *= p(j, j);
  debugMatrixPermutedDouble(LOG_NLS_JAC, "Linear System Matrix [Jac res] after decomposition", A, n, n + 1, indRow,
                            indCol);
  logLabelReal(LOG_NLS_JAC, "Determinant = ", det);
  // A NaN anywhere among the pivots ends up in the product, so this catches it before it can
  // spread into the solution.
  if (std::isnan(det)) {
    warningStreamPrint(LOG_NLS_V, 0, "Jacobian determinant is NaN.");
    return -1;
  }
  int result = 0;
  // This does not stop the solve. The result 1 lets the Newton iteration take the step once more
  // and give up if it does not end in convergence.
  if (casualTearingSet && std::fabs(det) < 1e-9) {
    logVanishingDeterminant();
    result = 1;
  }
  // Back substitution from the last row up, with j counting from 1. Each unknown needs the ones
  // behind it in the column order to be known already.
  for (int j = n; j >= 1; --j) {
    const int row = j - 1;
    if (j > rank) {
      // A row without a pivot has nothing left on its left side, so its right-hand side must
      // vanish up to 1e-6. If it does, the unknown is free and set to 0, otherwise the system has
      // no solution.
      if (std::fabs(p(row, n)) > 1e-6) {
        warningStreamPrint(LOG_NLS_V, 0, "under-determined linear system not solvable!");
        return -1;
      }
      x[indCol[j - 1]] = 0;
    } else {
      // With the rows [2, 1, -4] and [0, 1, -2] the last unknown is 2, then s = 4 - 1 * 2 = 2 and
      // the first unknown is 2 / 2 = 1.
      double s = -p(row, n);
      for (int k = j; k < n; ++k) s -= p(row, k) * x[indCol[k]];
      x[indCol[j - 1]] = s / p(row, j - 1);
    }
  }
  // The component of the column kept as right-hand side is 1 by definition, so x needs n + 1
  // entries.
  x[indCol[n]] = 1.0;
  debugVectorInt(LOG_NLS_V, "indRow:", indRow, n);
  debugVectorInt(LOG_NLS_V, "indCol:", indCol, n + 1);
  debugVectorDouble(LOG_NLS_V, "vector x (solution):", x, n + 1);
  // When the search chose the column itself, the caller learns which one is left and therefore has
  // the value 1.
  if (!fixedRhs) {
    *pos = indCol[n];
    logLabelInt(LOG_NLS_V, "position of largest value = ", *pos);
  }
  return result;
}

// The total-pivot solve for the model's size, with the same pivots and arithmetic as the general
// one: the matrix is held in its current permutation in a local array (W(i, j) is A(indRow[i],
// indCol[j])), so rows and columns are swapped in place instead of being looked up through the
// permutations, and written back to A in the permuted places before the end reads it.
template <int N>
int solveWithTotalPivotSearchFixed(double* x, double* A, int* indRow, int* indCol, int* pos, int* rank,
                                   int casualTearingSet) {
  constexpr int n = N;
  const int last = startTotalPivotSolve(n, A, indRow, indCol, pos);
  double W[n][n + 1];
  for (int i = 0; i < n; ++i) {
    // Rows are read directly because indRow is still the identity here; just the columns may
    // already have been exchanged.
    for (int j = 0; j <= n; ++j) W[i][j] = A[i + indCol[j] * n];
  }
  *rank = n;
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    int pr = i;
    int pc = i;
    const double best = findPivot(i, n, last, [&](int r, int c) { return W[r][c]; }, pr, pc);
    // Since the search covered the whole remaining block, a pivot this small means that the block
    // is numerically zero. Its size is then the rank deficiency, and the remaining rows are judged
    // in finishTotalPivotSolve.
    if (best < DBL_EPSILON) {
      *rank = i;
      reportSingularPivot(*rank, *pos);
      break;
    }
    if (pr != i) {
      std::swap(indRow[i], indRow[pr]);
      // Whole rows are exchanged, including the part already eliminated, so that W and indRow keep
      // describing the same permutation.
      for (int j = 0; j <= n; ++j) std::swap(W[i][j], W[pr][j]);
    }
    if (pc != i) {
      std::swap(indCol[i], indCol[pc]);
      for (int r = 0; r < n; ++r) std::swap(W[r][i], W[r][pc]);
    }
#pragma GCC unroll 4
    for (int r = i + 1; r < n; ++r) {
      const double g = -W[r][i] / W[i][i];
#pragma GCC unroll 5
      // Runs up to column n so that the right-hand side takes part in the elimination.
      for (int c = i + 1; c <= n; ++c) W[r][c] += g * W[i][c];
      // Set outright, so that rounding leaves no small remainder in the factored matrix.
      W[r][i] = 0;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= n; ++j) A[indRow[i] + indCol[j] * n] = W[i][j];
  }
  // Whether the right-hand side was fixed is read from pos here, before the call may overwrite it
  // with the column found.
  return finishTotalPivotSolve(n, x, A, indRow, indCol, pos, *rank, casualTearingSet, *pos >= 0,
                               [&](int i, int j) { return W[i][j]; });
}

}  // namespace

int solveSystemWithTotalPivotSearchGeneral(int n, double* x, double* A, int* indRow, int* indCol, int* pos, int* rank,
                                           int casualTearingSet) {
  auto a = [&](int r, int c) -> double& { return A[r + c * n]; };
  const int last = startTotalPivotSolve(n, A, indRow, indCol, pos);
  *rank = n;
  for (int i = 0; i < n; ++i) {
    int pr = i;
    int pc = i;
    // Entries are looked up through the permutations and the matrix data never moves; a swap
    // merely exchanges two indexes. This avoids copying rows and columns for larger systems.
    const double best = findPivot(i, n, last, [&](int r, int c) { return a(indRow[r], indCol[c]); }, pr, pc);
    if (best < DBL_EPSILON) {
      *rank = i;
      reportSingularPivot(*rank, *pos);
      break;
    }
    // Harmless when the pivot is already in place, as an index is then swapped with itself.
    std::swap(indRow[i], indRow[pr]);
    std::swap(indCol[i], indCol[pc]);
    for (int r = i + 1; r < n; ++r) {
      const double g = -a(indRow[r], indCol[i]) / a(indRow[i], indCol[i]);
      for (int c = i + 1; c <= n; ++c) a(indRow[r], indCol[c]) += g * a(indRow[i], indCol[c]);
      a(indRow[r], indCol[i]) = 0;
    }
  }
  return finishTotalPivotSolve(n, x, A, indRow, indCol, pos, *rank, casualTearingSet, *pos >= 0,
                               [&](int i, int j) { return a(indRow[i], indCol[j]); });
}

int solveSystemWithTotalPivotSearch(int n, double* x, double* A, int* indRow, int* indCol, int* pos, int* rank,
                                    int casualTearingSet) {
  if (n == kUnrolledSize)
    return solveWithTotalPivotSearchFixed<kUnrolledSize>(x, A, indRow, indCol, pos, rank, casualTearingSet);
  return solveSystemWithTotalPivotSearchGeneral(n, x, A, indRow, indCol, pos, rank, casualTearingSet);
}

// On return b holds y with A y + f = 0, where f is the last column of A. The result is 0 when
// solved, 1 when solved with a vanishing determinant for a casual tearing set, and -1 on failure.
// A is overwritten by its factored form.
int linearSolverWrapper(int n, double* b, double* A, int* indRow, int* indCol, int* pos, int* rank, int method,
                        int casualTearingSet) {
  debugMatrixDouble(LOG_NLS_JAC, "Linear System Matrix [Jac res]:", A, n, n + 1);
  debugVectorDouble(LOG_NLS_JAC, "vector b:", b, n);
  int result = 0;
  switch (method) {
    case 3: {
      // Solves A y = b in place and reads its right-hand side from b, so b must hold the same
      // residual as the last column of A. The total-pivot case below ignores the incoming b.
      const int info = denseLuSolve(n, A, indRow, b);
      double det = 1.0;
      // After the factorization the diagonal holds the pivots of U, whose product is the
      // determinant up to the sign of the row exchanges.
      for (int i = 0; i < n; ++i) det *= A[i + i * n];
      debugMatrixDouble(LOG_NLS_JAC, "Linear system matrix [Jac res] after decomposition:", A, n, n + 1);
      logLabelReal(LOG_NLS_JAC, "Determinant = ", det);
      if (info == 0) {
        if (casualTearingSet && std::fabs(det) < 1e-9) {
          logVanishingDeterminant();
          result = 1;
        }
        // Brings the result to the same sign as the total-pivot solver. For 2 y + 6 = 0 the LU
        // solve of 2 y = 6 gives 3, which becomes -3.
        for (int i = 0; i < n; ++i) b[i] = -b[i];
      } else {
        result = -1;
        logLine(LOG_NLS_V, "Linear lapack solver failed!!!");
        logLine(LOG_NLS_V, kAsteriskLine);
      }
      break;
    }
    case 2: {
      // The solution goes into b, which must have room for n + 1 entries.
      const int status = solveSystemWithTotalPivotSearch(n, b, A, indRow, indCol, pos, rank, casualTearingSet);
      if (status == 1) {
        result = 1;
      } else if (status == -1) {
        result = -1;
        logLine(LOG_NLS_V, "Linear total pivot solver failed!!!");
        logLine(LOG_NLS_V, kAsteriskLine);
      }
      break;
    }
    default:
      throwStreamPrint(nullptr, "Non-Linear solver try to run with a unknown linear solver (%d).", method);
  }
  if (streamOn(LOG_NLS_JAC)) {
    debugVectorDouble(LOG_NLS_JAC, "solution:", b, n);
    std::vector<double> product(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) product[i] += A[i + j * n] * b[j];
    }
    debugVectorDouble(LOG_NLS_JAC, "test solution:", product.data(), n);
    logLabelReal(LOG_NLS_JAC, "error of linear system = ", euclideanNorm(product.data(), n));
    messageClose(LOG_NLS_JAC);
  }
  return result;
}

// ---- damped Newton ----

namespace {

// In Event Mode the start point is the system's last solution. When it already passes the
// convergence test (residual below newtonFTol, first step below newtonXTol), it is the solution:
// the step would only add rounding noise, and a relation whose operand stands on its threshold at
// the event would flip with that noise at every event update, so that the iteration never settles.
// Newton's convergence test: the residual below newtonFTol and the step below newtonXTol, each
// plain or scaled.
bool convergenceTestPassed(const HomotopyData* rec, double errF, double errFScaled, double dX, double dXScaled) {
  return (errF < rec->fTolSquared || errFScaled < rec->fTolSquared) &&
         (dXScaled < rec->xTolSquared || dX < rec->xTolSquared);
}

// The squared norms of the step dy, plain and relative to the unknowns' magnitudes (dxScaled).
void measureStep(HomotopyData* rec, const double* dy, const double* xMagnitude, int n, double& dX, double& dXScaled) {
  double* dxScaled = rec->dxScaled.data();
  for (int j = 0; j < n; ++j) dxScaled[j] = dy[j] / xMagnitude[j];
  dX = sumOfSquares(dy, n);
  dXScaled = sumOfSquares(dxScaled, n);
}

bool startPointSolved(HomotopyData* rec, const double* dy, const double* xMagnitude, double errF, double errFScaled,
                      int n) {
  if (!rec->data->simulationInfo->discreteEvaluation) return false;
  double dX = 0;
  double dXScaled = 0;
  measureStep(rec, dy, xMagnitude, n, dX, dXScaled);
  if (!convergenceTestPassed(rec, errF, errFScaled, dX, dXScaled)) return false;
  rec->info = 1;
  logLine(LOG_NLS_V, "NEWTON SOLVER: THE START POINT IS THE SOLUTION");
  printUnknowns(LOG_NLS_V, rec);
  logLine(LOG_NLS_V, kAsteriskLine);
  rec->numberOfIterations += 1;
  return true;
}

// The damped Newton iteration for a system of size n (rec->size), inlined into the size dispatch
// below like prepareAugmentedMatrixOfSize.
[[gnu::always_inline]] inline void newtonAlgorithmOfSize(HomotopyData* rec, double* x, const int n) {
  // The caller must have fvec evaluated at x, resScaling filled and a first step in scaled
  // unknowns in dy, since iteration 0 takes that step without a linear solve. The outcome is left
  // in rec->info and the last accepted point in x.
  const int m = n + 1;
  double* fvec = rec->fvec.data();
  double* dy = rec->dy.data();
  double* x1 = rec->x1.data();
  const double* resScaling = rec->resScaling.data();
  const int method = rec->data->simulationInfo->nlsLinearSolver;
  // The unknowns' scale stays the same for the whole iteration.
  double* xMagnitude = rec->xMagnitude.data();
  for (int j = 0; j < m; ++j) xMagnitude[j] = magnitudeOrOne(rec->xScaling[j]);

  logLine(LOG_NLS_V, kAsteriskLine);
  logLabelInt(LOG_NLS_V, "NEWTON SOLVER STARTED! equation number: ", rec->eqSystemNumber);
  logLabelInt(LOG_NLS_V, "maximum number of function evaluation: ", rec->maxNumberOfIterations);
  printUnknowns(LOG_NLS_V, rec);
  rec->info = 0;

  // All error measures in this function are squared norms; roots are taken for the log alone.
  double errF = sumOfSquares(fvec, n);
  divideByScale(fvec, resScaling, rec->fvecScaled.data(), n);
  double errFScaled = sumOfSquares(rec->fvecScaled.data(), n);
  // Large enough that the first iteration is not counted as a growing residual.
  double errFOld = 1e100;
  int countNegativeSteps = 0;
  int countSmallSteps = 0;
  // Fixes the residual column as the right-hand side for the total-pivot solver, which leaves a
  // non-negative position unchanged.
  int pos = n;
  int rank = n;

  // Overwrites x1 and fvec together, so the two belong to the same point after each trial. x stays
  // the point to retreat to.
  auto trial = [&](double lambda) {
    for (int i = 0; i < n; ++i) x1[i] = x[i] + lambda * dy[i];
    return guardedResidual(rec, x1, fvec);
  };
  // A damped trial point that raises an error or reports a failed evaluation ends the solve.
  auto dampedTrialEnds = [&](double lambda) {
    const Evaluation ev = trial(lambda);
    if (ev.error) {
      problemP(rec);
      return true;
    }
    if (ev.status != 0) {
      rec->info = -1;
      return true;
    }
    return false;
  };

  for (long k = 0;; ++k) {
    logLabelInt(LOG_NLS_V, "Iteration:", k + 1);
    int status = 0;
    if (k > 0) {
      status = linearSolverWrapper(n, dy, rec->fJac.data(), rec->indRow.data(), rec->indCol.data(), &pos, &rank,
                                   method, rec->casualTearingSet);
      if (status == -1) {
        rec->info = -1;
        logNotConverged();
        return;
      }
    }
    for (int j = 0; j < m; ++j) dy[j] *= xMagnitude[j];
    if (k == 0 && startPointSolved(rec, dy, xMagnitude, errF, errFScaled, n)) return;
    for (int i = 0; i < n; ++i) x1[i] = x[i] + dy[i];
    printNewtonStep(LOG_NLS_V, rec);

    // Retreat towards x while the model raises an error at the trial point, or gives residuals
    // that are not finite there (its guards let overflows and divisions by zero through).
    double lambda1 = 1.0;
    Evaluation ev = guardedResidual(rec, x1, fvec);
    auto failed = [&] { return ev.error || (ev.status == 0 && !allFinite(fvec, n)); };
    while (failed()) {
      logLabelReal(LOG_NLS_V, "Assert of Newton step: lambda1 =", lambda1);
      if (!(lambda1 > 1e-4)) break;
      lambda1 *= 0.655;
      ev = trial(lambda1);
    }
    if (lambda1 < 1e-4 || failed() || ev.status != 0) {
      problemP(rec);
      return;
    }

    const double gradF = -2.0 * errF;
    const double err1 = sumOfSquares(fvec, n);
    divideByScale(fvec, resScaling, rec->fvecScratch.data(), n);
    const double err1Scaled = sumOfSquares(rec->fvecScratch.data(), n);
    if (streamOn(LOG_NLS_V)) {  // the roots only when they are printed
      logLabelReal(LOG_NLS_V, "Need to damp, grad_f = ", gradF);
      logLabelReal(LOG_NLS_V, "Need to damp, error_f = ", std::sqrt(errF));
      logLabelReal(LOG_NLS_V, "Need to damp this!! lambda1 = ", lambda1);
      logLabelReal(LOG_NLS_V, "Need to damp, error_f1 = ", std::sqrt(err1));
      logLabelReal(LOG_NLS_V, "Need to damp, forced error = ", errF + 0.1 * lambda1 * gradF);
    }

    // Damping moves the trial point (and fvec); without it fvec is still the residual the errors
    // above were taken of.
    const bool damped = err1 > errF + 0.1 * lambda1 * gradF && errFScaled > 1e-12 && errF > 1e-12 &&
                        err1Scaled > errFScaled - 0.2 * lambda1 * errFScaled;
    if (damped) {
      double lambda2 = -lambda1 * lambda1 * gradF / (2.0 * (err1 - errF - gradF * lambda1));
      if (!(lambda2 >= 1e-4)) lambda2 = 1e-4;
      logLabelReal(LOG_NLS_V, "Need to damp this!! lambda2 = ", lambda2);
      if (dampedTrialEnds(lambda2)) return;
      const double err2 = sumOfSquares(fvec, n);
      logLabelReal(LOG_NLS_V, "Need to damp, error_f2 = ", std::sqrt(err2));
      if (err1 > errF + 0.1 * lambda2 * gradF) {
        const double r1 = err1 - errF - gradF * lambda1;
        const double r2 = err2 - errF - gradF * lambda2;
        const double l1s = lambda1 * lambda1;
        const double l2s = lambda2 * lambda2;
        const double a = (r1 / l1s - r2 / l2s) / (lambda1 - lambda2);
        const double b = (-lambda2 * r1 / l1s + lambda1 * r2 / l2s) / (lambda1 - lambda2);
        double lambda;
        if (a == 0) {
          lambda = -gradF / (2.0 * b);
        } else {
          const double d = b * b - 3.0 * a * gradF;
          if (d <= 0) {
            lambda = 0.5 * lambda1;
          } else if (b <= 0) {
            lambda = (std::sqrt(d) - b) / (3.0 * a);
          } else {
            lambda = -gradF / (b + std::sqrt(d));
          }
        }
        if (!(lambda >= 1e-4)) lambda = 1e-4;
        // The cubic model can put its minimum beyond the rejected trial point, even at infinity
        // when err1 is huge: step back to half of lambda1 instead.
        if (lambda > lambda1) lambda = 0.5 * lambda1;
        logLabelReal(LOG_NLS_V, "Need to damp this!! lambda = ", lambda);
        if (dampedTrialEnds(lambda)) return;
        logLabelReal(LOG_NLS_V, "Need to damp, error_f1 = ", euclideanNorm(fvec, n));
      }
    }

    // Accept the trial point.
    for (int i = 0; i < n; ++i) x[i] = x1[i];
    if (damped) {
      divideByScale(fvec, resScaling, rec->fvecScaled.data(), n);
    } else {
      copyValues(rec->fvecScratch.data(), rec->fvecScaled.data(), n);
    }
    debugVectorDouble(LOG_NLS_V, "function values:", fvec, n);
    debugVectorDouble(LOG_NLS_V, "scaled function values:", rec->fvecScaled.data(), n);
    double dX = 0;
    double dXScaled = 0;
    measureStep(rec, dy, xMagnitude, n, dX, dXScaled);
    errF = damped ? sumOfSquares(fvec, n) : err1;
    errFScaled = damped ? sumOfSquares(rec->fvecScaled.data(), n) : err1Scaled;
    if (streamOn(LOG_NLS_V)) {
      logLine(LOG_NLS_V, "error measurements:");
      logLabelReal(LOG_NLS_V, "delta_x        =", std::sqrt(dX));
      logLabelReal(LOG_NLS_V, "delta_x_scaled =", std::sqrt(dXScaled));
      logLabelReal(LOG_NLS_V, "newtonXTol          =", std::sqrt(rec->xTolSquared));
      logLabelReal(LOG_NLS_V, "error_f        =", std::sqrt(errF));
      logLabelReal(LOG_NLS_V, "error_f_scaled =", std::sqrt(errFScaled));
      logLabelReal(LOG_NLS_V, "newtonFTol          =", std::sqrt(rec->fTolSquared));
    }

    if (errF > 10.0 * errFOld) {
      countNegativeSteps++;
      if (countNegativeSteps > 20) {
        logLabelInt(LOG_NLS_V, "UPS! Something happened, NegativeSteps = ", countNegativeSteps);
        rec->info = -1;
        return;
      }
    }
    if (convergenceTestPassed(rec, errF, errFScaled, dX, dXScaled)) {
      rec->info = 1;
      logLine(LOG_NLS_V, "NEWTON SOLVER DID CONVERGE TO A SOLUTION!!!");
      printUnknowns(LOG_NLS_V, rec);
      logLine(LOG_NLS_V, kAsteriskLine);
      rec->numberOfIterations += k + 1;
      return;
    }
    if (status == 1) {
      rec->info = -1;
      logLine(LOG_DT, "It is not the solution.");
      return;
    }
    if (k >= rec->maxNumberOfIterations) {
      rec->info = -1;
      warningStreamPrint(LOG_NLS_V, 0, "Warning: maximal number of iteration reached but no root found");
      logNotConverged();
      rec->numberOfIterations += k + 1;
      return;
    }
    bool stalled = dX < rec->xTolSquared || dXScaled < rec->xTolSquared;
    if (!stalled) {
      if (dX < 1e4 * rec->xTolSquared || dXScaled < 1e4 * rec->xTolSquared) countSmallSteps++;
      stalled = countSmallSteps > 20;
    }
    if (stalled) {
      if (errF < 1e6 * rec->fTolSquared || errFScaled < 1e6 * rec->fTolSquared) {
        rec->info = 1;
        logLine(LOG_NLS_V, "NEWTON SOLVER DID CONVERGE TO A SOLUTION WITH LESS ACCURACY!!!");
        printUnknowns(LOG_NLS_V, rec);
        logLine(LOG_NLS_V, kAsteriskLine);
      } else {
        rec->info = -1;
        logLine(LOG_NLS_V, "Warning: newton solver gets stuck!!!");
        logNotConverged();
      }
      rec->numberOfIterations += k + 1;
      return;
    }

    // New Jacobian at the accepted point.
    double* fJac = rec->fJac.data();
    if (!guardedCall(rec->threadData, [&] { rec->fJacobian(rec, x, fJac); })) {
      rec->info = -1;
      logLine(LOG_NLS_V, "UPS! assert when calculating Jacobian!!!");
      return;
    }
    prepareAugmentedMatrix(rec, fJac, fvec);
    for (int i = 0; i < n; ++i) dy[i] = fJac[i + n * n];
    errFOld = errF;
  }
}

}  // namespace

// Needs the same preparation of rec in both branches; the first merely hands the size over as a
// constant.
void newtonAlgorithm(HomotopyData* rec, double* x) {
  if (rec->size == kUnrolledSize) {
    newtonAlgorithmOfSize(rec, x, kUnrolledSize);
  } else {
    newtonAlgorithmOfSize(rec, x, rec->size);
  }
}

// ---- dumps ----

namespace {

void appendNumber(std::string& line, const char* format, double v) {
  char buffer[64];
  // The buffer size bounds the output: a longer text would be cut off rather than written past the
  // end.
  std::snprintf(buffer, sizeof buffer, format, v);
  line += buffer;
}

}  // namespace

void writeMatrix(int stream, const char* title, const double* A, int rows, int cols, const int* indRow,
                 const int* indCol) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s [%dx%d-dim]", title, rows, cols);
  // The leading dimension is derived from the column count, so the matrix must be an n x (n + 1)
  // one stored with n rows per column, like the Jacobian with its residual.
  const int ld = cols - 1;
  std::string line;
  for (int i = 0; i < rows; ++i) {
    line.clear();
    for (int j = 0; j < cols; ++j) {
      // With permutations given, the rows and columns appear in elimination order although A is
      // stored in its original order.
      const int r = indRow != nullptr ? indRow[i] : i;
      const int c = indCol != nullptr ? indCol[j] : j;
      appendNumber(line, "%16.8g ", A[r + c * ld]);
    }
    infoStreamPrint(stream, 0, "%s", line.c_str());
  }
  messageClose(stream);
}

void writeVectorDouble(int stream, const char* title, const double* v, int n) {
  if (!streamOn(stream)) return;
  std::string line;
  line.reserve(static_cast<size_t>(20 * (n > 0 ? n : 1)));
  for (int i = 0; i < n; ++i) {
    if (v[i] < -1e300) {
      line += " -INF ";
    } else if (v[i] > 1e300) {
      line += " +INF ";
    } else {
      appendNumber(line, "%16.8g ", v[i]);
    }
  }
  infoStreamPrint(stream, 1, "%s [%d-dim]", title, n);
  infoStreamPrint(stream, 0, "%s", line.c_str());
  messageClose(stream);
}

void writeVectorBool(int stream, const char* title, const signed char* v, int n) {
  if (!streamOn(stream)) return;
  std::string line;
  char buffer[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buffer, sizeof buffer, "   %d", static_cast<int>(v[i]));
    line += buffer;
  }
  infoStreamPrint(stream, 1, "%s [%d-dim]", title, n);
  infoStreamPrint(stream, 0, "%s", line.c_str());
  messageClose(stream);
}

void writeVectorInt(int stream, const char* title, const int* v, int n) {
  if (!streamOn(stream)) return;
  std::string line;
  char buffer[24];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buffer, sizeof buffer, "%d ", v[i]);
    line += buffer;
  }
  infoStreamPrint(stream, 1, "%s [%d-dim]", title, n);
  infoStreamPrint(stream, 0, "%s", line.c_str());
  messageClose(stream);
}

void writeUnknowns(int stream, HomotopyData* rec) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "nls status");
  infoStreamPrint(stream, 1, "variables");
  messageClose(stream);
  for (int i = 0; i < rec->size; ++i) {
    // Prints the current x with the scale and bounds from the record, numbered from 1.
    infoStreamPrint(stream, 0, "[%2ld] %30s  = %16.8g\t\t nom = %16.8g\t\t min = %16.8g\t\t max = %16.8g",
                    static_cast<long>(i + 1), iterationVariableName(rec->data, rec->eqSystemNumber, i), rec->x[i],
                    rec->xScaling[i], rec->minValue[i], rec->maxValue[i]);
  }
  messageClose(stream);
}

void writeNewtonStep(int stream, HomotopyData* rec) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "newton step");
  infoStreamPrint(stream, 1, "variables");
  for (int i = 0; i < rec->size; ++i) {
    // Has to be called before x1 is accepted into x, as the column of old values is read from x.
    // The step shown is in the units of the model.
    infoStreamPrint(stream, 0, "[%2ld] %30s  = %16.8g\t\t step = %16.8g\t\t old = %16.8g", static_cast<long>(i + 1),
                    iterationVariableName(rec->data, rec->eqSystemNumber, i), rec->x1[i], rec->dy[i], rec->x[i]);
  }
  messageClose(stream);
  messageClose(stream);
}
