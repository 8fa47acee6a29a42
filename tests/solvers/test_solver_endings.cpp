// How each solver attempt ends: Newton's failure endings and its total-pivot linear solves, every
// exit of the homotopy path following, both backtrace strategies, and the two flags that steer
// the homotopy of the initialization problem.
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "solvers/solver_fixture.h"

namespace {

class SolverEndings : public SolverTest {
 public:
  void SetUp() override {
    SolverTest::SetUp();
    useStream[LOG_NLS_V] = 1;
    useStream[LOG_NLS_HOMOTOPY] = 1;
    useStream[LOG_ASSERT] = 1;
  }

  // Releases the systems so that a loop can set up the next ones.
  void resetSystems() {
    if (!simulationInfo.nonlinearSystemData.empty()) {
      EXPECT_EQ(0, freeNonlinearSystems(&data, &threadData));
    }
    simulationInfo.nonlinearSystemData.clear();
    simulationInfo.analyticJacobians.clear();
    residuals.clear();
    columns.clear();
    lastX.clear();
    messages.clear();
  }

  // The homotopy runs have begun (Newton and the hybrid solver are done).
  bool homotopyRunning() const { return logged("Homotopy run:", LOG_NLS_HOMOTOPY); }

  // x^3 - x + 3 from 1.5: Newton and the hybrid solver are caught by the local minimum at
  // 1/sqrt(3); only the homotopy reaches the root near -1.6717.
  void cubic(bool analyticJacobian = false) {
    addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] * x[0] - x[0] + 3; });
    if (analyticJacobian)
      addJacobian(0, [](const double* x, const double* s, double* r) { r[0] = (3 * x[0] * x[0] - 1) * s[0]; });
  }
  static constexpr double kCubicRoot = -1.6716998816571610;
};

// ---- Newton's endings ----

struct NewtonCase {
  const char* name;
  std::function<void(SolverEndings*)> build;
  double start;
  const char* ending;  // on LOG_NLS_V
};

class NewtonEndings : public SolverEndings, public ::testing::WithParamInterface<NewtonCase> {};

TEST_P(NewtonEndings, EndWithTheirMessage) {
  GetParam().build(this);
  initialize();
  solve(0, {GetParam().start});
  EXPECT_TRUE(logged(GetParam().ending, LOG_NLS_V)) << GetParam().ending;
  EXPECT_TRUE(logged("NEWTON SOLVER DID ---NOT--- CONVERGE TO A SOLUTION!!!", LOG_NLS_V) ||
              logged("UPS! MUST HANDLE A PROBLEM (Newton method), time : ", LOG_NLS_V));
  EXPECT_TRUE(logged("Start solving non-linear system >>7<< using Hybrd solver")) << "the fallback follows";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewtonEndings,
    ::testing::Values(
        // A constant residual with a Jacobian that claims a steep slope: the steps (1e-13, far
        // below the step tolerance on a unit of 1e-20) leave the residual where it is.
        NewtonCase{"stuck",
                   [](SolverEndings* t) {
                     t->addSystem(7, {"x"}, [](const double*, double* r) { r[0] = 1e-3; });
                     t->addJacobian(0, [](const double*, const double* s, double* r) { r[0] = 1e10 * s[0]; });
                     t->sys().initializeStaticDataFn = [](RuntimeData*, ThreadData*, NonlinearSystemData* s) {
                       s->nominalValue[0] = 1e-20;
                     };
                   },
                   0.0, "Warning: newton solver gets stuck!!!"},
        // x^50 converges linearly by 1 - 1/50 per step: far more than 100 iterations.
        NewtonCase{"maximum iterations",
                   [](SolverEndings* t) { t->addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = std::pow(x[0], 50); }); },
                   1.0, "Warning: maximal number of iteration reached but no root found"},
        // The full step from 0.3 (to 6.8) evaluates but must be damped; the damped trial point
        // lies where the model raises an error.
        NewtonCase{"error at the damped trial point",
                   [](SolverEndings* t) {
                     t->addSystem(7, {"x"}, [t](const double* x, double* r) {
                       if (x[0] > 0.31 && x[0] < 1.0) t->modelError("domain");
                       r[0] = x[0] * x[0] - 4;
                     });
                   },
                   0.3, "UPS! MUST HANDLE A PROBLEM (Newton method), time : "}),
    [](const ::testing::TestParamInfo<NewtonCase>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(SolverEndings, TheErrorAtTheDampedTrialPointIsNotARetreatOfTheFullStep) {
  addSystem(7, {"x"}, [this](const double* x, double* r) {
    if (x[0] > 0.31 && x[0] < 1.0) modelError("domain");
    r[0] = x[0] * x[0] - 4;
  });
  initialize();
  solve(0, {0.3});
  EXPECT_TRUE(logged("Need to damp this!! lambda2 = ", LOG_NLS_V));
  EXPECT_FALSE(logged("Assert of Newton step: lambda1 =", LOG_NLS_V));
}

// Newton's linear solves go through the solver the system set-up selected: the built-in
// elimination with total pivoting (2) or LAPACK (3, also what the default 1 becomes).
TEST_F(SolverEndings, NewtonSolvesThroughTheSelectedLinearSolver) {
  for (const int solver : {2, 3}) {
    SCOPED_TRACE(solver);
    resetSystems();
    addSystem(7, {"x", "y"}, [](const double* x, double* r) {
      r[0] = x[0] * x[0] + x[1] * x[1] - 4;
      r[1] = x[0] - x[1];
    });
    simulationInfo.nlsLinearSolver = solver;
    initialize();
    useStream[LOG_NLS_JAC] = 1;
    EXPECT_EQ(0, solve(0, {1.0, 0.5}));
    useStream[LOG_NLS_JAC] = 0;
    EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[0], 1e-12);
    EXPECT_NEAR(std::sqrt(2.0), sys().iterValues[1], 1e-12);
    // The start point is always prepared by total pivoting; the later Newton steps use the
    // selected solver.
    const int iterations = count("Iteration:", LOG_NLS_V);
    ASSERT_GT(iterations, 1);
    const int lapack = count("Linear system matrix [Jac res] after decomposition:", LOG_NLS_JAC);
    const int totalPivot = count("Linear System Matrix [Jac res] after decomposition", LOG_NLS_JAC);
    EXPECT_EQ(lapack, solver == 3 ? iterations - 1 : 0);
    EXPECT_EQ(totalPivot, solver == 2 ? iterations : 1);
  }
}

