// Newton's method with a backtracking line search: the last rung of the nonlinear solver ladder,
// and the solution check of continuous-time solves.
//
// Each iteration takes the Newton step of the residual scaled row by row (D_i = row sum of |J·S|
// at the iterate, S_j = max(|x_j|, nominal_j) at the start point) and cuts it back until one of the
// merit functions phi = 0.5·||D⁻¹f||² and 0.5·||f||² decreases sufficiently:
// phi(x + λdx) <= (1 - 2αλ)·phi(x) (Armijo; along the Newton step the directional derivative of
// both is -2·phi). Accepting either one lets the iteration pass kinks of piecewise-defined
// residuals where the scaled merit alone stalls. A trial point at which the model raises an error
// or gives a non-finite residual is a step that is too long and is halved; otherwise the cut is the
// minimiser of the quadratic model of the scaled merit, kept within [0.1λ, 0.5λ].
#include "solvers/line_search_newton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "solvers/dense_lu.h"
#include "solvers/solver_records.h"
#include "solvers/solver_util.h"

namespace {

constexpr double kArmijo = 1e-4;
constexpr int kIterationsPerUnknown = 50;  // iteration budget of one start point: 50 · n
constexpr int kMaxCuts = 60;               // step cuts of one line search
constexpr double kSmallestRelativeStep = 1e-15;
constexpr int kNewestSolutions = 3;  // stored solutions tried as start points

NonlinearSystemData& systemOf(HomotopyData* rec) {
  return rec->data->simulationInfo->nonlinearSystemData[rec->sysNumber];
}

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// The scale of an unknown: max(|x|, nominal), 1 where that is not positive.
double unknownScale(double x, double nominal) {
  const double s = fmaxInline(std::fabs(x), nominal);
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

// The residual at x into out; false when the model raised an error, rejected the point, or gave a
// non-finite value.
bool residualAt(HomotopyData* rec, double* x, double* out) {
  int status = 0;
  const bool finished = guardedCall(rec->threadData, [&] { status = evaluateResidual(rec, x, out); });
  return finished && status == 0 && allFinite(out, rec->size);
}

// J·S at x into jac (n x n, column-major), S in rec->xScaling. The model must have been evaluated
// at x, and for finite differences rec->fvec must hold the residual there.
bool jacobianAt(HomotopyData* rec, double* x, double* jac, bool analytic) {
  const bool finished = guardedCall(rec->threadData, [&] {
    if (analytic) {
      getAnalyticalJacobianHomotopy(rec, jac);
    } else {
      getNumericalJacobianHomotopy(rec, x, jac);
    }
  });
  systemOf(rec).jacobianEvaluations++;
  return finished && allFinite(jac, rec->size * rec->size);
}

// Row sums of |jac| (the residual scaling); 1 for a zero row.
void rowSums(const double* jac, int n, double* d) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += std::fabs(jac[i + j * n]);
    d[i] = s > 0 ? s : 1.0;
  }
}

double scaledSumOfSquares(const double* f, const double* d, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) {
    const double v = f[i] / d[i];
    s += v * v;
  }
  return s;
}

double acceptanceBound(const HomotopyData* rec) { return 1e3 * std::sqrt(rec->fTolSquared); }

// The Newton step dx of the row-equilibrated system (D⁻¹J·S) z = -D⁻¹f, dx_j = S_j z_j; jac is
// overwritten. False when the matrix is singular or the step is not finite.
bool newtonStep(HomotopyData* rec, double* jac, const double* f, const double* d, double* dx, int* pivots) {
  const int n = rec->size;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) jac[i + j * n] /= d[i];
    dx[i] = -f[i] / d[i];
  }
  if (denseLuSolve(n, jac, pivots, dx) != 0) return false;
  for (int j = 0; j < n; ++j) dx[j] *= rec->xScaling[j];
  return allFinite(dx, n);
}

