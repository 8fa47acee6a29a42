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

// The states (1-based indices) each derivative depends on, by modelDescription.xml's Derivatives.
std::vector<std::vector<int>> declaredDependencies() {
  std::ifstream in(blackbox::stageDir() + "/modelDescription.xml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  const size_t begin = xml.find("<Derivatives>"), end = xml.find("</Derivatives>");
  std::vector<std::vector<int>> rows;
  for (size_t at = xml.find("<Unknown ", begin); at < end; at = xml.find("<Unknown ", at + 1)) {
    std::istringstream list(blackbox::attribute(xml.substr(at, xml.find('>', at) - at), "dependencies"));
    rows.emplace_back();
    for (int index; list >> index;) rows.back().push_back(index);
  }
  return rows;
}

TEST(DirectionalDerivative, MatchesCentralDifferencesAlongATrajectory) {
  Instance unit(fmi2ModelExchange, false);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  ASSERT_EQ(unit.settleEvents(), fmi2OK);
  constexpr int kPoints = 10000;  // 1 ms in steps of 1e-7 s: twenty gate pulses, forty firings
  int compared = 0, smooth = 0;
  double worst = 0;
  bool nonZero[3][3] = {};
  ImplicitEulerRun run;
  blackbox::runImplicitEuler(unit, 1e-7, kPoints, run, [&](const ImplicitEulerRun& point) {
    const double(&x)[3] = point.states;
    const Matrix J = directionalJacobian(unit);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) nonZero[i][j] = nonZero[i][j] || J[i][j] != 0.0;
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
  // Every entry met on the way is declared in modelDescription.xml (a declared one may stay zero on
  // this trajectory: thyristor1's gate is never triggered while thyristor's control voltage rises).
  const std::vector<std::vector<int>> declared = declaredDependencies();
  ASSERT_EQ(declared.size(), 3u);
  int met = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (!nonZero[i][j]) continue;
      ++met;
      EXPECT_EQ(std::count(declared[i].begin(), declared[i].end(), j + 1), 1) << "d(der " << i << ")/d(x " << j << ")";
    }
  EXPECT_GE(met, 7);
  EXPECT_GE(smooth, 3 * kPoints * 8 / 10) << "most rows are smooth between events";
  EXPECT_GE(run.events, 40);
  RecordProperty("worst_relative_error", std::to_string(worst));
  std::printf("directional derivatives: %d points, %d smooth rows, worst relative error %.3g\n", compared, smooth,
              worst);
}

// The references a call may name, the modes it answers in, and what it refuses.
TEST(DirectionalDerivative, KnownsUnknownsAndModes) {
  Instance unit;
  double dv[3] = {0, 0, 0};
  const double seed[3] = {1.0, 2.0, -3.0};
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(unit.c, kDerivatives, 3, kStates, 3, seed, dv), fmi2Error);
  EXPECT_TRUE(unit.log.contains("fmi2GetDirectionalDerivative: Illegal call sequence. fmi2GetDirectionalDerivative "
                                "is not allowed in Instantiated state."))
      << unit.log.dump();

  // Initialization Mode: the derivatives with respect to the state with a fixed start (L.i).
  Instance init;
  ASSERT_EQ(api().fmi2SetupExperiment(init.c, fmi2False, 0, 0, fmi2True, 1e-3), fmi2OK);
  ASSERT_EQ(api().fmi2EnterInitializationMode(init.c), fmi2OK);
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, kStates, 1, seed, dv), fmi2OK)
      << init.log.dump();
  EXPECT_NE(dv[0], 0.0);
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, &kStates[1], 1, seed, dv), fmi2Error);
  EXPECT_TRUE(init.log.contains("fmi2GetDirectionalDerivative: Variable 1 is computed by the initialization"))
      << init.log.dump();
  ASSERT_EQ(api().fmi2ExitInitializationMode(init.c), fmi2OK) << init.log.dump();

  // Event Mode and Continuous-Time Mode; a direction is the combination of the columns.
  ASSERT_EQ(init.settleEvents(), fmi2OK);
  ImplicitEulerRun run;
  blackbox::runImplicitEuler(init, 1e-7, 250, run);  // past the first firing
  const Matrix J = directionalJacobian(init);
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, kStates, 3, seed, dv), fmi2OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(dv[i], J[i][0] * seed[0] + J[i][1] * seed[1] + J[i][2] * seed[2],
                1e-12 * (std::fabs(J[i][0]) + 2 * std::fabs(J[i][1]) + 3 * std::fabs(J[i][2])));
  // An alias of a state (134 is -L.i), the same known twice, unknowns in any order.
  const fmi2ValueReference negatedCurrent[2] = {134, 134};
  const double halves[2] = {0.5, 0.5};
  const fmi2ValueReference reversed[3] = {kDerivatives[2], kDerivatives[1], kDerivatives[0]};
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, reversed, 3, negatedCurrent, 2, halves, dv), fmi2OK);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(dv[2 - i], -J[i][0]);
  // No known: no change.
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, nullptr, 0, nullptr, dv), fmi2OK);
  EXPECT_EQ(dv[0], 0.0);
  ASSERT_EQ(api().fmi2EnterEventMode(init.c), fmi2OK);
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, kStates, 1, seed, dv), fmi2OK);
  EXPECT_DOUBLE_EQ(dv[0], J[0][0]);

  // Refused references leave the instance as it is.
  const fmi2ValueReference voltage = vrOf(RV_V_v), parameter = vrOf(RP_L_L);
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, &voltage, 1, seed, dv), fmi2Error);
  EXPECT_TRUE(init.log.contains("Variable " + std::to_string(voltage) +
                                " is not a known of the directional derivative: the knowns are the continuous states."))
      << init.log.dump();
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, &parameter, 1, kStates, 1, seed, dv), fmi2Error);
  EXPECT_TRUE(init.log.contains("is not an unknown of the directional derivative: the unknowns are the state "
                                "derivatives."))
      << init.log.dump();
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(init.c, kDerivatives, 3, kStates, 1, nullptr, dv), fmi2Error);
  EXPECT_TRUE(init.log.contains("Invalid argument dvKnown[] = NULL.")) << init.log.dump();
}

TEST(DirectionalDerivative, CoSimulationAnswersAtCommunicationPoints) {
  Instance cvode(fmi2CoSimulation, true, blackbox::cvodeResourcesUri());
  ASSERT_EQ(cvode.initialize(), fmi2OK);
  for (int k = 0; k < 30; ++k) ASSERT_EQ(api().fmi2DoStep(cvode.c, k * 1e-6, 1e-6, fmi2True), fmi2OK);
  const Matrix J = directionalJacobian(cvode);
  EXPECT_GT(std::fabs(J[0][0]), 0.0);
  double dv[3];
  const double seed = 1.0;
  EXPECT_EQ(api().fmi2GetDirectionalDerivative(cvode.c, kDerivatives, 3, &kStates[1], 1, &seed, dv), fmi2OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dv[i], J[i][1]);
}

}  // namespace
