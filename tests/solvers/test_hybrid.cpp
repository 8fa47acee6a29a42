// The hybrid fallback on its own: a direct solve, the restart ladder, model errors inside hybrj's
// callback, and the Jacobian it is given.
#include <cmath>
#include <string>
#include <vector>

#include "solvers/solver_fixture.h"

namespace {

class Hybrid : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    useStream[LOG_NLS_V] = 1;
  }

  int hybrid(std::vector<double> start) {
    simulationInfo.currentNonlinearSystemIndex = 0;
    sys().iterValues = start;
    sys().iterValuesExtrapolated = start;
    sys().iterValuesOld = start;
    return solveHybrd(&data, &threadData, 0);
  }
  HybridSolverData& hybridRecord() { return *record().hybridData; }
};

class HybridDirect : public Hybrid, public ::testing::WithParamInterface<bool> {};

TEST_P(HybridDirect, ASolvableSystemCostsOneRunAndLeavesFactorAndMode) {
  const bool discrete = GetParam();
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = 2 * x[0] - 3; });
  initialize();
  simulationInfo.discreteEvaluation = discrete;
  EXPECT_EQ(1, hybrid({0.2}));
  EXPECT_NEAR(1.5, sys().iterValues[0], 1e-12);
  EXPECT_FALSE(logged("making no progress"));
  // One hybrj run (its calls plus one finite difference per Jacobian), then the evaluation at the
  // solution, and one more in event mode.
  EXPECT_EQ(hybridRecord().nfev + hybridRecord().njev + (discrete ? 2 : 1), residualCalls);
  EXPECT_EQ(residualCalls, sys().functionEvaluations);
  EXPECT_EQ(100.0, hybridRecord().factor);
  EXPECT_EQ(1, hybridRecord().mode);
}

INSTANTIATE_TEST_SUITE_P(EventMode, HybridDirect, ::testing::Values(false, true));

struct LadderCase {
  bool discrete;
  bool initializing;
  int discontinuous;  // "try to solve a discontinuous system" steps
  const char* restarts;
};

class HybridLadder : public Hybrid, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(HybridLadder, WithoutARootEveryStrategyIsTriedInOrderThenTheCallFails) {
  const LadderCase& c = GetParam();
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] + 1; });
  initialize();
  useStream[LOG_NLS] = 1;
  simulationInfo.discreteEvaluation = c.discrete;
  simulationInfo.initializing = c.initializing;
  EXPECT_EQ(0, hybrid({0.5}));
  // Per tolerance stage (7 of them) six K2 stages, each with 3 + 1 + 1 + 1 K1 steps.
  EXPECT_EQ(126, count("decreasing initial step bound to"));
  EXPECT_EQ(42, count("vary solution point by 1%."));
  EXPECT_EQ(c.discontinuous, count("try to solve a discontinuous system."));
  EXPECT_EQ(7, count("use old values instead extrapolated."));
  EXPECT_EQ(7, count("try with own scaling factors."));
  EXPECT_EQ(1, count("disable solver internal scaling."));
  EXPECT_EQ(5, count("reduce the tolerance slightly to"));
  EXPECT_TRUE(logged("reduce the tolerance slightly to 1.000000e-07."));
  EXPECT_TRUE(logged(std::string("### No Solution! ###\n after ") + c.restarts + " restarts"));
  EXPECT_EQ(c.initializing ? 0 : 1, count("Error solving nonlinear system 7 at time 0", LOG_NLS));
  // The first-matching-row rule: the step bound is first divided three times, then restored.
  const std::vector<std::string> nls = texts(LOG_NLS_V);
  std::vector<std::string> ladder;
  for (const std::string& t : nls) {
    if (t.find("making no progress") != std::string::npos && ladder.size() < 7) ladder.push_back(t);
  }
  ASSERT_EQ(7u, ladder.size());
  EXPECT_NE(std::string::npos, ladder[0].find("decreasing initial step bound to 10.000000."));
  EXPECT_NE(std::string::npos, ladder[2].find("decreasing initial step bound to 0.100000."));
  EXPECT_NE(std::string::npos, ladder[3].find("vary solution point by 1%."));
  EXPECT_NE(std::string::npos, ladder[5].find("try without scaling at all."));
  EXPECT_NE(std::string::npos, ladder[6].find(c.discrete ? "discontinuous system" : "use old values instead"));
  EXPECT_EQ(100.0, hybridRecord().factor);
  EXPECT_EQ(1, hybridRecord().mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, HybridLadder,
                         ::testing::Values(LadderCase{false, false, 0, "180"}, LadderCase{true, false, 42, "210"},
                                           LadderCase{false, true, 0, "180"}));

