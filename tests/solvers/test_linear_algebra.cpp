// The dense linear solves of the Newton and homotopy solvers and the colour-compressed analytic
// Jacobian.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solvers/solver_fixture.h"

namespace {

struct PivotCase {
  const char* name;
  int n;
  std::vector<double> A;  // column-major n x (n + 1), the last column the right-hand side
  int pos;
  int casual;
  int result;
  std::vector<double> x;  // expected when result != -1
  int posAfter;
};

class TotalPivot : public ::testing::TestWithParam<PivotCase> {};

TEST_P(TotalPivot, SolvesTheAugmentedSystem) {
  const PivotCase& c = GetParam();
  std::vector<double> A = c.A;
  std::vector<double> x(c.n + 1, -99.0);
  std::vector<int> indRow(c.n + 1), indCol(c.n + 2);
  int pos = c.pos;
  int rank = 0;
  const int result =
      solveSystemWithTotalPivotSearch(c.n, x.data(), A.data(), indRow.data(), indCol.data(), &pos, &rank, c.casual);
  EXPECT_EQ(c.result, result);
  if (c.result != -1) {
    for (int i = 0; i <= c.n; ++i) EXPECT_NEAR(c.x[i], x[i], 1e-14) << "entry " << i;
    EXPECT_EQ(c.posAfter, pos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TotalPivot,
    ::testing::Values(
        // 2 x0 + x1 = 3, x0 - x1 = 0
        PivotCase{"regular", 2, {2, 1, 1, -1, -3, 0}, 2, 0, 0, {1, 1, 1}, 2},
        // second row zero with a negligible right-hand side: that unknown is 0
        PivotCase{"zeroRowSmallRhs", 2, {1, 0, 0, 0, -2, 1e-7}, 2, 0, 0, {2, 0, 1}, 2},
        PivotCase{"zeroRowLargeRhs", 2, {1, 0, 0, 0, -2, 1e-3}, 2, 0, -1, {}, 2},
        PivotCase{"nan", 2, {NAN, 1, 1, -1, -3, 0}, 2, 0, -1, {}, 2},
        // free pivoting (tangent): the column left out gets 1 and is reported in pos
        PivotCase{"tangent", 1, {1, 3}, -1, 0, 0, {1, -1.0 / 3.0}, 0},
        // a casual tearing set with a vanishing determinant is solved but flagged
        PivotCase{"casualSmallDeterminant", 1, {1e-10, -1e-10}, 1, 1, 1, {1, 1}, 1},
        // the size of the model's systems (solved by its own unrolled copy), zeros on the diagonal
        PivotCase{"fourUnknowns",
                  4,
                  {0, 4, 0, 1, 1, 0, 0, 3, 2, 0, 8, 0, 0, 1, -1, 0, 1, -7, -1, 5},
                  4,
                  0,
                  0,
                  {1, -2, 0.5, 3, 1},
                  4}),
    [](const ::testing::TestParamInfo<PivotCase>& info) { return std::string(info.param.name); });

// The solve of the model's size works on a local copy of the matrix; it must give the bits of the
// general elimination, which reaches every entry through the permutations.
TEST(TotalPivotOfTheModelsSize, GivesTheBitsOfTheGeneralElimination) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 9);
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  for (int t = 0; t < 20000; ++t) {
    std::vector<double> A(20);
    for (double& v : A) {
      const int k = kind(rng);
      v = k < 3 ? 0.0 : k == 3 ? -0.0 : k == 4 ? std::ldexp(uniform(rng), k * 7 - 40) : uniform(rng);
    }
    if (t % 4 == 1)
      for (int i = 0; i < 4; ++i) A[i + 8] = 3.0 * A[i + 4];  // rank-deficient
    if (t % 4 == 2)
      for (int j = 0; j < 5; ++j) A[2 + 4 * j] = j == 4 ? 1e-7 * uniform(rng) : 0.0;  // a zero row
    const int pos0 = t % 6 - 1;  // -1 (free) or a column 0..4
    const int casual = t % 7 == 0;
    std::vector<double> Aref = A, x(5, -9.0), xref(5, -9.0);
    int indRow[5], indCol[6], rowRef[5], colRef[6], pos = pos0, posRef = pos0, rank = -1, rankRef = -1;
    const int result = solveSystemWithTotalPivotSearch(4, x.data(), A.data(), indRow, indCol, &pos, &rank, casual);
    const int expected =
        solveSystemWithTotalPivotSearchGeneral(4, xref.data(), Aref.data(), rowRef, colRef, &posRef, &rankRef, casual);
    SCOPED_TRACE("case " + std::to_string(t));
    ASSERT_EQ(expected, result);
    ASSERT_EQ(rankRef, rank);
    ASSERT_EQ(posRef, pos);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rowRef[i], indRow[i]);
    for (int j = 0; j < 5; ++j) ASSERT_EQ(colRef[j], indCol[j]);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(bits(Aref[k]), bits(A[k])) << "matrix entry " << k;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(bits(xref[k]), bits(x[k])) << "solution entry " << k;
  }
}

