// The nonlinear system framework: per-system set-up and release, the solve entry with start-value
// extrapolation and the initialization homotopy strategies, solution checks and statistics.
#include "solvers/nonlinear_solver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/log.h"
#include "solvers/dense_lu.h"
#include "solvers/solver_records.h"
#include "solvers/solver_settings.h"
#include "solvers/solver_util.h"
#include "util/file_util.h"
#include "solvers/value_list.h"

namespace {

constexpr int kHomotopyMethodSolver = 5;  // nlsMethod "homotopy", the only nonlinear solver

using PathFile = std::unique_ptr<FILE, FileCloser>;

// Opens a file of the homotopy path export.
PathFile openPathFile(const char* name) { return PathFile(krc_fopen(name, "wt")); }

// Without callbacks the method reads as 0, so such a model takes the same branches as one that
// asks for method 0.
int homotopyMethodOf(RuntimeData* data) { return data->callbacks != nullptr ? data->callbacks->homotopyMethod : 0; }

void checkSolverMethod(RuntimeData* data, ThreadData* threadData) {
  if (data->simulationInfo->nlsMethod != kHomotopyMethodSolver) throwStreamPrint(threadData, "unrecognized nonlinear solver");
}

template <class T>
void release(std::vector<T>& v) {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<T>().swap(v);
}

// Takes the smaller of the declared count and the records present, so that loops up to it stay
// inside nonlinearSystemData even when the two differ.
long systemCount(RuntimeData* data) {
  const long declared = data->modelData->nNonLinearSystems;
  const long present = static_cast<long>(data->simulationInfo->nonlinearSystemData.size());
  return declared < present ? declared : present;
}

}  // namespace

