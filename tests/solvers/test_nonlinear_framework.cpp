// The framework around the solvers: set-up and release, start values from earlier solutions, the
// initialization homotopy strategies, failure reports, and errors inside the guarded solve.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "solvers/solver_fixture.h"
#include "solvers/value_list.h"

namespace {

// Fixture that records where each solve begins. solveAt notes the residual counter before the
// solve, and the residual of timeSystem stores its point when the counter has moved on by exactly
// one.
class Framework : public SolverTest {
 protected:
  std::vector<double> firstPoints;  // point of the first residual call of each solve
  long callsAtSolveStart = -1;

  // x = t^2 (solution depends on the time only).
  void timeSystem() {
    // The root is known for every time, for example 0.01 at t = 0.1 and 0.0625 at t = 0.25, so
    // start values and results can be checked against exact numbers.
    addSystem(7, {"x"}, [this](const double* x, double* r) {
      // The counter already includes the running call here, hence the - 1. Later evaluations of
      // the same solve do not match and are not recorded.
      if (callsAtSolveStart == residualCalls - 1) firstPoints.push_back(x[0]);
      r[0] = x[0] - timePoint.timeValue * timePoint.timeValue;
    });
  }

  // Time and counter must be set before the solve, since the residual reads both. The caller's
  // value becomes the start point just when no extrapolation takes place.
  int solveAt(double t, double callerValue) {
    timePoint.timeValue = t;
    callsAtSolveStart = residualCalls;
    return solve(0, {callerValue});
  }
};

TEST_F(Framework, SetUpSizesTheRecordsAndSelectsLapack) {
  addSystem(7, {"x", "y"}, [](const double*, double*) {});
  // Runs during the set-up and writes entry 1, so the nominal values must have their full size
  // before this callback is called.
  sys().initializeStaticDataFn = [](RuntimeData*, ThreadData*, NonlinearSystemData* s) { s->nominalValue[1] = 4.0; };
  initialize();
  // The value 3 is the method under which linearSolverWrapper uses LAPACK.
  EXPECT_EQ(3, simulationInfo.nlsLinearSolver);
  EXPECT_EQ(2u, sys().iterValues.size());
  EXPECT_EQ(2u, sys().iterValuesExtrapolated.size());
  EXPECT_EQ(4.0, sys().nominalValue[1]);
  EXPECT_TRUE(sys().valueList.empty());
  ASSERT_NE(nullptr, homotopyRecord(sys()));
  EXPECT_EQ(sys().solverData, static_cast<void*>(homotopyRecord(sys())));
  EXPECT_EQ(2, record().size);
  EXPECT_EQ(200, record().maxNumberOfIterations);
  EXPECT_EQ(2, record().hybridData->n);
  EXPECT_EQ(static_cast<size_t>(kRelations), record().relationBackup.size());
}

// One way to damage a valid system. breakIt runs between addSystem and the set-up, so the set-up
// itself has to detect the fault and raise the message.
struct SetUpError {
  const char* name;
  void (*breakIt)(SolverTest&);
  const char* message;
};

class FrameworkSetUpErrors : public Framework, public ::testing::WithParamInterface<SetUpError> {};

TEST_P(FrameworkSetUpErrors, RaiseTheirMessage) {
  addSystem(7, {"x"}, [](const double*, double*) {});
  GetParam().breakIt(*this);
  EXPECT_FALSE(runGuarded([&] { initializeNonlinearSystems(&data, &threadData); }));
  EXPECT_TRUE(logged(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameworkSetUpErrors,
    ::testing::Values(SetUpError{"residual", [](SolverTest& t) { t.sys().residualFn = nullptr; },
                                 "residual function pointer is invalid"},
                      SetUpError{"jacobian",
                                 [](SolverTest& t) {
                                   // A non-negative index announces an analytic Jacobian, which
                                   // makes the missing column function an error.
                                   t.sys().jacIndex = 0;
                                   t.sys().jacobianColumnFn = nullptr;
                                 },
                                 "jacobian function pointer is invalid"},
                      SetUpError{"method", [](SolverTest& t) { t.simulationInfo.nlsMethod = 4; },
                                 "unrecognized nonlinear solver"}),
    [](const ::testing::TestParamInfo<SetUpError>& info) { return std::string(info.param.name); });

TEST_F(Framework, AFailingJacobianSetUpFallsBackToFiniteDifferences) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] - 9; });
  addJacobian(0, [](const double*, const double*, double*) { FAIL() << "the analytic Jacobian must not be used"; });
  // A non-zero return reports failure. The set-up then resets jacIndex to -1, the value for finite
  // differences, and the column function above fails the test if it is called anyway.
  sys().initialJacobianFn = [](RuntimeData*, ThreadData*, JacobianData*) { return 1; };
  initialize();
  EXPECT_EQ(-1, sys().jacIndex);
  EXPECT_EQ(0, solve(0, {1.0}));
  EXPECT_NEAR(3.0, sys().iterValues[0], 1e-12);
}

