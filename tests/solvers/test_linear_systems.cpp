// Linear systems (explicit and torn, LAPACK with the total-pivot fallback) and the search of mixed
// systems.
#include <cmath>
#include <vector>

#include "solvers/linear_system.h"
#include "solvers/solver_fixture.h"

namespace {

// Fixture for linear systems whose coefficients come from callbacks. The setA and setb lambdas
// capture nothing, so they reach the matrix and right-hand side of the running test through the
// static self pointer, which SetUp must set before a solve.
class Linear : public SolverTest {
 protected:
  std::vector<double> matrix;  // column-major
  std::vector<double> rhs;
  inline static Linear* self = nullptr;

  void SetUp() override {
    SolverTest::SetUp();
    self = this;
    // Method 6 follows a failed LAPACK solve with total pivoting; the test that wants LAPACK alone
    // switches to method 1 before the set-up.
    simulationInfo.lsMethod = 6;
    simulationInfo.lssMethod = 1;
  }

  LinearSystemData& linear(int i = 0) { return simulationInfo.linearSystemData[i]; }

  // Appends a system and keeps nLinearSystems equal to the container size. The fixture holds one
  // matrix and one right-hand side, so a second call would also change what the first system's
  // callbacks deliver.
  void explicitSystem(std::vector<double> A, std::vector<double> b) {
    matrix = std::move(A);
    rhs = std::move(b);
    simulationInfo.linearSystemData.emplace_back();
    modelData.nLinearSystems = static_cast<long>(simulationInfo.linearSystemData.size());
    LinearSystemData& sys = simulationInfo.linearSystemData.back();
    sys.size = static_cast<int64_t>(rhs.size());
    sys.equationIndex = 5;
    sys.setA = [](RuntimeData*, ThreadData*, LinearSystemData* s) { s->A = self->matrix; };
    sys.setb = [](RuntimeData*, ThreadData*, LinearSystemData* s) { s->b = self->rhs; };
  }
};

TEST_F(Linear, AnExplicitSystemIsSolvedByLapack) {
  // Read by columns this is 2 x0 + x1 = 3 and x0 - x1 = 0, hence the solution (1, 1).
  explicitSystem({2, 1, 1, -1}, {3, 0});
  ASSERT_EQ(0, initializeLinearSystems(&data, &threadData));
  std::vector<double> x(2, 0.0);
  EXPECT_EQ(0, solve_linear_system(&data, &threadData, 0, x.data()));
  EXPECT_NEAR(1.0, x[0], 1e-14);
  EXPECT_NEAR(1.0, x[1], 1e-14);
  EXPECT_EQ(0, check_linear_solutions(&data, 1));
  EXPECT_EQ(0, simulationInfo.suppressDivisionErrors);
}

TEST_F(Linear, ASingularSystemFallsBackToTotalPivotingAndWarnsLoudlyOnce) {
  // Both rows say x0 + 2 x1 = 3, so infinitely many points solve the system. The check below
  // therefore tests the equation and not the single unknowns.
  explicitSystem({1, 2, 2, 4}, {3, 6});  // rank 1 but consistent
  ASSERT_EQ(0, initializeLinearSystems(&data, &threadData));
  useStream[LOG_STDOUT] = 1;
  useStream[LOG_LS] = 1;
  std::vector<double> x(2, 0.0);
  const char* fallback = "The default linear solver fails, the fallback solver with total pivoting is started";
  EXPECT_EQ(0, solve_linear_system(&data, &threadData, 0, x.data()));
  EXPECT_NEAR(3.0, x[0] + 2 * x[1], 1e-12);
  // The index counts from 1. With the row (2, 4) as pivot, elimination leaves 2 - 0.5 * 4 = 0 in
  // the last diagonal entry.
  EXPECT_TRUE(logged("system is singular for U[2, 2].", LOG_LS));
  EXPECT_EQ(1, count(fallback, LOG_STDOUT));
  // The second failure must not reach LOG_STDOUT again: its count stays at 1, and the repeated
  // message appears under LOG_LS instead.
  EXPECT_EQ(0, solve_linear_system(&data, &threadData, 0, x.data()));
  EXPECT_EQ(1, count(fallback, LOG_STDOUT));
  EXPECT_EQ(1, count(fallback, LOG_LS));
}

TEST_F(Linear, WithLapackAloneASingularSystemFailsAndIsReported) {
  explicitSystem({1, 2, 2, 4}, {3, 6});
  simulationInfo.lsMethod = 1;
  ASSERT_EQ(0, initializeLinearSystems(&data, &threadData));
  useStream[LOG_STDOUT] = 1;
  // Recognizable values, so that the comparison after the failed solve shows that the caller's
  // vector was left alone.
  std::vector<double> x = {7, 8};
  EXPECT_EQ(1, solve_linear_system(&data, &threadData, 0, x.data()));
  EXPECT_EQ((std::vector<double>{7, 8}), x);
  EXPECT_TRUE(logged("Solving linear system 5 fails at time 0. For more information use -lv LOG_LS.", LOG_STDOUT));
  EXPECT_EQ(1, check_linear_solutions(&data, 0));
}

TEST_F(Linear, ATornSystemTakesOneStepAndChecksTheResidual) {
  struct Case {
    double (*f)(double);
    bool solved;
    int residualWarnings;  // the LAPACK step and the total-pivot fallback both check the residual
  };
  // From x = 1 the linear residual is -3 with slope 3, so one step lands on the root 2. For the
  // quadratic, a step along the tangent of slope 2 would land on 2.5, where the residual is still
  // 2.25.
  const Case cases[] = {{[](double v) { return 3 * v - 6; }, true, 0}, {[](double v) { return v * v - 4; }, false, 2}};
  for (const Case& c : cases) {
    simulationInfo.linearSystemData.clear();
    messages.clear();
    // Static storage lets the captureless residual lambda below use f; it is assigned anew in each
    // pass because the variable outlives the loop body.
    static double (*f)(double);
    f = c.f;
    simulationInfo.linearSystemData.emplace_back();
    modelData.nLinearSystems = 1;
    linear().size = 1;
    linear().torn = 1;
    linear().residualFunc = [](void*, const double* x, double* r, const int*) { r[0] = f(x[0]); };
    ASSERT_EQ(0, initializeLinearSystems(&data, &threadData));
    useStream[LOG_LS] = 1;
    std::vector<double> x = {1.0};
    EXPECT_EQ(c.solved ? 0 : 1, solve_linear_system(&data, &threadData, 0, x.data()));
    if (c.solved) {
      EXPECT_NEAR(2.0, x[0], 1e-6);
    }
    EXPECT_EQ(c.residualWarnings, count("Residual norm is", LOG_LS));
  }
}

TEST_F(Linear, SetUpAndStaticDataErrors) {
  explicitSystem({1}, {1});
  EXPECT_FALSE(runGuarded([&] { updateStaticDataOfLinearSystems(&data, &threadData); }));
  EXPECT_TRUE(logged("Static data of Linear system not initialized for linear system 0"));
  // Both values are refused at set-up, each with its own message: 0 as unrecognized, 4 because it
  // needs UMFPACK.
  for (int method : {0, 4}) {
    simulationInfo.lsMethod = method;
    EXPECT_FALSE(runGuarded([&] { initializeLinearSystems(&data, &threadData); }));
  }
  EXPECT_TRUE(logged("unrecognized dense linear solver (0)"));
  EXPECT_TRUE(logged("KRC is compiled without UMFPACK, if you want use umfpack please compile KRC with UMFPACK."));
  simulationInfo.lsMethod = 6;
  ASSERT_EQ(0, initializeLinearSystems(&data, &threadData));
  static int updates;
  updates = 0;
  // Installed after the set-up, so the count of 1 belongs to the explicit update call alone.
  linear().initializeStaticLSData = [](RuntimeData*, ThreadData*, LinearSystemData*) { ++updates; };
  EXPECT_EQ(0, updateStaticDataOfLinearSystems(&data, &threadData));
  EXPECT_EQ(1, updates);
}

// Fixture for a mixed system of two discrete unknowns. The search changes vars through the stored
// pointers, the callback recomputes conditions from them, and a combination is a solution when
// both arrays agree.
class Mixed : public SolverTest {
 protected:
  inline static signed char vars[2];
  inline static signed char conditions[2];
  inline static bool consistentExists = true;

