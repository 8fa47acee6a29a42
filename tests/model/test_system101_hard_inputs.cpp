// System 101 at states where damped Newton, the hybrid method and the homotopy runs all fail (captured
// from model-exchange runs while a thyristor fires): the whole solve must still find the unique
// solution. And a stress of random trial states around the switching instants: whatever the solve
// reports as solved must be a solution.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "model/equations_fixture.h"
#include "solvers/nonlinear_solver.h"

namespace {

using zarnivo_test::MessageRecorder;
using zarnivo_test::ModelInstance;

using Vec = std::array<double, 4>;

struct HardInput {
  const char* where;
  double time, Li, vControl, vControl1, trapezoidI;
  const char* relationsPre;  // relations 0..15 frozen during the solve
  Vec start, solution;
};

// Unknowns in the order of system 101: idealDiode1.n.v, thyristor.vAK, idealDiode.s, idealDiode1.s.
// The solutions come from an independent high-precision solver (residual <= 4e-14 in the model).
const HardInput kHardInputs[] = {
    {"tol 1e-12, dt 1e-8", 7.0896269339508846e-05, 0.009681566863924955, 0.57315119574417672, 0,
     0.0044813466975441958, "0000000100100010",
     {400.29961406727449, 400.23186149896219, 399.73997810277012, 0.0004839469165164945},
     {-399.42538351481834, -400.11365510733247, -398.86696967257657, 0.0084700163942699615}},
    {"tol 1e-6, dt 5e-7", 2.0928485157616867e-05, -0.031476816088955743, 0.26727608771986189, 0,
     0.0046424257880831746, "0000000010100001",
     {28.981290233219873, 29.020950079531758, 0.0049257104045966286, -28.328461651345375},
     {399.64812182624492, 400.20666334856755, 0.0086320080903876699, -398.95823023044953}},
    {"tol 1e-6, dt 1e-7", 2.09e-05, 0.0070273952266253579, 0.066144286599476479, 0, 0.0044999999999980429,
     "0000000010100011",
     {28.949580388950377, 28.989197839682873, 0.0047829817909444397, -28.298179094639686},
     {-399.5816634718179, -400.14117648247058, 0.00050347849533604555, 399.65215046619974}},
    {"tol 1e-8, dt 2e-8", 7.0894920078897947e-05, 0.013719308762637897, 0.57323198239805884, 0.0021620966194224886,
     0.0044746003944896983, "0000000100100010",
     {-28.298823884782635, -28.949967243386158, -28.25926087198992, 0.0047571930032095974},
     {-399.46936723218854, -400.15757575389476, -398.910891898893, 0.0084637093134786283}},
    {"tol 1e-10, dt 3e-9", 2.0894999999999999e-05, -0.0083032109527087731, 0, 0, 0.0044749999999988185,
     "0000000010100001",
     {-399.73515495871163, -400.29487766387325, 0.00047698067741562181, 399.8019322583196},
     {399.5932344211497, 400.15170145251768, 0.0084640502240557906, -398.90502240569721}},
    {"tol 1e-12, dt 2e-8", 7.0895878302720556e-05, 0.0093221264684292798, 0.57317461561949645, 0,
     0.0044793915136027429, "0000000100100010",
     {400.26877723880176, 400.20125528503706, 399.70918438548512, 0.00048229966974789148},
     {-399.4147906687729, -400.10304165164394, -398.85639163580322, 0.0084679554299607751}},
};

void PrintTo(const HardInput& in, std::ostream* os) { *os << in.where << " at t = " << in.time; }

// A model instance in continuous-time evaluation, ready to solve system 101 at given inputs.
class System101 {
 public:
  System101() {
    SimulationInfo& si = m_.simulationInfo;
    si.initializing = 0;
    si.discreteEvaluation = 0;
    si.stepSize = 1e-7;
  }

