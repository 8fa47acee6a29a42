// Continuous-time blocks: the sources, the relation pattern, the division guard and its texts, the
// thyristor control equations, the period counter and the model assertion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/equations_fixture.h"

namespace {

using zarnivo_test::AssertRecorder;
using zarnivo_test::MessageRecorder;
using zarnivo_test::ModelInstance;

class EquationsTest : public ::testing::Test {
 protected:
  RuntimeData* d() { return m.d(); }
  ThreadData* td() { return m.td(); }
  SimulationInfo& s() { return m.simulationInfo; }
  void phase(bool initializing, bool discrete, bool continuousSolve) {
    s().initializing = initializing;
    s().discreteEvaluation = discrete;
    s().continuousSolve = continuousSolve;
  }
  ModelInstance m;
};

TEST_F(EquationsTest, TrapezoidGateCurrentOverOnePeriod) {
  phase(true, false, false);  // plain relations
  rv(d(), RV_trapezoidCurrent_signalSource_T_start) = 2e-5;
  iv(d(), IV_trapezoidCurrent_signalSource_count) = 0;
  struct Case {
    double time;
    int64_t nperiod;
    double offset;
    double expected;
  };
  const Case cases[] = {
      {1e-5, -1, 0.0, 0.0},        // before the start time
      {2.05e-5, -1, 0.0, 0.0025},  // half-way up the ramp
      {2.3e-5, -1, 0.0, 0.005},    // on the plateau
      {2.65e-5, -1, 0.0, 0.0025},  // half-way down
      {2.9e-5, -1, 0.0, 0.0},      // after the pulse
      {2.3e-5, 0, 0.0, 0.0},       // no periods at all
      {2.3e-5, 1, 0.0, 0.005},     // inside the only period (count 0 < 1)
      {2.3e-5, -1, 0.001, 0.006},  // with an offset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    m.time() = c.time;
    ip(d(), IP_trapezoidCurrent_signalSource_nperiod) = c.nperiod;
    rp(d(), RP_trapezoidCurrent_signalSource_offset) = c.offset;
    Zarnivo_eqFunction_66(d(), td());
    EXPECT_NEAR(c.expected, rv(d(), RV_trapezoidCurrent_i), 1e-15);
  }
  // After the last period the source is off.
  ip(d(), IP_trapezoidCurrent_signalSource_nperiod) = 1;
  iv(d(), IV_trapezoidCurrent_signalSource_count) = 1;
  rp(d(), RP_trapezoidCurrent_signalSource_offset) = 0.0;
  Zarnivo_eqFunction_66(d(), td());
  EXPECT_EQ(0.0, rv(d(), RV_trapezoidCurrent_i));
}

TEST_F(EquationsTest, TrapezoidEvaluatesRelations10To12OnlyOnTheBranchThatReachesThem) {
  phase(true, false, false);
  rv(d(), RV_trapezoidCurrent_signalSource_T_start) = 2e-5;
  iv(d(), IV_trapezoidCurrent_signalSource_count) = 0;
  auto stored = [&](double time) {
    for (int i = 9; i <= 12; ++i) s().relations[i] = 7;  // "not written"
    m.time() = time;
    Zarnivo_eqFunction_66(d(), td());
    return std::vector<int>(s().relations.begin() + 9, s().relations.begin() + 13);
  };
  EXPECT_EQ(std::vector<int>({1, 7, 7, 7}), stored(1e-5));
  EXPECT_EQ(std::vector<int>({0, 1, 7, 7}), stored(2.05e-5));
  EXPECT_EQ(std::vector<int>({0, 0, 1, 7}), stored(2.3e-5));
  EXPECT_EQ(std::vector<int>({0, 0, 0, 1}), stored(2.65e-5));
  EXPECT_EQ(std::vector<int>({0, 0, 0, 0}), stored(2.9e-5));
}

TEST_F(EquationsTest, SineSourceAndItsOffsetBeforeTheStart) {
  phase(true, false, false);
  m.time() = 2.5e-5;
  Zarnivo_eqFunction_67(d(), td());
  EXPECT_NEAR(30.0, rv(d(), RV_V_v), 1e-12);  // 30 sin(2 pi 1e4 t) at a quarter period
  rp(d(), RP_V_signalSource_startTime) = 1e-5;
  rp(d(), RP_V_signalSource_offset) = 2.0;
  m.time() = 5e-6;
  Zarnivo_eqFunction_67(d(), td());
  EXPECT_EQ(2.0, rv(d(), RV_V_v));
  m.time() = 3.5e-5;
  Zarnivo_eqFunction_67(d(), td());
  EXPECT_NEAR(32.0, rv(d(), RV_V_v), 1e-12);
}

// Relation 0 of block 67 under every phase: V.v equals the offset exactly when the relation is true.
TEST_F(EquationsTest, RelationPatternFollowsThePhaseFlags) {
  rp(d(), RP_V_signalSource_startTime) = 1.0;
  rp(d(), RP_V_signalSource_offset) = 7.0;
  rp(d(), RP_V_signalSource_phase) = 1.0;  // so the sine is not 0 at the threshold
  s().tolZC = 1e-10;                       // hysteresis band 2e-10 around startTime 1.0
  struct Case {
    const char* what;
    bool initializing, discrete, continuousSolve;
    signed char pre, stored;
    double time;
    bool expected;
    bool writes;
  };
  const Case cases[] = {
      {"initializing: plain, stored", true, false, false, 0, 0, 0.5, true, true},
      {"initializing: plain at the threshold", true, true, false, 1, 1, 1.0, false, true},
      {"between events: pre value", false, false, false, 1, 0, 2.0, true, false},
      {"inside a solve: pre value", false, true, true, 0, 1, 0.5, false, false},
      {"event mode, true reference holds inside the band", false, true, false, 0, 1, 1.0 + 1e-10, true, true},
      {"event mode, false reference switches only beyond the band", false, true, false, 1, 0, 1.0 - 1.5e-10, false,
       true},
      {"event mode, false reference beyond the band", false, true, false, 1, 0, 1.0 - 3e-10, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    phase(c.initializing, c.discrete, c.continuousSolve);
    s().relationsPre[0] = c.pre;
    s().storedRelations[0] = c.stored;
    s().relations[0] = 5;
    m.time() = c.time;
    Zarnivo_eqFunction_67(d(), td());
    EXPECT_EQ(c.expected, rv(d(), RV_V_v) == 7.0);
    if (c.writes) {
      EXPECT_EQ(c.expected ? 1 : 0, s().relations[0]);
    } else {
      EXPECT_EQ(5, s().relations[0]);
    }
  }
}

TEST_F(EquationsTest, InductorDerivativeDivisionGuard) {
  MessageRecorder messages;
  rp(d(), RP_L_L) = 0.0;
  rv(d(), RV_simpleTriac_thyristor_vAK) = 1.5;
  rv(d(), RV_L_n_v) = 0.5;
  Zarnivo_eqFunction_102(d(), td());

  // A zero divisor outside initialization is an error naming the divisor and the block.
  m.time() = 0.25;
  EXPECT_TRUE(m.raises([&] { Zarnivo_eqFunction_103(d(), td()); }));
  EXPECT_EQ("division by zero at time 0.25, (a=1) / (b=0), where divisor b expression is: L.L", messages.last());
  EXPECT_EQ(std::vector<int>({103}), messages.messages().back().equationIndexes);

  // While a system is solved it becomes a non-finite value instead.
  s().suppressDivisionErrors = 1;
  EXPECT_FALSE(m.raises([&] { Zarnivo_eqFunction_103(d(), td()); }));
  EXPECT_TRUE(std::isinf(rv(d(), RV_der_L_i)));
  s().suppressDivisionErrors = 0;

  // 0/0 during initialization is 0, without a report.
  s().initializing = 1;
  rv(d(), RV_L_n_v) = 1.5;
  Zarnivo_eqFunction_102(d(), td());
  const size_t before = messages.messages().size();
  EXPECT_FALSE(m.raises([&] { Zarnivo_eqFunction_103(d(), td()); }));
  EXPECT_EQ(0.0, rv(d(), RV_der_L_i));
  EXPECT_EQ(before, messages.messages().size());

  // An overflowing quotient is refused with its own text.
  s().initializing = 0;
  rp(d(), RP_L_L) = 1e-10;
  rv(d(), RV_L_v) = 1e308;
  EXPECT_TRUE(m.raises([&] { Zarnivo_eqFunction_103(d(), td()); }));
  EXPECT_EQ("division leads to inf or nan at time 0.25, (a=1e+308) / (b=1e-10), where divisor b is: L.L",
            messages.last());
}

TEST_F(EquationsTest, GateControlVoltageBranches) {
  phase(true, false, false);
  rv(d(), RV_simpleTriac_thyristor_vAK) = 2.0;
  rv(d(), RV_simpleTriac_thyristor_vConmain) = 0.5;
  rv(d(), RV_simpleTriac_thyristor1_vConmain) = 0.25;
  struct Case {
    double gateCurrent;  // threshold 0.95 * IGT = 0.00475 A, ramp over 1 mA above it
    double term;         // for thyristor (vAK); thyristor1 sees -vAK
  };
  for (const Case& c : {Case{0.004, 0.0}, Case{0.005, 5.0}, Case{0.006, 20.0}}) {
    SCOPED_TRACE(c.gateCurrent);
    rv(d(), RV_simpleTriac_idealDiode_i) = c.gateCurrent;
    rv(d(), RV_simpleTriac_idealDiode1_i) = c.gateCurrent;
    Zarnivo_eqFunction_115(d(), td());
    Zarnivo_eqFunction_110(d(), td());
    EXPECT_NEAR(c.term + 0.5, rv(d(), RV_simpleTriac_thyristor_vContot), 1e-12);
    EXPECT_NEAR(-c.term + 0.25, rv(d(), RV_simpleTriac_thyristor1_vContot), 1e-12);
  }
}

TEST_F(EquationsTest, MainControlVoltageEvaluatesBothRelations) {
  phase(true, false, false);
  struct Case {
    double anodeCurrent, vAK;
    bool on;
  };
  // IH = 0.006 A, VDRM = 400 V; thyristor1 sees -vAK.
  for (const Case& c : {Case{0.001, 10.0, false}, Case{0.01, 10.0, true}, Case{0.001, 401.0, true}}) {
    rv(d(), RV_simpleTriac_thyristor_Anode_i) = c.anodeCurrent;
    rv(d(), RV_simpleTriac_thyristor1_Anode_i) = c.anodeCurrent;
    for (int i = 2; i <= 6; ++i) s().relations[i] = 9;
    rv(d(), RV_simpleTriac_thyristor_vAK) = c.vAK;
    Zarnivo_eqFunction_114(d(), td());
    EXPECT_EQ(c.on ? 5.0 : 0.0, rv(d(), RV_simpleTriac_thyristor_vConmain));
    rv(d(), RV_simpleTriac_thyristor_vAK) = -c.vAK;
    Zarnivo_eqFunction_109(d(), td());
    EXPECT_EQ(c.on ? 5.0 : 0.0, rv(d(), RV_simpleTriac_thyristor1_vConmain));
    for (int i : {2, 3, 5, 6}) EXPECT_NE(9, s().relations[i]) << "relation " << i << " not evaluated";
  }
}

TEST_F(EquationsTest, ControlVoltageLagUsesRiseOrFallTimeConstant) {
  phase(true, false, false);
  rv(d(), RV_simpleTriac_thyristor_vControl) = 1.0;
  rv(d(), RV_simpleTriac_thyristor_vContot) = 3.0;
  Zarnivo_eqFunction_116(d(), td());
  EXPECT_DOUBLE_EQ(2.0 / (1.87 * 1e-6), rv(d(), RV_der_simpleTriac_thyristor_vControl));
  rv(d(), RV_simpleTriac_thyristor_vContot) = 0.0;
  Zarnivo_eqFunction_116(d(), td());
  EXPECT_DOUBLE_EQ(-1.0 / (0.638 * 1.5e-5), rv(d(), RV_der_simpleTriac_thyristor_vControl));
  rv(d(), RV_simpleTriac_thyristor1_vControl) = 0.0;
  rv(d(), RV_simpleTriac_thyristor1_vContot) = 1.0;
  Zarnivo_eqFunction_111(d(), td());
  EXPECT_DOUBLE_EQ(1.0 / (1.87 * 1e-6), rv(d(), RV_der_simpleTriac_thyristor1_vControl));

  // A zero switch-on time makes the rising divisor zero: the report names the whole expression.
  MessageRecorder messages;
  s().initializing = 0;
  s().discreteEvaluation = 1;
  rp(d(), RP_simpleTriac_thyristor_TON) = 0.0;
  rv(d(), RV_simpleTriac_thyristor_vContot) = 3.0;
  EXPECT_TRUE(m.raises([&] { Zarnivo_eqFunction_116(d(), td()); }));
  EXPECT_EQ(
      "division by zero at time 0, (a=2) / (b=0), where divisor b expression is: if "
      "simpleTriac.thyristor.vContot - simpleTriac.thyristor.vControl > 0.0 then 1.87 * "
      "simpleTriac.thyristor.TON else 0.638 * simpleTriac.thyristor.TOFF",
      messages.last());
  EXPECT_EQ(std::vector<int>({116}), messages.messages().back().equationIndexes);
}

TEST_F(EquationsTest, PeriodCounterChangesOnlyInEventMode) {
  m.time() = 2e-5;  // (time - startTime) / period = 0
  iv(d(), IV_trapezoidCurrent_signalSource_count) = -1;
  s().integerVarsPre[IV_trapezoidCurrent_signalSource_count] = -1;
  rv(d(), RV_trapezoidCurrent_signalSource_T_start) = -3e-5;

  // Continuous-time evaluation copies the relation's pre value and stores nothing.
  phase(false, false, false);
  s().relationsPre[13] = 0;
  s().mathEventsValuePre[0] = -1.0;
  Zarnivo_eqFunction_63(d(), td());
  EXPECT_EQ(0, bv(d(), BV_whenCondition1));
  EXPECT_EQ(-1.0, s().mathEventsValuePre[0]);

  // Event mode evaluates integer(...) > pre(count), stores it, and the when-equations fire on the
  // rising edge.
  phase(false, true, false);
  Zarnivo_eqFunction_63(d(), td());
  EXPECT_EQ(1, bv(d(), BV_whenCondition1));
  EXPECT_EQ(1, s().relations[13]);
  EXPECT_EQ(0.0, s().mathEventsValuePre[0]);
  Zarnivo_eqFunction_64(d(), td());
  Zarnivo_eqFunction_65(d(), td());
  EXPECT_EQ(2e-5, rv(d(), RV_trapezoidCurrent_signalSource_T_start));
  EXPECT_EQ(0, iv(d(), IV_trapezoidCurrent_signalSource_count));

  // No edge: a condition that was already true leaves both unchanged.
  s().booleanVarsPre[BV_whenCondition1] = 1;
  m.time() = 3e-5;
  Zarnivo_eqFunction_64(d(), td());
  Zarnivo_eqFunction_65(d(), td());
  EXPECT_EQ(2e-5, rv(d(), RV_trapezoidCurrent_signalSource_T_start));
  EXPECT_EQ(0, iv(d(), IV_trapezoidCurrent_signalSource_count));
}

TEST_F(EquationsTest, ModelAssertionWarnsThenRaisesTemperatureOutsideScope) {
  AssertRecorder asserts(td());
  // Holds with the bound R.T = R.T_ref for any alpha.
  rp(d(), RP_R_alpha) = -1e6;
  EXPECT_FALSE(m.raises([&] { Zarnivo_eqFunction_118(d(), td()); }));
  EXPECT_TRUE(AssertRecorder::calls().empty());

  rp(d(), RP_R_T) = 0.0;
  rp(d(), RP_R_alpha) = 1.0;
  m.time() = 0.5;
  EXPECT_TRUE(m.raises([&] { Zarnivo_functionAlgebraics(d(), td()); }));
  ASSERT_EQ(2u, AssertRecorder::calls().size());
  const auto& warning = AssertRecorder::calls()[0];
  const auto& error = AssertRecorder::calls()[1];
  EXPECT_EQ("warning", warning.hook);
  EXPECT_EQ("The following assertion has been violated at time 0.500000\n1.0 + R.alpha * (R.T - R.T_ref) >= 1e-15",
            warning.text);
  EXPECT_EQ("assert", error.hook);
  EXPECT_EQ("Temperature outside scope of model!", error.text);
  EXPECT_EQ(std::vector<int>({118}), error.equationIndexes);
  for (const auto* call : {&warning, &error}) {
    EXPECT_NE(nullptr, std::strstr(call->info.fileName, "Electrical/Analog/Basic/Resistor"));
    EXPECT_EQ(15, call->info.lineStart);
    EXPECT_EQ(3, call->info.colStart);
    EXPECT_EQ(16, call->info.lineEnd);
    EXPECT_EQ(43, call->info.colEnd);
    EXPECT_EQ(0, call->info.readOnly);
  }

  // During initialization the same check is block 62 and says so.
  AssertRecorder::calls().clear();
  s().initializing = 1;
  EXPECT_TRUE(m.raises([&] { modelAssertion(d(), td(), equationIndexes<62>); }));
  ASSERT_EQ(2u, AssertRecorder::calls().size());
  EXPECT_EQ(0u,
            AssertRecorder::calls()[0].text.find("The following assertion has been violated during initialization at"));
  EXPECT_EQ(std::vector<int>({62}), AssertRecorder::calls()[1].equationIndexes);
}

TEST_F(EquationsTest, EventModeFlagIsClearedEvenWhenAnEquationRaises) {
  MessageRecorder messages;
  rp(d(), RP_trapezoidCurrent_signalSource_period) = 0.0;  // block 63 raises
  m.time() = 1.0;
  EXPECT_TRUE(m.raises([&] { Zarnivo_functionDAE(d(), td()); }));
  EXPECT_EQ(0, s().discreteEvaluation);
}

}  // namespace

namespace {

using zarnivo_test::ModelInstance;

// Residuals of system 101 at its current iteration variables.
std::array<double, 4> residual101(ModelInstance& m) {
  std::array<double, 4> x{}, r{};
  getIterationVarsNLS101(m.d(), x.data());
  ResidualContext context{m.d(), m.td()};
  residualFunc101(&context, x.data(), r.data(), nullptr);
  return r;
}

// The request of an importer in continuous-time mode: new time and states, then the derivatives.
TEST(FunctionODE, DerivativesOfTheBlockingAndTheConductingTriac) {
  ModelInstance m;
  RuntimeData* d = m.d();
  const NonlinearSystemData& sys = m.simulationInfo.nonlinearSystemData[kNLS101];
  ASSERT_EQ(1, sys.jacIndex) << "system 101 uses its analytic Jacobian";

  // Blocking, no gate current yet (t < 20 us), no inductor current: the triac carries nothing,
  // so vAK is about 0 and the inductor sees the source voltage.
  m.time() = 5e-6;
  rv(d, RV_L_i) = 0.0;
  rv(d, RV_simpleTriac_thyristor_vControl) = 0.0;
  rv(d, RV_simpleTriac_thyristor1_vControl) = 0.0;
  ASSERT_FALSE(m.raises([&] { Zarnivo_functionODE(d, m.td()); }));
  const double source = 30.0 * std::sin(2 * M_PI * 1e4 * 5e-6);
  EXPECT_NEAR(source, rv(d, RV_V_v), 1e-12);
  EXPECT_NEAR(0.0, rv(d, RV_simpleTriac_thyristor_vAK), 1e-6);
  EXPECT_NEAR(-source / 2e-6, rv(d, RV_der_L_i), 1e-6 * source / 2e-6);
  EXPECT_EQ(rv(d, RV_L_v) / 2e-6, rv(d, RV_der_L_i));
  EXPECT_EQ(0.0, rv(d, RV_der_simpleTriac_thyristor_vControl));
  EXPECT_EQ(0.0, rv(d, RV_der_simpleTriac_thyristor1_vControl));
  for (double r : residual101(m)) EXPECT_NEAR(0.0, r, 1e-9);
  EXPECT_GT(sys.jacobianEvaluations, 0);

  // Conducting thyristor (control voltage above Von) carrying the 1 A of the inductor, apart from
  // the little that takes the gate path: vAK = Anode.i * Ron.
  m.time() = 3e-5;
  rv(d, RV_L_i) = 1.0;
  rv(d, RV_simpleTriac_thyristor_vControl) = 6.0;
  m.simulationInfo.relationsPre[2] = 1;  // the holding-current relation was true at the last event
  ASSERT_FALSE(m.raises([&] { Zarnivo_functionODE(d, m.td()); }));
  EXPECT_NEAR(-1.0, rv(d, RV_simpleTriac_thyristor_Anode_i), 1e-3);
  EXPECT_NEAR(rv(d, RV_simpleTriac_thyristor_Anode_i) * 0.04, rv(d, RV_simpleTriac_thyristor_vAK), 1e-12);
  EXPECT_EQ(5.0, rv(d, RV_simpleTriac_thyristor_vConmain));
  EXPECT_EQ((rv(d, RV_simpleTriac_thyristor_vAK) - rv(d, RV_L_n_v)) / 2e-6, rv(d, RV_der_L_i));
  for (double r : residual101(m)) EXPECT_NEAR(0.0, r, 1e-9);
  // functionODE leaves the algebraic outputs and the assertion to functionAlgebraics.
  rv(d, RV_ground_p_i) = 123.0;
  Zarnivo_functionODE(d, m.td());
  EXPECT_EQ(123.0, rv(d, RV_ground_p_i));
  Zarnivo_functionAlgebraics(d, m.td());
  EXPECT_NE(123.0, rv(d, RV_ground_p_i));
}

TEST(FunctionDAE, PeriodCounterAdvancesAtTheEventAndFlagsAreRestored) {
  ModelInstance m;
  RuntimeData* d = m.d();
  m.simulationInfo.initializing = 1;
  ASSERT_FALSE(m.raises([&] { Zarnivo_functionInitialEquations(d, m.td()); }));
  m.simulationInfo.initializing = 0;
  storePreValues(d);
  m.time() = 2e-5;
  ASSERT_FALSE(m.raises([&] { Zarnivo_functionDAE(d, m.td()); }));
  EXPECT_EQ(1, bv(d, BV_whenCondition1));
  EXPECT_EQ(0, iv(d, IV_trapezoidCurrent_signalSource_count));
  EXPECT_EQ(2e-5, rv(d, RV_trapezoidCurrent_signalSource_T_start));
  EXPECT_EQ(0, m.simulationInfo.discreteEvaluation);
  EXPECT_EQ(0, m.simulationInfo.iterationRequested);
}

}  // namespace

namespace {

TEST(TornSystemBlocks, AnUnsolvableSystemRaisesItsFailureWithItsEquation) {
  struct Case {
    void (*block)(RuntimeData*, ThreadData*);
    int equation;
    const char* message;
  };
  const Case cases[] = {
      {Zarnivo_eqFunction_101, 101,
       "Solving non-linear system 101 failed at time=2.5e-05.\nFor more information please use -lv LOG_NLS."},
      {Zarnivo_eqFunction_44, 44,
       "Solving non-linear system 44 failed at time=2.5e-05.\nFor more information please use -lv LOG_NLS."},
  };
  for (const Case& c : cases) {
    ModelInstance m;
    zarnivo_test::MessageRecorder messages;
    zarnivo_test::AssertRecorder asserts(m.td());
    // Every residual evaluation fails: the thyristor's transition branch refuses a negative Ron * Roff.
    rp(m.d(), RP_simpleTriac_thyristor_Ron) = -0.04;
    rv(m.d(), RV_simpleTriac_thyristor_vControl) = 3.0;
    m.time() = 2.5e-5;
    EXPECT_TRUE(m.raises([&] { c.block(m.d(), m.td()); }));
    EXPECT_EQ(c.message, messages.last());
    EXPECT_EQ(std::vector<int>({c.equation}), messages.messages().back().equationIndexes);
    EXPECT_EQ(0, m.simulationInfo.continuousSolve);
  }
}

}  // namespace
