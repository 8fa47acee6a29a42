// Hybrid (Powell dog-leg) fallback on MINPACK's hybrj: scaling, model errors during residual
// evaluations, and a fixed ladder of restart strategies.
#include <cminpack.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

#include "base/log.h"
#include "solvers/nonlinear_solver.h"
#include "solvers/solver_records.h"
#include "solvers/solver_util.h"

namespace {

// What the MINPACK callback needs, and what it records when the model raises an error: C frames
// must never see an exception, so the trampoline stops hybrj and the driver looks at this afterwards.
struct HybridCall {
  // The driver fills these four pointers and the context once per solve. The ownTarget, ownError
  // and pending fields are set afresh before each hybrj run, so a run never sees the outcome of
  // the one before.
  RuntimeData* data = nullptr;
  ThreadData* threadData = nullptr;
  NonlinearSystemData* sys = nullptr;
  HybridSolverData* rec = nullptr;
  ResidualContext context{};
  JumpTarget* ownTarget = nullptr;  // the target of the running hybrj call
  bool ownError = false;            // a model error aimed at ownTarget ended the run
  std::exception_ptr pending;       // anything else, rethrown once hybrj has returned
};

// The title opens a nested log block, so the messageClose at the end must stay paired with it.
// With the stream off, nothing is opened or closed.
void logVector(int stream, const char* title, const double* v, int n) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s", title);
  for (int i = 0; i < n; ++i) infoStreamPrint(stream, 0, "[%2d] %20.12g", i, v[i]);
  messageClose(stream);
}

// Takes x in whatever units hybrj is iterating and hands the model unscaled values. With scaleX at
// 1, an entry of 0.5 and an xScale of 40 reach the model as 20. Callers holding unscaled values
// must set scaleX to 0 first, or the factor is applied a second time.
void evaluateResidualAt(HybridCall* call, const double* x, double* out) {
  HybridSolverData* rec = call->rec;
  const int n = rec->n;
  // The residual always reads xEval, whose extra slot carries the lambda entry.
  for (int i = 0; i < n; ++i) rec->xEval[i] = rec->scaleX == 1 ? x[i] * rec->xScale[i] : x[i];
  const bool log = streamOn(LOG_NLS_RES);
  if (log) {
    infoStreamPrint(LOG_NLS_RES, 0, "-- residual function call %d -- scaling = %d", rec->nfev, rec->scaleX);
    logVector(LOG_NLS_RES, "x vector (scaled)", x, n);
    logVector(LOG_NLS_RES, "x vector", rec->xEval.data(), n);
  }
  const int iflag = 1;
  // The plain residual function is preferred. The checked one is called without a test of its own,
  // so a system must provide at least one of the two.
  if (call->sys->residualFn != nullptr) {
    call->sys->residualFn(&call->context, rec->xEval.data(), out, &iflag);
  } else {
    call->sys->residualCheckedFn(&call->context, rec->xEval.data(), out, &iflag);
  }
  if (log) {
    logVector(LOG_NLS_RES, "residuals", out, n);
    infoStreamPrint(LOG_NLS_RES, 0, "-- end of residual function call %d --", rec->nfev);
  }
  // Counts residual evaluations that returned, including those made for Jacobian columns. One left
  // by an exception is not counted. The driver adds the total to the system's statistics on exit.
  rec->callsThisSolve++;
}