TEST_F(Framework, StartValuesAreExtrapolatedFromTheTwoNewestSolutions) {
  timeSystem();
  simulationInfo.stepSize = 0.1;
  initialize();
  ASSERT_EQ(0, solveAt(0.0, 0.0));
  ASSERT_EQ(0, solveAt(0.1, 0.0));
  // Drops the start points of the two preparing solves, so that the one left belongs to t = 0.25.
  firstPoints.clear();
  ASSERT_EQ(0, solveAt(0.25, 123.0));  // 5 * stepSize > 0.15: extrapolate, ignore the caller's value
  ASSERT_EQ(1u, firstPoints.size());
  // The slope is 0.01 / 0.1 = 0.1 and the new time lies 0.15 ahead, which gives 0.01 + 0.015 =
  // 0.025.
  EXPECT_NEAR(0.01 + 0.01 * 1.5, firstPoints[0], 1e-14);  // the line through (0, 0) and (0.1, 0.01)
  EXPECT_NEAR(0.01, sys().iterValuesOld[0], 1e-14);        // the solution stored for 0.1
  EXPECT_NEAR(0.0625, sys().iterValues[0], 1e-12);
  EXPECT_EQ(0.25, sys().lastSolvedTime);
}

TEST_F(Framework, WithoutStoredSolutionsTheSolveStartsFromTheCallersValues) {
  timeSystem();
  // Five steps cover 0.005, far less than the gap of 1.0 between the two solves, so the stored
  // solution is too old to be used.
  simulationInfo.stepSize = 0.001;
  initialize();
  ASSERT_EQ(0, solveAt(0.0, 0.4));  // the first solve: nothing stored yet
  ASSERT_EQ(0, solveAt(1.0, 0.9));  // long after the last solve: no extrapolation
  // Compared exactly, because the caller's values must reach the first evaluation unchanged.
  EXPECT_EQ((std::vector<double>{0.4, 0.9}), firstPoints);
  EXPECT_NEAR(1.0, sys().iterValues[0], 1e-12);
}

TEST_F(Framework, SolutionsAreStoredBoundedAndNotFromJacobianEvaluations) {
  timeSystem();
  simulationInfo.stepSize = 1.0;
  initialize();
  // Ten solutions at distinct times are all kept. The eleventh, at 0.11, makes the list shrink to
  // 5 entries, after which it grows again.
  for (int k = 1; k <= 10; ++k) ASSERT_EQ(0, solveAt(0.01 * k, 0.0));
  EXPECT_EQ(10, sys().valueList.length);
  ASSERT_EQ(0, solveAt(0.11, 0.0));
  EXPECT_EQ(5, sys().valueList.length);
  ASSERT_EQ(0, solveAt(0.11, 0.0));  // the same time replaces the newest
  EXPECT_EQ(5, sys().valueList.length);
  for (int k = 12; k < 100; ++k) ASSERT_EQ(0, solveAt(0.01 * k, 0.0));
  EXPECT_LE(sys().valueList.length, 10);
  // The slots stay at their fixed capacity however many solutions pass through; length alone tells
  // how many are in use.
  EXPECT_EQ(static_cast<size_t>(VALUE_LIST_CAPACITY), sys().valueList.slots.size());

  const int before = sys().valueList.length;
  // Solutions found in this context must not enter the history. Element 0 is the newest entry, so
  // it still has to carry the time 0.99 and not 2.0 afterwards.
  simulationInfo.currentContext = 4;  // a Jacobian evaluation
  ASSERT_EQ(0, solveAt(2.0, 0.0));
  EXPECT_EQ(before, sys().valueList.length);
  EXPECT_EQ(0.99, sys().valueList.element(0).time);
}