  // Sets the inputs of the system: time, states, the gate current, the frozen relations.
  void setInputs(double time, double Li, double vControl, double vControl1, double trapezoidI, const char* relations) {
    m_.time() = time;
    rv(m_.d(), RV_L_i) = Li;
    rv(m_.d(), RV_simpleTriac_thyristor_vControl) = vControl;
    rv(m_.d(), RV_simpleTriac_thyristor1_vControl) = vControl1;
    rv(m_.d(), RV_trapezoidCurrent_i) = trapezoidI;
    for (int i = 0; relations[i] != '\0'; ++i) m_.simulationInfo.relationsPre[i] = relations[i] == '1';
  }

  // Solves from `start` (the caller's values, nothing stored); true when the solve reports solved.
  bool solveFrom(const Vec& start) {
    NonlinearSystemData& sys = system();
    cleanValueList(sys.valueList, 0);
    sys.lastSolvedTime = -1.0;
    for (int i = 0; i < 4; ++i) sys.iterValuesOld[i] = start[i];
    int failed = 1;
    const bool raised = m_.raises([&] { failed = solve_nonlinear_system(m_.d(), m_.td(), kNLS101); });
    EXPECT_FALSE(raised);
    return !raised && failed == 0;
  }

  // Block 101 as the equations evaluate it: the iteration variables in, the solution out. True
  // when it raised an error.
  bool evaluateBlock(Vec& iterationVariables) {
    for (int i = 0; i < 4; ++i) rv(m_.d(), kIterationVarsNLS101[i]) = iterationVariables[i];
    const bool raised = m_.raises([&] { Zarnivo_eqFunction_101(m_.d(), m_.td()); });
    for (int i = 0; i < 4; ++i) iterationVariables[i] = rv(m_.d(), kIterationVarsNLS101[i]);
    return raised;
  }
  SimulationInfo& info() { return m_.simulationInfo; }
  // Event Mode: the solve evaluates the relations of the system (with hysteresis against their
  // stored values, here the frozen ones) and may store them.
  void enterEventMode() {
    m_.simulationInfo.discreteEvaluation = 1;
    m_.simulationInfo.storedRelations = m_.simulationInfo.relationsPre;
  }
  // The relations of the system's residual (the two ideal diodes' off states) and of its Jacobian
  // (the two gate voltages below 0.65 V) as they hold at x: the diodes' with the solve's
  // hysteresis, the gate voltages with the diode states that hold at x.
  std::array<bool, 4> relationsAt(const Vec& x) {
    SimulationInfo& si = m_.simulationInfo;
    const std::vector<signed char> reported = si.relations;
    {
      ResidualContext context{m_.d(), m_.td()};
      Vec r{};
      residualFunc101(&context, x.data(), r.data(), nullptr);  // Event Mode: the relations live
    }
    si.relations = reported;
    const double tol = si.tolZC;
    return {LessZC(rv(m_.d(), RV_simpleTriac_idealDiode_s), 0.0, tol, si.storedRelations[7] != 0),
            LessZC(rv(m_.d(), RV_simpleTriac_idealDiode1_s), 0.0, tol, si.storedRelations[8] != 0),
            LessZC(rv(m_.d(), RV_simpleTriac_thyristor_vGK), 0.65, tol, si.storedRelations[14] != 0),
            LessZC(rv(m_.d(), RV_simpleTriac_thyristor1_vGK), 0.65, tol, si.storedRelations[15] != 0)};
  }
  double newtonCorrectionWithReportedRelations(const Vec& x) {
    SimulationInfo& si = m_.simulationInfo;
    const std::vector<signed char> frozen = si.relationsPre;
    for (int i : {7, 8, 14, 15}) si.relationsPre[i] = si.relations[i];
    const double correction = newtonCorrection(x);
    si.relationsPre = frozen;
    return correction;
  }
  std::array<bool, 4> storedAfterSolve() const {
    const SimulationInfo& si = m_.simulationInfo;
    return {si.relations[7] != 0, si.relations[8] != 0, si.relations[14] != 0, si.relations[15] != 0};
  }

