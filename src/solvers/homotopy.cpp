// The solver dispatch of a nonlinear system (regular start point, damped Newton, hybrid fallback,
// homotopy runs, relation check) and the predictor-corrector path following in lambda.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/log.h"
#include "solvers/line_search_newton.h"
#include "solvers/solver_records.h"
#include "solvers/solver_settings.h"
#include "solvers/solver_util.h"
#include "util/file_util.h"

namespace {

// Source and target must not overlap, since the two fixed-size paths use memcpy. Other sizes, such
// as the n * m entries of a Jacobian, normally take the loop.
void copyN(const double* from, double* to, int n) {
  // The model's systems (4 unknowns, 5 with lambda): copies of known size.
  if (n == 4) {
    std::memcpy(to, from, 4 * sizeof(double));
    return;
  }
  if (n == 5) {
    std::memcpy(to, from, 5 * sizeof(double));
    return;
  }
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

double dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Divides each row by its largest absolute entry among the first pivotCols columns. Columns from
// pivotCols to cols - 1 are divided too but have no say in the divisor, so the row still states
// the same equation. With pivotCols = 2 the row (2, -4, 8) has r = 4 and becomes (0.5, -1, 2). A
// row whose pivot columns are all zero is left as it is, which avoids a division by zero. ld is
// the column stride of the column-major A.
void equilibrate(double* A, int rows, int ld, int pivotCols, int cols) {
  for (int i = 0; i < rows; ++i) {
    double r = 0;
    for (int j = 0; j < pivotCols; ++j) r = fmaxInline(r, std::fabs(A[i + j * ld]));
    if (r > 0) {
      for (int j = 0; j < cols; ++j) A[i + j * ld] /= r;
    }
  }
}

// Takes a solved step back to the original scaling of the unknowns. A zero scale leaves its entry
// alone instead of wiping it out. Lambda passes through unchanged, because solveHomotopy sets its
// scale to 1.
void scaleByMagnitude(double* v, const double* scale, int n) {
  for (int j = 0; j < n; ++j) {
    if (scale[j] != 0) v[j] *= std::fabs(scale[j]);
  }
}

using PathFile = std::unique_ptr<FILE, FileCloser>;

const char* unknownName(HomotopyData* rec, int i) { return iterationVariableName(rec->data, rec->eqSystemNumber, i); }

// Line n + 1 of the homotopy dumps: the lambda entry, or the system's own last unknown.
const char* lastName(HomotopyData* rec) { return rec->initHomotopy ? unknownName(rec, rec->size) : "LAMBDA"; }

// y, d and old must each hold size + 1 entries, because the loop runs through the lambda entry.
// The title and the word "variables" each open a nesting level, so the function closes two: one
// before the lines and one after them.
void printStepDump(int stream, HomotopyData* rec, const char* title, const double* y, const double* d,
                   const double* old) {
  if (!streamOn(stream)) return;
  infoStreamPrint(stream, 1, "%s", title);
  infoStreamPrint(stream, 1, "variables");
  messageClose(stream);
  const int n = rec->size;
  for (int i = 0; i <= n; ++i) {
    infoStreamPrint(stream, 0, "[%2ld] %30s  = %16.8g\t\t dy = %16.8g\t\t old = %16.8g\t\t tau = %16.8g",
                    static_cast<long>(i + 1), i < n ? unknownName(rec, i) : lastName(rec), y[i], d[i], old[i],
                    rec->tau);
  }
  messageClose(stream);
}

}  // namespace

// ---- homotopy functions ----

int wrapper_fvec_homotopy_newton(HomotopyData* rec, double* y, double* h) {
  // h(x, lambda) = f(x) - (1 - lambda) f(x0). At lambda = 0 the start point x0 is an exact zero,
  // and at lambda = 1 the equation is the system itself. With fx0 = 4 and lambda = 0.25 this gives
  // h = f - 3. rec->fx0 must hold the residual at the start point, which solveHomotopy stores
  // before the first run.
  const int n = rec->size;
  rec->f(rec, y, rec->fvec.data());
  const double lambda = y[n];
  for (int i = 0; i < n; ++i) h[i] = rec->fvec[i] - (1.0 - lambda) * rec->fx0[i];
  return 0;
}

// hJac is column-major with n rows and n + 1 columns. The x part equals the system's own Jacobian,
// as f(x0) is constant. The derivative with respect to lambda is +fx0 and goes into the last
// column, at offset n * n.
int wrapper_fvec_homotopy_newton_der(HomotopyData* rec, double* y, double* hJac) {
  const int n = rec->size;
  wrapper_fvec_der(rec, y, hJac);
  for (int i = 0; i < n; ++i) hJac[i + n * n] = rec->fx0[i];
  return 0;
}

// Blends the trivial equation x - x0 = 0 at lambda = 0 into f(x) = 0 at lambda = 1. Unlike the
// Newton homotopy it does not use fx0, so the start residual does not shape the path.
int wrapper_fvec_homotopy_fixpoint(HomotopyData* rec, double* y, double* h) {
  const int n = rec->size;
  rec->f(rec, y, rec->fvec.data());
  const double lambda = y[n];
  for (int i = 0; i < n; ++i) h[i] = (1.0 - lambda) * (y[i] - rec->x0[i]) + lambda * rec->fvec[i];
  return 0;
}

// Reads rec->fvec as the latest residual evaluation left it, so the residual must have been
// evaluated at this same y beforehand. homotopyAlgorithm keeps to that order: h_function runs at a
// point before hJac_dh is asked for there.
int wrapper_fvec_homotopy_fixpoint_der(HomotopyData* rec, double* y, double* hJac) {
  const int n = rec->size;
  wrapper_fvec_der(rec, y, hJac);
  const double lambda = y[n];
  // The product rule, term by term: lambda * f gives lambda times the Jacobian, and (1 - lambda)(y
  // - x0) adds 1 - lambda on the diagonal. The scaling has to come first, or the diagonal term
  // would be multiplied by lambda as well.
  for (int k = 0; k < n * n; ++k) hJac[k] *= lambda;
  for (int i = 0; i < n; ++i) {
    hJac[i + i * n] += 1.0 - lambda;
    // The lambda column is f(y) - (y - x0), the difference between the two blended equations. It
    // lies beyond the n * n entries scaled above and so carries no factor lambda.
    hJac[i + n * n] = rec->fvec[i] - (y[i] - rec->x0[i]);
  }
  return 0;
}

// ---- dumps ----

void writeHomotopyUnknowns(int stream, HomotopyData* rec) {
  if (!streamOn(stream)) return;
  const int n = rec->size;
  infoStreamPrint(stream, 1, "homotopy status");
  infoStreamPrint(stream, 1, "variables");
  messageClose(stream);
  const char* format = "[%2ld] %30s  = %16.8g\t\t nom = %16.8g\t\t min = %16.8g\t\t max = %16.8g";
  for (int i = 0; i < n; ++i) {
    infoStreamPrint(stream, 0, format, static_cast<long>(i + 1), unknownName(rec, i), rec->y0[i], rec->xScaling[i],
                    rec->minValue[i], rec->maxValue[i]);
  }
  // In the initialization homotopy entry n is an unknown of the system with a name and bounds of
  // its own. The artificial lambda of the other runs has neither, so its line leaves out minValue
  // and maxValue.
  if (rec->initHomotopy) {
    infoStreamPrint(stream, 0, format, static_cast<long>(n + 1), unknownName(rec, n), rec->y0[n], rec->xScaling[n],
                    rec->minValue[n], rec->maxValue[n]);
  } else {
    infoStreamPrint(stream, 0, "[%2ld] %30s  = %16.8g\t\t nom = %16.8g", static_cast<long>(n + 1), "LAMBDA",
                    rec->y0[n], rec->xScaling[n]);
  }
  messageClose(stream);
}

// Here dy is the tangent and not the step taken: the printed y is old + tau * dy.
void writeHomotopyPredictorStep(int stream, HomotopyData* rec) {
  printStepDump(stream, rec, "predictor status", rec->yPredicted.data(), rec->dy.data(), rec->y0.data());
}

// The old column shows the predicted point, so dyCorrector must already hold the whole correction
// y1 - yPredicted and not just the last Newton increment. homotopyAlgorithm sets it that way right
// before the dump.
void writeHomotopyCorrectorStep(int stream, HomotopyData* rec) {
  printStepDump(stream, rec, "corrector status", rec->y1.data(), rec->dyCorrector.data(), rec->yPredicted.data());
}

// ---- path following ----

void homotopyAlgorithm(HomotopyData* rec, double* x) {
  // Follows the curve h(x, lambda) = 0 from lambda = 0 to lambda = 1. Each pass takes the tangent
  // at the accepted point y0, predicts y1 along it, pulls y1 back onto the curve by Newton steps
  // and then adapts the step size. On success x receives the end point and rec->info becomes 1. On
  // failure x is untouched and rec->info is either set to -1 or left as it was, so the caller must
  // enter with a value below 1 to tell the two apart.
  const int n = rec->size;
  const int m = n + 1;
  ThreadData* td = rec->threadData;
  double* y0 = rec->y0.data();
  double* y1 = rec->y1.data();
  double* dy = rec->dy.data();
  double* hvec = rec->hvec.data();
  double* hJac = rec->hJac.data();
  double* dyCorrector = rec->dyCorrector.data();
  int* indRow = rec->indRow.data();
  int* indCol = rec->indCol.data();

  double tau = homTauStart;
  double hEps = homHEps;
  int strategy = homBacktraceStrategy;
  // A setting of 0 means no limit of its own was given, and the record's general iteration limit
  // applies.
  const int maxLambdaSteps = homMaxLambdaSteps != 0 ? homMaxLambdaSteps : rec->maxNumberOfIterations;
  int numSteps = 0;
  int tries = 0;
  bool initialStep = true;
  // Together with tau this tells the two reasons for running out of tries apart: equal values mean
  // the step size could not shrink any more.
  double lastFailedTau = 1.0;
  double bend = 0;
  // tau is carried from step to step, while stepTau is the length used in the current one. It may
  // be shorter, because of the distance left to lambda = 1 or an evaluation error. Step control
  // derives the next tau from stepTau.
  double stepTau = tau;
  // The column, that is the coordinate, that the total-pivot solve holds fixed. -1 leaves the
  // choice to the solver, which reports it here; the corrector with a fixed coordinate then uses
  // the same one.
  int pos = -1;
  int rank = n;
  const int lambdaStream = rec->initHomotopy ? LOG_INIT_HOMOTOPY : LOG_NLS_HOMOTOPY;

  // Path export of the initialization homotopy.
  PathFile file;
  if (rec->initHomotopy && streamOn(LOG_INIT_HOMOTOPY)) {
    const char* prefix = rec->data->modelData->modelFilePrefix != nullptr ? rec->data->modelData->modelFilePrefix : "";
    const bool global = rec->data->callbacks != nullptr && rec->data->callbacks->homotopyMethod == 2;
    char name[4096];
    std::snprintf(name, sizeof name, "%s_nonlinsys%d_adaptive_%s_homotopy_%s.csv", prefix, rec->sysNumber,
                  global ? "global" : "local", rec->startDirection > 0 ? "pos" : "neg");
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "The homotopy path will be exported to %s.", name);
    file.reset(krc_fopen(name, "wt"));
    if (!file) {
      warningStreamPrint(LOG_INIT_HOMOTOPY, 0, "Could not write to `%s`. The homotopy path is not exported.", name);
    } else {
      std::fprintf(file.get(), "\"sep=,\"\n\"lambda\"");
      for (int i = 0; i < n; ++i) std::fprintf(file.get(), ",\"%s\"", unknownName(rec, i));
      // The first data row is the start point, written with lambda = 0. Each accepted step adds a
      // row of the same layout: lambda first, then the n unknowns.
      std::fprintf(file.get(), "\n0.0");
      for (int i = 0; i < n; ++i) std::fprintf(file.get(), ",%.16g", x[i]);
      std::fprintf(file.get(), "\n");
    }
  }

