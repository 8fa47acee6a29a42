// Linear systems (LAPACK with total pivoting as fallback) and mixed systems (search over the
// discrete iteration variables).
#include "solvers/linear_system.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/log.h"
#include "solvers/dense_lu.h"
#include "solvers/solver_records.h"
#include "solvers/solver_util.h"

namespace {

// LS_ values are compared with lsMethod and LSS_ values with lssMethod. LS_LIS and LS_KLU have no
// case in initializeLinearSystems, so selecting either ends in its "unrecognized dense linear
// solver" error.
enum { LS_LAPACK = 1, LS_LIS = 2, LS_KLU = 3, LS_UMFPACK = 4, LS_TOTALPIVOT = 5, LS_DEFAULT = 6 };
enum { LSS_DEFAULT = 1, LSS_LIS = 2, LSS_KLU = 3, LSS_UMFPACK = 4 };

// Both limits are inclusive. At n = 201 the matrix has 40401 entries, so up to 8080 non-zeros
// count as sparse and 8081 do not.
constexpr double kLinearSparseSolverMaxDensity = 0.2;
constexpr int kLinearSparseSolverMinSize = 201;
// An absolute bound on the Euclidean norm of the unscaled residual, applied to torn systems only.
constexpr double kResidualTolerance = 1e-4;

// The smaller of the declared and the allocated count, so that loops over the systems cannot index
// past the vector when the two disagree.
long linearCount(RuntimeData* data) {
  const long declared = data->modelData->nLinearSystems;
  const long present = static_cast<long>(data->simulationInfo->linearSystemData.size());
  return declared < present ? declared : present;
}

long mixedCount(RuntimeData* data) {
  const long declared = data->modelData->nMixedSystems;
  const long present = static_cast<long>(data->simulationInfo->mixedSystemData.size());
  return declared < present ? declared : present;
}

void evaluateResidual(RuntimeData* data, ThreadData* threadData, LinearSystemData& sys, const double* x, double* res) {
  ResidualContext context{data, threadData};
  const int iflag = 0;
  sys.residualFunc(&context, x, res, &iflag);
}

// A and b of a torn system at x: the Jacobian (analytic or finite differences) and -f(x).
void tornMatrix(RuntimeData* data, ThreadData* threadData, LinearSystemData& sys, const double* x) {
  // The residual is linear in x, so one Newton step from any x lands on the solution: solve A·dx =
  // -f(x), then add dx to x. For f(x) = 2x - 6 at x = 1 this gives A = 2, b = 4 and dx = 2, hence
  // x = 3.
  const int n = static_cast<int>(sys.size);
  evaluateResidual(data, threadData, sys, x, sys.residual.data());
  for (int i = 0; i < n; ++i) sys.b[i] = -sys.residual[i];
  // The coloured evaluation below stores entries one at a time, so an entry it does not report has
  // to be zero already.
  for (int k = 0; k < n * n; ++k) sys.A[k] = 0.0;
  SimulationInfo* si = data->simulationInfo;
  if (sys.jacobianIndex >= 0 && sys.jacobianIndex < static_cast<int64_t>(si->analyticJacobians.size())) {
    JacobianData& jac = si->analyticJacobians[sys.jacobianIndex];
    // Runs before the columns, once per matrix, so that the column function finds these values in
    // place.
    if (jac.constantEqnsFn != nullptr) jac.constantEqnsFn(data, threadData, &jac, nullptr);
    evaluateColouredColumns(data, threadData, jac, sys.analyticalJacobianColumn, static_cast<size_t>(n),
                            [&](size_t j, unsigned r, double value) { sys.A[r + j * n] = value; });
    return;
  }
  // Column j is the forward difference in x[j]. The trial point is copied afresh from x for each
  // column, so exactly one unknown is perturbed at a time.
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) sys.xTrial[i] = x[i];
    // The relative step is the square root of the double epsilon. The added 1 keeps h positive at
    // x[j] = 0, and x[j] = 3 gives about 6e-8.
    const double h = 1.4901161193847656e-08 * (std::fabs(x[j]) + 1.0);
    sys.xTrial[j] += h;
    double* column = sys.lu.data();  // scratch for the perturbed residual
    evaluateResidual(data, threadData, sys, sys.xTrial.data(), column);
    for (int i = 0; i < n; ++i) sys.A[i + j * n] = (column[i] - sys.residual[i]) / h;
  }
}

