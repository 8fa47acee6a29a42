// Records of the nonlinear solvers: the Newton/homotopy record of each system and the hybrid
// solver's record that hangs off it. Every array is sized when the record is allocated, so solving
// allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/equation_systems.h"

struct HomotopyData;

// Residual, constrained residual and Jacobian slots all take (record, x, out).
using HomotopyFunction = int (*)(HomotopyData* rec, double* x, double* out);

struct HybridSolverData {
  std::vector<double> residualScale;    // [n]
  int scaleX = 1;
  std::vector<double> xScale;           // [n]
  std::vector<double> scaledResiduals;  // [n]
  int n = 0;
  std::vector<double> x;                // [n + 1]
  std::vector<double> xTrial;           // [n + 1]
  std::vector<double> xEval;            // [n + 1]
  std::vector<double> fvec;             // [n]
  std::vector<double> residualsTrial;   // [n]
  double xtol = 1e-12;
  int maxfev = 0;
  double epsfcn = 1e-12;
  std::vector<double> diag;             // [n]
  int mode = 1;
  double factor = 100.0;
  int nprint = -1;
  int info = 0;
  int nfev = 0;
  int njev = 0;
  std::vector<double> fjac;             // [n * (n + 1)]
  std::vector<double> jacobianCopy;     // [n * (n + 1)]
  int ldfjac = 0;
  std::vector<double> r;                // [n (n + 1) / 2]
  int lr = 0;
  std::vector<double> qtf, wa1, wa2, wa3, wa4;  // [n] each
  int64_t callsThisSolve = 0;
  std::vector<signed char> relationsBuffer;    // saved relationsPre of the discontinuous strategy
};

// Work arrays of the line-search Newton rung and the solution check (line_search_newton.cpp),
// sized on their first use.
struct LineSearchScratch {
  std::vector<double> x, xTrial, fTrial, step, rowScale;  // [n]
  std::vector<double> jac;                                // [n * n]
  std::vector<double> savedScaling;                       // [n + 1]
  std::vector<double> starts;                             // start points, n values each
  std::vector<int> pivots;                                // [n]
};

struct HomotopyData : NonlinearSolverRecord {
  int size = 0;           // n
  int augmentedSize = 0;  // n + 1
  double xTolSquared = 0;
  double fTolSquared = 0;
  std::vector<double> resScaling;  // [n]
  std::vector<double> fvecScaled;  // [n]
  std::vector<double> hvecScaled;  // [n]
  std::vector<double> dxScaled;    // [n]
  const double* minValue = nullptr;  // borrowed from the system
  const double* maxValue = nullptr;
  std::vector<double> xScaling;     // [n + 1]
  std::vector<double> xMagnitude;   // [n + 1]: |xScaling|, 1 where it is 0 (the Newton step's scale)
  std::vector<double> fvec;         // [n]
  std::vector<double> fvecScratch;  // [n]
  int info = 0;
  int64_t numberOfIterations = 0;           // cumulative
  int64_t numberOfFunctionEvaluations = 0;  // cumulative
  int maxNumberOfIterations = 0;
  int casualTearingSet = 0;
  std::vector<double> x, x0;  // [n + 1]
  std::vector<double> xStart; // [n]
  std::vector<double> x1;     // [n + 1]
  std::vector<double> fx0;    // [n]
  std::vector<double> fJac, fJacx0, fJacTest;  // [n * (n + 1)]
  int initHomotopy = 0;
  double startDirection = 1.0;
  double tau = 0;
  std::vector<double> y0, y1, y2, yPredicted, dy;  // [n + 1]
  std::vector<double> dyCorrector;                 // [n + 2]
  std::vector<double> dyReference;                 // [n + 1]
  std::vector<double> hvec;                        // [n]
  std::vector<double> hJac;                        // [n * (n + 1)]
  std::vector<double> hJac2;                       // [(n + 1) * (n + 2)]
  std::vector<double> columnWeights;               // [n + 1]
  std::vector<int> indRow;                         // [n + 1]
  std::vector<int> indCol;                         // [n + 2]
  HomotopyFunction f = nullptr;
  HomotopyFunction fConstrained = nullptr;
  HomotopyFunction fJacobian = nullptr;
  HomotopyFunction h_function = nullptr;
  HomotopyFunction hJac_dh = nullptr;
  RuntimeData* data = nullptr;
  ThreadData* threadData = nullptr;
  int sysNumber = 0;
  int eqSystemNumber = 0;
  double timeValue = 0;
  int mixedSystem = 0;
  std::unique_ptr<HybridSolverData> hybridData;
  std::vector<signed char> relationBackup;  // [nRelations]: relations at the start point
  ResidualContext context{};                // (data, threadData) handed to the residual functions
  LineSearchScratch lineSearch;
};

// Allocation. Failures throw "allocationHomotopyData() failed!" / "allocationHybrdData() failed!".
int allocateHybrdData(int n, std::unique_ptr<HybridSolverData>& slot, long nRelations);
int freeHybrdData(std::unique_ptr<HybridSolverData>& slot);
int allocateHomotopyData(int n, std::unique_ptr<NonlinearSolverRecord>& slot, long nRelations);
int freeHomotopyData(std::unique_ptr<NonlinearSolverRecord>& slot);