namespace {

// keySize counts the time plus the states, so a model without states has keySize 1 and an empty
// target, which makes solveByContinuation decline. Generation 0 marks all slots as empty.
void allocateSolvedPoints(SolvedPoints& points, size_t keySize, size_t solutionSize) {
  points.keySize = keySize;
  points.solutionSize = solutionSize;
  points.keys.assign(SolvedPoints::kSlots * keySize, 0.0);
  points.solutions.assign(SolvedPoints::kSlots * solutionSize, 0.0);
  points.generations.assign(SolvedPoints::kSlots, 0);
  points.next = 0;
  points.target.assign(keySize > 0 ? keySize - 1 : 0, 0.0);
}

// The key of the current point: the time, then the states.
bool keyMatches(const SolvedPoints& points, int slot, double time, const double* states) {
  const double* key = points.keys.data() + slot * points.keySize;
  // Bits are compared, not values: there is no tolerance, and 0.0 and -0.0 count as different
  // points.
  if (std::memcmp(key, &time, sizeof(double)) != 0) return false;
  // With keySize 1 there are no states to compare, and the states pointer is not read.
  return points.keySize < 2 || std::memcmp(key + 1, states, (points.keySize - 1) * sizeof(double)) == 0;
}

// The stored solution of the current point, or null.
const double* recallSolvedPoint(const SolvedPoints& points, uint64_t generation, double time, const double* states) {
  // Slots of an older generation are skipped even when time and states match. The arrays must have
  // been sized by allocateSolvedPoints, as the loop indexes all slots.
  for (int slot = 0; slot < SolvedPoints::kSlots; ++slot) {
    if (points.generations[slot] == generation && keyMatches(points, slot, time, states))
      return points.solutions.data() + slot * points.solutionSize;
  }
  return nullptr;
}

// Writes into a ring of kSlots entries: the slot at next is overwritten, so a fifth point replaces
// the first. It does not look for an equal key; solve_nonlinear_system avoids storing a recalled
// point again by testing recalled.
void rememberSolvedPoint(SolvedPoints& points, uint64_t generation, double time, const double* states,
                         const double* solution) {
  // rememberSolvedPoints walks the whole vector of systems, while set-up stops at systemCount, so
  // a record may arrive here with no arrays allocated.
  if (points.generations.empty()) return;
  const int slot = points.next;
  points.next = (points.next + 1) % SolvedPoints::kSlots;
  double* key = points.keys.data() + slot * points.keySize;
  key[0] = time;
  std::copy(states, states + (points.keySize - 1), key + 1);
  std::copy(solution, solution + points.solutionSize, points.solutions.data() + slot * points.solutionSize);
  points.generations[slot] = generation;
}

// The newest solved point (any generation: it only serves as a start), or -1.
int newestSolvedPoint(const SolvedPoints& points) {
  // Walks backwards from the last slot written. With next = 1 the order is 0, 3, 2, 1; adding
  // kSlots keeps the left operand of % from going negative.
  for (int k = 1; k <= SolvedPoints::kSlots; ++k) {
    const int slot = (points.next - k + SolvedPoints::kSlots) % SolvedPoints::kSlots;
    if (points.generations[slot] != 0) return slot;
  }
  return -1;
}

// Step sizes are fractions of the way from the old states to the new ones. Starting at 1/8, nine
// halvings lead to 1/4096, which is still tried, so ten failures in a row from the start end the
// walk.
constexpr double kSmallestContinuationStep = 1.0 / 4096;

// Continuation along the states: when no start value leads to the solution at the current
// states, walk from the newest solved point to them in steps, each solve starting from the last
// solution (the solution moves continuously with the states between events; a far branch, such
// as a thyristor's reverse breakdown after a wild trial state, is reached that way). The time stays
// the current one. True when the current states are solved; they are in place again either way.
bool solveByContinuation(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  SolvedPoints& points = sys.solvedPoints;
  const int slot = newestSolvedPoint(points);
  // Needs a system marked as fit for it, a solved point to start from and at least one state to
  // walk along; otherwise it returns before anything is changed.
  if (!sys.statesEnterDirectly || slot < 0 || points.target.empty()) return false;
  // This is the model's own state array. The loop writes trial states into it because the
  // residuals read them there, hence the copy in target and the restore at the end.
  double* states = current(data).realVars;
  const size_t nStates = points.target.size();
  // The + 1 skips the time at the front of the key, so only the states are interpolated.
  const double* from = points.keys.data() + slot * points.keySize + 1;
  std::copy_n(states, nStates, points.target.begin());
  // The walk begins at the stored states with the solution that belongs to them; both must come
  // from the same slot.
  std::copy_n(points.solutions.data() + slot * points.solutionSize, sys.iterValues.size(), sys.iterValues.begin());
  infoStreamPrint(LOG_NLS_V, 0, "continuation of system %ld along the states from its last solution",
                  static_cast<long>(sys.eqIndex));
  double reached = 0.0;
  double step = 0.125;
  bool solved = false;
  while (step >= kSmallestContinuationStep) {
    const double next = std::fmin(1.0, reached + step);
    // At the end of the walk the target is copied, not computed, because from + 1.0 * (target -
    // from) can differ from it in the last bits and the solution would then belong to slightly
    // different states.
    for (size_t i = 0; i < nStates; ++i) states[i] = next == 1.0 ? points.target[i] : from[i] + next * (points.target[i] - from[i]);
    sys.iterValuesExtrapolated = sys.iterValues;
    // iterValuesOld serves both as a start value and as the backup of the last accepted solution,
    // which is copied back when a step fails.
    std::vector<double>& start = sys.iterValuesOld;
    std::copy(sys.iterValues.begin(), sys.iterValues.end(), start.begin());
    // Stays 0 when the solve is left by a jump, so a model error counts as a failed step and leads
    // to a shorter one.
    int ok = 0;
    {
      // A fresh target for each step keeps an error raised at a trial state inside this step
      // instead of ending the whole walk.
      JumpTarget target;
      ScopedJumpSlot jumpSlot(threadData->simulationJumpBuffer, &target);
      catchJump(target, [&] { ok = solveHomotopy(data, threadData, sysNumber); });
    }
    // Set again after each attempt, so that the next one starts with the flag
    // solve_nonlinear_system had chosen, whatever the attempt left in it.
    si->continuousSolve = 1;
    if (ok == 1) {
      reached = next;
      if (reached == 1.0) {
        solved = true;
        break;
      }
      // Doubles after a success but not past the end. If no step fails, the points solved are
      // 0.125, 0.375, 0.875 and 1, the last step being cut from 1.0 to 0.125.
      step = std::fmin(2.0 * step, 1.0 - reached);
    } else {
      std::copy(start.begin(), start.end(), sys.iterValues.begin());
      step *= 0.5;
    }
  }
  // Needed after failure and success alike: the caller goes on with these states and uses them as
  // the key when it stores the solution.
  std::copy_n(points.target.begin(), nStates, states);
  return solved;
}

}  // namespace

