// Dense LU solve of A x = b with partial pivoting, one right-hand side. Systems of the size of the
// model's torn systems (4) are factored by our own fixed-size code, which repeats LAPACK's dgesv
// step by step (the recursive dgetrf2 with its row interchanges, triangular solves and updates,
// then dgetrs), so pivots, factors, solution and status are those of the library, bit for bit;
// every other size calls dgesv.
#pragma once

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

// The size the fixed-size path serves.
inline constexpr int kDenseLuFixedSize = 4;

// Overwrites the n x n column-major A (leading dimension n) with its factors P A = L U (unit L below
// the diagonal, U on and above it), stores the 1-based row interchanges in ipiv[0..n-1] and, when A
// is regular, the solution in b. Returns dgesv's info: 0, or i > 0 when U(i, i) is exactly zero, in
// which case b is left unchanged (A is factored all the same).
int denseLuSolve(int n, double* A, int* ipiv, double* b);

// The fixed-size path on its own (n = kDenseLuFixedSize), so tests can hold it against dgesv.
int denseLuSolveFixed(double* A, int* ipiv, double* b);