// Fills fjac column by column, as MINPACK expects, with entry (r, k) at r + rows * k, and keeps
// the same values in jacobianCopy for the driver. The residual call writes to residualsTrial, so
// hybrj's own fvec is left alone.
void analyticJacobian(HybridCall* call, const double* x, double* fjac) {
  HybridSolverData* rec = call->rec;
  const int n = rec->n;
  evaluateResidualAt(call, x, rec->residualsTrial.data());  // puts the model at x
  JacobianData& jac = call->data->simulationInfo->analyticJacobians[call->sys->jacIndex];
  // Cleared first because the column evaluation below writes only the entries it delivers; the
  // others have to read as zero and not as values of an earlier Jacobian.
  for (int k = 0; k < n * n; ++k) fjac[k] = rec->jacobianCopy[k] = 0.0;
  if (jac.constantEqnsFn != nullptr) jac.constantEqnsFn(call->data, call->threadData, &jac, nullptr);
  const size_t rows = jac.sizeRows;
  evaluateColouredColumns(call->data, call->threadData, jac, call->sys->jacobianColumnFn, jac.sizeCols,
                          [&](size_t k, unsigned r, double value) {
                            // hybrj iterates the scaled variables while scaleX is set: chain rule for those columns.
                            const double scale = rec->scaleX == 1 ? rec->xScale[k] : 1.0;
                            // Example of the chain rule: a derivative of 3 with respect to the
                            // unscaled variable and an xScale of 40 gives 120 with respect to the
                            // scaled one.
                            fjac[r + rows * k] = rec->jacobianCopy[r + rows * k] = value * scale;
                          });
}

// Forward differences: each column costs one residual evaluation with a single variable moved,
// compared with the fvec that hybrj already holds for x. The steps are taken in hybrj's variables
// and evaluateResidualAt does the unscaling, so no chain rule factor is needed here.
void numericalJacobian(HybridCall* call, const double* x, const double* fvec, double* fjac) {
  HybridSolverData* rec = call->rec;
  const int n = rec->n;
  const double delta = std::sqrt(rec->epsfcn);
  double* xTrial = rec->xTrial.data();
  double* trial = rec->residualsTrial.data();
  for (int i = 0; i < n; ++i) xTrial[i] = x[i];
  for (int i = 0; i < n; ++i) {
    // The step is relative for large variables and never shorter than delta. With epsfcn at 1e-12,
    // delta is 1e-6, so x = 5 gives h = 5e-6 and x = 0 gives 1e-6. The residual term matters only
    // when the residual is about 1e12 times larger than x.
    const double inner = std::fmax(std::fabs(x[i]), std::fabs(rec->epsfcn * fvec[i]));
    // A NaN here falls back to the plain delta, so the step itself stays a usable number.
    double h = std::isnan(inner) ? delta : std::fmax(delta * inner, delta);
    if (fvec[i] < 0) h = -h;
    // Adding and subtracting x leaves the step that floating point really makes at this magnitude.
    // Dividing by the h asked for instead would put the rounding error of x + h into the
    // derivative.
    h = (x[i] + h) - x[i];
    xTrial[i] = x[i] + h;
    if (streamOn(LOG_NLS_JAC)) {
      infoStreamPrint(LOG_NLS_JAC, 0, "%d. %s = %f (delta_hh = %f)", i + 1,
                      iterationVariableName(call->data, call->sys->eqIndex, i), xTrial[i], h);
    }
    evaluateResidualAt(call, xTrial, trial);
    const double inverse = 1.0 / h;
    for (int j = 0; j < n; ++j) fjac[j + n * i] = rec->jacobianCopy[j + n * i] = (trial[j] - fvec[j]) * inverse;
    // Puts the variable back so that the next column again differs from x in one entry only.
    xTrial[i] = x[i];
  }
}

void logMatrix(int stream, const char* format, const double* A, int n) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "jacobian matrix [%dx%d]", n, n);
  char line[SIZE_LOG_BUFFER];
  for (int k = 0; k < n; ++k) {
    int used = 0;
    line[0] = '\0';
    // snprintf returns the length it wanted to write, so used can pass the end of the buffer once
    // a row is cut off. The loop condition then stops before line + used or the remaining size is
    // computed from it.
    for (int j = 0; j < n && used < static_cast<int>(sizeof line); ++j) {
      used += std::snprintf(line + used, sizeof line - used, format, A[k * n + j]);
    }
    infoStreamPrint(stream, 0, "%s", line);
  }
  messageClose(stream);
}