// The homotopy record of a system (null before set-up).
HomotopyData* homotopyRecord(NonlinearSystemData& sys);

// Damped Newton (newton.cpp).
void newtonAlgorithm(HomotopyData* rec, double* x);
int wrapper_fvec(HomotopyData* rec, double* x, double* f);
int wrapper_fvec_constraints(HomotopyData* rec, double* x, double* f);
int wrapper_fvec_der(HomotopyData* rec, double* x, double* fJac);
int getAnalyticalJacobianHomotopy(HomotopyData* rec, double* fJac);
void getNumericalJacobianHomotopy(HomotopyData* rec, double* x, double* fJac);
int linearSolverWrapper(int n, double* b, double* A, int* indRow, int* indCol, int* pos, int* rank, int method,
                        int casualTearingSet);
int solveSystemWithTotalPivotSearch(int n, double* x, double* A, int* indRow, int* indCol, int* pos, int* rank,
                                    int casualTearingSet);
// The elimination of solveSystemWithTotalPivotSearch for any size, every entry reached through
// the permutations; the model's size goes to an equivalent copy on a local array instead.
int solveSystemWithTotalPivotSearchGeneral(int n, double* x, double* A, int* indRow, int* indCol, int* pos, int* rank,
                                           int casualTearingSet);
// Residual through `f` or `fConstrained` (by casualTearingSet); non-zero: the point is rejected.
int evaluateResidual(HomotopyData* rec, double* x, double* out);
// Matrix preparation after a Jacobian at a point: column n := fvec, row sums into resScaling,
// row equilibration.
void prepareAugmentedMatrix(HomotopyData* rec, double* jac, const double* residual);

// Diagnostic dumps. The solvers call them many times per solve, nearly always with their stream
// off: the inline entries test the stream at the call site and only then call the writer.
void writeUnknowns(int stream, HomotopyData* rec);
void writeNewtonStep(int stream, HomotopyData* rec);
void writeVectorDouble(int stream, const char* title, const double* v, int n);
void writeVectorBool(int stream, const char* title, const signed char* v, int n);
void writeVectorInt(int stream, const char* title, const int* v, int n);
void writeMatrix(int stream, const char* title, const double* A, int rows, int cols, const int* indRow,
                 const int* indCol);

inline void printUnknowns(int stream, HomotopyData* rec) {
  if (streamOn(stream)) writeUnknowns(stream, rec);
}
inline void printNewtonStep(int stream, HomotopyData* rec) {
  if (streamOn(stream)) writeNewtonStep(stream, rec);
}
inline void debugVectorDouble(int stream, const char* title, const double* v, int n) {
  if (streamOn(stream)) writeVectorDouble(stream, title, v, n);
}
inline void debugVectorBool(int stream, const char* title, const signed char* v, int n) {
  if (streamOn(stream)) writeVectorBool(stream, title, v, n);
}
inline void debugVectorInt(int stream, const char* title, const int* v, int n) {
  if (streamOn(stream)) writeVectorInt(stream, title, v, n);
}
inline void debugMatrixDouble(int stream, const char* title, const double* A, int rows, int cols) {
  if (streamOn(stream)) writeMatrix(stream, title, A, rows, cols, nullptr, nullptr);
}
// The matrix as seen through the row and column permutations of a pivoting solve.
inline void debugMatrixPermutedDouble(int stream, const char* title, const double* A, int rows, int cols,
                                      const int* indRow, const int* indCol) {
  if (streamOn(stream)) writeMatrix(stream, title, A, rows, cols, indRow, indCol);
}

// Dispatch and path following (homotopy.cpp).
int solveHomotopy(RuntimeData* data, ThreadData* threadData, int sysNumber);
void homotopyAlgorithm(HomotopyData* rec, double* x);
int wrapper_fvec_homotopy_newton(HomotopyData* rec, double* y, double* h);
int wrapper_fvec_homotopy_newton_der(HomotopyData* rec, double* y, double* hJac);
int wrapper_fvec_homotopy_fixpoint(HomotopyData* rec, double* y, double* h);
int wrapper_fvec_homotopy_fixpoint_der(HomotopyData* rec, double* y, double* hJac);
void writeHomotopyUnknowns(int stream, HomotopyData* rec);
void writeHomotopyPredictorStep(int stream, HomotopyData* rec);
void writeHomotopyCorrectorStep(int stream, HomotopyData* rec);
inline void printHomotopyUnknowns(int stream, HomotopyData* rec) {
  if (streamOn(stream)) writeHomotopyUnknowns(stream, rec);
}
inline void printHomotopyPredictorStep(int stream, HomotopyData* rec) {
  if (streamOn(stream)) writeHomotopyPredictorStep(stream, rec);
}
inline void printHomotopyCorrectorStep(int stream, HomotopyData* rec) {
  if (streamOn(stream)) writeHomotopyCorrectorStep(stream, rec);
}

// Hybrid fallback (hybrid.cpp). wrapper_fvec_hybrj is hybrj's residual/Jacobian callback body;
// userData is the driver's call record.
void wrapper_fvec_hybrj(int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag, void* userData);
int solveHybrd(RuntimeData* data, ThreadData* threadData, int sysNumber);
void printStatus(RuntimeData* data, HybridSolverData* rec, int eqIndex, const int* nfunc, const double* error,
                 const double* errorScaled);
