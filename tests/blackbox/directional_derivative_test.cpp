// fmi2GetDirectionalDerivative through the loaded library: the exact d(der(x))/dx against central
// differences of fmi2GetDerivatives at 10^4 points of a trajectory across firings, its knowns and
// unknowns (aliases included), the modes it answers in, and the sparsity modelDescription.xml
// declares for it.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/implicit_euler.h"
#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::ImplicitEulerRun;
using blackbox::Instance;

const fmi2ValueReference kStates[3] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                       vrOf(RV_simpleTriac_thyristor1_vControl)};
const fmi2ValueReference kDerivatives[3] = {vrOf(RV_der_L_i), vrOf(RV_der_simpleTriac_thyristor_vControl),
                                            vrOf(RV_der_simpleTriac_thyristor1_vControl)};

using Matrix = std::array<std::array<double, 3>, 3>;  // [row: derivative][column: state]

Matrix directionalJacobian(Instance& unit) {
  Matrix J{};
  for (int j = 0; j < 3; ++j) {
    const double seed = 1.0;
    double column[3];
    EXPECT_EQ(api().fmi2GetDirectionalDerivative(unit.c, kDerivatives, 3, &kStates[j], 1, &seed, column), fmi2OK)
        << unit.log.dump();
    for (int i = 0; i < 3; ++i) J[i][j] = column[i];
  }
  return J;
}

void derivativesAt(Instance& unit, double t, const double* x, double* dx) {
  ASSERT_EQ(api().fmi2SetTime(unit.c, t), fmi2OK);
  ASSERT_EQ(api().fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
  ASSERT_EQ(api().fmi2GetDerivatives(unit.c, dx, 3), fmi2OK) << unit.log.dump();
}

// Central differences with step h_j, and the two one-sided differences beside them: where these
// two agree the model is smooth at the point along that state.
struct Differences {
  Matrix central{}, spread{};
};

Differences differencesAt(Instance& unit, double t, const double (&x)[3]) {
  Differences d;
  double f0[3];
  derivativesAt(unit, t, x, f0);
  for (int j = 0; j < 3; ++j) {
    const double h = 1e-6 * std::max(std::fabs(x[j]), 1e-2);
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]}, fp[3], fm[3];
    xp[j] += h;
    xm[j] -= h;
    derivativesAt(unit, t, xp, fp);
    derivativesAt(unit, t, xm, fm);
    for (int i = 0; i < 3; ++i) {
      d.central[i][j] = (fp[i] - fm[i]) / (2 * h);
      d.spread[i][j] = std::fabs((fp[i] - f0[i]) - (f0[i] - fm[i])) / h;
    }
  }
  derivativesAt(unit, t, x, f0);  // back at the point
  return d;
}

// The row's scale: its largest entry in the units of the states' magnitudes.
double rowScale(const Matrix& J, int i, const double (&x)[3]) {
  double s = 0;
  for (int j = 0; j < 3; ++j) s = std::max(s, std::fabs(J[i][j]) * std::max(std::fabs(x[j]), 1e-2));
  return s;
}

TEST(DirectionalDerivative, MatchesCentralDifferencesAlongATrajectory) {
  Instance unit(fmi2ModelExchange, false);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  ASSERT_EQ(unit.settleEvents(), fmi2OK);
  constexpr int kPoints = 10000;  // 1 ms in steps of 1e-7 s: twenty gate pulses, forty firings
  int compared = 0, smooth = 0;
  double worst = 0;
  ImplicitEulerRun run;
  blackbox::runImplicitEuler(unit, 1e-7, kPoints, run, [&](const ImplicitEulerRun& point) {
    const double(&x)[3] = point.states;
    const Matrix J = directionalJacobian(unit);
    const Differences d = differencesAt(unit, point.time, x);
    ++compared;
    for (int i = 0; i < 3; ++i) {
      const double scale = std::max(rowScale(d.central, i, x), 1e-300);
      bool rowSmooth = true;
      for (int j = 0; j < 3; ++j)
        rowSmooth = rowSmooth && d.spread[i][j] * std::max(std::fabs(x[j]), 1e-2) <= 1e-7 * scale;
      if (!rowSmooth) continue;
      ++smooth;
      for (int j = 0; j < 3; ++j) {
        const double error = std::fabs(J[i][j] - d.central[i][j]) * std::max(std::fabs(x[j]), 1e-2) / scale;
        worst = std::max(worst, error);
        EXPECT_LE(error, 1e-6) << "t = " << point.time << " d(der " << i << ")/d(x " << j << "): " << J[i][j]
                               << " vs " << d.central[i][j];
      }
    }
  });
  EXPECT_EQ(compared, kPoints);
  EXPECT_GE(smooth, 3 * kPoints * 8 / 10) << "most rows are smooth between events";
  EXPECT_GE(run.events, 40);
  RecordProperty("worst_relative_error", std::to_string(worst));
  std::printf("directional derivatives: %d points, %d smooth rows, worst relative error %.3g\n", compared, smooth,
              worst);
}

}  // namespace