// LU solve of A x = b into `solution`; 0 when solved.
int solveLapack(LinearSystemData& sys, double time, double* solution) {
  const int n = static_cast<int>(sys.size);
  // The factorization overwrites its matrix, so it works on a copy. A and b must survive because
  // the total-pivot fallback starts from them again.
  for (int k = 0; k < n * n; ++k) sys.lu[k] = sys.A[k];
  // denseLuSolve takes the right-hand side and returns the solution in the same array.
  for (int i = 0; i < n; ++i) solution[i] = sys.b[i];
  const int info = denseLuSolve(n, sys.lu.data(), sys.ipiv.data(), solution);
  const int eq = static_cast<int>(sys.equationIndex);
  if (info < 0) {
    warningStreamPrint(LOG_LS, 0, "Error solving linear system of equations (no. %d) at time %f. Argument %d illegal.",
                       eq, time, -info);
  } else if (info > 0) {
    warningStreamPrint(LOG_LS, 0,
                       "Failed to solve linear system of equations (no. %d) at time %f, system is singular for U[%d, %d].",
                       eq, time, info, info);
  }
  return info;
}

// Total pivoting on [A, -b]; 0 when solved.
int solveTotalPivot(LinearSystemData& sys, double* solution) {
  // Solves the homogeneous form [A, -b]·(x, 1) = 0, with -b stored as column n right behind the n
  // columns of A. A singular but consistent system still succeeds, with the free unknowns set to
  // 0: the rows (1 1) and (1 1) with b = (2, 2) give x = (2, 0).
  const int n = static_cast<int>(sys.size);
  for (int k = 0; k < n * n; ++k) sys.lu[k] = sys.A[k];
  for (int i = 0; i < n; ++i) sys.lu[n * n + i] = -sys.b[i];
  // A non-negative pos names the column held back as the right-hand side, so pivots are taken from
  // the columns of A only.
  int pos = n;
  int rank = n;
  const int status = solveSystemWithTotalPivotSearch(n, sys.xTrial.data(), sys.lu.data(), sys.ipiv.data(),
                                                     sys.indCol.data(), &pos, &rank, 0);
  // With the final argument 0 the small-determinant result 1 cannot occur. What remains is -1, for
  // a NaN determinant or for a rank-deficient system whose leftover right-hand side exceeds 1e-6.
  if (status == -1) return -1;
  // Entry n of xTrial is the fixed 1 that belongs to the -b column and is dropped here.
  for (int i = 0; i < n; ++i) solution[i] = sys.xTrial[i];
  return 0;
}

}  // namespace

