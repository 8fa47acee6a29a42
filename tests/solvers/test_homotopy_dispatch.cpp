// The solver ladder of one solve: regular start point, damped Newton, hybrid fallback, homotopy
// runs, relation check; errors raised inside residuals and unknowns that are not numbers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solvers/solver_fixture.h"

namespace {

class Dispatch : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    useStream[LOG_NLS_V] = 1;
    useStream[LOG_NLS_HOMOTOPY] = 1;
  }

  // x^2 + y^2 = 4, x = y.
  void circleAndLine(bool analytic) {
    addSystem(7, {"x", "y"}, [](const double* x, double* r) {
      r[0] = x[0] * x[0] + x[1] * x[1] - 4;
      r[1] = x[0] - x[1];
    });
    if (analytic) {
      addJacobian(0, [](const double* x, const double* s, double* r) {
        r[0] = 2 * x[0] * s[0] + 2 * x[1] * s[1];
        r[1] = s[0] - s[1];
      });
    }
  }

  // Messages on LOG_NLS_V before the first one containing `stop`.
  int countBefore(const std::string& part, const std::string& stop) const {
    int n = 0;
    for (const LoggedMessage& m : messages) {
      if (m.text.find(stop) != std::string::npos) return n;
      if (m.text.find(part) != std::string::npos) ++n;
    }
    return -1;
  }
};

class DispatchJacobian : public Dispatch, public ::testing::WithParamInterface<bool> {};

TEST_P(DispatchJacobian, NewtonSolvesAndCountsItsWork) {
  circleAndLine(GetParam());
  initialize();
  EXPECT_EQ(0, solve(0, {1.0, 0.5}));
  EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[0], 1e-12);
  EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[1], 1e-12);
  EXPECT_TRUE(logged("homotopy method:           0"));
  EXPECT_FALSE(logged("using Hybrd solver"));
  EXPECT_FALSE(logged("Homotopy run:"));
  const int iterations = count("Iteration:", LOG_NLS_V);
  EXPECT_EQ(iterations, sys().iterations);
  EXPECT_EQ(residualCalls, sys().functionEvaluations);
  EXPECT_EQ(iterations, sys().jacobianEvaluations);  // at the start point and after every step but the last
  EXPECT_EQ(1, sys().callCount);
}

INSTANTIATE_TEST_SUITE_P(Jacobians, DispatchJacobian, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "analytic" : "numerical");
                         });

TEST_F(Dispatch, AStartPointThatIsAlreadyASolutionStillTakesOneStep) {
  circleAndLine(false);
  initialize();
  EXPECT_EQ(0, solve(0, {std::sqrt(2.0), std::sqrt(2.0)}));
  EXPECT_EQ(1, count("Iteration:", LOG_NLS_V));
  EXPECT_EQ(1, sys().iterations);
}

TEST_F(Dispatch, NewtonFailureFallsBackToTheHybridSolverAndItsRestarts) {
  // From 1.5 Newton is caught by the local minimum of |x^3 - x + 3|; the hybrid solver's restart
  // from the nominal value reaches the root.
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] * x[0] - x[0] + 3; });
  sys().initializeStaticDataFn = [](RuntimeData*, ThreadData*, NonlinearSystemData* s) { s->nominalValue[0] = -2.0; };
  initialize();
  EXPECT_EQ(0, solve(0, {1.5}));
  EXPECT_NEAR(-1.6716998816571610, sys().iterValues[0], 1e-10);
  EXPECT_TRUE(logged("NEWTON SOLVER DID ---NOT--- CONVERGE TO A SOLUTION!!!"));
  EXPECT_TRUE(logged("Start solving non-linear system >>7<< using Hybrd solver at time 0"));
  EXPECT_TRUE(logged("iteration making no progress:\t try scaling factor as initial point."));
  EXPECT_TRUE(logged("homotopy method:           0"));
  EXPECT_FALSE(logged("Homotopy run:"));
}

struct NotFiniteCase {
  const char* name;
  double value;  // the residual beyond x = 8
};

class DispatchNotFiniteTrial : public Dispatch, public ::testing::WithParamInterface<NotFiniteCase> {};

