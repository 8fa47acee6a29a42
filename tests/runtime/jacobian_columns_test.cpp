// Coloured evaluation of an analytic Jacobian: one column call per colour, the columns of each
// colour read from the pattern, and the seeds back at 0 whatever the column function does.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/jacobian.h"

namespace {

// J = [[1, 0, 2], [0, 3, 4]]; columns 0 and 1 share colour 1 (disjoint rows), column 2 has colour 2.
constexpr double kJ[2][3] = {{1, 0, 2}, {0, 3, 4}};
int columnCalls = 0;
int raiseOnCall = -1;

int column(RuntimeData*, ThreadData*, JacobianData* jac, JacobianData*) {
  if (columnCalls++ == raiseOnCall) throw std::runtime_error("column raised");
  for (int r = 0; r < 2; ++r) {
    double sum = 0;
    for (int j = 0; j < 3; ++j) sum += kJ[r][j] * jac->seedVars[j];
    jac->resultVars[r] = sum;
  }
  return 0;
}

class ColouredColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    columnCalls = 0;
    raiseOnCall = -1;
    jac.resize(3, 2, 0);
    jac.sparsePattern.leadindex = {0, 1, 2, 4};
    jac.sparsePattern.index = {0, 1, 0, 1};
    jac.sparsePattern.colorCols = {1, 1, 2};
    jac.sparsePattern.maxColors = 2;
  }
  std::vector<double> evaluate() {
    std::vector<double> dense(6, -1.0);
    evaluateColouredColumns(nullptr, nullptr, jac, column, 3,
                            [&](size_t j, unsigned r, double value) { dense[r + 2 * j] = value; });
    return dense;
  }
  JacobianData jac;
};

TEST_F(ColouredColumns, OneCallPerColourFillsThePatternsEntries) {
  EXPECT_EQ((std::vector<double>{1, -1, -1, 3, 2, 4}), evaluate());  // column-major; structural zeros untouched
  EXPECT_EQ(2, columnCalls);
  EXPECT_EQ((std::vector<double>{0, 0, 0}), jac.seedVars);
}

TEST_F(ColouredColumns, AColumnThatRaisesLeavesTheSeedsAtZero) {
  raiseOnCall = 1;
  EXPECT_THROW(evaluate(), std::runtime_error);
  EXPECT_EQ((std::vector<double>{0, 0, 0}), jac.seedVars);
  EXPECT_EQ((std::vector<double>{1, -1, -1, 3, 2, 4}), evaluate());
}

TEST_F(ColouredColumns, EntriesOutsideTheRecordAreLeftOut) {
  jac.sparsePattern.index = {0, 1, 0, 7};  // row 7 does not exist
  EXPECT_EQ((std::vector<double>{1, -1, -1, 3, 2, -1}), evaluate());
  jac.sparsePattern.leadindex = {0, 1, 2, 9};  // column 2 runs past the index array
  EXPECT_EQ((std::vector<double>{1, -1, -1, 3, 2, -1}), evaluate());
}

}  // namespace