// A combination for which no homotopy loop may run: outside initialization, for a system without
// homotopy, or with method 1 even when the system has homotopy.
struct PlainCase {
  const char* name;
  bool initializing;
  bool hasHomotopy;
  int homotopyMethod;
};

class FrameworkPlainOnly : public Framework, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(FrameworkPlainOnly, OneSolverCallWithLambdaOne) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] - 2; });
  sys().hasHomotopy = GetParam().hasHomotopy;
  callbacks.homotopyMethod = GetParam().homotopyMethod;
  initialize();
  simulationInfo.initializing = GetParam().initializing;
  // A value other than 1 on purpose: the solve has to set lambda to 1 itself, so that the actual
  // system is solved.
  simulationInfo.lambda = 0.25;
  useStream[LOG_NLS_V] = 1;
  EXPECT_EQ(0, solve(0, {0.0}));
  // The message marks a solver call, so a count of 1 rules out any further solve with another
  // lambda.
  EXPECT_EQ(1, count("SOLVING NON-LINEAR SYSTEM USING MIXED SOLVER"));
  EXPECT_EQ(1.0, simulationInfo.lambda);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameworkPlainOnly,
                         ::testing::Values(PlainCase{"simulation", false, true, 0},
                                           PlainCase{"initNoHomotopyLocal", true, false, 0},
                                           PlainCase{"initNoHomotopyGlobal", true, false, 1},
                                           PlainCase{"initNoHomotopyAdaptive", true, false, 2},
                                           PlainCase{"initHomotopyGlobal", true, true, 1}),
                         [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// Fixture for the homotopy with equal lambda steps. The root is x = 1 + lambda, so it moves from 1
// to 2 along the path. The plain attempt is made to fail, because the loop starts only after such
// a failure.
class FrameworkEquidistant : public Framework {
 protected:
  std::vector<double> lambdas;  // lambda of every solver call that reached the residual
  double failAbove = 2.0;       // evaluations raise an error when lambda exceeds this
  bool failPlain = true;        // the plain attempt (lambda 1 before any homotopy step) fails

  void SetUp() override {
    Framework::SetUp();
    addSystem(7, {"x"}, [this](const double* x, double* r) {
      const double lambda = simulationInfo.lambda;
      // Successive evaluations with the same lambda give one entry, however many the solver needs.
      // The entry must be added before the next line, which relies on its size being 1 during the
      // plain attempt.
      if (lambdas.empty() || lambdas.back() != lambda) lambdas.push_back(lambda);
      // Retries of the plain attempt still see one entry and fail as well. The last homotopy step
      // also has lambda 1, but by then the list is longer, so it is allowed to succeed.
      const bool plain = lambda == 1.0 && lambdas.size() == 1;
      if ((plain && failPlain) || lambda > failAbove) modelError("no solution without homotopy");
      r[0] = x[0] - (1 + lambda);
    });
    sys().hasHomotopy = 1;
    callbacks.homotopyMethod = 0;
    // Three steps mean four solves, at lambda 0, 1/3, 2/3 and 1.
    init_lambda_steps = 3;
    initialize();
    simulationInfo.initializing = 1;
    useStream[LOG_ASSERT] = 1;
  }
};

TEST_F(FrameworkEquidistant, StepsLambdaFromZeroToOneAndExportsThePath) {
  useStream[LOG_INIT_HOMOTOPY] = 1;
  const std::string prefix = ::testing::TempDir() + "equidistant";
  modelData.modelFilePrefix = prefix.c_str();
  const long stepsBefore = simulationInfo.lambdaStepsTotal;
  EXPECT_EQ(0, solve(0, {0.0}));
  // The leading 1.0 is the failed plain attempt; the other four entries are the homotopy solves.
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 1.0 / 3, 2.0 / 3, 1.0}), lambdas);
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
  EXPECT_EQ(stepsBefore + 3, simulationInfo.lambdaStepsTotal);
  EXPECT_TRUE(logged("Failed to solve the initial system 0 without homotopy method. The local homotopy method with "
                     "equidistant step size is used now.",
                     LOG_ASSERT));
  std::ifstream file(prefix + "_nonlinsys0_equidistant_local_homotopy.csv");
  ASSERT_TRUE(file.good());
  std::stringstream content;
  content << file.rdbuf();
  // One row per homotopy solve, with x = 1 + lambda and up to 16 significant digits; the failed
  // plain attempt has no row.
  EXPECT_EQ("\"sep=,\"\n\"lambda\",\"x\"\n0,1\n0.3333333333333333,1.333333333333333\n"
            "0.6666666666666666,1.666666666666667\n1,2\n",
            content.str());
  // Removed so that a later run cannot read the result of this one.
  std::remove((prefix + "_nonlinsys0_equidistant_local_homotopy.csv").c_str());
}