  Vec solution() {
    Vec x{};
    for (int i = 0; i < 4; ++i) x[i] = system().iterValues[i];
    return x;
  }

  // The Newton correction at x, relative to max(|x_j|, 1): an independent measure of how far x is
  // from a solution (Gaussian elimination with partial pivoting on a central-difference Jacobian).
  double newtonCorrection(const Vec& x) {
    Vec f = residual(x);
    double J[4][4];
    for (int j = 0; j < 4; ++j) {
      const double h = 1e-7 * std::fmax(std::fabs(x[j]), 1e-3);
      Vec xp = x, xm = x;
      xp[j] += h;
      xm[j] -= h;
      const Vec fp = residual(xp), fm = residual(xm);
      for (int i = 0; i < 4; ++i) J[i][j] = (fp[i] - fm[i]) / (2 * h);
    }
    double b[4];
    for (int i = 0; i < 4; ++i) b[i] = -f[i];
    for (int c = 0; c < 4; ++c) {
      int p = c;
      for (int r = c + 1; r < 4; ++r)
        if (std::fabs(J[r][c]) > std::fabs(J[p][c])) p = r;
      std::swap(J[c], J[p]);
      std::swap(b[c], b[p]);
      if (J[c][c] == 0) return INFINITY;
      for (int r = c + 1; r < 4; ++r) {
        const double g = J[r][c] / J[c][c];
        for (int k = c; k < 4; ++k) J[r][k] -= g * J[c][k];
        b[r] -= g * b[c];
      }
    }
    double dx[4];
    double worst = 0;
    for (int r = 3; r >= 0; --r) {
      double s = b[r];
      for (int k = r + 1; k < 4; ++k) s -= J[r][k] * dx[k];
      dx[r] = s / J[r][r];
      worst = std::fmax(worst, std::fabs(dx[r]) / std::fmax(std::fabs(x[r]), 1.0));
    }
    return std::isfinite(worst) ? worst : INFINITY;
  }

  // der(x) at the states x, through the blocks of functionODE from R.v on (the gate current and
  // the relations as set); false when an evaluation raised.
  using States = std::array<double, 3>;
  bool derivatives(const States& x, States& dx) {
    RuntimeData* d = m_.d();
    rv(d, RV_L_i) = x[0];
    rv(d, RV_simpleTriac_thyristor_vControl) = x[1];
    rv(d, RV_simpleTriac_thyristor1_vControl) = x[2];
    const bool raised = m_.raises([&] {
      for (auto block : {Zarnivo_eqFunction_67, Zarnivo_eqFunction_68, Zarnivo_eqFunction_70, Zarnivo_eqFunction_101,
                         Zarnivo_eqFunction_102, Zarnivo_eqFunction_103, Zarnivo_eqFunction_109, Zarnivo_eqFunction_110,
                         Zarnivo_eqFunction_111, Zarnivo_eqFunction_114, Zarnivo_eqFunction_115,
                         Zarnivo_eqFunction_116})
        block(d, m_.td());
    });
    dx = {rv(d, RV_der_L_i), rv(d, RV_der_simpleTriac_thyristor_vControl),
          rv(d, RV_der_simpleTriac_thyristor1_vControl)};
    return !raised;
  }
  // The model's directional derivative of der(x) in the direction `seed`, at the point the last
  // evaluation left.
  bool directional(const States& seed, States& result) {
    JacobianData jac;
    Zarnivo_initialDirectionalJacobian(m_.d(), m_.td(), &jac);
    for (int i = 0; i < 3; ++i) jac.seedVars[i] = seed[i];
    int status = 1;
    const bool raised = m_.raises([&] { status = Zarnivo_directionalJacobianColumn(m_.d(), m_.td(), &jac, nullptr); });
    for (int i = 0; i < 3; ++i) result[i] = jac.resultVars[i];
    return !raised && status == 0;
  }

