// The torn systems 101 and 44: analytic Jacobians against finite differences in every branch of
// the thyristor and gate characteristics, the colouring, the records, and the residuals' guards.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/equations_fixture.h"

namespace {

using zarnivo_test::AssertRecorder;
using zarnivo_test::MessageRecorder;
using zarnivo_test::ModelInstance;

using Vec = std::array<double, 4>;
using Mat = std::array<Vec, 4>;  // Mat[row][col]

struct SystemUnderTest {
  const char* name;
  int record;  // position in nonlinearSystemData
  ResidualFunction residual;
  JacobianColumnFunction column;
};

const SystemUnderTest kSystem101{"101", kNLS101, residualFunc101, Zarnivo_functionJacNLSJac1_column};
const SystemUnderTest kSystem44{"44", kNLS44, residualFunc44, Zarnivo_functionJacNLSJac0_column};

class TornSystem {
 public:
  TornSystem(ModelInstance& m, const SystemUnderTest& s)
      : m_(m), s_(s), context_{m.d(), m.td()}, jac_(m.simulationInfo.analyticJacobians[s.record]) {}

  Vec residual(const Vec& x) {
    Vec r{};
    s_.residual(&context_, x.data(), r.data(), nullptr);
    return r;
  }

  // Directional derivative of the residuals at x (the residual is evaluated at x first, as the
  // solvers do, so the column sees the torn variables of x).
  Vec column(const Vec& x, const Vec& seed) {
    residual(x);
    for (int i = 0; i < 4; ++i) jac_.seedVars[i] = seed[i];
    EXPECT_EQ(0, s_.column(m_.d(), m_.td(), &jac_, nullptr));
    Vec out{};
    for (int i = 0; i < 4; ++i) out[i] = jac_.resultVars[i];
    return out;
  }

  Mat analytic(const Vec& x) {
    Mat J{};
    for (int j = 0; j < 4; ++j) {
      Vec seed{};
      seed[j] = 1.0;
      const Vec c = column(x, seed);
      for (int i = 0; i < 4; ++i) J[i][j] = c[i];
    }
    return J;
  }

  // The matrix assembled from one column call per colour of the sparsity pattern.
  Mat coloured(const Vec& x) {
    const SparsePattern& p = jac_.sparsePattern;
    Mat J{};
    for (unsigned colour = 1; colour <= p.maxColors; ++colour) {
      Vec seed{};
      for (int j = 0; j < 4; ++j) seed[j] = p.colorCols[j] == colour ? 1.0 : 0.0;
      const Vec c = column(x, seed);
      for (int j = 0; j < 4; ++j) {
        if (p.colorCols[j] != colour) continue;
        for (unsigned k = p.leadindex[j]; k < p.leadindex[j + 1]; ++k) J[p.index[k]][j] = c[p.index[k]];
      }
    }
    return J;
  }