// ---- Exits of the homotopy path following ----

struct ExitCase {
  const char* name;
  std::function<void(SolverEndings*)> build;  // settings and the system (cubic from 1.5)
  const char* exitLine;                       // on LOG_NLS_HOMOTOPY
};

class HomotopyExits : public SolverEndings, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(HomotopyExits, EndTheRunWithTheirLine) {
  GetParam().build(this);
  initialize();
  EXPECT_EQ(1, solve(0, {1.5}));  // not solved
  EXPECT_TRUE(logged(GetParam().exitLine, LOG_NLS_HOMOTOPY)) << GetParam().exitLine;
  EXPECT_FALSE(logged("HOMOTOPY ALGORITHM SUCCEEDED", LOG_NLS_HOMOTOPY));
  EXPECT_TRUE(logged("Homotopy solver did not converge!", LOG_NLS_V));
  EXPECT_EQ(nullptr, threadData.simulationJumpBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomotopyExits,
    ::testing::Values(
        ExitCase{"tries",
                 [](SolverEndings* t) {
                   homMaxTries = 0;
                   t->cubic();
                 },
                 "Homotopy algorithm did not converge: iter = "},
        ExitCase{"steps",
                 [](SolverEndings* t) {
                   homMaxLambdaSteps = 1;
                   t->cubic();
                 },
                 "Homotopy algorithm did not converge: numSteps = "},
        ExitCase{"increment_zero",
                 [](SolverEndings* t) {
                   homMaxNewtonSteps = 0;  // no corrector: the first step has no bend
                   t->cubic();
                 },
                 "INCREMENT ZERO: Homotopy algorithm did not converge"},
        ExitCase{"jacobian",
                 [](SolverEndings* t) {
                   t->cubic();
                   t->addJacobian(0, [t](const double* x, const double* s, double* r) {
                     if (t->homotopyRunning()) t->modelError("no Jacobian on the path");
                     r[0] = (3 * x[0] * x[0] - 1) * s[0];
                   });
                 },
                 "Assert, when calculating Jacobian!"},
        ExitCase{"singular",
                 [](SolverEndings* t) {
                   t->cubic();
                   t->addJacobian(0, [t](const double* x, const double* s, double* r) {
                     r[0] = t->homotopyRunning() ? std::numeric_limits<double>::quiet_NaN()
                                                 : (3 * x[0] * x[0] - 1) * s[0];
                   });
                 },
                 "System singular and not solvable!"},
        ExitCase{"predictor",
                 [](SolverEndings* t) {
                   t->addSystem(7, {"x"}, [t](const double* x, double* r) {
                     if (t->homotopyRunning() && x[0] != 1.5) t->modelError("off the start point");
                     r[0] = x[0] * x[0] * x[0] - x[0] + 3;
                   });
                   t->addJacobian(0, [](const double* x, const double* s, double* r) {
                     r[0] = (3 * x[0] * x[0] - 1) * s[0];
                   });
                 },
                 "Assert, because tau cannot be decreased anymore and current tau already failed!"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Both backtrace strategies of the corrector follow the path of the cubic to its root.
class BacktraceStrategies : public SolverEndings, public ::testing::WithParamInterface<int> {};

TEST_P(BacktraceStrategies, ReachTheRoot) {
  homBacktraceStrategy = GetParam();  // read when the solver record is allocated
  cubic();
  initialize();
  EXPECT_EQ(0, solve(0, {1.5}));
  EXPECT_NEAR(kCubicRoot, sys().iterValues[0], 1e-10);
  EXPECT_TRUE(logged("HOMOTOPY ALGORITHM SUCCEEDED", LOG_NLS_HOMOTOPY));
  const bool orthogonal = GetParam() == 2;
  EXPECT_EQ(orthogonal, logged("Using backtrace strategy orthogonal to the tangent vector!", LOG_NLS_HOMOTOPY));
  // The orthogonal strategy still fixes lambda for the last step, which ends exactly at 1.
  EXPECT_TRUE(logged("Using backtrace strategy with one fixed coordinate!", LOG_NLS_HOMOTOPY));
  if (orthogonal) {
    EXPECT_TRUE(logged("Force '-homBacktraceStrategy=fix' and fix lambda, because this is the last step!"));
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, BacktraceStrategies, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 2 ? "orthogonal" : "fix");
                         });

// ---- The homotopy of the initialization problem ----

// Unknowns (x, lambda) on the path x = 0.5 + 1.5 lambda^2, solved during initialization with the
// adaptive global homotopy; the attempt without homotopy (lambda 1, not on the path) fails.
class InitializationHomotopy : public SolverEndings {
 protected:
  void pathSystem() {
    addSystem(7, {"x", "lambda"}, [this](const double* x, double* r) {
      if (!sys().followHomotopyPath && x[1] == 1.0) {
        ++plainAttempts;
        modelError("no solution without homotopy");
      }
      r[0] = x[0] - (0.5 + 1.5 * x[1] * x[1]);
    });
    sys().hasHomotopy = 1;
    callbacks.homotopyMethod = 2;
    initialize();
    simulationInfo.initializing = 1;
    simulationInfo.discreteEvaluation = 1;
    useStream[LOG_INIT_HOMOTOPY] = 1;
    modelData.modelFilePrefix = "/nonexistent-directory/path";  // no path file
  }
  int plainAttempts = 0;
};

TEST_F(InitializationHomotopy, NegativeStartDirectionFirstRunsAwayThenTurns) {
  for (const bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "homNegStartDir" : "positive start");
    krc_flag[FLAG_HOM_NEG_START_DIR] = negative ? 1 : 0;
    resetSystems();
    pathSystem();
    EXPECT_EQ(0, solve(0, {0.5, 0.0}));
    EXPECT_NEAR(2.0, sys().iterValues[0], 1e-10);
    EXPECT_TRUE(logged(negative ? "startDirection =   -1.0000000000e+00" : "startDirection =    1.0000000000e+00",
                       LOG_INIT_HOMOTOPY));
    // Backwards the path leaves lambda 0 downwards: the run ends below -1, the second run goes
    // the other way.
    EXPECT_EQ(negative, logged("lambda is smaller than -1", LOG_ASSERT));
    EXPECT_EQ(negative, logged("The homotopy algorithm is started again with opposing start direction.", LOG_ASSERT));
    EXPECT_EQ(negative, logged("Try again with startDirection =    1.0000000000e+00", LOG_INIT_HOMOTOPY));
  }
}

TEST_F(InitializationHomotopy, HomotopyOnFirstTrySkipsTheAttemptWithoutHomotopy) {
  for (const bool onFirstTry : {false, true}) {
    SCOPED_TRACE(onFirstTry ? "homotopyOnFirstTry" : "plain attempt first");
    krc_flag[FLAG_HOMOTOPY_ON_FIRST_TRY] = onFirstTry ? 1 : 0;
    resetSystems();
    plainAttempts = 0;
    pathSystem();
    EXPECT_EQ(0, solve(0, {0.5, 0.0}));
    EXPECT_NEAR(2.0, sys().iterValues[0], 1e-10);
    EXPECT_EQ(onFirstTry, plainAttempts == 0);
    EXPECT_EQ(!onFirstTry, logged("Try to solve nonlinear initial system 0 without homotopy first.", LOG_INIT_HOMOTOPY));
    EXPECT_EQ(!onFirstTry, logged("Failed to solve the initial system 0 without homotopy method.", LOG_ASSERT));
    EXPECT_TRUE(logged("run along the homotopy path and solve the actual system", LOG_INIT_HOMOTOPY));
  }
}

}  // namespace
