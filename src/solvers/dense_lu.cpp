#include "solvers/dense_lu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

// Every block below lives in the fixed-size matrix, so its leading dimension is that size. Each
// routine does what the LAPACK/BLAS routine of its name does for these arguments, in the same
// order and with the same tests, so that rounding, signed zeros and NaNs come out alike.
constexpr int kLd = kDenseLuFixedSize;

inline double& at(double* A, int i, int j) { return A[i + j * kLd]; }

// idamax: the first index of the largest magnitude (a NaN is never larger).
template <int M>
inline int idamax(const double* x) {
  int best = 0;
  double largest = std::fabs(x[0]);
  for (int i = 1; i < M; ++i) {
    if (std::fabs(x[i]) > largest) {
      best = i;
      largest = std::fabs(x[i]);
    }
  }
  return best;
}

// dlaswp: the interchanges ipiv[k1..k2-1] (1-based rows, relative to A) applied to `cols` columns.
template <int Cols>
inline void laswp(double* A, int k1, int k2, const int* ipiv) {
  for (int i = k1; i < k2; ++i) {
    const int ip = ipiv[i] - 1;
    if (ip != i) {
      for (int j = 0; j < Cols; ++j) std::swap(at(A, i, j), at(A, ip, j));
    }
  }
}

// dtrsm('L', 'L', 'N', 'U', M, Cols, 1, L, B): B := L^-1 B with the unit lower triangle of L.
template <int M, int Cols>
inline void trsmLowerUnit(double* L, double* B) {
  for (int j = 0; j < Cols; ++j) {
    for (int k = 0; k < M; ++k) {
      if (at(B, k, j) != 0.0) {
        for (int i = k + 1; i < M; ++i) at(B, i, j) = at(B, i, j) - at(B, k, j) * at(L, i, k);
      }
    }
  }
}

// dtrsm('L', 'U', 'N', 'N', M, 1, 1, U, b): b := U^-1 b.
template <int M>
inline void trsvUpper(double* U, double* b) {
  for (int k = M - 1; k >= 0; --k) {
    if (b[k] != 0.0) {
      b[k] = b[k] / at(U, k, k);
      for (int i = 0; i < k; ++i) b[i] = b[i] - b[k] * at(U, i, k);
    }
  }
}

// dgemm('N', 'N', M, Cols, K, -1, A, B, 1, C): C := C - A B, column by column, with the factor
// -1 * B(l, j) formed first as the reference routine does.
template <int M, int Cols, int K>
inline void gemmSubtract(double* A, double* B, double* C) {
  for (int j = 0; j < Cols; ++j) {
    for (int l = 0; l < K; ++l) {
      const double temp = -1.0 * at(B, l, j);
      for (int i = 0; i < M; ++i) at(C, i, j) = at(C, i, j) + temp * at(A, i, l);
    }
  }
}

// dgetrf2: the recursive LU factorisation of the M x Cols block A with partial pivoting. Returns
// its info (the first zero pivot, 1-based, or 0); a zero pivot does not stop the factorisation.
template <int M, int Cols>
inline int getrf2(double* A, int* ipiv) {
  if constexpr (M == 1) {
    ipiv[0] = 1;
    return A[0] == 0.0 ? 1 : 0;
  } else if constexpr (Cols == 1) {
    const int p = idamax<M>(A);
    ipiv[0] = p + 1;
    if (!(A[p] != 0.0)) return 1;
    if (p != 0) std::swap(A[0], A[p]);
    if (std::fabs(A[0]) >= DBL_MIN) {
      const double reciprocal = 1.0 / A[0];  // dscal with the reciprocal
      for (int i = 1; i < M; ++i) A[i] = reciprocal * A[i];
    } else {
      for (int i = 1; i < M; ++i) A[i] = A[i] / A[0];
    }
    return 0;
  } else {
    constexpr int kMin = std::min(M, Cols);
    constexpr int n1 = kMin / 2;
    constexpr int n2 = Cols - n1;
    int info = getrf2<M, n1>(A, ipiv);
    double* A12 = A + n1 * kLd;
    double* A21 = A + n1;
    double* A22 = A + n1 + n1 * kLd;
    laswp<n2>(A12, 0, n1, ipiv);
    trsmLowerUnit<n1, n2>(A, A12);
    gemmSubtract<M - n1, n2, n1>(A21, A12, A22);
    const int inner = getrf2<M - n1, n2>(A22, ipiv + n1);
    if (info == 0 && inner > 0) info = inner + n1;
    for (int i = n1; i < kMin; ++i) ipiv[i] += n1;
    laswp<n1>(A, n1, kMin, ipiv);
    return info;
  }
}

}  // namespace

int denseLuSolveFixed(double* A, int* ipiv, double* b) {
  constexpr int n = kDenseLuFixedSize;
  const int info = getrf2<n, n>(A, ipiv);
  if (info != 0) return info;
  // dgetrs('N'): interchanges, then the two triangular solves.
  for (int i = 0; i < n; ++i) {
    const int ip = ipiv[i] - 1;
    if (ip != i) std::swap(b[i], b[ip]);
  }
  trsmLowerUnit<n, 1>(A, b);
  trsvUpper<n>(A, b);
  return 0;
}

int denseLuSolve(int n, double* A, int* ipiv, double* b) {
  if (n == kDenseLuFixedSize) return denseLuSolveFixed(A, ipiv, b);
  const int one = 1;
  int info = 0;
  dgesv_(&n, &one, A, &n, ipiv, b, &n, &info);
  return info;
}