TEST_P(DispatchNotFiniteTrial, NewtonRetreatsFromItLikeFromAModelError) {
  // Newton's full step from 0 lands beyond 8, where the model gives no number (an overflow or 0/0
  // let through by the division guards).
  const double beyond = GetParam().value;
  addSystem(7, {"x"}, [beyond](const double* x, double* r) { r[0] = x[0] > 8 ? beyond : std::atan(x[0] - 3); });
  initialize();
  EXPECT_EQ(0, solve(0, {0.0}));
  EXPECT_NEAR(3.0, sys().iterValues[0], 1e-12);
  EXPECT_GE(count("Assert of Newton step: lambda1 =", LOG_NLS_V), 1);
  EXPECT_FALSE(logged("using Hybrd solver"));
}

INSTANTIATE_TEST_SUITE_P(Values, DispatchNotFiniteTrial,
                         ::testing::Values(NotFiniteCase{"nan", std::numeric_limits<double>::quiet_NaN()},
                                           NotFiniteCase{"inf", std::numeric_limits<double>::infinity()}),
                         [](const ::testing::TestParamInfo<NotFiniteCase>& info) { return std::string(info.param.name); });

TEST_F(Dispatch, TheCubicDampingStepStaysWithinTheRejectedTrialStep) {
  // The retreated trial point has a huge but finite residual; the cubic model's minimum then lies
  // at infinity and must not be taken.
  addSystem(7, {"x"}, [](const double* x, double* r) {
    r[0] = x[0] <= 3 ? std::atan(x[0] - 2) : std::atan(1.0) + std::exp(400 * (x[0] - 3)) - 1;
  });
  initialize();
  EXPECT_EQ(0, solve(0, {0.0}));
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
  EXPECT_TRUE(logged("Need to damp this!! lambda =    3.2750000000e-01"));  // half of lambda1 = 0.655
  EXPECT_FALSE(logged("using Hybrd solver"));
}

TEST_F(Dispatch, HomotopyFindsTheRootBeyondALocalMinimum) {
  // From 1.5, Newton and the hybrid method are caught by the local minimum of |x^3 - x + 3| at
  // 1/sqrt(3); the Newton homotopy follows the path around both turning points to the real root.
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] * x[0] - x[0] + 3; });
  initialize();
  EXPECT_EQ(0, solve(0, {1.5}));
  EXPECT_NEAR(-1.6716998816571610, sys().iterValues[0], 1e-10);
  EXPECT_TRUE(logged("### No Solution! ###"));
  EXPECT_TRUE(logged("Homotopy run:  1", LOG_NLS_HOMOTOPY));
  EXPECT_TRUE(logged("HOMOTOPY ALGORITHM SUCCEEDED", LOG_NLS_HOMOTOPY));
  EXPECT_TRUE(logged("homotopy method:           1"));
  EXPECT_EQ(1, sys().solved);
}

TEST_F(Dispatch, WithoutARootEveryRunFailsAndTheSystemIsReported) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] + 1; });
  initialize();
  useStream[LOG_NLS] = 1;
  timePoint.timeValue = 0.5;
  EXPECT_EQ(1, solve(0, {0.5}));
  EXPECT_EQ(3, count("Homotopy run:", LOG_NLS_HOMOTOPY));
  EXPECT_TRUE(logged("Homotopy solver did not converge!", LOG_NLS_V));
  EXPECT_TRUE(logged("nonlinear system 7 fails: at t=0.5", LOG_NLS));
  EXPECT_TRUE(logged("Solution status: FAILED", LOG_NLS));
  EXPECT_EQ(0, sys().solved);
  EXPECT_TRUE(sys().valueList.empty());
}

TEST_F(Dispatch, NewtonRetreatsFromPointsWhereTheModelRaisesAnError) {
  addSystem(7, {"x"}, [this](const double* x, double* r) {
    if (x[0] > 5) modelError("domain");
    r[0] = x[0] * x[0] - 4;
  });
  initialize();
  EXPECT_EQ(0, solve(0, {0.3}));  // the first full step goes to 6.8
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
  EXPECT_EQ(1, count("Assert of Newton step: lambda1 =", LOG_NLS_V));
  EXPECT_FALSE(logged("using Hybrd solver"));
  EXPECT_EQ(ERROR_SIMULATION, threadData.errorStage);
  EXPECT_EQ(nullptr, threadData.simulationJumpBuffer);
}