  Vec residual(const Vec& x) {
    ScopedFlag solving(m_.simulationInfo.continuousSolve);
    ResidualContext context{m_.d(), m_.td()};
    Vec r{};
    residualFunc101(&context, x.data(), r.data(), nullptr);
    return r;
  }

 private:
  struct ScopedFlag {
    explicit ScopedFlag(signed char& f) : flag(f), saved(f) { flag = 1; }
    ~ScopedFlag() { flag = saved; }
    signed char& flag;
    signed char saved;
  };
  NonlinearSystemData& system() { return m_.simulationInfo.nonlinearSystemData[kNLS101]; }
  ModelInstance m_;
  MessageRecorder quiet_;
};

class HardInputTest : public ::testing::TestWithParam<HardInput> {};

TEST_P(HardInputTest, IsSolvedToTheUniqueSolution) {
  const HardInput& in = GetParam();
  System101 s;
  s.setInputs(in.time, in.Li, in.vControl, in.vControl1, in.trapezoidI, in.relationsPre);
  ASSERT_TRUE(s.solveFrom(in.start)) << in.where;
  const Vec x = s.solution();
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(in.solution[i], x[i], 1e-9 * std::fmax(std::fabs(in.solution[i]), 1.0)) << in.where << ", unknown " << i;
  }
}

// At the hard points (once solved), the exact directional derivatives of der(x) agree with central
// differences wherever the model is smooth there (the two one-sided differences agree).
TEST_P(HardInputTest, DirectionalDerivativesMatchCentralDifferences) {
  const HardInput& in = GetParam();
  System101 s;
  s.setInputs(in.time, in.Li, in.vControl, in.vControl1, in.trapezoidI, in.relationsPre);
  ASSERT_TRUE(s.solveFrom(in.start)) << in.where;
  const System101::States x{in.Li, in.vControl, in.vControl1};
  System101::States f0{}, J[3]{}, central[3]{}, spread[3]{};
  for (int j = 0; j < 3; ++j) {
    const double h = 1e-6 * std::fmax(std::fabs(x[j]), 1e-2);
    System101::States xp = x, xm = x, fp{}, fm{};
    xp[j] += h;
    xm[j] -= h;
    ASSERT_TRUE(s.derivatives(xp, fp) && s.derivatives(xm, fm) && s.derivatives(x, f0)) << in.where;
    System101::States seed{};
    seed[j] = 1.0;
    System101::States column{};
    ASSERT_TRUE(s.directional(seed, column)) << in.where;
    for (int i = 0; i < 3; ++i) {
      J[i][j] = column[i];
      central[i][j] = (fp[i] - fm[i]) / (2 * h);
      spread[i][j] = std::fabs((fp[i] - f0[i]) - (f0[i] - fm[i])) / h;
    }
  }
  int smoothRows = 0;
  for (int i = 0; i < 3; ++i) {
    double scale = 1e-300;
    for (int j = 0; j < 3; ++j) scale = std::fmax(scale, std::fabs(central[i][j]) * std::fmax(std::fabs(x[j]), 1e-2));
    bool smooth = true;
    for (int j = 0; j < 3; ++j) smooth = smooth && spread[i][j] * std::fmax(std::fabs(x[j]), 1e-2) <= 1e-7 * scale;
    if (!smooth) continue;
    ++smoothRows;
    for (int j = 0; j < 3; ++j)
      EXPECT_LE(std::fabs(J[i][j] - central[i][j]) * std::fmax(std::fabs(x[j]), 1e-2) / scale, 1e-6)
          << in.where << ": d(der " << i << ")/d(x " << j << ") " << J[i][j] << " vs " << central[i][j];
  }
  EXPECT_GE(smoothRows, 1) << in.where;
}

INSTANTIATE_TEST_SUITE_P(CapturedInModelExchange, HardInputTest, ::testing::ValuesIn(kHardInputs),
                         [](const ::testing::TestParamInfo<HardInput>& info) {
                           return "input" + std::to_string(info.index);
                         });