class LinearSolver : public SolverTest {};

TEST_F(LinearSolver, LapackGivesTheNewtonStepAndReportsSingularity) {
  int indRow[3], indCol[3], pos = 2, rank = 0;
  std::vector<double> A = {2, 1, 1, -1, -3, 0};
  std::vector<double> b = {-3, 0};
  EXPECT_EQ(0, linearSolverWrapper(2, b.data(), A.data(), indRow, indCol, &pos, &rank, 3, 0));
  EXPECT_NEAR(1.0, b[0], 1e-14);  // -(J^-1 f) with f = (-3, 0)
  EXPECT_NEAR(1.0, b[1], 1e-14);

  useStream[LOG_NLS_V] = 1;
  std::vector<double> singular = {1, 2, 2, 4, 1, 1};
  std::vector<double> rhs = {1, 1};
  EXPECT_EQ(-1, linearSolverWrapper(2, rhs.data(), singular.data(), indRow, indCol, &pos, &rank, 3, 0));
  EXPECT_TRUE(logged("Linear lapack solver failed!!!", LOG_NLS_V));
}

TEST_F(LinearSolver, UnknownMethodsRaiseAnError) {
  for (int method : {1, 4}) {
    int indRow[2], indCol[3], pos = 1, rank = 0;
    double A[2] = {1, 1};
    double b[1] = {1};
    EXPECT_FALSE(runGuarded([&] { linearSolverWrapper(1, b, A, indRow, indCol, &pos, &rank, method, 0); }));
    EXPECT_TRUE(logged("Non-Linear solver try to run with a unknown linear solver (" + std::to_string(method) + ")."));
  }
}

class AnalyticJacobian : public SolverTest {};

TEST_F(AnalyticJacobian, ColouredColumnsMatchFiniteDifferences) {
  // f0 depends on x0 and x2, f1 on x1 only, f2 on x1 and x2: columns 0 and 1 share no row.
  addSystem(3, {"a", "b", "c"}, [](const double* x, double* r) {
    r[0] = x[0] * x[0] + std::sin(x[2]);
    r[1] = 3 * x[1];
    r[2] = x[1] * x[2];
  });
  addJacobian(
      0,
      [](const double* x, const double* s, double* r) {
        r[0] = 2 * x[0] * s[0] + std::cos(x[2]) * s[2];
        r[1] = 3 * s[1];
        r[2] = x[2] * s[1] + x[1] * s[2];
      },
      {1, 1, 2}, {{0}, {1, 2}, {0, 2}});
  initialize();
  HomotopyData& rec = record();
  rec.data = &data;
  rec.threadData = &threadData;
  rec.context = {&data, &threadData};
  rec.minValue = sys().minValue.data();
  rec.maxValue = sys().maxValue.data();
  double x[4] = {1.5, -2.0, 0.7, 0};
  rec.xScaling = {1.5, 2.0, 1.0, 1.0};
  simulationInfo.currentNonlinearSystemIndex = 0;
  wrapper_fvec(&rec, x, rec.fvec.data());  // the model at x, and the base of the differences

  std::vector<double> analytic(12, -7.0), numerical(12, 0.0);
  getAnalyticalJacobianHomotopy(&rec, analytic.data());
  getNumericalJacobianHomotopy(&rec, x, numerical.data());
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(numerical[k], analytic[k], 1e-6) << "entry " << k;
  EXPECT_EQ(0.0, analytic[1]);  // outside the pattern: zeroed
  for (double seed : simulationInfo.analyticJacobians[0].seedVars) EXPECT_EQ(0.0, seed);
  EXPECT_DOUBLE_EQ(1.5, x[0]);  // the differences leave the point as it was
}

}  // namespace