int initializeLinearSystems(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* si = data->simulationInfo;
  const long count = linearCount(data);
  infoStreamPrint(LOG_LS, 1, "initialize linear system solvers");
  infoStreamPrint(LOG_LS, 0, "%ld linear systems", data->modelData->nLinearSystems);
  // Closes the message block opened above before throwing, so that later log output is not nested
  // in it. The checks below rely on this call not returning.
  auto fail = [&](const char* text) {
    messageClose(LOG_LS);
    throwStreamPrint(threadData, "%s", text);
  };
  auto failWith = [&](const char* format, int value) {
    messageClose(LOG_LS);
    throwStreamPrint(threadData, format, value);
  };
  for (long i = 0; i < count; ++i) {
    LinearSystemData& sys = si->linearSystemData[i];
    const int n = static_cast<int>(sys.size > 0 ? sys.size : 0);
    // Without an analytic Jacobian the matrix counts as full. Its density is then 1 and the sparse
    // branch is never taken.
    double nonZeros = static_cast<double>(n) * n;
    // Index -1 selects finite differences in tornMatrix. Any other index must refer to an existing
    // Jacobian with a column function and a working initializer, otherwise initialization stops.
    if (sys.torn && sys.jacobianIndex != -1) {
      if (sys.analyticalJacobianColumn == nullptr) fail("jacobian function pointer is invalid");
      const bool known = sys.jacobianIndex >= 0 && sys.jacobianIndex < static_cast<int64_t>(si->analyticJacobians.size());
      // The order of the tests matters: the index is checked before it is used to address the
      // Jacobian, and the initializer is checked for null before it is called.
      if (!known || sys.initialAnalyticalJacobian == nullptr ||
          sys.initialAnalyticalJacobian(data, threadData, &si->analyticJacobians[sys.jacobianIndex]) != 0) {
        failWith("Failed to initialize the jacobian for torn linear system %d.", static_cast<int>(sys.equationIndex));
      }
      nonZeros = si->analyticJacobians[sys.jacobianIndex].sparsePattern.numberOfNonZeros;
    }
    const double density = n > 0 ? nonZeros / (static_cast<double>(n) * n) : 0.0;
    sys.useSparseSolver = 0;
    if (density <= kLinearSparseSolverMaxDensity && n >= kLinearSparseSolverMinSize) {
      infoStreamPrint(LOG_STDOUT, 0,
                      "Using sparse solver for linear system %d,\nbecause density of %.3f remains under threshold of "
                      "%.3f and size of %d exceeds threshold of %d.\nThe maximum density and the minimal system size "
                      "for using sparse solvers can be specified\nusing the runtime flags '<-lssMaxDensity=value>' and "
                      "'<-lssMinSize=value>'.",
                      static_cast<int>(i), density, kLinearSparseSolverMaxDensity, n, kLinearSparseSolverMinSize);
      sys.useSparseSolver = 1;
    }
    if (sys.useSparseSolver) {
      // The default choice falls back to the dense solver, while an explicitly chosen sparse
      // solver is an error. Once initialization succeeds, useSparseSolver is therefore 0 for every
      // system.
      switch (si->lssMethod) {
        case LSS_DEFAULT:
          infoStreamPrint(LOG_STDOUT, 0,
                          "The simulation runtime does not have access to sparse solvers. Defaulting to a dense "
                          "linear system solver instead.");
          sys.useSparseSolver = 0;
          break;
        case LSS_LIS:
          fail("KRC is compiled without sparse linear solver Lis.");
          break;
        case LSS_KLU:
        case LSS_UMFPACK:
          fail("KRC is compiled without UMFPACK, if you want use klu or umfpack please compile KRC with UMFPACK.");
          break;
        default:
          failWith("unrecognized sparse linear solver (%d)", si->lssMethod);
      }
    }
    // Checked inside the loop, so an unsupported method goes unreported when there are no linear
    // systems.
    switch (si->lsMethod) {
      case LS_LAPACK:
      case LS_TOTALPIVOT:
      case LS_DEFAULT:
        break;
      case LS_UMFPACK:
        fail("KRC is compiled without UMFPACK, if you want use umfpack please compile KRC with UMFPACK.");
        break;
      default:
        failWith("unrecognized dense linear solver (%d)", si->lsMethod);
    }
    const size_t nn = static_cast<size_t>(n);
    sys.x.assign(nn, 0.0);
    sys.A.assign(nn * nn, 0.0);
    sys.b.assign(nn, 0.0);
    // The extra column holds -b for total pivoting; LU uses only the first n·n entries. For the
    // same reason xTrial and indCol have n + 1 entries, one for each column of [A, -b].
    sys.lu.assign(nn * (nn + 1), 0.0);
    sys.residual.assign(nn, 0.0);
    sys.xTrial.assign(nn + 1, 0.0);
    sys.xStart.assign(nn, 0.0);
    sys.ipiv.assign(nn + 1, 0);
    sys.indCol.assign(nn + 1, 0);
    // Resets the memory of an earlier fallback, so the first one after initialization is again
    // announced on LOG_STDOUT.
    sys.failed = 0;
  }
  messageClose(LOG_LS);
  return 0;
}