  void SetUp() override {
    SolverTest::SetUp();
    simulationInfo.mixedMethod = 1;
    simulationInfo.mixedSystemData.emplace_back();
    modelData.nMixedSystems = 1;
    MixedSystemData& sys = simulationInfo.mixedSystemData[0];
    sys.size = 2;
    sys.equationIndex = 9;
    sys.iterationVars = {&vars[0], &vars[1]};
    sys.iterationConditions = {&conditions[0], &conditions[1]};
    sys.updateIterationExps = [](RuntimeData*, ThreadData*) {
      // With consistentExists, (0, 1) yields the conditions (0, 1) and so reproduces itself.
      // Otherwise the first condition is the negation of its own variable, which no combination
      // can satisfy.
      conditions[0] = consistentExists ? !vars[1] : !vars[0];
      conditions[1] = 1;
    };
    ASSERT_EQ(0, initializeMixedSystems(&data, &threadData));
  }
};

TEST_F(Mixed, TheSearchFindsTheCombinationThatReproducesItself) {
  consistentExists = true;
  // The start (1, 0) yields the conditions (1, 1), so the second variable disagrees and a search
  // is needed.
  vars[0] = 1;
  vars[1] = 0;
  EXPECT_EQ(0, solve_mixed_system(&data, &threadData, 0));
  EXPECT_EQ(0, vars[0]);
  EXPECT_EQ(1, vars[1]);
  EXPECT_EQ(0, check_mixed_solutions(&data, 1));
}

TEST_F(Mixed, AnExhaustedSearchWarnsAndRequestsAnotherIteration) {
  consistentExists = false;
  vars[0] = vars[1] = 0;
  useStream[LOG_STDOUT] = 1;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(1, solve_mixed_system(&data, &threadData, 0));
  EXPECT_TRUE(logged("Error solving mixed equation system with index 9 at time 0.000000e+00", LOG_STDOUT));
  // Besides the return value, the failure sets this flag, by which another iteration is requested.
  EXPECT_EQ(1, simulationInfo.iterationRequested);
  EXPECT_EQ(1, check_mixed_solutions(&data, 1));
  EXPECT_TRUE(logged("mixed system fails: 9 at t=0", LOG_NLS));
}

}  // namespace
