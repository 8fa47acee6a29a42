// The importer's side of the model-exchange cycle with implicit Euler steps: Newton on
// x1 = x0 + h f(t1, x1) with a difference-quotient Jacobian of the unit's derivatives, the
// completed step, and the event iteration at indicator sign changes (at the step's end, without
// locating the root). Stable for the stiff circuit at steps of 1e-7 s, and reproducible: the same
// unit state gives the same calls and the same numbers.
#pragma once

#include <cmath>
#include <functional>

#include "blackbox/euler_cycle.h"
#include "blackbox/unit_loader.h"

namespace blackbox {

struct ImplicitEulerRun {
  double time = 0;
  int events = 0;
  double states[3] = {0, 0, 0};
};

// One accepted point: the time and the states after the step (and after its event, if any).
using PointVisitor = std::function<void(const ImplicitEulerRun&)>;

namespace detail {

// Solves the 3x3 system A d = b in place (Gaussian elimination with partial pivoting).
inline bool solve3(double A[3][3], double b[3]) {
  for (int k = 0; k < 3; ++k) {
    int p = k;
    for (int i = k + 1; i < 3; ++i)
      if (std::fabs(A[i][k]) > std::fabs(A[p][k])) p = i;
    if (A[p][k] == 0.0) return false;
    if (p != k) {
      for (int j = 0; j < 3; ++j) std::swap(A[k][j], A[p][j]);
      std::swap(b[k], b[p]);
    }
    for (int i = k + 1; i < 3; ++i) {
      const double m = A[i][k] / A[k][k];
      for (int j = k; j < 3; ++j) A[i][j] -= m * A[k][j];
      b[i] -= m * b[k];
    }
  }
  for (int k = 2; k >= 0; --k) {
    for (int j = k + 1; j < 3; ++j) b[k] -= A[k][j] * b[j];
    b[k] /= A[k][k];
  }
  return true;
}

inline void derivativesAt(Instance& unit, double t, const double* x, double* dx) {
  ASSERT_EQ(api().fmi2SetTime(unit.c, t), fmi2OK);
  ASSERT_EQ(api().fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
  ASSERT_EQ(api().fmi2GetDerivatives(unit.c, dx, 3), fmi2OK) << "t = " << t << "\n" << unit.log.dump();
}

}  // namespace detail

// Runs `steps` implicit Euler steps of size h from the instance's point (Continuous-Time Mode);
// `visit` sees every accepted point.
inline void runImplicitEuler(Instance& unit, double h, int steps, ImplicitEulerRun& run,
                             const PointVisitor& visit = {}) {
  const Api& f = api();
  double* x = run.states;
  double z[15], zPrev[15];
  ASSERT_EQ(f.fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
  ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, zPrev, 15), fmi2OK);
  for (int k = 0; k < steps; ++k) {
    const double t = run.time + h;
    const double x0[3] = {x[0], x[1], x[2]};
    double fx[3];
    for (int iteration = 0; iteration < 8; ++iteration) {
      ASSERT_NO_FATAL_FAILURE(detail::derivativesAt(unit, t, x, fx));
      double g[3], J[3][3];
      for (int i = 0; i < 3; ++i) g[i] = -(x[i] - x0[i] - h * fx[i]);
      for (int j = 0; j < 3; ++j) {
        double xp[3] = {x[0], x[1], x[2]}, fp[3];
        const double dx = 1e-7 * std::max(1.0, std::fabs(x[j]));
        xp[j] += dx;
        ASSERT_NO_FATAL_FAILURE(detail::derivativesAt(unit, t, xp, fp));
        for (int i = 0; i < 3; ++i) J[i][j] = (i == j ? 1.0 : 0.0) - h * (fp[i] - fx[i]) / dx;
      }
      ASSERT_TRUE(detail::solve3(J, g)) << "t = " << t;
      double change = 0;
      for (int i = 0; i < 3; ++i) {
        x[i] += g[i];
        change = std::max(change, std::fabs(g[i]) / std::max(1.0, std::fabs(x[i])));
      }
      if (change < 1e-10) break;
    }
    ASSERT_NO_FATAL_FAILURE(detail::derivativesAt(unit, t, x, fx));
    run.time = t;
    fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
    ASSERT_EQ(f.fmi2CompletedIntegratorStep(unit.c, fmi2True, &enterEventMode, &terminate), fmi2OK)
        << "t = " << t << "\n" << unit.log.dump();
    ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, z, 15), fmi2OK) << unit.log.dump();
    ASSERT_NO_FATAL_FAILURE(handleStepEnd(unit, enterEventMode != fmi2False, x, z, zPrev, run.events));
    ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2])) << "t = " << t;
    if (visit) visit(run);
  }
}

}  // namespace blackbox