int initializeNonlinearSystems(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* si = data->simulationInfo;
  const long count = systemCount(data);
  infoStreamPrint(LOG_NLS, 1, "initialize non-linear system solvers");
  infoStreamPrint(LOG_NLS, 0, "%ld non-linear systems", data->modelData->nNonLinearSystems);
  if (si->nlsLinearSolver == 1) si->nlsLinearSolver = 3;
  // Closes the log block opened above before throwing, so that the nesting of later messages stays
  // right.
  auto fail = [&](const char* message) {
    messageClose(LOG_NLS);
    throwStreamPrint(threadData, "%s", message);
  };
  for (long i = 0; i < count; ++i) {
    NonlinearSystemData& sys = si->nonlinearSystemData[i];
    sys.functionEvaluations = 0;
    sys.iterations = 0;
    // One of the two is enough: with tearingFallbackFn set, updateInnerEquation evaluates through
    // residualCheckedFn and does not touch residualFn.
    if (sys.residualFn == nullptr && sys.tearingFallbackFn == nullptr) fail("residual function pointer is invalid");
    // A missing column function is an error, while an index out of range or a failing
    // initialisation merely drops the analytic Jacobian.
    if (sys.jacIndex != -1) {
      if (sys.jacobianColumnFn == nullptr) fail("jacobian function pointer is invalid");
      const bool known = sys.jacIndex >= 0 && sys.jacIndex < static_cast<int64_t>(si->analyticJacobians.size());
      // Without a usable analytic Jacobian the solvers differentiate numerically.
      if (!known || sys.initialJacobianFn == nullptr ||
          sys.initialJacobianFn(data, threadData, &si->analyticJacobians[sys.jacIndex]) != 0) {
        // The -1 lasts beyond this function: tornSystemSensitivity then reports that it has no
        // Jacobian, and freeNonlinearSystems leaves the Jacobian records alone.
        sys.jacIndex = -1;
      }
    }
    const size_t n = static_cast<size_t>(sys.size > 0 ? sys.size : 0);
    sys.iterValues.assign(n, 0.0);
    sys.iterValuesExtrapolated.assign(n, 0.0);
    sys.iterValuesOld.assign(n, 0.0);
    sys.iterValuesCaller.assign(n, 0.0);
    sys.residuals.assign(n, 0.0);
    allocValueList(sys.valueList, static_cast<int>(n));
    // One entry more than the states, for the time; a negative state count is taken as 0.
    allocateSolvedPoints(sys.solvedPoints, static_cast<size_t>(std::max(data->modelData->nStates, 0L)) + 1, n);
    sys.lastSolvedTime = 0;
    // Neutral defaults: nominal 1 and bounds that exclude no finite value. They must be in place
    // before initializeStaticDataFn runs, because it receives the sized arrays and may replace the
    // values.
    sys.nominalValue.assign(n, 1.0);
    sys.minValue.assign(n, -DBL_MAX);
    sys.maxValue.assign(n, DBL_MAX);
    if (sys.initializeStaticDataFn != nullptr) sys.initializeStaticDataFn(data, threadData, &sys);
    // Tested inside the loop, so a model without nonlinear systems passes with any nlsMethod.
    // freeNonlinearSystems behaves the same way.
    if (si->nlsMethod != kHomotopyMethodSolver) fail("unrecognized nonlinear solver");
    const int method = homotopyMethodOf(data);
    // With a homotopy system and method 2 or 3 the solver record is made one smaller than the
    // system, for example 4 for size 5, while the arrays above keep the full size.
    const int solverSize = static_cast<int>(sys.hasHomotopy && (method == 2 || method == 3) ? sys.size - 1 : sys.size);
    allocateHomotopyData(solverSize, sys.solverStorage, data->modelData->nRelations);
    // A plain pointer to what solverStorage owns; it must be reset whenever the storage is freed.
    sys.solverData = sys.solverStorage.get();
  }
  messageClose(LOG_NLS);
  return 0;
}

// Runs just the model's static data callback again. The arrays are not resized and the counters
// are kept, so initializeNonlinearSystems has to come first.
int updateStaticDataOfNonlinearSystems(RuntimeData* data, ThreadData* threadData) {
  infoStreamPrint(LOG_NLS, 1, "update static data of non-linear system solvers");
  const long count = systemCount(data);
  for (long i = 0; i < count; ++i) {
    NonlinearSystemData& sys = data->simulationInfo->nonlinearSystemData[i];
    if (sys.initializeStaticDataFn != nullptr) sys.initializeStaticDataFn(data, threadData, &sys);
  }
  messageClose(LOG_NLS);
  return 0;
}