// hybrj's callback. Never lets an exception reach the C frames.
extern "C" int hybrjTrampoline(void* p, int n, const double* x, double* fvec, double* fjac, int ldfjac,
                               int iflag) noexcept {
  // A return of 0 lets hybrj go on. A negative value makes it stop and hand that value back as its
  // info, which is how a model error ends the run without unwinding through C code.
  auto* call = static_cast<HybridCall*>(p);
  try {
    wrapper_fvec_hybrj(n, x, fvec, fjac, ldfjac, iflag, call);
    return 0;
  } catch (const Unwind& unwind) {
    // Targets are compared by address. Only an error aimed at the running hybrj call counts as a
    // failed attempt to be retried; one aimed at an outer scope is stored and travels on after
    // hybrj has returned.
    if (unwind.target == call->ownTarget) {
      call->ownError = true;
    } else {
      call->pending = std::current_exception();
    }
  } catch (...) {
    call->pending = std::current_exception();
  }
  return -1;
}

}  // namespace

// Serves two callers: the trampoline during a hybrj run, and the driver directly with iflag 1 to
// evaluate the residual at a finished point. It may throw, so C code must reach it through the
// trampoline only.
void wrapper_fvec_hybrj(int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag, void* userData) {
  auto* call = static_cast<HybridCall*>(userData);
  HybridSolverData* rec = call->rec;
  SimulationInfo* si = call->data->simulationInfo;
  switch (iflag) {
    case 1:
      evaluateResidualAt(call, x, fvec);
      break;
    case 2: {
      // A set continuousSolve is cleared while the Jacobian is formed and set again afterwards.
      ScopedRestore<signed char> restore(si->continuousSolve, static_cast<signed char>(0));
      const bool log = streamOn(LOG_NLS_RES);
      if (log) infoStreamPrint(LOG_NLS_RES, 0, "-- begin calculating jacobian --");
      // An index of -1 means the system has no analytic Jacobian, so finite differences take over.
      // They need fvec to hold the residual at x, which hybrj guarantees when it asks for a
      // Jacobian.
      if (call->sys->jacIndex == -1) {
        numericalJacobian(call, x, fvec, fjac);
      } else {
        analyticJacobian(call, x, fjac);
      }
      if (log) {
        infoStreamPrint(LOG_NLS_RES, 0, "-- end calculating jacobian --");
        logMatrix(LOG_NLS_JAC, "%20.12g ", fjac, n);
      }
      call->sys->jacobianEvaluations++;
      break;
    }
    default:
      throwStreamPrint(nullptr, "Well, this is embarrasing. The non-linear solver should never call this case.%d",
                       iflag);
  }
  (void)ldfjac;
  (void)rec;
}

// ---- record ----

int allocateHybrdData(int n, std::unique_ptr<HybridSolverData>& slot, long nRelations) {
  try {
    auto rec = std::make_unique<HybridSolverData>();
    const size_t nn = static_cast<size_t>(n);
    rec->n = n;
    rec->residualScale.assign(nn, 0.0);
    rec->scaleX = 1;
    rec->xScale.assign(nn, 0.0);
    rec->scaledResiduals.assign(nn, 0.0);
    // The vectors handed to the model or copied into it have n + 1 entries, the last one for
    // lambda. hybrj is told n and never touches that slot.
    rec->x.assign(nn + 1, 0.0);
    rec->xTrial.assign(nn + 1, 0.0);
    rec->xEval.assign(nn + 1, 0.0);
    rec->fvec.assign(nn, 0.0);
    rec->residualsTrial.assign(nn, 0.0);
    rec->xtol = 1e-12;
    rec->maxfev = 10000 * n;
    rec->epsfcn = 1e-12;
    rec->diag.assign(nn, 0.0);
    rec->mode = 1;
    rec->factor = 100.0;
    rec->nprint = -1;
    rec->info = 0;
    rec->nfev = 0;
    rec->njev = 0;
    rec->fjac.assign(nn * (nn + 1), 0.0);
    rec->jacobianCopy.assign(nn * (nn + 1), 0.0);
    rec->ldfjac = n;
    // MINPACK stores the upper triangle of the QR factor packed by rows, which takes n(n+1)/2
    // entries: 6 for n = 3.
    rec->lr = n * (n + 1) / 2;
    rec->r.assign(static_cast<size_t>(rec->lr), 0.0);
    rec->qtf.assign(nn, 0.0);
    rec->wa1.assign(nn, 0.0);
    rec->wa2.assign(nn, 0.0);
    rec->wa3.assign(nn, 0.0);
    rec->wa4.assign(nn, 0.0);
    // A negative relation count is treated as zero. The size of this buffer is also what the
    // driver later uses as the number of relations to save and restore.
    rec->relationsBuffer.assign(static_cast<size_t>(nRelations > 0 ? nRelations : 0), 0);
    slot = std::move(rec);
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "allocationHybrdData() failed!");
  }
  return 0;
}