 private:
  ModelInstance& m_;
  const SystemUnderTest& s_;
  ResidualContext context_;
  JacobianData& jac_;
};

// A point of the unknowns together with the two thyristors' control voltages.
struct Point {
  const char* what;
  double vControl;        // simpleTriac.thyristor.vControl
  double vControl1;       // simpleTriac.thyristor1.vControl
  double nv, vAK, s, s1;  // idealDiode1.n.v, thyristor.vAK, idealDiode.s, idealDiode1.s
};

// Branch coverage: thyristor current (v < -VRRM, c < Voff, c < Von, conducting) for both
// thyristors, the gate characteristic below and above 0.65 V for both, diodes on and off.
const Point kPoints[] = {
    {"both blocking, gates below 0.65 V, diodes on", 0.0, 0.0, 0.3, 2.0, 2e-3, 1e-3},
    {"both in transition, gates above 0.65 V, diodes off", 3.0, 2.5, 1.5, 0.5, -0.3, -0.6},
    {"both conducting, mixed diodes", 6.0, 7.0, 0.1, 1.0, 0.5, -0.5},
    {"thyristor in reverse breakthrough, thyristor1 conducting", 0.0, 6.0, -399.5, -400.05, 0.1, 0.1},
    {"thyristor1 in reverse breakthrough, thyristor in transition", 3.0, 0.0, 401.0, 400.05, 0.3, -0.2},
    {"thyristor1 gate above, thyristor gate below", 1.0, 4.9, 2.0, 1.0, -0.1, 0.2},
};

Vec unknownsOf(const SystemUnderTest& s, const Point& p) {
  if (s.record == kNLS101) return {p.nv, p.vAK, p.s, p.s1};
  return {p.nv - p.vAK, p.vAK, p.s1, p.s};  // vGK1, vAK, idealDiode1.s, idealDiode.s
}

void expectJacobianMatchesFiniteDifferences(ModelInstance& m, const SystemUnderTest& s) {
  TornSystem sys(m, s);
  constexpr double h = 1e-6;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (const Point& p : kPoints) {
    SCOPED_TRACE(std::string("system ") + s.name + ": " + p.what);
    rv(m.d(), RV_simpleTriac_thyristor_vControl) = p.vControl;
    rv(m.d(), RV_simpleTriac_thyristor1_vControl) = p.vControl1;
    const Vec x = unknownsOf(s, p);
    Mat fd{};
    Vec scale{};
    for (int j = 0; j < 4; ++j) {
      Vec xp = x, xm = x;
      xp[j] += h;
      xm[j] -= h;
      const Vec rp = sys.residual(xp), rm = sys.residual(xm);
      for (int i = 0; i < 4; ++i) {
        fd[i][j] = (rp[i] - rm[i]) / (2 * h);
        scale[i] = std::max({scale[i], std::fabs(rp[i]), std::fabs(rm[i]), 1e-3});
      }
    }
    const Mat J = sys.analytic(x);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        const double tol = 1e-6 * std::fabs(J[i][j]) + 64 * eps * scale[i] / h;
        EXPECT_NEAR(J[i][j], fd[i][j], tol) << "row " << i << ", column " << j;
      }
    }
  }
}

class TornSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relations are plain comparisons while initializing, so residual and Jacobian take the same
    // branches at every point.
    m.simulationInfo.initializing = 1;
  }
  ModelInstance m;
};

TEST_F(TornSystemTest, AnalyticJacobian101MatchesCentralDifferencesInEveryBranch) {
  expectJacobianMatchesFiniteDifferences(m, kSystem101);
}

TEST_F(TornSystemTest, AnalyticJacobian44MatchesCentralDifferencesInEveryBranch) {
  expectJacobianMatchesFiniteDifferences(m, kSystem44);
}

TEST_F(TornSystemTest, ColouredEvaluationGivesTheColumnByColumnMatrixAndStaysInThePattern) {
  for (const SystemUnderTest* s : {&kSystem101, &kSystem44}) {
    TornSystem sys(m, *s);
    const SparsePattern& p = m.simulationInfo.analyticJacobians[s->record].sparsePattern;
    for (const Point& point : kPoints) {
      SCOPED_TRACE(std::string("system ") + s->name + ": " + point.what);
      rv(m.d(), RV_simpleTriac_thyristor_vControl) = point.vControl;
      rv(m.d(), RV_simpleTriac_thyristor1_vControl) = point.vControl1;
      const Vec x = unknownsOf(*s, point);
      const Mat full = sys.analytic(x);
      const Mat compressed = sys.coloured(x);
      for (int j = 0; j < 4; ++j) {
        std::array<bool, 4> inPattern{};
        for (unsigned k = p.leadindex[j]; k < p.leadindex[j + 1]; ++k) inPattern[p.index[k]] = true;
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(full[i][j], compressed[i][j]) << "row " << i << ", column " << j;
          if (!inPattern[i]) {
            EXPECT_EQ(0.0, full[i][j]) << "non-zero outside the pattern at " << i << "," << j;
          }
        }
      }
    }
  }
}