  copyN(x, y0, n);
  y0[n] = 0.0;
  for (int j = 0; j < m; ++j) rec->dyReference[j] = 0.0;
  // Before the first step there is no previous direction, so the reference points along lambda
  // alone. The scalar product with the first tangent is then startDirection * dy[n], which makes
  // the first step move lambda in the requested direction.
  rec->dyReference[n] = rec->startDirection;
  printHomotopyUnknowns(LOG_NLS_V, rec);
  // The predictor overwrites hvec before it is read. What matters is rec->fvec at y0, which the
  // fixpoint Jacobian needs for the first tangent.
  guardedCall(td, [&] { rec->h_function(rec, y0, hvec); });

  // Exits: a warning (initialization homotopy) or log lines, then the closing line.
  const bool warn = rec->initHomotopy != 0;
  // Used by the failure exits. The success path at the end writes extra log lines and closes the
  // path file itself.
  auto closeRun = [&] {
    logLine(LOG_NLS_HOMOTOPY, kEqualsLine);
    file.reset();
  };

  do {
    const double lambda = y0[n];
    infoStreamPrint(lambdaStream, 0, "homotopy parameter lambda = %g", lambda);

    // Limits are tested at the top of the pass, on accepted values. A step that fails for good
    // therefore raises tries to homMaxTries below and leaves the loop here, on the next pass.
    if (tries >= homMaxTries) {
      if (warn) {
        if (lastFailedTau == tau) {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nNo solution for current step size tau found and "
                             "tau cannot be decreased any further.\nYou can set the minimum step size tau "
                             "with:\n\t-homTauMin=<value>\nYou can also try to allow more newton steps in the "
                             "corrector step with:\n\t-homMaxNewtonSteps=<value>\nor change the tolerance for the "
                             "solution with:\n\t-homHEps=<value>\nYou can also try to use another backtrace stategy "
                             "in the corrector step with:\n\t-homBacktraceStrategy=<fix|orthogonal>\nYou can use "
                             "-lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.");
        } else {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nThe maximum number of tries for one lambda is "
                             "reached (%d).\nYou can change the number of tries with:\n\t-homMaxTries=<value>\nYou "
                             "can also try to allow more newton steps in the corrector step "
                             "with:\n\t-homMaxNewtonSteps=<value>\nor change the tolerance for the solution "
                             "with:\n\t-homHEps=<value>\nYou can also try to use another backtrace stategy in the "
                             "corrector step with:\n\t-homBacktraceStrategy=<fix|orthogonal>\nYou can use "
                             "-lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.",
                             tries);
        }
      } else {
        logLabelInt(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge: iter = ", tries);
      }
      closeRun();
      return;
    }
    // A run with negative start direction may pass through negative lambda before the curve turns
    // back towards 1, so values below 0 are tolerated down to -1.
    if (lambda < -1) {
      if (warn) {
        warningStreamPrint(LOG_ASSERT, 0,
                           "Homotopy algorithm did not converge.\nlambda is smaller than -1: lambda=%g\nYou can use "
                           "-lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.",
                           lambda);
      } else {
        logLabelReal(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge: lambda = ", lambda);
      }
      closeRun();
      return;
    }
    if (numSteps >= maxLambdaSteps) {
      if (warn) {
        warningStreamPrint(LOG_ASSERT, 0,
                           "Homotopy algorithm did not converge.\nThe maximum number of lambda steps is reached "
                           "(%d).\nYou can change the maximum number of lambda steps "
                           "with:\n\t-homMaxLambdaSteps=<value>\nYou can also try to influence the step size tau "
                           "with the following flags:\n\t-homTauDecFac=<value>\n\t-homTauDecFacPredictor=<value>\n\t-"
                           "homTauIncFac=<value>\n\t-homTauIncThreshold=<value>\n\t-homTauMax=<value>\n\t-homTauMin=<"
                           "value>\n\t-homTauStart=<value>\nor you can also set the threshold for accepting the "
                           "current bending with:\n\t-homAdaptBend=<value>\nYou can also try to use another "
                           "backtrace stategy in the corrector step with:\n\t-homBacktraceStrategy=<fix|orthogonal>"
                           "\nYou can use -lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.",
                           maxLambdaSteps);
      } else {
        logLabelInt(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge: numSteps = ", numSteps);
      }
      closeRun();
      return;
    }

    // Tangent at y0 (kept while the same lambda is retried).
    if (tries == 0) {
      // The tangent dy outlives a rejected step, because the corrector puts its increments into
      // dyCorrector. hJac does not: the corrector refills it, so a retry must rely on dy alone.
      if (!guardedCall(td, [&] { rec->hJac_dh(rec, y0, hJac); })) {
        if (warn) {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nIt was not possible to calculate the "
                             "jacobian.\nYou can use -lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.");
        } else {
          logLine(LOG_NLS_HOMOTOPY, "Assert, when calculating Jacobian!");
          logLine(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge");
        }
        rec->info = -1;
        closeRun();
        return;
      }
      debugMatrixDouble(LOG_NLS_JAC, "Jacobian hJac:", hJac, n, n + 1);
      // The lambda column is divided along with its row but does not count for the row maximum.
      equilibrate(hJac, n, n, n, n + 1);
      debugMatrixDouble(LOG_NLS_JAC, "Jacobian hJac after scaling:", hJac, n, n + 1);
      // The system has n equations for n + 1 unknowns, so one coordinate is free. Resetting pos
      // drops the column left by the previous corrector, which may be n + 1 and thus outside this
      // matrix.
      pos = -1;
      if (solveSystemWithTotalPivotSearch(n, dy, hJac, indRow, indCol, &pos, &rank, rec->casualTearingSet) == -1) {
        if (warn) {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nThe system is singular and not solvable.\nYou "
                             "can use -lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.");
        } else {
          logLine(LOG_NLS_HOMOTOPY, "System singular and not solvable!");
          logLine(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge");
        }
        rec->info = -1;
        closeRun();
        return;
      }
      scaleByMagnitude(dy, rec->xScaling.data(), m);
      debugVectorDouble(LOG_NLS_HOMOTOPY, "tangent vector with original scaling: ", dy, m);
      logLabelReal(LOG_NLS_HOMOTOPY, "length of tangent vector with original scaling: ", euclideanNorm(dy, m));
      const double sp = dot(dy, rec->dyReference.data(), m);
      logLabelReal(LOG_NLS_HOMOTOPY, "scalar product ", sp);
      // A tangent is determined up to its sign, and the product with the previous direction picks
      // the sign that does not run back along the curve. In a first step with reference (0, 1) the
      // tangent (0.6, -0.8) gives -0.8 and is turned into (-0.6, 0.8). When the first tangent has
      // no lambda part the product is about zero and decides nothing, so a start direction of -1
      // flips it; that way the opposing runs leave the start point on different sides.
      if (sp < 0 || (std::fabs(sp) < DBL_EPSILON && initialStep && rec->startDirection == -1.0)) {
        logLabelInt(LOG_NLS_HOMOTOPY, "initialStep = ", initialStep ? 1 : 0);
        logLabelInt(LOG_NLS_HOMOTOPY, "solverData->startDirection = ", static_cast<long>(rec->startDirection));
        debugVectorDouble(LOG_NLS_HOMOTOPY, "step:", dy, m);
        for (int j = 0; j < m; ++j) dy[j] = -dy[j];
        debugVectorDouble(LOG_NLS_HOMOTOPY, "corrected step:", dy, m);
      }
      // Shortens the step so that the prediction does not pass lambda = 1. With lambda = 0.9,
      // dy[n] = 0.5 and tau = 0.4 the limit is 0.1 / 0.5 = 0.2, and the prediction lands on 1. If
      // lambda hardly changes along the tangent the quotient would be huge or undefined, so tau is
      // used as it is.
      stepTau = std::fabs(dy[n]) > 1e-8 ? std::fmin(tau, (1.0 - lambda) / std::fabs(dy[n])) : tau;
    } else {
      stepTau = tau;
    }

    // Predictor, retreating while the model raises an error at the predicted point.
    for (;;) {
      // Each pass starts again from y0, so a shortened step replaces the failed one instead of
      // adding to it. The hvec of the successful pass is what the corrector tests first.
      for (int j = 0; j < m; ++j) y1[j] = y0[j] + stepTau * dy[j];
      const bool ok = guardedCall(td, [&] {
        debugVectorDouble(LOG_NLS_HOMOTOPY, "y1 (predictor step):", y1, m);
        rec->h_function(rec, y1, hvec);
        debugVectorDouble(LOG_NLS_HOMOTOPY, "hvec (predictor step):", hvec, n);
      });
      if (ok) break;
      logLine(LOG_NLS_HOMOTOPY, "Assert, when calculating function value!");
      logLine(LOG_NLS_HOMOTOPY, "--- decreasing step size tau in predictor step!");
      logLabelReal(LOG_NLS_HOMOTOPY, "old tau =", stepTau);
      logLabelReal(LOG_NLS_HOMOTOPY, "new tau =", stepTau / homTauDecreasingFactorPredictor);
      stepTau = stepTau / homTauDecreasingFactorPredictor;
      // Unlike the corrector's step control, which clamps tau to homTauMin and may try that value,
      // the predictor gives up as soon as the reduced step reaches the minimum.
      if (stepTau <= homTauMin) {
        if (warn) {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nThe step size tau cannot be decreased anymore "
                             "and current tau=%g already failed.\nYou can influence the calculation of tau with the "
                             "following flags:\n\t-homTauDecFac=<value>\n\t-homTauDecFacPredictor=<value>\n\t-"
                             "homTauIncFac=<value>\n\t-homTauIncThreshold=<value>\n\t-homTauMax=<value>\n\t-"
                             "homTauMin=<value>\n\t-homTauStart=<value>\nYou can also set the threshold for "
                             "accepting the current bending with:\n\t-homAdaptBend=<value>\nYou can use "
                             "-lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.",
                             stepTau);
        } else {
          logLine(LOG_NLS_HOMOTOPY, "Assert, because tau cannot be decreased anymore and current tau already failed!");
          logLine(LOG_NLS_HOMOTOPY, "Homotopy algorithm did not converge");
        }
        rec->info = -1;
        closeRun();
        return;
      }
    }
    // y1 moves during the corrector, so the prediction is kept in yPredicted to measure the
    // correction afterwards. No residual scaling exists yet for this point, hence hvecScaled
    // starts as a plain copy and the first convergence test sees the unscaled residual twice.
    copyN(y1, rec->y2.data(), m);
    copyN(y1, rec->yPredicted.data(), m);
    copyN(hvec, rec->hvecScaled.data(), n);
    rec->tau = stepTau;
    printHomotopyPredictorStep(LOG_NLS_HOMOTOPY, rec);
    logLine(LOG_NLS_HOMOTOPY, "Newton iteration for corrector step begins!");

    // Reached when the limit on stepTau has put the prediction exactly on 1. Fixing coordinate n
    // keeps lambda there while the corrector solves the actual system, so the end test of the
    // outer loop can succeed. The point is then the answer and no longer a waypoint, which is why
    // the tolerance changes to newtonFTol.
    if (rec->yPredicted[n] == 1.0) {
      logLine(LOG_NLS_HOMOTOPY, "Force '-homBacktraceStrategy=fix' and fix lambda, because this is the last step!");
      logLabelReal(LOG_NLS_HOMOTOPY, "Set tolerance homHEps to newtonFTol =", newtonFTol);
      pos = n;
      hEps = newtonFTol;
      strategy = 1;
    }
    if (strategy == 1) {
      logLine(LOG_NLS_HOMOTOPY,
              "Using backtrace strategy with one fixed coordinate! To change this use: "
              "'-homBacktraceStrategy=orthogonal'");
    } else {
      logLine(LOG_NLS_HOMOTOPY,
              "Using backtrace strategy orthogonal to the tangent vector! To change this use: "
              "'-homBacktraceStrategy=fix'");
    }

    // Corrector: Newton back onto the path.
    bool accepted = false;
    bool evaluationFailed = false;
    // The test comes before the correction, so a prediction that is already good enough is
    // accepted with no Newton step at all. For the same reason the correction of the last pass is
    // not tested any more: with a limit of 3, at most two corrections can lead to acceptance.
    for (int j = 1; j <= homMaxNewtonSteps; ++j) {
      logLabelInt(LOG_NLS_HOMOTOPY, "Iteration: ", j);
      // One of the two norms is enough. The scaled one lets equations with large coefficients pass
      // although their raw residual stays above hEps.
      if (euclideanNorm(hvec, n) < hEps || euclideanNorm(rec->hvecScaled.data(), n) < hEps) {
        logLine(LOG_NLS_HOMOTOPY, "step accepted!");
        accepted = true;
        break;
      }
      double* hJac2 = rec->hJac2.data();
      const bool ok = guardedCall(td, [&] {
        rec->hJac_dh(rec, y1, hJac);
        debugMatrixDouble(LOG_NLS_JAC, "Jacobian hJac:", hJac, n, n + 1);
        if (strategy != 1) {
          // Builds a square system of n + 1 equations with the residual as an extra column. The
          // first n rows are the linearized homotopy equations, and the last row demands dy *
          // correction = 0, so the correction stays perpendicular to the tangent. hJac has column
          // stride n and hJac2 has n + 1, so entries must be copied one by one. For n = 2 the
          // result has 3 rows and 4 columns.
          const int ld = n + 1;
          for (int i = 0; i < n; ++i) {
            for (int c = 0; c <= n; ++c) hJac2[i + c * ld] = hJac[i + c * n];
            hJac2[i + (n + 1) * ld] = hvec[i];
          }
          for (int c = 0; c <= n; ++c) hJac2[n + c * ld] = dy[c];
          hJac2[n + (n + 1) * ld] = 0.0;
          debugMatrixDouble(LOG_NLS_JAC, "Enhanced Jacobian hJac2 (orthogonal backtrace strategy):", hJac2, n + 1,
                            n + 2);
        }
      });
      if (!ok) {
        logLine(LOG_NLS_HOMOTOPY, "step NOT accepted, because hJac_dh could not be calculated!");
        evaluationFailed = true;
        break;
      }
      // Must run before the solve below, which overwrites a column of hJac and rescales its rows
      // in the fixed-coordinate strategy. Each scale is the absolute row sum over all m columns,
      // as solveHomotopy sets the weights to 1. The row (3, -4, 1) gives 8, so a residual of 0.08
      // counts as 0.01.
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int c = 0; c < m; ++c) s += std::fabs(hJac[i + c * n] * rec->columnWeights[c]);
        rec->resScaling[i] = s;
      }
      debugVectorDouble(LOG_NLS_HOMOTOPY, "residuum scaling of function h:", rec->resScaling.data(), n);
      int solved;
      if (strategy != 1) {
        equilibrate(hJac2, n + 1, n + 1, n + 1, n + 2);
        // The last column holds the residual, and pos tells the solver to treat that column as the
        // given one.
        pos = n + 1;
        solved = solveSystemWithTotalPivotSearch(n + 1, dyCorrector, hJac2, indRow, indCol, &pos, &rank,
                                                 rec->casualTearingSet);
      } else {
        debugVectorDouble(LOG_NLS_HOMOTOPY, "copy vector hvec to column 'pos' of the jacobian: ", hvec, n);
        // Holding coordinate pos fixed makes its column superfluous, so the residual takes its
        // place and the matrix keeps its n rows and n + 1 columns. For n = 2 and pos = 1 the
        // columns are x0, residual, lambda.
        for (int i = 0; i < n; ++i) hJac[i + pos * n] = hvec[i];
        equilibrate(hJac, n, n, n, n + 1);
        solved = solveSystemWithTotalPivotSearch(n, dyCorrector, hJac, indRow, indCol, &pos, &rank,
                                                 rec->casualTearingSet);
        // This entry belongs to the residual column and is no step of the unknown. Zeroing it
        // keeps y1[pos] at its predicted value; in the last step that is lambda = 1.
        dyCorrector[pos] = 0.0;
      }
      if (solved == -1) {
        logLine(LOG_NLS_HOMOTOPY, "step NOT accepted, because solveSystemWithTotalPivotSearch failed!");
        break;
      }
      scaleByMagnitude(dyCorrector, rec->xScaling.data(), m);
      debugVectorDouble(LOG_NLS_HOMOTOPY, "solution (original scaling): ", dyCorrector, m);
      for (int c = 0; c < m; ++c) rec->y2[c] = y1[c] + dyCorrector[c];
      copyN(rec->y2.data(), y1, m);
      debugVectorDouble(LOG_NLS_HOMOTOPY, "new y in newton: ", y1, m);
      if (!guardedCall(td, [&] { rec->h_function(rec, y1, hvec); })) {
        logLine(LOG_NLS_HOMOTOPY, "step NOT accepted, because h_function could not be calculated!");
        evaluationFailed = true;
        break;
      }
      for (int i = 0; i < n; ++i) {
        // A row of zeros in the Jacobian gives a scale of 0; its residual is then taken unscaled.
        rec->hvecScaled[i] = rec->resScaling[i] != 0 ? hvec[i] / std::fabs(rec->resScaling[i]) : hvec[i];
      }
      debugVectorDouble(LOG_NLS_HOMOTOPY, "function values:", hvec, n);
      debugVectorDouble(LOG_NLS_HOMOTOPY, "scaled function values:", rec->hvecScaled.data(), n);
      logLine(LOG_NLS_HOMOTOPY, "error measurements:");
      logLabelReal(LOG_NLS_HOMOTOPY, "delta_x        =", euclideanNorm(dyCorrector, m));
      logLabelReal(LOG_NLS_HOMOTOPY, "error_h        =", euclideanNorm(hvec, n));
      logLabelReal(LOG_NLS_HOMOTOPY, "error_h_scaled =", euclideanNorm(rec->hvecScaled.data(), n));
      logLabelReal(LOG_NLS_HOMOTOPY, "hEps           =", hEps);
    }
    logLine(LOG_NLS_HOMOTOPY, "Newton iteration for corrector step finished!");

    if (!evaluationFailed) {
      // dyCorrector changes its meaning here, from the last Newton increment to the total
      // correction. dyReference serves as scratch space for the predictor step. That does no harm
      // to the orientation test, because a new tangent is computed only after an accepted step,
      // which stores dy there again.
      for (int c = 0; c < m; ++c) {
        dyCorrector[c] = y1[c] - rec->yPredicted[c];
        rec->dyReference[c] = rec->yPredicted[c] - y0[c];
      }
      printHomotopyCorrectorStep(LOG_NLS_HOMOTOPY, rec);
      const double corrector = euclideanNorm(dyCorrector, m);
      const double predictor = euclideanNorm(rec->dyReference.data(), m);
      // The ratio measures how far the curve bends away from its tangent over this step. A
      // prediction of length 0.5 that needs a correction of length 0.1 gives 0.2.
      bend = corrector / predictor;
      logLabelReal(LOG_NLS_HOMOTOPY, "vector length of predictor step =", predictor);
      logLabelReal(LOG_NLS_HOMOTOPY, "vector length of corrector step =", corrector);
      logLabelReal(LOG_NLS_HOMOTOPY, "bend  =", bend);
      logLabelReal(LOG_NLS_HOMOTOPY, "adaptBend  =", homAdaptBend);
    }

    // Step control.
    if (accepted && bend <= homAdaptBend) {
      // The step size grows only when the bend is well below its limit. Between this threshold and
      // homAdaptBend the step is accepted and its size kept, which prevents tau from swinging
      // between growing and shrinking.
      if (bend < homAdaptBend / homTauIncreasingThreshold) {
        logLine(LOG_NLS_HOMOTOPY, "--- increasing step size tau in corrector step!");
        logLabelReal(LOG_NLS_HOMOTOPY, "old tau =", stepTau);
        tau = std::fmin(stepTau * homTauIncreasingFactor, homTauMax);
        logLabelReal(LOG_NLS_HOMOTOPY, "new tau =", tau);
      } else {
        tau = stepTau;
      }
      copyN(y1, y0, m);
      // The accepted tangent becomes the reference for the sign of the next one.
      copyN(dy, rec->dyReference.data(), m);
      logLine(LOG_NLS_HOMOTOPY, "Successfull homotopy step!\n======================================================");
      numSteps++;
      printHomotopyUnknowns(LOG_NLS_HOMOTOPY, rec);
      if (file) {
        std::fprintf(file.get(), "%.16g", y0[n]);
        for (int i = 0; i < n; ++i) std::fprintf(file.get(), ",%.16g", y0[i]);
        std::fprintf(file.get(), "\n");
      }
      // Zero tries makes the next pass compute a new tangent at the new y0.
      tries = 0;
      initialStep = false;
    } else {
      // A rejected step whose corrector practically did not move, for instance because the first
      // linear solve was singular, ends the run here. rec->info keeps its value.
      if (bend < DBL_EPSILON) {
        if (warn) {
          warningStreamPrint(LOG_ASSERT, 0,
                             "Homotopy algorithm did not converge.\nThe value specifying the bending of the homotopy "
                             "curve is smaller than DBL_EPSILON (increment zero).\nYou can use "
                             "-lv=LOG_INIT_HOMOTOPY,LOG_NLS_HOMOTOPY to get more information.");
        } else if (streamOn(LOG_NLS_HOMOTOPY)) {
          infoStreamPrint(LOG_NLS_HOMOTOPY, 1, "%s", "\nINCREMENT ZERO: Homotopy algorithm did not converge\n");
          messageClose(LOG_NLS_HOMOTOPY);
        }
        closeRun();
        return;
      }
      logLine(LOG_NLS_HOMOTOPY, "The relation between the vector length of corrector step and predictor step is too big:");
      logLabelReal(LOG_NLS_HOMOTOPY, "bend/adaptBend  =", bend / homAdaptBend);
      logLine(LOG_NLS_HOMOTOPY, "--- decreasing step size tau in corrector step!");
      logLabelReal(LOG_NLS_HOMOTOPY, "old tau =", stepTau);
      tau = std::fmax(stepTau / homTauDecreasingFactor, homTauMin);
      logLabelReal(LOG_NLS_HOMOTOPY, "new tau =", tau);
      // If clamping left the step size where it was, a retry would repeat the same step, so the
      // tries are used up at once and the next pass reports the failure. Otherwise the retry uses
      // the smaller tau with the old tangent.
      tries = tau == stepTau ? homMaxTries : tries + 1;
      lastFailedTau = stepTau;
    }
  } while (y0[n] < 1.0);

  if (streamOn(LOG_NLS_HOMOTOPY)) {
    infoStreamPrint(LOG_NLS_HOMOTOPY, 1, "homotopy parameter lambda = %g", y0[n]);
    messageClose(LOG_NLS_HOMOTOPY);
  }
  // y1 equals y0 after the accepted step. Lambda is left out, so the caller's entry x[n] stays as
  // it was.
  copyN(y1, x, n);
  logLine(LOG_NLS_HOMOTOPY, "HOMOTOPY ALGORITHM SUCCEEDED");
  if (rec->initHomotopy) {
    rec->data->simulationInfo->lambdaStepsTotal += numSteps;
    logLabelInt(LOG_INIT_HOMOTOPY, "Total number of lambda steps for this homotopy loop:", numSteps);
  }
  logLine(LOG_NLS_HOMOTOPY, kEqualsLine);
  rec->info = 1;
  file.reset();
}