int freeNonlinearSystems(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* si = data->simulationInfo;
  infoStreamPrint(LOG_NLS, 1, "free non-linear system solvers");
  const long count = systemCount(data);
  for (long i = 0; i < count; ++i) {
    NonlinearSystemData& sys = si->nonlinearSystemData[i];
    release(sys.iterValues);
    release(sys.iterValuesExtrapolated);
    release(sys.iterValuesOld);
    release(sys.iterValuesCaller);
    release(sys.residuals);
    release(sys.nominalValue);
    release(sys.minValue);
    release(sys.maxValue);
    freeValueList(sys.valueList);
    sys.sparsePattern = SparsePattern{};
    // Systems whose jacIndex was set to -1 during set-up own no Jacobian record and are skipped by
    // the range test.
    if (sys.jacIndex >= 0 && sys.jacIndex < static_cast<int64_t>(si->analyticJacobians.size())) {
      si->analyticJacobians[sys.jacIndex] = JacobianData{};
    }
    if (si->nlsMethod != kHomotopyMethodSolver) {
      messageClose(LOG_NLS);
      throwStreamPrint(threadData, "unrecognized nonlinear solver");
    }
    freeHomotopyData(sys.solverStorage);
    sys.solverData = nullptr;
  }
  messageClose(LOG_NLS);
  return 0;
}

void forgetSolvedPoints(RuntimeData* data) {
  SimulationInfo* si = data->simulationInfo;
  // Moving the generation on makes all stored points stale for recall without touching them;
  // newestSolvedPoint may still offer them as a start. On wrap-around 0 is passed over because it
  // marks an empty slot.
  if (++si->solutionGeneration == 0) si->solutionGeneration = 1;
}

// Files the present iterValues under the generation in force now. When the old points must go too,
// forgetSolvedPoints has to be called before this function, since afterwards it would make the new
// entries stale at once.
void rememberSolvedPoints(RuntimeData* data) {
  SimulationInfo* si = data->simulationInfo;
  const TimePoint& now = current(data);
  for (NonlinearSystemData& sys : si->nonlinearSystemData) {
    if (sys.solved == 1)
      rememberSolvedPoint(sys.solvedPoints, si->solutionGeneration, now.timeValue, now.realVars, sys.iterValues.data());
  }
}

// Evaluates the residuals once under a guard. With discrete set, continuousSolve is 0 during the
// evaluation and 1 afterwards, whatever it was before, so that mode suits a call from within a
// solve.
int updateInnerEquation(void* context, int sysNumber, int discrete) {
  auto* ctx = static_cast<ResidualContext*>(context);
  SimulationInfo* si = ctx->data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  if (discrete) si->continuousSolve = 0;
  int status = 0;
  const int extra = 0;
  const bool finished = guardedCall(ctx->threadData, [&] {
    if (sys.tearingFallbackFn != nullptr) {
      status = sys.residualCheckedFn(ctx, sys.iterValues.data(), sys.residuals.data(), &extra);
    } else {
      sys.residualFn(ctx, sys.iterValues.data(), sys.residuals.data(), &extra);
    }
    // Reached when the evaluation ran to its end; after an assert iterValuesExtrapolated keeps its
    // former content.
    sys.iterValuesExtrapolated = sys.iterValues;
  });
  if (!finished) warningStreamPrint(LOG_STDOUT, 0, "Non-Linear Solver try to handle a problem with a called assert.");
  // Placed after the guarded call so that the flag is set again after an assert as well.
  if (discrete) si->continuousSolve = 1;
  // residualFn returns nothing, so status stays 0 on that path and finishing without an assert is
  // what counts as success.
  return finished && status == 0 ? 1 : 0;
}

// Also closes the LOG_NLS_EXTRAPOLATE block that solve_nonlinear_system opens, so the two belong
// together; this happens whether or not a solution is recorded.
int updateInitialGuessDB(NonlinearSystemData* sys, double time, int context) {
  if (sys->solved == 1 && context <= 3) {
    addListValues(sys->valueList, static_cast<int>(sys->size), time, sys->iterValues.data());
  }
  messageClose(LOG_NLS_EXTRAPOLATE);
  return 0;
}

// With stored solutions, getValues fills the extrapolated and the old values for the given time;
// with an empty list iterValuesOld is used as it stands. Either way iterValues ends up equal to
// iterValuesOld.
int getInitialGuess(NonlinearSystemData* sys, double time) {
  printValuesListTimes(sys->valueList);
  if (!sys->valueList.empty()) {
    getValues(sys->valueList, time, sys->iterValuesExtrapolated.data(), sys->iterValuesOld.data());
  }
  sys->iterValues = sys->iterValuesOld;
  return 0;
}

// Sets up no jump slot and does not touch the start values or lambda, all of which
// solve_nonlinear_system takes care of around its own solver calls.
int solveNLS(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  checkSolverMethod(data, threadData);
  return solveHomotopy(data, threadData, sysNumber);
}

int solveWithInitHomotopy(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  return solveNLS(data, threadData, sysNumber);
}