TEST_F(FrameworkEquidistant, AFailingStepEndsTheLoopButCountsAllSteps) {
  // Lambda 0 and 1/3 lie below the limit and are solved, 2/3 fails, and lambda 1 is not tried. The
  // total still grows by the 3 planned steps.
  failAbove = 0.5;
  const long stepsBefore = simulationInfo.lambdaStepsTotal;
  EXPECT_EQ(1, solve(0, {0.0}));
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 1.0 / 3, 2.0 / 3}), lambdas);
  EXPECT_EQ(stepsBefore + 3, simulationInfo.lambdaStepsTotal);
}

TEST_F(FrameworkEquidistant, APathFileThatCannotBeOpenedIsSkippedWithAWarning) {
  useStream[LOG_INIT_HOMOTOPY] = 1;
  modelData.modelFilePrefix = "/nonexistent-directory/equidistant";
  // The export is a by-product: without a file the solve must still succeed and reach the same
  // root.
  EXPECT_EQ(0, solve(0, {0.0}));
  EXPECT_TRUE(logged("The homotopy path is not exported.", LOG_INIT_HOMOTOPY));
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
}

struct AdaptiveCase {
  int homotopyMethod;
  double start;  // method 3 first solves the lambda-0 system, so it may start off the path
};

class FrameworkAdaptive : public Framework, public ::testing::WithParamInterface<AdaptiveCase> {};

TEST_P(FrameworkAdaptive, FollowsThePathWhenThePlainAttemptFails) {
  // Unknowns (x, lambda) with the path x = 0.5 + 1.5 lambda^2; the plain attempt (lambda 1) fails.
  addSystem(7, {"x", "lambda"}, [this](const double* x, double* r) {
    // Fails at lambda 1 just while the path is not being followed, so the plain attempt is refused
    // but the path may end there. The lambda-0 solve is unaffected, as x[1] is 0 then.
    if (!sys().followHomotopyPath && x[1] == 1.0) modelError("no solution without homotopy");
    // Lambda is read from the second unknown, not from simulationInfo. The path leads from x = 0.5
    // at lambda 0 to x = 2 at lambda 1.
    r[0] = x[0] - (0.5 + 1.5 * x[1] * x[1]);
  });
  sys().hasHomotopy = 1;
  callbacks.homotopyMethod = GetParam().homotopyMethod;
  initialize();
  EXPECT_EQ(1, record().size);  // the solver sees one unknown besides lambda
  simulationInfo.initializing = 1;
  simulationInfo.discreteEvaluation = 1;  // as inside the initial equations
  useStream[LOG_ASSERT] = 1;
  useStream[LOG_INIT_HOMOTOPY] = 1;
  modelData.modelFilePrefix = "/nonexistent-directory/adaptive";
  // Method 2 starts at 0.5, already on the path. Method 3 starts at 0.3 and must first reach 0.5
  // through its lambda-0 solve.
  EXPECT_EQ(0, solve(0, {GetParam().start, 0.0}));
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-10);
  EXPECT_TRUE(logged("Failed to solve the initial system 0 without homotopy method.", LOG_ASSERT));
  EXPECT_TRUE(logged("run along the homotopy path and solve the actual system", LOG_INIT_HOMOTOPY));
  EXPECT_EQ(GetParam().homotopyMethod == 3 ? 1 : 0, count("solving lambda0-system done with success"));
  EXPECT_TRUE(logged("Total number of lambda steps for this homotopy loop:", LOG_INIT_HOMOTOPY));
  EXPECT_GT(simulationInfo.lambdaStepsTotal, 0);
  // The flag must survive the solve, since it decides whether a later initial solve may use
  // homotopy.
  EXPECT_EQ(1, sys().hasHomotopy);
}