int updateStaticDataOfLinearSystems(RuntimeData* data, ThreadData* threadData) {
  infoStreamPrint(LOG_LS_V, 1, "update static data of linear system solvers");
  const long count = linearCount(data);
  for (long i = 0; i < count; ++i) {
    LinearSystemData& sys = data->simulationInfo->linearSystemData[i];
    // An empty A shows that initializeLinearSystems has not run, or that the system was freed
    // since. Size 0 is exempt because its A is empty even after initialization.
    if (sys.size > 0 && sys.A.empty()) {
      messageClose(LOG_LS_V);
      throwStreamPrint(threadData, "Static data of Linear system not initialized for linear system %i",
                       static_cast<int>(i));
    }
    if (sys.initializeStaticLSData != nullptr) sys.initializeStaticLSData(data, threadData, &sys);
  }
  messageClose(LOG_LS_V);
  return 0;
}

int freeLinearSystems(RuntimeData* data, ThreadData* threadData) {
  infoStreamPrint(LOG_LS_V, 1, "free linear system solvers");
  const long count = linearCount(data);
  for (long i = 0; i < count; ++i) {
    // Emptying A also makes updateStaticDataOfLinearSystems throw for a system of positive size
    // until it is initialized again.
    LinearSystemData& sys = data->simulationInfo->linearSystemData[i];
    sys.x = {};
    sys.A = {};
    sys.b = {};
    sys.lu = {};
    sys.residual = {};
    sys.xTrial = {};
    sys.xStart = {};
    sys.ipiv = {};
    sys.indCol = {};
  }
  messageClose(LOG_LS_V);
  (void)threadData;
  return 0;
}

int solve_linear_system(RuntimeData* data, ThreadData* threadData, int sysNumber, double* x) {
  SimulationInfo* si = data->simulationInfo;
  LinearSystemData& sys = si->linearSystemData[sysNumber];
  const int n = static_cast<int>(sys.size);
  const double time = currentTime(data);
  const int eq = static_cast<int>(sys.equationIndex);
  // Stays set through assembly, solve and residual check. Both returns below clear it, and a new
  // return path has to do the same.
  si->suppressDivisionErrors = 1;
  sys.numberOfCall++;

  // A and b; for a torn system the unknowns are the step from the current x.
  if (sys.torn) {
    tornMatrix(data, threadData, sys, x);
  } else {
    // The setters may write just the non-zero entries, so values from the previous call must be
    // cleared first.
    for (int k = 0; k < n * n; ++k) sys.A[k] = 0.0;
    for (int i = 0; i < n; ++i) sys.b[i] = 0.0;
    if (sys.setA != nullptr) sys.setA(data, threadData, &sys);
    if (sys.setb != nullptr) sys.setb(data, threadData, &sys);
  }
  // The caller's x stays untouched until a solve has been accepted; accept adds the torn step to
  // this copy.
  for (int i = 0; i < n; ++i) sys.xStart[i] = x[i];
  double* solution = sys.x.data();

  // Turns a torn step into the full unknowns in place and then tests the residual there. It must
  // run once per solve, since a second call would add the start values again. An untorn system is
  // accepted on the solver's status alone.
  auto accept = [&]() -> bool {
    if (sys.torn) {
      for (int i = 0; i < n; ++i) solution[i] += sys.xStart[i];
      evaluateResidual(data, threadData, sys, solution, sys.residual.data());
      const double norm = euclideanNorm(sys.residual.data(), n);
      // Written as a negated comparison so that a NaN norm is rejected too.
      if (!(norm <= kResidualTolerance)) {
        warningStreamPrint(LOG_LS, 0,
                           "Failed to solve linear system of equations (no. %d) at time %f. Residual norm is %.15g.",
                           eq, time, norm);
        return false;
      }
    }
    return true;
  };

  bool solved = false;
  if (si->lsMethod == LS_TOTALPIVOT) {
    solved = solveTotalPivot(sys, solution) == 0 && accept();
  } else {
    solved = solveLapack(sys, time, solution) == 0 && accept();
    // Only the default method has a second attempt; plain LAPACK reports its failure directly.
    if (!solved && si->lsMethod == LS_DEFAULT) {
      // A strict tearing function takes the place of total pivoting: if it fails as well, the
      // system counts as failed.
      if (sys.strictTearingFunctionCall != nullptr) {
        infoStreamPrint(LOG_DT, 0, "Solving the casual tearing set failed! Now the strict tearing set is used.");
        solved = sys.strictTearingFunctionCall(data, threadData) != 0;
        // Returns without copying to x, because the local solution still belongs to the failed
        // attempt.
        if (solved) {
          sys.solved = 1;
          si->suppressDivisionErrors = 0;
          return check_linear_solution(data, 1, sysNumber);
        }
      } else {
        // The first fallback of a system goes to LOG_STDOUT and later ones to LOG_LS, so a system
        // that falls back at every step does not flood the output.
        warningStreamPrint(sys.failed ? LOG_LS : LOG_STDOUT, 0,
                           "The default linear solver fails, the fallback solver with total pivoting is started at "
                           "time %f. That might raise performance issues, for more information use -lv LOG_LS.",
                           time);
        sys.failed = 1;
        for (int i = 0; i < n; ++i) solution[i] = 0.0;
        // A and b are still those assembled above, since LU changed only its copy and accept
        // writes neither. The model need not be evaluated again to build them.
        solved = solveTotalPivot(sys, solution) == 0 && accept();
      }
    }
  }
  // On failure x keeps its entry values.
  if (solved) {
    for (int i = 0; i < n; ++i) x[i] = solution[i];
  }
  sys.solved = solved ? 1 : 0;
  si->suppressDivisionErrors = 0;
  // Turns the solved flag into the return code and prints the warning when the solve failed.
  return check_linear_solution(data, 1, sysNumber);
}