int freeHybrdData(std::unique_ptr<HybridSolverData>& slot) {
  slot.reset();
  return 0;
}

// ---- dumps ----

void printStatus(RuntimeData* data, HybridSolverData* rec, int eqIndex, const int* nfunc, const double* error,
                 const double* errorScaled) {
  // Leaves before any block is opened. Past this point the status block encloses three inner ones,
  // and each needs its own messageClose.
  if (!streamOn(LOG_NLS_V)) return;
  infoStreamPrint(LOG_NLS_V, 1, "nls status");
  infoStreamPrint(LOG_NLS_V, 1, "variables");
  for (int i = 0; i < rec->n; ++i) {
    infoStreamPrint(LOG_NLS_V, 0, "[%ld] %s  = %.20e\n - scaling factor internal = %.16e\n - scaling factor external = %.16e",
                    static_cast<long>(i + 1), iterationVariableName(data, eqIndex, i), rec->x[i], rec->diag[i],
                    rec->xScale[i]);
  }
  messageClose(LOG_NLS_V);
  infoStreamPrint(LOG_NLS_V, 1, "functions");
  for (int i = 0; i < rec->n; ++i) {
    infoStreamPrint(LOG_NLS_V, 0, "res[%ld] = %.20e [scaling factor = %.16e]", static_cast<long>(i + 1), rec->fvec[i],
                    rec->residualScale[i]);
  }
  messageClose(LOG_NLS_V);
  infoStreamPrint(LOG_NLS_V, 1, "statistics");
  infoStreamPrint(LOG_NLS_V, 0, "nfunc = %d\nerror = %.20e\nerror_scaled = %.20e", *nfunc, *error, *errorScaled);
  messageClose(LOG_NLS_V);
  messageClose(LOG_NLS_V);
}

// ---- driver ----