// Newton iteration with line search from rec's scratch x. True when it ended at a point that
// passes the solution check.
bool iterateFrom(HomotopyData* rec, bool analytic) {
  const int n = rec->size;
  LineSearchScratch& s = rec->lineSearch;
  NonlinearSystemData& sys = systemOf(rec);
  double* x = s.x.data();
  double* f = rec->fvec.data();
  double* xTrial = s.xTrial.data();
  double* fTrial = s.fTrial.data();
  double* jac = s.jac.data();
  double* dx = s.step.data();
  double* d = s.rowScale.data();
  const double fTol = std::sqrt(rec->fTolSquared);
  const double xTol = std::sqrt(rec->xTolSquared);

  if (!residualAt(rec, x, f)) {
    logLine(LOG_NLS_V, "start point rejected: the residual cannot be evaluated there");
    return false;
  }
  // The unknowns' scale of this start point.
  for (int j = 0; j < n; ++j) rec->xScaling[j] = unknownScale(x[j], sys.nominalValue[j]);
  const int maxIterations = kIterationsPerUnknown * n;
  for (int k = 0; k < maxIterations; ++k) {
    // The model is evaluated at x and f holds its residual.
    if (!jacobianAt(rec, x, jac, analytic)) {
      logLine(LOG_NLS_V, "the jacobian cannot be evaluated at the iterate");
      return false;
    }
    rowSums(jac, n, d);
    const double phi = 0.5 * scaledSumOfSquares(f, d, n);
    const double plain = 0.5 * sumOfSquares(f, n);
    logLabelInt(LOG_NLS_V, "Iteration:", k + 1);
    logLabelReal(LOG_NLS_V, "scaled residual norm =", std::sqrt(2.0 * phi));
    if (std::sqrt(2.0 * phi) <= fTol) {
      rec->numberOfIterations += k;
      return isAcceptedSolution(rec, x);
    }
    if (!newtonStep(rec, jac, f, d, dx, s.pivots.data())) {
      logLine(LOG_NLS_V, "the linearised system is singular");
      return false;
    }
    double relativeStep = 0;
    for (int j = 0; j < n; ++j) relativeStep = std::fmax(relativeStep, std::fabs(dx[j]) / rec->xScaling[j]);

    double lambda = 1.0;
    bool accepted = false;
    for (int cut = 0; cut < kMaxCuts && lambda * relativeStep >= kSmallestRelativeStep; ++cut) {
      for (int j = 0; j < n; ++j) xTrial[j] = x[j] + lambda * dx[j];
      if (!residualAt(rec, xTrial, fTrial)) {
        lambda *= 0.5;  // too long: an error or an overflow at the trial point
        continue;
      }
      const double phiTrial = 0.5 * scaledSumOfSquares(fTrial, d, n);
      const double plainTrial = 0.5 * sumOfSquares(fTrial, n);
      if (phiTrial <= (1.0 - 2.0 * kArmijo * lambda) * phi || plainTrial <= (1.0 - 2.0 * kArmijo * lambda) * plain) {
        accepted = true;
        break;
      }
      const double next = lambda * lambda * phi / (phiTrial - phi + 2.0 * lambda * phi);
      lambda = std::isfinite(next) ? std::clamp(next, 0.1 * lambda, 0.5 * lambda) : 0.5 * lambda;
    }
    logLabelReal(LOG_NLS_V, "step length lambda =", lambda);
    if (!accepted) {
      // No decrease along the Newton direction: the iterate is as good as this start gets.
      logLine(LOG_NLS_V, "line search found no sufficient decrease");
      rec->numberOfIterations += k + 1;
      return isAcceptedSolution(rec, x);
    }
    std::memcpy(x, xTrial, sizeof(double) * n);
    std::memcpy(f, fTrial, sizeof(double) * n);
    if (lambda * relativeStep <= xTol) {
      rec->numberOfIterations += k + 1;
      return isAcceptedSolution(rec, x);
    }
  }
  logLine(LOG_NLS_V, "maximal number of iterations reached");
  rec->numberOfIterations += maxIterations;
  return false;
}

// Appends `point` to the start points unless it is not finite or already among them.
void addStart(LineSearchScratch& s, int n, int& count, const double* point) {
  if (!allFinite(point, n)) return;
  for (int k = 0; k < count; ++k) {
    if (std::memcmp(&s.starts[static_cast<size_t>(k) * n], point, sizeof(double) * n) == 0) return;
  }
  std::memcpy(&s.starts[static_cast<size_t>(count) * n], point, sizeof(double) * n);
  ++count;
}

void prepareScratch(LineSearchScratch& s, int n) {
  const size_t nn = static_cast<size_t>(n);
  if (s.x.size() == nn) return;
  s.x.assign(nn, 0.0);
  s.xTrial.assign(nn, 0.0);
  s.fTrial.assign(nn, 0.0);
  s.jac.assign(nn * nn, 0.0);
  s.step.assign(nn, 0.0);
  s.rowScale.assign(nn, 0.0);
  s.savedScaling.assign(nn + 1, 0.0);
  s.starts.assign(nn * (4 + kNewestSolutions), 0.0);
  s.pivots.assign(nn, 0);
}

}  // namespace