// The one-pass form of NLSJac1 gives the coloured matrix bit for bit (times the column scales),
// leaves the record as the last column call does, and declines where a column could report.
TEST_F(TornSystemTest, AllColumnsPassOfSystem101IsTheColouredMatrixBitForBit) {
  TornSystem sys(m, kSystem101);
  JacobianData& jac = m.simulationInfo.analyticJacobians[kNLS101];
  const double scale[4] = {1.0, 3.5, 0.25, 1e-3};
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  for (bool initializing : {true, false}) {
    m.simulationInfo.initializing = initializing;  // plain relations, or the frozen pre values
    for (const Point& point : kPoints) {
      SCOPED_TRACE(std::string(point.what) + (initializing ? " (initializing)" : ""));
      rv(m.d(), RV_simpleTriac_thyristor_vControl) = point.vControl;
      rv(m.d(), RV_simpleTriac_thyristor1_vControl) = point.vControl1;
      const Vec x = unknownsOf(kSystem101, point);
      const Mat compressed = sys.coloured(x);
      const std::vector<double> tmpAfterColumns = jac.tmpVars, resultAfterColumns = jac.resultVars;
      const std::vector<signed char> relationsAfterColumns = m.simulationInfo.relations;
      for (int k : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}) jac.tmpVars[k] = -1.0;  // the entries the columns write
      for (double& v : jac.seedVars) v = 0.0;  // as the solver leaves them after the colours
      sys.residual(x);
      double out[16];
      for (double& v : out) v = 99.0;
      ASSERT_EQ(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
      const SparsePattern& p = jac.sparsePattern;
      for (int j = 0; j < 4; ++j) {
        for (unsigned k = p.leadindex[j]; k < p.leadindex[j + 1]; ++k) {
          const unsigned i = p.index[k];
          EXPECT_EQ(bits(compressed[i][j] * scale[j]), bits(out[i + 4 * j])) << "row " << i << ", column " << j;
        }
      }
      for (size_t k = 0; k < jac.tmpVars.size(); ++k)
        EXPECT_EQ(bits(tmpAfterColumns[k]), bits(jac.tmpVars[k])) << "tmpVars " << k;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(bits(resultAfterColumns[k]), bits(jac.resultVars[k]));
      EXPECT_EQ(relationsAfterColumns, m.simulationInfo.relations);
    }
  }
  m.simulationInfo.initializing = 1;
  double out[16];
  // Transition factors not in the memo (the residual was not evaluated at this control voltage).
  rv(m.d(), RV_simpleTriac_thyristor_vControl) = 3.25;
  EXPECT_NE(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
  // Seeds left set.
  sys.residual({0.1, 0.2, 0.3, 0.4});
  jac.seedVars[2] = 1.0;
  EXPECT_NE(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
  jac.seedVars[2] = -0.0;  // a negative zero seed changes signs of zero in the columns
  EXPECT_NE(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
  jac.seedVars[2] = 0.0;
  EXPECT_EQ(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
  // A zero divisor (the gate's IGT) is the columns' to report.
  const double igt = rp(m.d(), RP_simpleTriac_thyristor_IGT);
  rp(m.d(), RP_simpleTriac_thyristor_IGT) = 0.0;
  EXPECT_NE(0, Zarnivo_functionJacNLSJac1_allColumns(m.d(), m.td(), &jac, scale, out));
  rp(m.d(), RP_simpleTriac_thyristor_IGT) = igt;
}

TEST_F(TornSystemTest, RecordsPatternsAndBoundsAreTheModelsAndSurviveRepeatedSetUp) {
  struct Expected {
    int record;
    long eqIndex;
    std::vector<unsigned> leadindex, index, colors;
    unsigned maxColors;
  };
  const Expected expected[] = {
      {kNLS44, 44, {0, 2, 4, 8, 10}, {0, 2, 1, 2, 0, 1, 2, 3, 2, 3}, {4, 3, 2, 1}, 4},
      {kNLS101, 101, {0, 2, 4, 6, 10}, {0, 2, 0, 3, 1, 2, 0, 1, 2, 3}, {3, 2, 2, 1}, 3},
  };
  for (const Expected& e : expected) {
    NonlinearSystemData& sys = m.simulationInfo.nonlinearSystemData[e.record];
    JacobianData& jac = m.simulationInfo.analyticJacobians[sys.jacIndex];
    // Instantiation, reset and every initialization run the set-ups again: they must replace.
    for (int run = 0; run < 3; ++run) {
      sys.initializeStaticDataFn(m.d(), m.td(), &sys);
      ASSERT_EQ(0, sys.initialJacobianFn(m.d(), m.td(), &jac));
    }
    SCOPED_TRACE(e.eqIndex);
    EXPECT_EQ(4, sys.size);
    EXPECT_EQ(e.eqIndex, sys.eqIndex);
    EXPECT_EQ(e.record, sys.jacIndex);
    EXPECT_EQ(1, sys.isMixed);
    EXPECT_EQ(0, sys.hasHomotopy);
    EXPECT_EQ('T', sys.patternAvailable);
    EXPECT_EQ(nullptr, sys.tearingFallbackFn);
    for (const SparsePattern* p : {&sys.sparsePattern, &jac.sparsePattern}) {
      EXPECT_EQ(e.leadindex, std::vector<unsigned>(p->leadindex.begin(), p->leadindex.end()));
      EXPECT_EQ(e.index, std::vector<unsigned>(p->index.begin(), p->index.end()));
      EXPECT_EQ(e.colors, std::vector<unsigned>(p->colorCols.begin(), p->colorCols.end()));
      EXPECT_EQ(10u, p->numberOfNonZeros);
      EXPECT_EQ(e.maxColors, p->maxColors);
    }
    EXPECT_EQ(4u, jac.sizeCols);
    EXPECT_EQ(4u, jac.sizeRows);
    EXPECT_EQ(16u, jac.sizeTmpVars);
    EXPECT_EQ(16u, jac.tmpVars.size());
    EXPECT_EQ(nullptr, jac.constantEqnsFn);
    EXPECT_EQ(std::vector<double>(4, 1.0), sys.nominalValue);
    EXPECT_EQ(std::vector<double>(4, -std::numeric_limits<double>::max()), sys.minValue);
    EXPECT_EQ(std::vector<double>(4, std::numeric_limits<double>::max()), sys.maxValue);
  }
}

TEST_F(TornSystemTest, IterationVariablesAreReadAndWrittenInPositionOrder) {
  const std::array<double, 4> x{0.25, -1.5, 0.75, -0.125};
  for (const SystemUnderTest* s : {&kSystem101, &kSystem44}) {
    NonlinearSystemData& sys = m.simulationInfo.nonlinearSystemData[s->record];
    TornSystem(m, *s).residual(x);
    double got[4];
    sys.getIterationVarsFn(m.d(), got);
    const RealVarIndex* vars = s->record == kNLS101 ? kIterationVarsNLS101 : kIterationVarsNLS44;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(x[i], got[i]);
      EXPECT_EQ(x[i], rv(m.d(), vars[i]));
    }
  }
}

TEST_F(TornSystemTest, NonFiniteUnknownGivesNaNResidualsAndTouchesNothing) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (const SystemUnderTest* s : {&kSystem101, &kSystem44}) {
    for (int position = 0; position < 4; ++position) {
      for (double value : bad) {
        const std::vector<double> realsBefore(m.data.timePoints[0]->realVars,
                                              m.data.timePoints[0]->realVars + kNumRealVars);
        const std::vector<signed char> relationsBefore = m.simulationInfo.relations;
        Vec x{0.1, 0.2, 0.3, 0.4};
        x[position] = value;
        const Vec r = TornSystem(m, *s).residual(x);
        for (double ri : r) EXPECT_TRUE(std::isnan(ri));
        EXPECT_EQ(realsBefore,
                  std::vector<double>(m.data.timePoints[0]->realVars, m.data.timePoints[0]->realVars + kNumRealVars));
        EXPECT_EQ(relationsBefore, m.simulationInfo.relations);
      }
    }
  }
}

TEST_F(TornSystemTest, DiodeSwitchingStatesFollowTheRelationProtocolInSystem101AndArePlainIn44) {
  SimulationInfo& s = m.simulationInfo;
  auto off = [&] { return bv(m.d(), BV_simpleTriac_idealDiode_off); };
  // s exactly 0 is "on": the comparison is strict.
  TornSystem(m, kSystem101).residual({0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(0, off());
  EXPECT_EQ(0, s.relations[7]);
  TornSystem(m, kSystem44).residual({0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(0, off());

  // Inside a solve the relation keeps its pre value whatever s is; system 44 still compares.
  s.initializing = 0;
  s.discreteEvaluation = 1;
  s.continuousSolve = 1;
  s.relationsPre[7] = 1;
  s.relations[7] = 0;
  TornSystem(m, kSystem101).residual({0.0, 0.0, 5.0, 0.0});
  EXPECT_EQ(1, off());
  EXPECT_EQ(0, s.relations[7]) << "a frozen relation is not stored";
  TornSystem(m, kSystem44).residual({0.0, 0.0, 0.0, 5.0});
  EXPECT_EQ(0, off());

  // In event mode the hysteresis comparison is evaluated against storedRelations and stored.
  s.continuousSolve = 0;
  s.storedRelations[7] = 1;
  TornSystem(m, kSystem101).residual({0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(1, off()) << "true reference keeps 0 on the 'less' side (inclusive)";
  EXPECT_EQ(1, s.relations[7]);
}

TEST_F(TornSystemTest, GateRelationsAreStoredByColumn101InEventModeOnly) {
  SimulationInfo& s = m.simulationInfo;
  s.initializing = 0;
  s.discreteEvaluation = 1;
  s.continuousSolve = 0;
  // Both gate voltages below 0.65 V.
  TornSystem(m, kSystem101).column({0.3, 2.0, 2e-3, 1e-3}, {1, 1, 1, 1});
  EXPECT_EQ(1, s.relations[14]);
  EXPECT_EQ(1, s.relations[15]);
  s.relations[14] = s.relations[15] = 0;
  TornSystem(m, kSystem44).column({-1.7, 2.0, 1e-3, 2e-3}, {1, 1, 1, 1});
  EXPECT_EQ(0, s.relations[14]);
  EXPECT_EQ(0, s.relations[15]);
}

// The branch of the thyristor current is chosen by strict comparisons: the square-root check exists
// only in the transition branch, so a negative Ron shows which branch ran.
TEST_F(TornSystemTest, ControlVoltageAtVoffIsTransitionAndAtVonIsConduction) {
  AssertRecorder asserts(m.td());
  MessageRecorder messages;
  rp(m.d(), RP_simpleTriac_thyristor_Ron) = -0.04;
  struct Case {
    double vControl;
    bool transition;
  };
  for (const Case& c : {Case{1.5 - 1e-12, false}, Case{1.5, true}, Case{4.999, true}, Case{5.0, false}}) {
    SCOPED_TRACE(c.vControl);
    rv(m.d(), RV_simpleTriac_thyristor_vControl) = c.vControl;
    AssertRecorder::calls().clear();
    const bool raised = m.raises([&] { TornSystem(m, kSystem101).residual({0.3, 2.0, 0.1, 0.1}); });
    EXPECT_EQ(c.transition, raised);
    if (c.transition) {
      ASSERT_EQ(1u, AssertRecorder::calls().size());
      EXPECT_EQ("The following assertion has been violated during initialization at time 0.000000",
                AssertRecorder::calls()[0].text);
      EXPECT_STREQ("", AssertRecorder::calls()[0].info.fileName);
      EXPECT_EQ(
          "Model error: Argument of sqrt(simpleTriac.thyristor.Ron * simpleTriac.thyristor.Roff) was "
          "-627451 should be >= 0",
          messages.last());
      EXPECT_EQ(std::vector<int>({77}), messages.messages().back().equationIndexes);
    }
  }
}

TEST(GuardedPower, NegativeBasesTakeOddRootsAndRefuseTheRest) {
  ModelInstance m;
  MessageRecorder messages;
  EXPECT_DOUBLE_EQ(8.0, guardedPower(m.td(), 2.0, 3.0, "u", 1, 2));
  EXPECT_DOUBLE_EQ(-8.0, guardedPower(m.td(), -2.0, 3.0, "u", 1, 2));
  EXPECT_DOUBLE_EQ(1.0, guardedPower(m.td(), -2.0, 0.0, "u", 1, 2));
  EXPECT_NEAR(-2.0, guardedPower(m.td(), -8.0, 1.0 / 3.0, "u", 1, 2), 1e-14);
  EXPECT_NEAR(-0.5, guardedPower(m.td(), -8.0, -1.0 / 3.0, "u", 1, 2), 1e-14);

  EXPECT_TRUE(m.raises([&] { guardedPower(m.td(), -8.0, 0.5, "Zarnivo_02nls", 17, 18); }));
  EXPECT_EQ("Zarnivo_02nls:17: Invalid root: (-8)^(0.5)", messages.last());
  // A non-finite result is refused with the site's second line.
  EXPECT_TRUE(m.raises([&] { guardedPower(m.td(), 0.0, -0.5, "Zarnivo_12jac", 17, 18); }));
  EXPECT_EQ("Zarnivo_12jac:18: Invalid root: (0)^(-0.5)", messages.last());
}

TEST_F(TornSystemTest, DivisionsByZeroNameTheirDivisorInResidualsAndColumns) {
  MessageRecorder messages;
  const int savedStdout = useStream[LOG_STDOUT];
  useStream[LOG_STDOUT] = 1;  // the Jacobian's report goes to "stdout" before the throw
  m.simulationInfo.initializing = 0;
  // Blocking thyristor with Roff = 0: the residual's guard reports the divisor and the block.
  rp(m.d(), RP_simpleTriac_thyristor_Roff) = 0.0;
  EXPECT_TRUE(m.raises([&] { TornSystem(m, kSystem101).residual({0.3, 2.0, 0.1, 0.1}); }));
  EXPECT_EQ("division by zero at time 0, (a=2) / (b=0), where divisor b expression is: simpleTriac.thyristor.Roff",
            messages.last());
  EXPECT_EQ(std::vector<int>({77}), messages.messages().back().equationIndexes);

  // While a system is solved the same division only warns and the residual becomes infinite.
  m.simulationInfo.suppressDivisionErrors = 1;
  Vec r{};
  EXPECT_FALSE(m.raises([&] { r = TornSystem(m, kSystem101).residual({0.3, 2.0, 0.1, 0.1}); }));
  EXPECT_TRUE(std::isinf(r[3]));
  m.simulationInfo.suppressDivisionErrors = 0;

  // The Jacobian's own division: conducting thyristor1 with Ron = 0.
  rp(m.d(), RP_simpleTriac_thyristor_Roff) = 1e7;
  rv(m.d(), RV_simpleTriac_thyristor1_vControl) = 6.0;
  rp(m.d(), RP_simpleTriac_thyristor1_Ron) = 0.0;
  EXPECT_TRUE(m.raises([&] {
    JacobianData& jac = m.simulationInfo.analyticJacobians[1];
    jac.seedVars.assign(4, 1.0);
    Zarnivo_functionJacNLSJac1_column(m.d(), m.td(), &jac, nullptr);
  }));
  bool named = false;
  for (const auto& msg : messages.messages())
    named = named || msg.text.find("simpleTriac.thyristor1.Ron ^ 2.0") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ("division by zero", messages.last());
  useStream[LOG_STDOUT] = savedStdout;
}

}  // namespace