int check_linear_solution(RuntimeData* data, int printFailure, int sysNumber) {
  LinearSystemData& sys = data->simulationInfo->linearSystemData[sysNumber];
  // Reports the outcome of the latest solve_linear_system call; nothing is evaluated again.
  if (sys.solved == 1) return 0;
  if (!printFailure) return 1;
  const int indexes[2] = {1, static_cast<int>(sys.equationIndex)};
  warningStreamPrintWithEquationIndexes(LOG_STDOUT, 1, indexes,
                                        "Solving linear system %d fails at time %g. For more information use -lv LOG_LS.",
                                        static_cast<int>(sys.equationIndex), currentTime(data));
  // Printed before the warning is closed, so the start values appear within its block.
  printIterationVariableStarts(data, LOG_LS, sys.equationIndex, sys.size);
  messageCloseWarning(LOG_STDOUT);
  return 1;
}

int check_linear_solutions(RuntimeData* data, int printFailure) {
  const long count = linearCount(data);
  for (long i = 0; i < count; ++i) {
    // Stops at the first failed system, so at most one is reported per call.
    if (check_linear_solution(data, printFailure, static_cast<int>(i))) return 1;
  }
  return 0;
}

int initializeMixedSystems(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* si = data->simulationInfo;
  infoStreamPrint(LOG_NLS, 1, "initialize mixed system solvers");
  infoStreamPrint(LOG_NLS, 0, "%ld mixed systems", data->modelData->nMixedSystems);
  const long count = mixedCount(data);
  for (long i = 0; i < count; ++i) {
    MixedSystemData& sys = si->mixedSystemData[i];
    // Method 1 is the search in solve_mixed_system and the only one accepted.
    if (si->mixedMethod != 1) {
      messageClose(LOG_NLS);
      throwStreamPrint(threadData, "unrecognized mixed solver");
    }
    sys.start.assign(static_cast<size_t>(sys.size > 0 ? sys.size : 0), 0);
  }
  messageClose(LOG_NLS);
  return 0;
}