namespace {

// The local homotopy with equidistant lambda steps of the initialization (path exported when
// LOG_INIT_HOMOTOPY is on).
signed char equidistantLocalHomotopy(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  // With this flag the plain solve was skipped, so the warning about its failure would be untrue.
  if (homotopyOnFirstTryFlag()) {
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "Local homotopy with equidistant step size started for nonlinear system %d.",
                    sysNumber);
  } else {
    warningStreamPrint(LOG_ASSERT, 0,
                       "Failed to solve the initial system %d without homotopy method. The local homotopy method "
                       "with equidistant step size is used now.",
                       sysNumber);
  }
  const bool exporting = streamOn(LOG_INIT_HOMOTOPY);
  PathFile file;
  // The export is optional: if the file cannot be opened, the homotopy still runs and just the
  // rows are left out.
  if (exporting) {
    const char* prefix = data->modelData->modelFilePrefix != nullptr ? data->modelData->modelFilePrefix : "";
    char name[4096];
    std::snprintf(name, sizeof name, "%s_nonlinsys%d_equidistant_local_homotopy.csv", prefix, sysNumber);
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "The homotopy path of system %d will be exported to %s.", sysNumber, name);
    file = openPathFile(name);
    if (!file) {
      warningStreamPrint(LOG_INIT_HOMOTOPY, 0, "Could not write to `%s`. The homotopy path is not exported.", name);
    } else {
      // The first line tells spreadsheet programs that the comma is the separator; the column
      // names follow on the second.
      std::fprintf(file.get(), "\"sep=,\"\n\"lambda\"");
      for (int j = 0; j < sys.size; ++j) {
        std::fprintf(file.get(), ",\"%s\"", iterationVariableName(data, sys.eqIndex, j));
      }
      std::fprintf(file.get(), "\n");
    }
  }
  signed char solved = 0;
  // Both ends are included, so 4 steps mean 5 solves at lambda 0, 0.25, 0.5, 0.75 and 1. The
  // caller enters with init_lambda_steps > 0, which the division below relies on.
  for (int i = 0; i <= init_lambda_steps; ++i) {
    si->lambda = std::fmin(1.0, static_cast<double>(i) / init_lambda_steps);
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "[system %d] homotopy parameter lambda = %g", sysNumber, si->lambda);
    checkSolverMethod(data, threadData);
    solved = static_cast<signed char>(solveHomotopy(data, threadData, sysNumber));
    // A failure ends the path, so a nonzero result means that the system at lambda = 1, the actual
    // one, was solved.
    if (!solved) break;
    if (exporting) {
      infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "[system %d] homotopy parameter lambda = %g done\n---------------------------",
                      sysNumber, si->lambda);
      if (file) {
        std::fprintf(file.get(), "%.16g", si->lambda);
        for (int j = 0; j < sys.size; ++j) std::fprintf(file.get(), "%s%.16g", ",", sys.iterValues[j]);
        std::fprintf(file.get(), "\n");
      }
    }
  }
  file.reset();
  si->lambdaStepsTotal += init_lambda_steps;
  return solved;
}

}  // namespace