int solveHybrd(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  HybridSolverData* rec = homotopyRecord(sys)->hybridData.get();
  const int n = rec->n;
  const int eqIndex = static_cast<int>(sys.eqIndex);
  const double time = currentTime(data);
  const EquationInfo equation = solverEquationInfo(data, sys.eqIndex);
  const int equationIndexes[2] = {1, eqIndex};
  double* x = rec->x.data();
  double* fvec = rec->fvec.data();
  const double* nominal = sys.nominalValue.data();
  const long nRelations = static_cast<long>(rec->relationsBuffer.size());

  // The driver's acceptance limit for the residual norms. The ladder relaxes this value only; the
  // xtol given to hybrj stays as it is in the record.
  double tol = 1e-12;
  const double entryFactor = rec->factor;
  int K1 = 0, K2 = 0, K3 = 0;
  bool assertion = false;
  int retries = 0;
  bool assertionWarned = false;
  bool continuity = true;
  bool discontinuity = false;
  int nfunc = 0;
  double error = 0, errorScaled = 0;

  // Exit bookkeeping, also when an error of another scope passes through.
  struct ExitBookkeeping {
    HybridSolverData* rec;
    NonlinearSystemData& sys;
    double factor;
    // Held by reference because the count grows during the solve and is read only at exit. nfunc
    // is declared before this object and therefore outlives it.
    const int& nfunc;
    ~ExitBookkeeping() {
      // The ladder changes factor and mode in a record that is kept for later solves, so both are
      // put back on every way out.
      rec->factor = factor;
      rec->mode = 1;
      sys.functionEvaluations += rec->callsThisSolve;
      sys.iterations += nfunc;
    }
  } exitBookkeeping{rec, sys, entryFactor, nfunc};

  HybridCall call;
  call.data = data;
  call.threadData = threadData;
  call.sys = &sys;
  call.rec = rec;
  call.context = ResidualContext{data, threadData};

  rec->callsThisSolve = 0;
  const double lambdaSlot = sys.hasHomotopy ? 1.0 : 0.0;
  // All three vectors get the same lambda entry. evaluateResidualAt copies only the first n
  // values, so the slot in xEval keeps this value throughout the solve.
  rec->x[n] = rec->xTrial[n] = rec->xEval[n] = lambdaSlot;

  auto startVector = [&]() -> const double* {
    return si->discreteEvaluation ? sys.iterValues.data() : sys.iterValuesExtrapolated.data();
  };
  auto setX = [&](const double* from, double factor) {
    for (int i = 0; i < n; ++i) x[i] = from[i] * factor;
  };

  if (streamOn(LOG_NLS_V)) {
    infoStreamPrintWithEquationIndexes(LOG_NLS_V, 1, equationIndexes,
                                       "Start solving non-linear system >>%d<< using Hybrd solver at time %g", eqIndex,
                                       time);
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS_V, 1, "%d. %s = %f", i + 1, iterationVariableName(data, sys.eqIndex, i),
                      sys.iterValues[i]);
      infoStreamPrint(LOG_NLS_V, 0, "    nominal = %f\nold = %f\nextrapolated = %f", nominal[i], sys.iterValuesOld[i],
                      sys.iterValuesExtrapolated[i]);
      messageClose(LOG_NLS_V);
    }
    messageClose(LOG_NLS_V);
  }
  setX(startVector(), 1.0);

  auto strategyMessage = [&](const char* format, auto... args) {
    if (!streamOn(LOG_NLS_V)) return;
    infoStreamPrint(LOG_NLS_V, 0, format, args...);
    printStatus(data, rec, eqIndex, &nfunc, &error, &errorScaled);
  };

  // The restart ladder: the first row whose condition holds. False when every strategy is used up.
  auto nextStrategy = [&]() -> bool {
    const double* start = startVector();
    // Handles model errors before the numerical strategies. For n = 2 there are three tries: the
    // first replaces zero start values by nominal ones, the next two each shift one variable by 1%
    // of its nominal value. The limit retries <= n also keeps the index retries - 1 inside x.
    if (assertion && retries <= n) {
      setX(sys.iterValuesOld.data(), 1.0);
      if (retries == 0) {
        for (int i = 0; i < n; ++i) {
          if (sys.iterValues[i] == 0) sys.iterValues[i] = x[i] = nominal[i];
        }
      } else {
        x[retries - 1] += 0.01 * nominal[retries - 1];
      }
      retries++;
      nfunc += rec->nfev;
      strategyMessage(" - try to handle a problem with a called assert vary initial value a bit. (Retry: %d)", retries);
    } else if (K1 <= 2) {
      // Three passes shrink the first trust region tenfold each time, so an entry factor of 100
      // becomes 10, 1 and 0.1. The row for K1 == 3 restores it.
      setX(start, 1.0);
      rec->factor /= 10.0;
      K1++;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t decreasing initial step bound to %f.", rec->factor);
    } else if (K1 == 3) {
      // Unlike its neighbours, this row moves on from the point where the last attempt ended and
      // not from a start vector.
      for (int i = 0; i < n; ++i) x[i] += 0.1 * nominal[i];
      rec->factor = entryFactor;
      K1 = 4;
      nfunc += rec->nfev;
      strategyMessage("iteration making no progress:\t vary solution point by 1%%.");
    } else if (K1 == 4) {
      setX(start, 1.0);
      K1 = 5;
      nfunc += rec->nfev;
      strategyMessage("iteration making no progress:\t try old values as scaling factors.");
    } else if (K1 == 5) {
      setX(start, 1.0);
      // From here hybrj iterates the unscaled variables. The setting holds until a later row sets
      // scaleX back to 1.
      rec->scaleX = 0;
      for (int i = 0; i < n; ++i) rec->xScale[i] = std::fmax(std::fabs(x[i]), nominal[i]);
      K1 = 6;
      nfunc += rec->nfev;
      strategyMessage("iteration making no progress:\t try without scaling at all.");
    } else if (K1 == 6 && si->discreteEvaluation) {
      setX(sys.iterValuesOld.data(), 1.0);
      // Saves the relations before the model is solved with continuity off, because the discrete
      // evaluation after an attempt updates them. If that attempt is rejected, the driver copies
      // this buffer back.
      for (long i = 0; i < nRelations; ++i) rec->relationsBuffer[i] = si->relationsPre[i];
      K1 = 7;
      discontinuity = true;
      continuity = false;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t try to solve a discontinuous system.");
    } else if (K2 == 0) {
      setX(sys.iterValuesOld.data(), 1.0);
      rec->scaleX = 1;
      rec->factor = entryFactor;
      continuity = true;
      K2 = 1;
      // Resetting K1 makes the inner rows run again from this new start point; the later K2 rows
      // do the same.
      K1 = 0;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t use old values instead extrapolated.");
    } else if (K2 == 1) {
      // The change is relative: 50 becomes 50.5, while a start value of zero stays zero.
      setX(start, 1.01);
      K2 = 2;
      K1 = 0;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t vary initial point by adding 1%%.");
    } else if (K2 == 2) {
      setX(start, 0.99);
      K2 = 3;
      K1 = 0;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t vary initial point by -1%%.");
    } else if (K2 == 3) {
      setX(nominal, 1.0);
      K2 = 4;
      K1 = 0;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t try scaling factor as initial point.");
    } else if (K2 == 4 && !assertion) {
      setX(start, 1.0);
      for (int i = 0; i < n; ++i) {
        const double d = std::fabs(rec->residualScale[i]);
        // With mode 2 hybrj takes diag from the caller and rejects entries that are not positive
        // as improper input, hence the lower bound.
        rec->diag[i] = d < 1e-16 ? 1e-16 : d;
      }
      rec->mode = 2;
      K2 = 5;
      K1 = 0;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t try with own scaling factors.");
    } else if (K3 == 0) {
      setX(start, 1.0);
      for (int i = 0; i < n; ++i) rec->diag[i] = 1.0;
      rec->scaleX = 1;
      rec->mode = 2;
      K2 = 0;
      K1 = 0;
      K3 = 1;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t disable solver internal scaling.");
    } else if (K3 <= 5) {
      setX(start, 1.0);
      rec->factor = entryFactor;
      rec->mode = 1;
      // Reached five times at most, taking the limit from 1e-12 to 1e-7. Each time K1 and K2
      // restart at zero, so the other strategies are tried again under the looser limit before the
      // ladder gives up.
      tol *= 10.0;
      K1 = 0;
      K2 = 0;
      K3++;
      nfunc += rec->nfev;
      strategyMessage(" - iteration making no progress:\t reduce the tolerance slightly to %e.", tol);
    } else {
      return false;
    }
    return true;
  };

  for (;;) {
    // One attempt.
    for (int i = 0; i < n; ++i) {
      // Scales are recomputed for each attempt from its start point. With a nominal value of 1, x
      // = 50 gets scale 50 and starts at 1, while x = 0.2 gets scale 1 and stays 0.2, so small
      // values are not blown up.
      const double ax = std::fabs(x[i]);
      rec->xScale[i] = std::isnan(ax) ? nominal[i] : std::fmax(ax, nominal[i]);
    }
    logVector(LOG_NLS_V, "scaling factors x vector", rec->xScale.data(), n);
    logVector(LOG_NLS_V, "Iteration variable values", x, n);
    if (rec->scaleX == 1) {
      for (int i = 0; i < n; ++i) x[i] *= 1.0 / rec->xScale[i];
      logVector(LOG_NLS_V, "Iteration variable values (scaled)", x, n);
    }
    si->continuousSolve = continuity ? 1 : 0;

    {
      // The target lives only for this attempt. The block closes before a stored exception is
      // rethrown, so the jump slot and error stage are back to their outer values by then.
      JumpTarget target;
      call.ownTarget = &target;
      call.ownError = false;
      call.pending = nullptr;
      ScopedJumpSlot slot(threadData->simulationJumpBuffer, &target);
      ScopedRestore<int> stage(threadData->errorStage, static_cast<int>(ERROR_NONLINEARSOLVER));
      rec->info = hybrj(hybrjTrampoline, &call, n, x, fvec, rec->fjac.data(), rec->ldfjac, rec->xtol, rec->maxfev,
                        rec->diag.data(), rec->mode, rec->factor, rec->nprint, &rec->nfev, &rec->njev, rec->r.data(),
                        rec->lr, rec->qtf.data(), rec->wa1.data(), rec->wa2.data(), rec->wa3.data(), rec->wa4.data());
    }
    if (call.pending) std::rethrow_exception(call.pending);
    if (!call.ownError) {
      if (assertion) {
        if (streamOn(LOG_NLS_V)) {
          infoStreamPrint(LOG_NLS_V, 0, "After assertions failed, found a solution for which assertions did not fail.");
        }
        // After earlier model errors, the point of a run that got through becomes the new old
        // value, from which later retries start. x is still in hybrj's units here, so it is
        // unscaled on the way.
        for (int i = 0; i < n; ++i) sys.iterValuesOld[i] = rec->scaleX == 1 ? x[i] * rec->xScale[i] : x[i];
      }
      assertion = false;
      retries = 0;
    } else {
      // Warns once per solve, however many attempts fail this way.
      if (!assertionWarned && (streamOn(LOG_STDOUT) || showAllWarnings)) {
        if (si->initializing) {
          warningStreamPrint(LOG_STDOUT, 1, "While solving non-linear system an assertion failed during initialization.");
        } else {
          warningStreamPrint(LOG_STDOUT, 1, "While solving non-linear system an assertion failed at time %g.", time);
        }
        warningStreamPrint(LOG_STDOUT, 0, "The non-linear solver tries to solve the problem that could take some time.");
        warningStreamPrint(LOG_STDOUT, 0, "It could help to provide better start-values for the iteration variables.");
        if (!streamOn(LOG_NLS_V)) warningStreamPrint(LOG_STDOUT, 0, "For more information simulate with -lv LOG_NLS_V");
        messageCloseWarning(LOG_STDOUT);
      }
      rec->info = -1;
      // Norms of 1 lie above every tolerance the ladder can reach. The check further down
      // therefore turns the info of -1 into 4 and sends the attempt to nextStrategy, where the
      // assertion flag picks the first row.
      error = errorScaled = 1.0;
      assertion = true;
      assertionWarned = true;
    }
    si->continuousSolve = continuity ? 0 : 1;
    if (rec->scaleX == 1) {
      // From here to the next attempt x holds unscaled values, which the ladder and the write to
      // iterValues rely on.
      for (int i = 0; i < n; ++i) x[i] *= rec->xScale[i];
    }
    if (rec->info == 0) printErrorEqSyst(improperInput, equation, time);

    if (rec->info != -1) {
      bool evaluationFailed = false;
      if (si->discreteEvaluation) {
        const int savedScale = rec->scaleX;
        // x is already unscaled, so scaling is switched off around this evaluation and put back
        // afterwards.
        rec->scaleX = 0;
        si->continuousSolve = 0;
        if (!guardedCall(threadData, [&] { wrapper_fvec_hybrj(n, x, fvec, rec->fjac.data(), rec->ldfjac, 1, &call); })) {
          warningStreamPrint(LOG_STDOUT, 0, "Non-Linear Solver try to handle a problem with a called assert.");
          rec->info = -1;
          error = errorScaled = 1.0;
          assertion = true;
          evaluationFailed = true;
        }
        rec->scaleX = savedScale;
        updateRelationsPre(data);
      }
      if (!evaluationFailed) {
        for (int i = 0; i < n; ++i) {
          // The lower bound keeps the division below finite when every entry looked at is zero.
          double s = 1e-16;
          for (int k = 0; k < n; ++k) s = std::fmax(s, std::fabs(rec->jacobianCopy[i * n + k]));
          rec->residualScale[i] = s;
          rec->scaledResiduals[i] = fvec[i] * (1.0 / s);
        }
        if (streamOn(LOG_NLS_V)) {
          infoStreamPrint(LOG_NLS_V, 1, "scaling factors for residual vector");
          for (int i = 0; i < n; ++i) {
            infoStreamPrint(LOG_NLS_V, 1, "scaled residual [%d] : %.20e", i, rec->scaledResiduals[i]);
            infoStreamPrint(LOG_NLS_V, 0, "scaling factor [%d] : %.20e", i, rec->residualScale[i]);
            messageClose(LOG_NLS_V);
          }
          messageClose(LOG_NLS_V);
        }
        logMatrix(LOG_NLS_JAC, "%10g ", rec->jacobianCopy.data(), n);
        errorScaled = enorm(n, rec->scaledResiduals.data());
        error = enorm(n, fvec);
      }
    }

    if (discontinuity && tol < error && tol < errorScaled) {
      // The attempt with continuity off did not reach the tolerance, so the relations it changed
      // go back to the saved ones before another strategy starts.
      for (long i = 0; i < nRelations; ++i) si->relationsPre[i] = rec->relationsBuffer[i];
      discontinuity = false;
    }

    // hybrj's own success is not enough. If it reports 1 but both norms are, say, 1e-3, the
    // attempt counts as making no progress and goes to the ladder.
    if (rec->info <= 3 && tol < error && tol < errorScaled) rec->info = 4;
    // A norm that is not a number is no solution, whatever hybrj's own test said.
    const bool finite = !std::isnan(error) && !std::isnan(errorScaled);
    // One small norm is enough: with tol at 1e-12, a scaled norm of 5e-13 is accepted even if the
    // plain norm is 1e-3.
    if (errorScaled <= tol || error <= tol || (rec->info == 1 && finite)) break;  // solved
    // nextStrategy changes x and the record as it answers, so it must be called just once per
    // rejected attempt, and only for these two codes.
    if ((rec->info == 4 || rec->info == 5) && nextStrategy()) continue;

    // Failure.
    if (rec->info >= 2 && rec->info <= 5) {
      if (!si->initializing) printErrorEqSyst(atTime, equation, time);
      if (streamOn(LOG_NLS_V)) {
        infoStreamPrint(LOG_NLS_V, 0, "### No Solution! ###\n after %d restarts", K3 * K2 * K1);
        printStatus(data, rec, eqIndex, &nfunc, &error, &errorScaled);
      }
      for (int i = 0; i < n; ++i) sys.iterValues[i] = x[i];
    }
    return 0;
  }

  // Success.
  nfunc += rec->nfev;
  if (streamOn(LOG_NLS_V)) {
    infoStreamPrintWithEquationIndexes(LOG_NLS_V, 1, equationIndexes, "solution for NLS %d at t=%g", eqIndex, time);
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS_V, 0, "[%d] %s = %g", i + 1, iterationVariableName(data, sys.eqIndex, i), x[i]);
    }
    messageClose(LOG_NLS_V);
  }
  const int savedScale = rec->scaleX;
  rec->scaleX = 0;
  for (int i = 0; i < n; ++i) sys.iterValues[i] = x[i];
  // The model was last evaluated wherever hybrj happened to look, possibly at a trial step it
  // rejected. This call evaluates it at the accepted, unscaled solution.
  if (!guardedCall(threadData, [&] { wrapper_fvec_hybrj(n, x, fvec, rec->fjac.data(), rec->ldfjac, 1, &call); })) {
    warningStreamPrint(LOG_STDOUT, 0, "Non-Linear Solver try to handle a problem with a called assert.");
    rec->info = 4;
    error = errorScaled = 1.0;
  }
  rec->scaleX = savedScale;
  return 1;
}