// ---- dispatch ----

int solveHomotopy(RuntimeData* data, ThreadData* threadData, int sysNumber) {
  // Solves one nonlinear system and returns 1 with the solution in sys.iterValues, or 0. The
  // stages are a search for a start point with a regular Jacobian, damped Newton with the hybrid
  // solver behind it, and up to three homotopy runs. An initialization homotopy skips the first
  // two and has two runs, one for each direction. rec->info carries the outcome between the
  // stages: 1 means solved.
  SimulationInfo* si = data->simulationInfo;
  NonlinearSystemData& sys = si->nonlinearSystemData[sysNumber];
  HomotopyData* rec = homotopyRecord(sys);
  const int n = rec->size;
  const int m = n + 1;
  double* x = rec->x.data();
  double* x0 = rec->x0.data();
  double* fvec = rec->fvec.data();
  double* fJac = rec->fJac.data();
  double* dy = rec->dy.data();
  const long nRelations = static_cast<long>(rec->relationBackup.size());

  // 1. Per-call set-up.
  rec->casualTearingSet = sys.tearingFallbackFn != nullptr ? 1 : 0;
  rec->initHomotopy = sys.followHomotopyPath ? 1 : 0;
  rec->mixedSystem = sys.isMixed ? 1 : 0;
  rec->f = wrapper_fvec;
  rec->fConstrained = wrapper_fvec_constraints;
  rec->fJacobian = wrapper_fvec_der;
  rec->data = data;
  rec->threadData = threadData;
  rec->context = ResidualContext{data, threadData};
  rec->sysNumber = sysNumber;
  rec->eqSystemNumber = static_cast<int>(sys.eqIndex);
  rec->timeValue = currentTime(data);
  rec->minValue = sys.minValue.data();
  rec->maxValue = sys.maxValue.data();
  rec->info = 0;
  // Neutral weights: the corrector's residual scaling then is the plain absolute row sum of the
  // Jacobian.
  for (int j = 0; j < m; ++j) rec->columnWeights[j] = 1.0;
  const int64_t evaluationsBefore = rec->numberOfFunctionEvaluations;

  // The system's statistics are the record's cumulative counters (assigned, not added).
  auto bookkeeping = [&] {
    sys.functionEvaluations = rec->numberOfFunctionEvaluations;
    sys.iterations = rec->numberOfIterations;
  };
  // The last rung, after every other one failed: not for the homotopy of the initialization
  // problem, nor for a casual tearing set (whose failure hands over to the strict set).
  const bool lastRungAllowed =
      !rec->initHomotopy && !rec->casualTearingSet && !(si->initializing && sys.hasHomotopy);
  // In Event Mode the event iteration decides on the relations the solve leaves: they must be
  // those of the answer. The residual and the Jacobian at the answer evaluate (and store) every
  // relation of the system, whichever solver found it.
  auto relationsAtAnswer = [&] {
    if (!si->discreteEvaluation) return;
    // With continuousSolve at 0 the evaluation updates the relations. An error raised in it is not
    // passed on: the answer has been accepted already and stays valid as a result.
    ScopedRestore<signed char> live(si->continuousSolve, static_cast<signed char>(0));
    guardedCall(threadData, [&] {
      if (evaluateResidual(rec, x, rec->fvec.data()) == 0) rec->fJacobian(rec, x, rec->fJac.data());
    });
  };
  // Callers return its value directly, and that value can be 1: where the last rung is allowed,
  // line search Newton gets a final chance and its answer is delivered like any other.
  auto fail = [&] {
    logLine(LOG_NLS_V, "Homotopy solver did not converge!");
    if (lastRungAllowed && solveLineSearchNewton(rec)) {
      relationsAtAnswer();
      copyN(x, sys.iterValues.data(), n);
      si->continuousSolve = 0;
      bookkeeping();
      return 1;
    }
    bookkeeping();
    return 0;
  };
  // An answer counts as solved only when it passes the solution check. Damped Newton's convergence
  // test already is that check; the hybrid method's own test scales residuals by Jacobian entries
  // and can accept points far from a solution.
  auto hybridAnswerRejected = [&] { return !isAcceptedSolution(rec, x); };

  // 2.
  logLine(LOG_NLS_V, kDashLine);
  logLine(LOG_NLS_V, rec->initHomotopy ? "SOLVING HOMOTOPY INITIALIZATION PROBLEM WITH THE HOMOTOPY SOLVER"
                                       : "SOLVING NON-LINEAR SYSTEM USING MIXED SOLVER (Newton/Homotopy solver)");
  logLabelInt(LOG_NLS_V, "EQUATION NUMBER:", rec->eqSystemNumber);
  logLabelReal(LOG_NLS_V, "TIME:", rec->timeValue);
  logLabelInt(LOG_NLS_V, "number of function calls (so far!): ", static_cast<long>(evaluationsBefore));

  // 3.-5. Start point, lambda entry, scaling.
  if (si->discreteEvaluation) {
    copyN(sys.iterValues.data(), rec->xStart.data(), n);
    debugVectorDouble(LOG_NLS_V, "System values", rec->xStart.data(), n);
  } else {
    copyN(sys.iterValuesExtrapolated.data(), rec->xStart.data(), n);
    debugVectorDouble(LOG_NLS_V, "System extrapolation", rec->xStart.data(), n);
  }
  copyN(rec->xStart.data(), x0, n);
  // For a system that carries its own lambda beyond the n unknowns, an ordinary solve holds that
  // entry at 1, the end value of the homotopy. An initialization homotopy starts from 0 instead,
  // as do systems without such an entry.
  const double lambdaEntry = sys.hasHomotopy && !rec->initHomotopy && sys.size > n ? 1.0 : 0.0;
  x0[n] = x[n] = rec->x1[n] = lambdaEntry;
  double* xScaling = rec->xScaling.data();
  const double* nominal = sys.nominalValue.data();
  // With x0 = -20 and a nominal value of 1 the scale is 20; with x0 = 0 it falls back to the
  // nominal value, so an unknown that starts at zero still has a usable scale.
  for (int i = 0; i < n; ++i) xScaling[i] = fmaxInline(std::fabs(x0[i]), nominal[i]);
  rec->xScaling[n] = 1.0;
  debugVectorDouble(LOG_NLS_V, "Nominal values", sys.nominalValue.data(), n);
  debugVectorDouble(LOG_NLS_V, "Scaling values", rec->xScaling.data(), m);

  auto copyRelations = [&] {
    const signed char* from = si->relations.data();
    signed char* to = rec->relationBackup.data();
    for (long i = 0; i < nRelations; ++i) to[i] = from[i];
  };
  // Overwrites fvec, fJac and dy. A residual that reports failure sets rejected, which tells this
  // case apart from a singular matrix, as both return -1. An error raised by the model leaves
  // through the caller's guardedCall, so result then keeps its initial value.
  auto solveAtPoint = [&](double* point, bool keepJacobian, bool& rejected) {
    // Residual and Jacobian at `point`, the prepared matrix, and the step as the total-pivot solve
    // gives it (-1: singular).
    if (evaluateResidual(rec, point, fvec) != 0) {
      rejected = true;
      return -1;
    }
    rec->fJacobian(rec, point, fJac);
    if (keepJacobian) {  // [J, f] at the point; the preparation below puts f in column n as well
      for (int i = 0; i < n; ++i) fJac[i + n * n] = fvec[i];
      // The copy must precede prepareAugmentedMatrix, which works on fJac in place. The relation
      // check needs the unprepared matrix to repeat the preparation later.
      copyN(fJac, rec->fJacx0.data(), n * m);
      copyRelations();
    }
    prepareAugmentedMatrix(rec, fJac, fvec);
    int pos = n;
    int rank = n;
    return solveSystemWithTotalPivotSearch(n, dy, fJac, rec->indRow.data(), rec->indCol.data(), &pos, &rank,
                                           rec->casualTearingSet);
  };

  // The start point's Jacobian and relations are kept for the relation check, which only a mixed
  // system in event mode makes: elsewhere nothing reads them.
  const bool keepStartPoint = rec->mixedSystem && si->discreteEvaluation;

  // 6. Regular initial point.
  if (!rec->initHomotopy) {
    bool regular = false;
    bool reached = false;
    bool anyReached = false;  // some attempt got as far as the linear solve
    bool rejected = false;
    // Up to three attempts: the start point itself and two perturbed ones. A singular matrix or a
    // raised error leads to the next attempt, while a rejected residual ends the search at once. A
    // casual tearing set gets a single attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
      debugVectorDouble(LOG_NLS_V, "x0", x0, n);
      // The relations are to follow the point of this attempt, so they must not stay frozen during
      // the evaluation.
      if (si->discreteEvaluation) si->continuousSolve = 0;
      int result = -1;
      reached = false;
      guardedCall(threadData, [&] {
        if (keepStartPoint) copyRelations();
        result = solveAtPoint(x0, keepStartPoint, rejected);
        // Not executed when the model raises an error, so reached stays false in that case.
        reached = !rejected;
      });
      if (rejected) break;
      anyReached = anyReached || reached;
      if (reached && result != -1) {
        logLine(LOG_NLS_V, "regular initial point!!!");
        regular = true;
        break;
      }
      if (rec->casualTearingSet) break;
      if (attempt == 0) {
        logLine(LOG_NLS_V, "assert handling:\t vary initial guess by +1%.");
        // The shift grows with the index, so the unknowns do not all move by the same share of
        // their scale. With n = 4 and a scale of 2 the last unknown (i = 3) moves by 0.01 * 3 * 2
        // / 4 = 0.015, and the first one stays put. The base is xStart, so the second perturbation
        // does not add to the first.
        for (int i = 0; i < n; ++i) x0[i] = rec->xStart[i] + 0.01 * i * rec->xScaling[i] / n;
      } else if (attempt == 1) {
        logLine(LOG_NLS_V, "assert handling:\t vary initial guess by +10%.");
        for (int i = 0; i < n; ++i) x0[i] = rec->xStart[i] + 0.1 * i * rec->xScaling[i] / n;
      }
    }
    si->continuousSolve = 1;
    copyN(x0, x, m);
    // The Newton homotopy subtracts this residual to make x0 a zero at lambda = 0, so it must
    // belong to the same x0 that the runs start from.
    copyN(fvec, rec->fx0.data(), n);
    // Only a start point at which every attempt raised an error fails here; an earlier attempt that
    // reached the linear solve leaves the last (perturbed) point to Newton.
    if (!anyReached || rejected || (rec->casualTearingSet && !regular)) return fail();
  }

  // 7. Newton (with the hybrid fallback), then homotopy runs.
  int run = 0;
  bool skipNewton = false;
  bool relationsChecked = false;
  for (;;) {
    if (!skipNewton && !rec->initHomotopy) {
      copyN(x, si->discreteEvaluation ? sys.iterValues.data() : sys.iterValuesExtrapolated.data(), n);
      newtonAlgorithm(rec, x);
      if (rec->info == -1) {
        if (rec->casualTearingSet) {
          infoStreamPrint(LOG_NLS_V, 0, "### No Solution for the casual tearing set at the first try! ###");
          return fail();
        }
        // solveHybrd gets only the system's number, so its own data must stand in sys.solverData
        // during the call. The guard puts this solver's record back at the end of the block, on
        // every way out.
        ScopedRestore<void*> restoreSolver(sys.solverData, static_cast<void*>(rec->hybridData.get()));
        rec->info = solveHybrd(data, threadData, sysNumber);
        copyN(sys.iterValues.data(), x, n);
        if (rec->info == 1 && hybridAnswerRejected()) {
          logLine(LOG_NLS_V, "the hybrid solver's answer fails the solution check");
          rec->info = 0;
        }
      }
    }

    if (rec->info == 1) {
      // 8. Relation check of a mixed system in event mode: when the solution switched relations,
      // start over from the start point with the new relations.
      if (!relationsChecked && rec->mixedSystem && si->discreteEvaluation) {
        // The check is made once per call. Otherwise two sets of relations, each leading to a
        // solution that demands the other, could restart the solve forever.
        relationsChecked = true;
        debugVectorBool(LOG_NLS_V, "Relations Pre vector ", si->relationsPre.data(), static_cast<int>(nRelations));
        debugVectorBool(LOG_NLS_V, "Relations Backup vector ", rec->relationBackup.data(),
                        static_cast<int>(nRelations));
        si->continuousSolve = 0;
        if (evaluateResidual(rec, x, fvec) != 0) return fail();
        debugVectorBool(LOG_NLS_V, "Relations vector ", si->relations.data(), static_cast<int>(nRelations));
        long changed = 0;
        // Sums the differences between the relations at the solution and those saved at the start
        // point. For (1, 1, 0) against (1, 0, 1) the sum is 2, and a single switched relation is
        // enough for a restart.
        for (long i = 0; i < nRelations; ++i) changed += std::abs(si->relations[i] - rec->relationBackup[i]);
        if (changed >= 1) {
          copyN(x0, x, m);
          copyN(rec->fx0.data(), fvec, n);
          copyN(rec->fJacx0.data(), fJac, n * m);
          // Rebuilds from the saved copies what the search for the start point had left behind,
          // including the step in dy, without evaluating the model again.
          prepareAugmentedMatrix(rec, fJac, fvec);
          int pos = n;
          int rank = n;
          solveSystemWithTotalPivotSearch(n, dy, fJac, rec->indRow.data(), rec->indCol.data(), &pos, &rank,
                                          rec->casualTearingSet);
          logLabelReal(LOG_NLS_V, "solve mixed system at time : ", rec->timeValue);
          // The restart makes all homotopy runs available again.
          run = 0;
          skipNewton = false;
          continue;
        }
      }
      // 9. Success.
      relationsAtAnswer();
      logLine(LOG_NLS_V, "SYSTEM SOLVED");
      logLabelInt(LOG_NLS_V, "homotopy method:          ", run);
      logLabelInt(LOG_NLS_V, "number of function calls: ",
                  static_cast<long>(rec->numberOfFunctionEvaluations - evaluationsBefore));
      printUnknowns(LOG_NLS_V, rec);
      logLine(LOG_NLS_V, kDashLine);
      copyN(x, sys.iterValues.data(), n);
      debugVectorDouble(LOG_NLS_V, "Solution", x, n);
      si->continuousSolve = 0;
      bookkeeping();
      return 1;
    }

    if (run >= 3) return fail();
    // Each run starts from the start point found above, whatever the previous attempt left in x.
    copyN(x0, x, m);
    logLine(LOG_NLS_HOMOTOPY, kEqualsLine);
    if (!rec->initHomotopy) {
      logLabelInt(LOG_NLS_HOMOTOPY, "Homotopy run: ", run + 1);
      // The order is Newton homotopy forwards, Newton homotopy backwards, then fixpoint homotopy
      // forwards. The function and its derivative must be set as a pair, since the corrector
      // relies on hJac_dh being the Jacobian of h_function.
      if (run < 2) {
        rec->h_function = wrapper_fvec_homotopy_newton;
        rec->hJac_dh = wrapper_fvec_homotopy_newton_der;
        rec->startDirection = run == 0 ? 1.0 : -1.0;
        logLabelReal(LOG_NLS_HOMOTOPY, "STARTING NEWTON HOMOTOPY METHOD; startDirection = ", rec->startDirection);
      } else {
        rec->h_function = wrapper_fvec_homotopy_fixpoint;
        rec->hJac_dh = wrapper_fvec_homotopy_fixpoint_der;
        rec->startDirection = 1.0;
        logLabelReal(LOG_NLS_HOMOTOPY, "STARTING FIXPOINT HOMOTOPY METHOD = ", rec->startDirection);
      }
    } else {
      // Here lambda is a genuine unknown of the system at index n, so the model's residual and
      // Jacobian already describe the curve and need no artificial blending.
      rec->h_function = wrapper_fvec;
      rec->hJac_dh = wrapper_fvec_der;
      if (run == 0) {
        rec->startDirection = homNegStartDirFlag() ? -1.0 : 1.0;
        logLabelInt(LOG_INIT_HOMOTOPY, "Homotopy run: ", 1);
        logLabelReal(LOG_INIT_HOMOTOPY, "startDirection = ", rec->startDirection);
      } else if (run == 1) {
        // Turning the previous direction works for either setting of the start direction flag.
        rec->startDirection = -rec->startDirection;
        warningStreamPrint(LOG_ASSERT, 0, "The homotopy algorithm is started again with opposing start direction.");
        logLabelInt(LOG_INIT_HOMOTOPY, "Homotopy run: ", 2);
        logLabelReal(LOG_INIT_HOMOTOPY, "Try again with startDirection = ", rec->startDirection);
      } else {
        return fail();
      }
    }
    homotopyAlgorithm(rec, x);
    run++;
    // Anything below 1 is a failure, including the exits of homotopyAlgorithm that leave rec->info
    // as they found it. After the third run nothing is left but the last rung.
    if (rec->info < 1) {
      if (run - 1 == 2) return fail();
      skipNewton = true;
      continue;
    }
    // The end point of an initialization homotopy is the result as it stands; no Newton pass or
    // relation check follows.
    if (rec->initHomotopy) {
      copyN(x, sys.iterValues.data(), n);
      debugVectorDouble(LOG_NLS_V, "Solution", x, n);
      bookkeeping();
      return 1;
    }
    // Verify the point and prepare the Newton step that polishes it.
    bool rejected = false;
    int result = -1;
    // Passing false keeps the saved Jacobian and relations of the start point, which a later
    // relation check still compares against. If this evaluation fails or the matrix is singular,
    // the remaining homotopy runs are not tried.
    const bool finished = guardedCall(threadData, [&] { result = solveAtPoint(x, false, rejected); });
    if (!finished || rejected || result == -1) return fail();
    logLine(LOG_NLS_V, "regular initial point!!!");
    skipNewton = false;
  }
}