// Picks start values, then tries the cheapest way first: a stored solution for the same point,
// then the solver with the homotopy strategy in force, then continuation along the states. The
// outcome travels in sys.solved, which the wrap-up turns into records, log output and the return
// value.
int solve_nonlinear_system(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  const double t = currentTime(data);

  // 1. Preparation.
  si->currentNonlinearSystemIndex = sysNumber;
  // This flag and the next one stay set until the wrap-up clears them, so a return added in
  // between would leave them on for the rest of the model evaluation.
  si->continuousSolve = 1;
  si->suppressDivisionErrors = 1;
  // The stream tests are made here so that a solve with its streams off formats nothing.
  if (streamOn(LOG_NLS_EXTRAPOLATE)) {
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Nonlinear system %ld dump LOG_NLS_EXTRAPOLATE",
                    static_cast<long>(sys.eqIndex));
  }
  bool extrapolated = false;
  // Saved first because getValues may overwrite iterValuesOld with extrapolated values.
  std::copy(sys.iterValuesOld.begin(), sys.iterValuesOld.end(), sys.iterValuesCaller.begin());
  // Stored solutions are used while the last success lies less than five steps away. With a step
  // of 0.01 and a success at t = 1.00, t = 1.03 extrapolates and t = 1.06 starts from the caller's
  // values. Systems with a tearing fallback skip this test.
  if (sys.tearingFallbackFn != nullptr || 5.0 * si->stepSize > std::fabs(t - sys.lastSolvedTime)) {
    printValuesListTimes(sys.valueList);
    if (!sys.valueList.empty()) {
      getValues(sys.valueList, t, sys.iterValuesExtrapolated.data(), sys.iterValuesOld.data());
      extrapolated = true;
    }
  }
  // Without stored solutions to extrapolate from, a continuous solve starts from the caller's
  // values, not from whatever an earlier solve left in iterValuesExtrapolated.
  if (!extrapolated) sys.iterValuesExtrapolated = sys.iterValuesOld;
  sys.iterValues = sys.iterValuesOld;
  ResidualContext context{data, threadData};
  // One evaluation at the start values with continuousSolve off precedes a discrete solve. Its
  // result is ignored, so an assert here does not stop the solve.
  if (si->discreteEvaluation) updateInnerEquation(&context, sysNumber, 1);
  if (streamOn(LOG_NLS)) {
    // This block stays open until the messageClose in the wrap-up; the one for the initial values
    // is closed right after the loop.
    infoStreamPrint(LOG_NLS, 1, "############ Solve nonlinear system %ld at time %g ############",
                    static_cast<long>(sys.eqIndex), t);
    infoStreamPrint(LOG_NLS, 1, "initial variable values:");
    for (int i = 0; i < sys.size; ++i) {
      infoStreamPrint(LOG_NLS, 0, "[%2ld] %30s  = %16.8g\t\t nom = %16.8g", static_cast<long>(i + 1),
                      iterationVariableName(data, sys.eqIndex, i), sys.iterValues[i], sys.nominalValue[i]);
    }
    messageClose(LOG_NLS);
  }

  // A continuous-time solve at a point solved before, with nothing else changed, answers the same.
  const bool continuousTime = !si->discreteEvaluation && !si->initializing;
  const double* states = current(data).realVars;  // the states lead the real variables
  const double* recalled =
      continuousTime ? recallSolvedPoint(sys.solvedPoints, si->solutionGeneration, t, states) : nullptr;
  if (recalled != nullptr) {
    std::copy_n(recalled, sys.iterValues.size(), sys.iterValues.begin());
    // The residuals are evaluated once at the stored solution so that the values the model
    // computes along with them fit it too. If that fails, the normal solve below takes over.
    sys.solved = updateInnerEquation(&context, sysNumber, 0) == 1 ? 1 : 0;
  }

  // 2. Guarded solve: a model error or a solver throw ends the attempts.
  if (sys.solved != 1 || recalled == nullptr) {
    JumpTarget target;
    ScopedJumpSlot slot(threadData->simulationJumpBuffer, &target);
    ScopedRestore<int> stage(threadData->errorStage, static_cast<int>(ERROR_NONLINEARSOLVER));
    catchJump(target, [&] {
      const int method = homotopyMethodOf(data);
      // Homotopy matters just during initialisation of a system that has it. Then method 1 means a
      // plain solve, 2 and 3 the adaptive path, and 0 equidistant lambda steps, or a plain solve
      // when no steps are configured. In other cases the plain solve is the one attempt made here.
      const bool H = si->initializing && sys.hasHomotopy;
      const bool adaptive = H && (method == 2 || method == 3);
      const bool equidistantLocal = H && method == 0 && init_lambda_steps > 0;
      const bool plainAllowed = !H || method == 1 || (method == 0 && init_lambda_steps <= 0);
      const bool onFirstTry = homotopyOnFirstTryFlag();
      // Cleared before the first attempt, so that a jump out of the solver leaves the system
      // marked as unsolved.
      sys.solved = 0;
      sys.followHomotopyPath = 0;

      bool runAdaptive = false;
      // Homotopy on first try skips the plain solve. For the equidistant variant runAdaptive stays
      // false, and the call at the end of this lambda takes over because solved is still 0.
      if (onFirstTry && !plainAllowed) {
        runAdaptive = adaptive;
      } else {
        if (!onFirstTry && !plainAllowed) {
          infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "Try to solve nonlinear initial system %d without homotopy first.",
                          sysNumber);
        }
        // Lambda 1 stands for the actual system, so a success here needs no homotopy.
        si->lambda = 1.0;
        checkSolverMethod(data, threadData);
        sys.solved = static_cast<signed char>(solveHomotopy(data, threadData, sysNumber));
        if (!sys.solved && adaptive) {
          if (!onFirstTry) {
            warningStreamPrint(LOG_ASSERT, 0, "Failed to solve the initial system %d without homotopy method.",
                               sysNumber);
          }
          runAdaptive = true;
        }
      }

      if (runAdaptive) {
        si->lambda = 0.0;
        if (method == 3) {
          infoStreamPrint(LOG_INIT_HOMOTOPY, 0,
                          "Local homotopy with adaptive step size started for nonlinear system %d.", sysNumber);
          infoStreamPrint(LOG_INIT_HOMOTOPY, 1, "homotopy process\n---------------------------");
          infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "solve lambda0-system");
          {
            // While the system at lambda 0 is solved, hasHomotopy reads 0, so the solver treats it
            // as an ordinary system; the scope puts the value back before the path is followed.
            ScopedRestore<signed char> noHomotopy(sys.hasHomotopy, static_cast<signed char>(0));
            sys.solved = static_cast<signed char>(solveHomotopy(data, threadData, sysNumber));
          }
          infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "solving lambda0-system done with%s success\n---------------------------",
                          sys.solved ? "" : " no");
          messageClose(LOG_INIT_HOMOTOPY);
        }
        // Method 2 follows the path without a separate solve at lambda 0; method 3 needs that
        // solve to have succeeded, and otherwise the system stays unsolved.
        if (method == 2 || sys.solved) {
          infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "run along the homotopy path and solve the actual system");
          sys.followHomotopyPath = 1;
          sys.solved = static_cast<signed char>(solveHomotopy(data, threadData, sysNumber));
        }
      }

      if (equidistantLocal && !sys.solved) sys.solved = equidistantLocalHomotopy(data, threadData, sysNumber);
    });
    // Outside the guarded call above, so it gets its chance after a jump as well; it brings a
    // guard of its own for each step.
    if (!sys.solved && continuousTime) sys.solved = solveByContinuation(data, threadData, sysNumber) ? 1 : 0;
  }

  // 4. Wrap-up.
  updateInitialGuessDB(&sys, t, si->currentContext);
  if (sys.solved == 1) {
    // Moves on with successes alone, so after failures the distance tested before extrapolating is
    // still measured from the last good solution.
    sys.lastSolvedTime = t;
    if (continuousTime && recalled == nullptr)
      rememberSolvedPoint(sys.solvedPoints, si->solutionGeneration, t, states, sys.iterValues.data());
  } else {
    si->unsolvedSystem = sys.eqIndex;  // the caller raises its error next (see the FMI layer's guarded call)
  }
  printNonLinearFinishInfo(LOG_NLS, data, &sys);
  messageClose(LOG_NLS);
  si->continuousSolve = 0;
  si->suppressDivisionErrors = 0;
  sys.callCount += 1;
  return check_nonlinear_solution(data, 1, sysNumber);
}