INSTANTIATE_TEST_SUITE_P(Methods, FrameworkAdaptive, ::testing::Values(AdaptiveCase{2, 0.5}, AdaptiveCase{3, 0.3}));

TEST_F(Framework, AFailedSystemIsReportedWithItsIterationVariables) {
  addSystem(7, {"x", "w"}, [](const double* x, double* r) {
    r[0] = x[0] * x[0] + 1;
    r[1] = x[1];
  });
  // Static data exist for x but not for w, which is why the report below shows question marks for
  // the start and nominal values of w.
  STATIC_REAL_DATA x{};
  x.info.name = "x";
  x.attribute.start = 0.5;
  x.attribute.nominal = 2.0;
  modelData.realVarsData.push_back(x);
  initialize();
  // No solve is run here; the check goes by this flag, so setting it by hand covers both outcomes.
  sys().solved = 1;
  messages.clear();
  EXPECT_EQ(0, check_nonlinear_solution(&data, 1, 0));
  EXPECT_TRUE(messages.empty());

  sys().solved = 0;
  simulationInfo.initializing = 1;
  timePoint.timeValue = 0.25;
  useStream[LOG_NLS] = 1;
  useStream[LOG_INIT] = 1;
  EXPECT_EQ(1, check_nonlinear_solutions(&data, 1));
  EXPECT_TRUE(logged("nonlinear system 7 fails: at t=0.25", LOG_NLS));
  EXPECT_TRUE(logged("proper start-values for some of the following iteration variables might help", LOG_INIT));
  EXPECT_TRUE(logged("[1] Real x(start=0.5, nominal=2)", LOG_INIT));
  EXPECT_TRUE(logged("[2] Real w(start=?, nominal=?)", LOG_INIT));
  messages.clear();
  // A second argument of 0 suppresses the messages but not the failure result.
  EXPECT_EQ(1, check_nonlinear_solution(&data, 0, 0));
  EXPECT_TRUE(messages.empty());
}

TEST_F(Framework, AnErrorInTheEventEvaluationOfTheStartPointIsAWarning) {
  bool raised = false;
  addSystem(7, {"x"}, [this, &raised](const double* x, double* r) {
    // Just the first residual call raises. In event mode that is the evaluation of the start
    // point, so the solver itself then meets a model that works.
    if (!raised) {
      raised = true;
      modelError("assertion at the start point");
    }
    r[0] = x[0] - 2;
  });
  initialize();
  useStream[LOG_STDOUT] = 1;
  simulationInfo.discreteEvaluation = 1;
  EXPECT_EQ(0, solve(0, {0.0}));
  EXPECT_EQ(1, count("Non-Linear Solver try to handle a problem with a called assert.", LOG_STDOUT));
  EXPECT_NEAR(2.0, sys().iterValues[0], 1e-12);
}