int freeMixedSystems(RuntimeData* data, ThreadData* threadData) {
  const long count = mixedCount(data);
  for (long i = 0; i < count; ++i) data->simulationInfo->mixedSystemData[i].start = {};
  (void)threadData;
  return 0;
}

int solve_mixed_system(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  SimulationInfo* si = data->simulationInfo;
  MixedSystemData& sys = si->mixedSystemData[sysNumber];
  const int n = static_cast<int>(sys.size);
  // Covers a call with a buffer smaller than the system, so the search does not depend on
  // initializeMixedSystems having sized it.
  if (static_cast<int>(sys.start.size()) < n) sys.start.resize(static_cast<size_t>(n));
  // iterationVars point at the variables themselves, which the search overwrites. The saved values
  // are the base for every combination.
  for (int i = 0; i < n; ++i) sys.start[i] = *sys.iterationVars[i];
  // Every combination of inverted discrete variables, the unchanged one first.
  const uint64_t combinations = n < 63 ? (uint64_t{1} << n) : UINT64_MAX;
  // Bit i of k says whether variable i is inverted. For n = 2 the order is unchanged, first
  // inverted, second inverted, both inverted. Each try solves the continuous part again, so the
  // worst case doubles with every variable.
  for (uint64_t k = 0; k < combinations; ++k) {
    // Inverts relative to the saved start, not to the previous try, so each combination depends on
    // k alone. Variables from index 64 on keep their start value, because a shift that wide is
    // undefined for a 64-bit k.
    for (int i = 0; i < n; ++i) {
      const bool invert = i < 64 && ((k >> i) & 1u) != 0;
      *sys.iterationVars[i] = static_cast<signed char>(invert ? !sys.start[i] : sys.start[i]);
    }
    // The continuous unknowns are solved with the discrete values held fixed. Only then are the
    // expressions updated, since the conditions compared below must reflect that solution.
    if (sys.solveContinuousPart != nullptr) sys.solveContinuousPart(data, threadData);
    if (sys.updateIterationExps != nullptr) sys.updateIterationExps(data, threadData);
    // When relations have changed, their pre values are brought up to date and the expressions
    // evaluated once more before the comparison.
    if (checkRelations(data)) {
      updateRelationsPre(data);
      if (sys.updateIterationExps != nullptr) sys.updateIterationExps(data, threadData);
    }
    bool consistent = true;
    // A combination is a solution when every condition reproduces the value that was assumed for
    // its variable.
    for (int i = 0; i < n && consistent; ++i) consistent = *sys.iterationConditions[i] == *sys.iterationVars[i];
    // Leaves the variables at the matching combination. With n = 0 the single pass is trivially
    // consistent.
    if (consistent) {
      sys.solved = 1;
      return 0;
    }
  }
  // During initialization the failure is not printed, but it is still returned and another
  // iteration is still requested.
  if (!si->initializing) {
    warningStreamPrint(LOG_STDOUT, 0, "Error solving mixed equation system with index %d at time %e",
                       static_cast<int>(sys.equationIndex), currentTime(data));
  }
  si->iterationRequested = 1;
  sys.solved = 0;
  return 1;
}

int check_mixed_solutions(RuntimeData* data, int printFailure) {
  const long count = mixedCount(data);
  int failed = 0;
  // Unlike check_linear_solutions this visits every system, so each failure can be reported in one
  // call.
  for (long i = 0; i < count; ++i) {
    MixedSystemData& sys = data->simulationInfo->mixedSystemData[i];
    if (sys.solved) continue;
    failed = 1;
    // Affects printing only; the return value is 1 for a failed system even when both streams of
    // warnings are off.
    if (printFailure && (streamOn(LOG_NLS) || showAllWarnings)) {
      const int indexes[2] = {1, static_cast<int>(sys.equationIndex)};
      warningStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes, "mixed system fails: %d at t=%g",
                                            static_cast<int>(sys.equationIndex), currentTime(data));
      messageCloseWarning(LOG_NLS);
    }
  }
  return failed;
}