// Reads the result left by the last solve and solves nothing itself. The hint about start values,
// and the closing of its block, depend on the same initializing flag so that they stay paired.
int check_nonlinear_solution(RuntimeData* data, int printFailure, int sysNumber) {
  NonlinearSystemData& sys = data->simulationInfo->nonlinearSystemData[sysNumber];
  if (sys.solved == 1) return 0;
  if (!printFailure) return 1;
  // The first entry is the number of equation indexes that follow.
  const int indexes[2] = {1, static_cast<int>(sys.eqIndex)};
  warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "nonlinear system %d fails: at t=%g",
                                        static_cast<int>(sys.eqIndex), currentTime(data));
  const bool initializing = data->simulationInfo->initializing != 0;
  if (initializing) {
    warningStreamPrint(LOG_INIT, 1, "proper start-values for some of the following iteration variables might help");
  }
  printIterationVariableStarts(data, LOG_INIT, sys.eqIndex, sys.size);
  if (initializing) messageCloseWarning(LOG_INIT);
  return 1;
}

int check_nonlinear_solutions(RuntimeData* data, int printFailure) {
  const long count = systemCount(data);
  for (long i = 0; i < count; ++i) {
    // Stops at the first failed system, so later failures are not reported in this pass.
    if (check_nonlinear_solution(data, printFailure, static_cast<int>(i))) return 1;
  }
  return 0;
}

void printNonLinearFinishInfo(int stream, RuntimeData* data, NonlinearSystemData* sys) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "Solution status: %s", sys->solved == 1 ? "SOLVED" : "FAILED");
  infoStreamPrint(stream, 0, " number of iterations           : %ld", static_cast<long>(sys->iterations));
  infoStreamPrint(stream, 0, " number of function evaluations : %ld", static_cast<long>(sys->functionEvaluations));
  infoStreamPrint(stream, 0, " number of jacobian evaluations : %ld", static_cast<long>(sys->jacobianEvaluations));
  infoStreamPrint(stream, 0, "solution values:");
  for (int i = 0; i < sys->size; ++i) {
    infoStreamPrint(stream, 0, "[%2ld] %30s  = %16.8g", static_cast<long>(i + 1),
                    iterationVariableName(data, sys->eqIndex, i), sys->iterValues[i]);
  }
  messageClose(stream);
}