TEST(System101, AnUnsolvableStateRaisesNamesTheSystemAndLeavesTheIterationVariables) {
  System101 s;
  // No finite thyristor voltage carries this current.
  s.setInputs(2e-6, 1e306, 0.0, 0.0, 0.001, "0000000000000000");
  const Vec before{0.5, 0.25, 0.001, -0.002};
  Vec x = before;
  EXPECT_TRUE(s.evaluateBlock(x));
  EXPECT_EQ(x, before);
  EXPECT_EQ(s.info().unsolvedSystem, 101);
  EXPECT_TRUE(s.info().nonlinearSystemData[kNLS101].valueList.empty());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStressCases = 1000;  // the instrumented build is many times slower
#else
constexpr int kStressCases = 10000;
#endif

// Random trial states of an integrator around the gate pulses (20 µs + k·50 µs): states and gate
// current near and beyond their physical ranges, frozen diode states either way, and start points
// that are far away (the solution of the previous, unrelated state, or a random point within
// ±450 V) as a solve of a wild trial state leaves them behind. In Event Mode besides, the relations
// the solve leaves must be those that hold at its answer: the event iteration decides on them.
void stressRandomTrialStates(bool eventMode) {
  System101 s;
  if (eventMode) s.enterEventMode();
  std::mt19937_64 random(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  Vec previous{0.0, 0.0, 0.0, 0.0};
  int unsolved = 0;
  int wrong = 0;
  int staleRelations = 0;
  std::string firstWrong;
  for (int k = 0; k < kStressCases; ++k) {
    const double pulse = 20e-6 + 50e-6 * static_cast<double>(k % 20);
    const double time = pulse + between(-1e-6, 2e-6);
    const double Li = unit(random) < 0.1 ? between(-1.0, 1.0) : between(-0.05, 0.05);
    const double vControl = between(-1.0, 7.0);
    const double vControl1 = between(-1.0, 7.0);
    const double gate = between(0.0, 0.006);
    char relations[17] = "0000000000000000";
    relations[7] = unit(random) < 0.5 ? '1' : '0';
    relations[8] = unit(random) < 0.5 ? '1' : '0';
    s.setInputs(time, Li, vControl, vControl1, gate, relations);
    if (eventMode) s.enterEventMode();
    Vec start = previous;
    if (unit(random) < 0.5) {
      for (double& v : start) v = between(-450.0, 450.0);
    }
    if (!s.solveFrom(start)) {
      ++unsolved;
      continue;
    }
    const Vec x = s.solution();
    // In Event Mode the answer must solve the system with the relations the solve reports.
    // The answer solves the system with the relations frozen for the solve; in Event Mode the
    // solve may also have switched them on the way (a mixed system), and then the answer solves it
    // with the relations it leaves.
    double correction = s.newtonCorrection(x);
    if (eventMode && !(correction <= 1e-6)) correction = s.newtonCorrectionWithReportedRelations(x);
    if (!(correction <= 1e-6)) {
      if (wrong++ == 0) {
        firstWrong = "case " + std::to_string(k) + ": Newton correction " + std::to_string(correction);
      }
    }
    if (eventMode && s.storedAfterSolve() != s.relationsAt(x)) ++staleRelations;
    previous = x;
  }
  EXPECT_EQ(wrong, 0) << firstWrong;
  EXPECT_EQ(staleRelations, 0) << "of " << kStressCases;
  EXPECT_LE(unsolved, kStressCases / 1000) << unsolved << " of " << kStressCases << " unsolved";
}

TEST(System101Stress, RandomTrialStatesAroundSwitchingAreSolvedAndNoNonSolutionIsReportedSolved) {
  stressRandomTrialStates(false);
}

TEST(System101Stress, InEventModeNoNonSolutionIsReportedSolvedAndTheRelationsAreThoseOfTheAnswer) {
  stressRandomTrialStates(true);
}

}  // namespace