TEST_F(Dispatch, NewtonGivesUpBelowTheRetreatFloorEvenAfterASuccessfulEvaluation) {
  // Only points within 6e-4 of the start evaluate: 0.655^22 * 6.5 does, 0.655^21 * 6.5 does not.
  addSystem(7, {"x"}, [this](const double* x, double* r) {
    if (x[0] > 0.3 + 6e-4) modelError("domain");
    r[0] = x[0] * x[0] - 4;
  });
  initialize();
  solve(0, {0.3});
  EXPECT_EQ(22, countBefore("Assert of Newton step: lambda1 =", "UPS! MUST HANDLE A PROBLEM (Newton method), time : "));
}

TEST_F(Dispatch, AStartPointWhereEveryAttemptRaisesAnErrorFailsWithoutNewton) {
  addSystem(7, {"x", "y"}, [this](const double*, double*) { modelError("always"); });
  initialize();
  EXPECT_EQ(1, solve(0, {1.0, 2.0}));
  EXPECT_EQ(1, count("assert handling:\t vary initial guess by +1%."));
  EXPECT_EQ(1, count("assert handling:\t vary initial guess by +10%."));
  EXPECT_FALSE(logged("NEWTON SOLVER STARTED!"));
  EXPECT_TRUE(logged("Homotopy solver did not converge!"));
  // The last rung tries each of its start points once (the call's start, the nominal values, the
  // origin) and gives up there too.
  EXPECT_TRUE(logged("LINE SEARCH NEWTON DID ---NOT--- CONVERGE TO A SOLUTION!!!"));
  EXPECT_EQ(3 + 3, residualCalls);
}

TEST_F(Dispatch, AStartPointThatReachedTheLinearSolveOnceIsKeptWhenLaterAttemptsRaiseErrors) {
  // The Jacobian is singular at the start point (x = 0); the two perturbed attempts raise errors.
  addSystem(7, {"x", "y"}, [this](const double* x, double* r) {
    if (residualCalls == 2 || residualCalls == 3) modelError("perturbed");
    r[0] = x[0] * x[0] - 4;
    r[1] = x[1] - 1;
  });
  addJacobian(0, [](const double* x, const double* s, double* r) {
    r[0] = 2 * x[0] * s[0];
    r[1] = s[1];
  });
  initialize();
  solve(0, {0.0, 1.0});
  EXPECT_EQ(1, count("assert handling:\t vary initial guess by +10%."));
  EXPECT_TRUE(logged("NEWTON SOLVER STARTED!"));
}

class DispatchNotANumber : public Dispatch, public ::testing::WithParamInterface<double> {};

TEST_P(DispatchNotANumber, NewtonFailsAndTheHybridSolverRecoversWithoutACrash) {
  // Like the generated residuals: an unknown that is not finite gives residuals that are not numbers.
  addSystem(7, {"x", "y"}, [](const double* x, double* r) {
    if (!std::isfinite(x[0]) || !std::isfinite(x[1])) {
      r[0] = r[1] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    r[0] = x[0] * x[0] + x[1] * x[1] - 4;
    r[1] = x[0] - x[1];
  });
  initialize();
  EXPECT_EQ(0, solve(0, {GetParam(), 1.0}));
  // Every trial point from a start that is not a number is not a number either.
  EXPECT_TRUE(logged("UPS! MUST HANDLE A PROBLEM (Newton method), time : "));
  EXPECT_TRUE(logged("using Hybrd solver"));
  EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[0], 1e-10);
  EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[1], 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Unknowns, DispatchNotANumber,
                         ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity()));

TEST_F(Dispatch, AMixedSystemWhoseSolutionSwitchesARelationIsSolvedAgain) {
  addSystem(7, {"x"}, [this](const double* x, double* r) {
    if (!simulationInfo.continuousSolve) simulationInfo.relations[0] = x[0] > 1;  // event mode: relations move
    r[0] = x[0] - 2;
  });
  sys().isMixed = 1;
  initialize();
  simulationInfo.discreteEvaluation = 1;
  EXPECT_EQ(0, solve(0, {0.0}));
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
  EXPECT_EQ(1, count("solve mixed system at time : "));
  EXPECT_EQ(1, simulationInfo.relations[0]);
}

}  // namespace