void printNonLinearSystemSolvingStatistics(RuntimeData* data, int sysNumber, int stream) {
  if (!streamOn(stream)) return;
  NonlinearSystemData& sys = data->simulationInfo->nonlinearSystemData[sysNumber];
  infoStreamPrint(stream, 1, "Non-linear system %d of size %d solver statistics:", static_cast<int>(sys.eqIndex),
                  static_cast<int>(sys.size));
  infoStreamPrint(stream, 0, " number of calls                : %ld", static_cast<long>(sys.callCount));
  infoStreamPrint(stream, 0, " number of iterations           : %ld", static_cast<long>(sys.iterations));
  infoStreamPrint(stream, 0, " number of function evaluations : %ld", static_cast<long>(sys.functionEvaluations));
  infoStreamPrint(stream, 0, " number of jacobian evaluations : %ld", static_cast<long>(sys.jacobianEvaluations));
  infoStreamPrint(stream, 0, " time of jacobian evaluations   : %f", sys.jacobianTime);
  // A system that was not called yet shows 0 instead of dividing by zero.
  infoStreamPrint(stream, 0, " average time per call          : %f",
                  sys.callCount > 0 ? sys.totalTime / static_cast<double>(sys.callCount) : 0.0);
  infoStreamPrint(stream, 0, " total time                     : %f", sys.totalTime);
  messageClose(stream);
}

// The meaning of value depends on kind: a time for atTime and improperInput, an offset for
// newStartPoint and the new factor for smallerFactor.
void printErrorEqSyst(int kind, EquationInfo equationInfo, double value) {
  const int indexes[2] = {1, equationInfo.id};
  switch (kind) {
    case atTime:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "Error solving nonlinear system %d at time %g",
                                            equationInfo.id, value);
      break;
    case newStartPoint:
      warningStreamPrintWithEquationIndexes(
          LOG_NLS, 0, indexes,
          "Solving nonlinear system %d: iteration not making progress, trying with different starting points (+%g)",
          equationInfo.id, value);
      break;
    case smallerFactor:
      warningStreamPrintWithEquationIndexes(
          LOG_NLS, 0, indexes, "Solving nonlinear system %d: iteration not making progress, trying to decrease factor to %g",
          equationInfo.id, value);
      break;
    case improperInput:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes,
                                            "improper input parameters to nonlinear eq. syst: %d at time %g",
                                            equationInfo.id, value);
      break;
    default:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "Unknown equation system error: %d %d %g", kind,
                                            equationInfo.id, value);
  }
}

int tornSystemSensitivity(RuntimeData* data, ThreadData* threadData, int sysNumber, const double* residualChange,
                          double* solutionChange) {
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  if (sys.jacIndex < 0 || sys.jacIndex >= static_cast<int64_t>(si->analyticJacobians.size()) ||
      sys.jacobianColumnFn == nullptr)
    return 1;
  JacobianData& jac = si->analyticJacobians[sys.jacIndex];
  const int n = static_cast<int>(sys.size);
  // The matrix and vectors below have a fixed size on the stack, so larger systems are turned
  // away, as are Jacobians whose row count differs from the system size.
  if (n <= 0 || n > kDenseLuFixedSize || static_cast<int>(jac.sizeRows) != n) return 1;
  // Starts at zero because entries that the column evaluation does not report are zeros of the
  // Jacobian.
  double A[kDenseLuFixedSize * kDenseLuFixedSize] = {};
  int pivots[kDenseLuFixedSize];
  double b[kDenseLuFixedSize];
  // Entries are stored column by column: for n = 3, row 1 and column 2 go to index 1 + 3 * 2 = 7.
  evaluateColouredColumns(data, threadData, jac, sys.jacobianColumnFn, static_cast<size_t>(n),
                          [&](size_t j, unsigned r, double value) { A[r + static_cast<size_t>(n) * j] = value; });
  // The minus sign of the implicit function theorem sits in the right-hand side. With one unknown,
  // a derivative of 2 and a residual change of 4 give a solution change of -2.
  for (int i = 0; i < n; ++i) b[i] = -residualChange[i];
  if (denseLuSolve(n, A, pivots, b) != 0) return 1;
  // denseLuSolve leaves the solution in b. Copying it after the check means that solutionChange is
  // untouched whenever 1 is returned.
  std::copy(b, b + n, solutionChange);
  return 0;
}