bool isAcceptedSolution(HomotopyData* rec, const double* x) {
  const int n = rec->size;
  LineSearchScratch& s = rec->lineSearch;
  prepareScratch(s, n);
  NonlinearSystemData& sys = systemOf(rec);
  const bool analytic = sys.jacIndex >= 0;
  double* point = s.xTrial.data();
  double* f = rec->fvec.data();
  double* jac = s.jac.data();
  double* d = s.rowScale.data();
  std::memcpy(point, x, sizeof(double) * n);
  std::memcpy(s.savedScaling.data(), rec->xScaling.data(), sizeof(double) * (n + 1));
  for (int j = 0; j < n; ++j) rec->xScaling[j] = unknownScale(point[j], sys.nominalValue[j]);
  bool ok = residualAt(rec, point, f) && jacobianAt(rec, point, jac, analytic);
  // Finite differences leave the model at a perturbed point: evaluate it at x again.
  if (ok && !analytic) ok = residualAt(rec, point, f);
  std::memcpy(rec->xScaling.data(), s.savedScaling.data(), sizeof(double) * (n + 1));
  if (!ok) return false;
  rowSums(jac, n, d);
  const double bound = acceptanceBound(rec);
  const double scaled = std::sqrt(scaledSumOfSquares(f, d, n));
  const double plain = euclideanNorm(f, n);
  logLabelReal(LOG_NLS_V, "solution check: scaled residual norm =", scaled);
  return scaled <= bound || plain <= bound;
}

int solveLineSearchNewton(HomotopyData* rec) {
  const int n = rec->size;
  NonlinearSystemData& sys = systemOf(rec);
  SimulationInfo* si = rec->data->simulationInfo;
  LineSearchScratch& s = rec->lineSearch;
  prepareScratch(s, n);
  // Relations stay frozen at their pre values, as in the damped Newton iteration.
  ScopedRestore<signed char> frozen(si->continuousSolve, static_cast<signed char>(1));

  logLine(LOG_NLS_V, kAsteriskLine);
  logLabelInt(LOG_NLS_V, "LINE SEARCH NEWTON STARTED! equation number: ", rec->eqSystemNumber);

  int count = 0;
  addStart(s, n, count, rec->xStart.data());
  if (static_cast<int64_t>(sys.iterValuesCaller.size()) == sys.size) addStart(s, n, count, sys.iterValuesCaller.data());
  for (int k = 0; k < sys.valueList.length && k < kNewestSolutions; ++k) {
    const ValueElement& e = sys.valueList.element(k);
    if (e.size == n) addStart(s, n, count, e.values.data());
  }
  // Last, two points that know nothing of the state: the nominal values and the origin.
  addStart(s, n, count, sys.nominalValue.data());
  std::fill(s.xTrial.begin(), s.xTrial.end(), 0.0);
  addStart(s, n, count, s.xTrial.data());

  const bool hasAnalytic = sys.jacIndex >= 0;
  for (int pass = hasAnalytic ? 0 : 1; pass < 2; ++pass) {
    const bool analytic = pass == 0;
    for (int k = 0; k < count; ++k) {
      logLabelInt(LOG_NLS_V, "start point:", k + 1);
      logLine(LOG_NLS_V, analytic ? "analytic jacobian" : "numerical jacobian");
      std::memcpy(s.x.data(), &s.starts[static_cast<size_t>(k) * n], sizeof(double) * n);
      debugVectorDouble(LOG_NLS_V, "x0", s.x.data(), n);
      if (iterateFrom(rec, analytic)) {
        std::memcpy(rec->x.data(), s.x.data(), sizeof(double) * n);
        logLine(LOG_NLS_V, "LINE SEARCH NEWTON DID CONVERGE TO A SOLUTION!!!");
        debugVectorDouble(LOG_NLS_V, "Solution", s.x.data(), n);
        logLine(LOG_NLS_V, kAsteriskLine);
        return 1;
      }
    }
  }
  logLine(LOG_NLS_V, "LINE SEARCH NEWTON DID ---NOT--- CONVERGE TO A SOLUTION!!!");
  logLine(LOG_NLS_V, kAsteriskLine);
  return 0;
}