struct AssertionCase {
  bool stdoutOn;
  bool warned;
};

class HybridAssertions : public Hybrid, public ::testing::WithParamInterface<AssertionCase> {};

TEST_P(HybridAssertions, AResidualThatAlwaysRaisesGivesNPlusOneRetriesThenTheLadder) {
  std::vector<std::vector<double>> points;
  addSystem(7, {"x", "y"}, [this, &points](const double* x, double*) {
    points.push_back({x[0], x[1]});
    modelError("assertion in the model");
  });
  initialize();
  useStream[LOG_STDOUT] = GetParam().stdoutOn;
  EXPECT_EQ(0, hybrid({0.0, 5.0}));
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(1, count("vary initial value a bit. (Retry: " + std::to_string(r) + ")")) << r;
  }
  EXPECT_FALSE(logged("(Retry: 4)"));
  // Each run stops at its first evaluation: the start, then the old values with the zero replaced
  // by its nominal value, then 1 % of a nominal value added to one variable after the other.
  ASSERT_GE(points.size(), 4u);
  EXPECT_EQ((std::vector<double>{0.0, 5.0}), points[0]);
  EXPECT_EQ((std::vector<double>{1.0, 5.0}), points[1]);
  EXPECT_EQ((std::vector<double>{0.01, 5.0}), points[2]);
  EXPECT_EQ((std::vector<double>{0.0, 5.0 + 0.01}), points[3]);
  EXPECT_EQ(GetParam().warned ? 1 : 0, count("While solving non-linear system an assertion failed at time 0."));
  EXPECT_FALSE(logged("try with own scaling factors."));  // skipped while the assertion flag is set
  EXPECT_EQ(1, count("disable solver internal scaling."));
  EXPECT_EQ(ERROR_SIMULATION, threadData.errorStage);
  EXPECT_EQ(nullptr, threadData.simulationJumpBuffer);
}

INSTANTIATE_TEST_SUITE_P(Streams, HybridAssertions,
                         ::testing::Values(AssertionCase{true, true}, AssertionCase{false, false}));

TEST_F(Hybrid, AfterAnAssertionAPointThatEvaluatesIsKeptAsOldValues) {
  int raised = 0;
  addSystem(7, {"x"}, [this, &raised](const double* x, double* r) {
    if (raised < 2) {
      ++raised;
      modelError("assertion in the model");
    }
    r[0] = 2 * x[0] - 3;
  });
  initialize();
  EXPECT_EQ(1, hybrid({0.2}));
  EXPECT_NEAR(1.5, sys().iterValues[0], 1e-12);
  EXPECT_TRUE(logged("After assertions failed, found a solution for which assertions did not fail."));
  EXPECT_NEAR(1.5, sys().iterValuesOld[0], 1e-12);
}

TEST_F(Hybrid, AResidualThatIsNotANumberAfterTheEventEvaluationIsNoSolution) {
  // hybrj converges with the relations frozen; evaluated once more in event mode, the relation
  // switches at the solution and the model there gives NaN. That is no solution.
  addSystem(7, {"x"}, [this](const double* x, double* r) {
    const bool switched = !simulationInfo.continuousSolve && x[0] > 1;
    r[0] = switched ? std::nan("") : 2 * x[0] - 3;
  });
  initialize();
  simulationInfo.discreteEvaluation = 1;
  EXPECT_EQ(0, hybrid({0.2}));
  EXPECT_FALSE(logged("making no progress"));
}

TEST_F(Hybrid, AnAnalyticJacobianOfScaledVariablesBehavesLikeFiniteDifferences) {
  int runs[2];
  for (int analytic = 0; analytic < 2; ++analytic) {
    messages.clear();
    simulationInfo.nonlinearSystemData.clear();
    simulationInfo.analyticJacobians.clear();
    residuals.clear();
    columns.clear();
    lastX.clear();
    addSystem(7, {"x", "y"}, [](const double* x, double* r) {
      r[0] = x[0] * x[0] - 1e6;
      r[1] = x[1] - 0.5 * x[0];
    });
    if (analytic) {
      addJacobian(0, [](const double* x, const double* s, double* r) {
        r[0] = 2 * x[0] * s[0];
        r[1] = s[1] - 0.5 * s[0];
      });
    }
    initialize();
    EXPECT_EQ(1, hybrid({700.0, 300.0}));  // scale factors 700 and 300
    EXPECT_NEAR(1000.0, sys().iterValues[0], 1e-9);
    EXPECT_FALSE(logged("making no progress"));
    runs[analytic] = hybridRecord().nfev;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
