// The fixed-size LU solve against LAPACK's dgesv: the same pivots, factors, solution and status,
// bit for bit, on random, near-singular, singular and badly scaled matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "solvers/dense_lu.h"

namespace {

constexpr int kN = kDenseLuFixedSize;

struct Solve {
  double A[kN * kN];
  double b[kN];
  int ipiv[kN];
  int info;
};

Solve byLapack(const double* A, const double* b) {
  Solve s{};
  std::memcpy(s.A, A, sizeof s.A);
  std::memcpy(s.b, b, sizeof s.b);
  const int n = kN, one = 1;
  dgesv_(&n, &one, s.A, &n, s.ipiv, s.b, &n, &s.info);
  return s;
}

Solve byFixedSize(const double* A, const double* b) {
  Solve s{};
  std::memcpy(s.A, A, sizeof s.A);
  std::memcpy(s.b, b, sizeof s.b);
  s.info = denseLuSolveFixed(s.A, s.ipiv, s.b);
  return s;
}

// Bit patterns equal; two NaNs count as equal whatever their sign (which operand of an operation
// on two NaNs passes its sign on is up to the compiler).
bool sameBits(const double* a, const double* b, int n, std::string& where) {
  for (int i = 0; i < n; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      where = "entry " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
      return false;
    }
  }
  return true;
}

void expectSameAsLapack(const double* A, const double* b, const std::string& label) {
  const Solve ref = byLapack(A, b);
  const Solve own = byFixedSize(A, b);
  std::string where;
  ASSERT_EQ(ref.info, own.info) << label;
  for (int i = 0; i < kN; ++i) ASSERT_EQ(ref.ipiv[i], own.ipiv[i]) << label << " pivot " << i;
  ASSERT_TRUE(sameBits(ref.A, own.A, kN * kN, where)) << label << " factors, " << where;
  ASSERT_TRUE(sameBits(ref.b, own.b, kN, where)) << label << " solution, " << where;
}

TEST(DenseLu, MatchesLapackBitForBit) {
  std::mt19937_64 rng(20261225);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> exponent(-60, 60);
  int singular = 0;
  for (int t = 0; t < 50000; ++t) {
    double A[kN * kN], b[kN];
    // Entries: zeros of both signs (as in the sparse Jacobians of the model), badly scaled values
    // and plain ones.
    for (double& a : A) {
      const int k = kind(rng);
      a = k < 3 ? 0.0 : k == 3 ? -0.0 : k == 4 ? std::ldexp(uniform(rng), exponent(rng)) : uniform(rng);
    }
    for (double& v : b) {
      const int k = kind(rng);
      v = k < 2 ? 0.0 : k == 2 ? -0.0 : uniform(rng);
    }
    switch (t % 5) {
      case 1:  // nearly dependent columns
        for (int i = 0; i < kN; ++i) A[i + 3 * kN] = A[i + kN] * (1.0 + 1e-15 * uniform(rng));
        break;
      case 2:  // dependent columns
        for (int i = 0; i < kN; ++i) A[i + 2 * kN] = 2.0 * A[i];
        break;
      case 3:  // a zero row
        for (int j = 0; j < kN; ++j) A[1 + j * kN] = 0.0;
        break;
      default:
        break;
    }
    if (byLapack(A, b).info != 0) ++singular;
    expectSameAsLapack(A, b, "case " + std::to_string(t));
  }
  EXPECT_GT(singular, 10000);  // the singular paths were exercised
}

TEST(DenseLu, MatchesLapackOnSpecialValues) {
  const double inf = INFINITY, nan = NAN, tiny = 1e-310;
  const struct {
    const char* name;
    double A[kN * kN];
    double b[kN];
  } cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, -2, 3, -4}},
      {"all zero", {0}, {1, 1, 1, 1}},
      {"last pivot zero", {1, 2, 3, 4, 2, 4, 6, 9, 1, 0, 0, 0, 0, 1, 0, 0}, {1, 1, 1, 1}},
      // pivots below the smallest normal number are divided by, not multiplied with a reciprocal
      {"subnormal pivots", {tiny, 0.5 * tiny, 0, 0, 0, tiny, 0.25 * tiny, 0, 0, 0, 3 * tiny, tiny, 1, 0, 0, 2 * tiny},
       {tiny, 0, 1, 2}},
      {"infinite entry", {inf, 1, 2, 3, 1, 2, 0, 1, 0, 1, 5, 0, 2, 0, 1, 1}, {1, 2, 3, 4}},
      {"NaN entry", {1, nan, 2, 3, 1, 2, 0, 1, 0, 1, 5, 0, 2, 0, 1, 1}, {1, 2, 3, 4}},
      {"NaN first", {nan, 1, 2, 3, 1, 2, 0, 1, 0, 1, 5, 0, 2, 0, 1, 1}, {1, 2, 3, 4}},
      // the structure of the model's Jacobian of system 101
      {"model pattern", {-1, 0, -1, 0, 1, 0, 0, 3e-3, 0, 1, 2.5, 0, 0.1, 1, -0.01, -1}, {0.2, -0.1, 0, 1e-9}},
  };
  for (const auto& c : cases) expectSameAsLapack(c.A, c.b, c.name);
}

TEST(DenseLu, OtherSizesGoToLapack) {
  double A[9] = {0, 1, 0, 2, 0, 1, 1, 1, 1};
  double b[3] = {1, 2, 3};
  double ref[9], rhs[3];
  std::memcpy(ref, A, sizeof A);
  std::memcpy(rhs, b, sizeof b);
  int ipiv[3], refPivots[3];
  const int n = 3, one = 1;
  int info = -1;
  dgesv_(&n, &one, ref, &n, refPivots, rhs, &n, &info);
  EXPECT_EQ(info, denseLuSolve(3, A, ipiv, b));
  EXPECT_EQ(0, std::memcmp(ref, A, sizeof A));
  EXPECT_EQ(0, std::memcmp(rhs, b, sizeof b));
  EXPECT_EQ(0, std::memcmp(refPivots, ipiv, sizeof ipiv));
}

}  // namespace