TEST_F(Framework, AJacobianColumnThatRaisesLeavesNoSeedSetForTheNextEvaluation) {
  // x0 + 2 x1 = 5, 3 x0 - x1 = 1: one colour per column; the first evaluation's second colour
  // raises, and the start point is retried with a perturbed guess.
  addSystem(7, {"x0", "x1"}, [](const double* x, double* r) {
    r[0] = x[0] + 2 * x[1] - 5;
    r[1] = 3 * x[0] - x[1] - 1;
  });
  std::vector<std::vector<double>> seeds;
  addJacobian(0, [&](const double*, const double* seed, double* result) {
    // Stored before the error is raised, so the interrupted call appears in the list too.
    seeds.emplace_back(seed, seed + 2);
    // The second call has seed (0, 1) set when it raises. If that entry stayed set, the next
    // evaluation would begin with (1, 1) instead of (1, 0) and add both columns together.
    if (seeds.size() == 2) modelError("assertion in a Jacobian column");
    result[0] = seed[0] + 2 * seed[1];
    result[1] = 3 * seed[0] - seed[1];
  });
  initialize();
  EXPECT_EQ(0, solve(0, {0.0, 0.0}));
  // Two calls belong to the interrupted evaluation and at least two more to a complete one after
  // the retry.
  ASSERT_GE(seeds.size(), 4u);
  for (size_t call = 0; call < seeds.size(); ++call) {
    const std::vector<double> expected = call % 2 == 0 ? std::vector<double>{1, 0} : std::vector<double>{0, 1};
    EXPECT_EQ(expected, seeds[call]) << "column call " << call;
  }
  EXPECT_EQ((std::vector<double>{0, 0}), simulationInfo.analyticJacobians[sys().jacIndex].seedVars);
  EXPECT_NEAR(1.0, sys().iterValues[0], 1e-12);
  EXPECT_NEAR(2.0, sys().iterValues[1], 1e-12);
}

TEST_F(Framework, AnErrorInsideTheSolveEndsItAndRestoresTheThreadState) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] - 2; });
  initialize();
  // Changed after the set-up, which would refuse method 4 itself; this way the error arises inside
  // the guarded solve.
  simulationInfo.nlsMethod = 4;  // the solve throws "unrecognized nonlinear solver"
  JumpTarget callersTarget;
  // Stands for a caller with a jump target of its own. The solve must put it back even when an
  // error ends it, or a later error would not reach the caller.
  threadData.simulationJumpBuffer = &callersTarget;
  EXPECT_EQ(1, solve(0, {0.0}));
  EXPECT_TRUE(logged("unrecognized nonlinear solver"));
  EXPECT_EQ(&callersTarget, threadData.simulationJumpBuffer);
  EXPECT_EQ(ERROR_SIMULATION, threadData.errorStage);
  // Both flags must be cleared on the error path as well, since they would otherwise influence
  // evaluations after the failed solve.
  EXPECT_EQ(0, simulationInfo.continuousSolve);
  EXPECT_EQ(0, simulationInfo.suppressDivisionErrors);
  EXPECT_EQ(1, sys().callCount);
  simulationInfo.nlsMethod = 5;
}

TEST_F(Framework, ReleaseAndSetUpAgainLeavesNothingOfTheEarlierRun) {
  timeSystem();
  initialize();
  ASSERT_EQ(0, solveAt(0.0, 0.3));
  // The second solve leaves a stored solution, a last time of 0.001 and non-zero counters, so
  // anything that outlived the release would show in the checks below.
  ASSERT_EQ(0, solveAt(0.001, 0.3));
  ASSERT_EQ(0, freeNonlinearSystems(&data, &threadData));
  EXPECT_EQ(nullptr, sys().solverData);
  EXPECT_TRUE(sys().iterValues.empty());
  EXPECT_TRUE(sys().valueList.slots.empty());
  // Setting up again must give the state of a first run: an empty history and zero counters both
  // in the system and in its solver record.
  initialize();
  EXPECT_TRUE(sys().valueList.empty());
  EXPECT_EQ(0.0, sys().lastSolvedTime);
  EXPECT_EQ(0, sys().functionEvaluations);
  EXPECT_EQ(0, sys().iterations);
  EXPECT_EQ(0, record().numberOfIterations);
  EXPECT_EQ(0, record().numberOfFunctionEvaluations);
}

}  // namespace
