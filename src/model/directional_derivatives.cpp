// The model's directional-derivative Jacobian: d(der(x)) for a direction dx of the three states,
// exactly, through the equations of functionODE. The torn triac loop (system 101) moves with the
// states by the implicit function theorem: its solution z changes by dz = -(dF/dz)^-1 (dF/dx dx),
// with dF/dz its analytic Jacobian and dF/dx the partials of its residuals with respect to the
// states. The blocks after it are differentiated one by one, their branches and relations fixed as
// the evaluation left them.
//
// Seeds and results are in state order (L.i, thyristor.vControl, thyristor1.vControl) and in the
// order of their derivatives.
#include "model/equation_blocks.h"
#include "model/equation_table.h"
#include "model/model_functions.h"
#include "solvers/nonlinear_solver.h"

namespace {

constexpr unsigned kStates = 3;

// Derivative of the gate's contribution to a thyristor's total control voltage (blocks 110 and
// 115): gate current g with slope dg, anode-cathode voltage v with slope dv.
double gateControlTermSlope(double g, double dg, double igt, double v, double dv) {
  const double h = 0.95 * igt;
  if (Less(g, h)) return 0.0;
  if (Less(g, h + 0.001)) return (dg * v + (g - h) * dv) * 10000.0;
  return 10.0 * dv;
}

// Derivative of der(vControl) = (vContot - vControl) / tau (blocks 111 and 116) with the time
// constant chosen by the block's relation.
double controlRateSlope(RuntimeData* data, ThreadData* threadData, int relation, RealVarIndex vContot,
                        RealVarIndex vControl, RealParamIndex TON, RealParamIndex TOFF, double dContot,
                        double dControl, const char* divisorText, int block) {
  const double d = rv(data, vContot) - rv(data, vControl);
  const double tau = relationHysteresis(data, relation, RelOp::Greater, d, 0.0) ? 1.87 * rp(data, TON)
                                                                                : 0.638 * rp(data, TOFF);
  return jacobianDivision(data, threadData, dContot - dControl, tau, divisorText, block * 100 + 90);
}

}  // namespace

int Zarnivo_initialDirectionalJacobian(RuntimeData*, ThreadData*, JacobianData* jac) {
  jac->resize(kStates, kStates, 0);
  // The pattern is the equations' dependence of the derivatives on the states (the one
  // modelDescription.xml declares), one colour per column.
  const StateDerivativeDependencies dependencies = stateDerivativeDependencies();
  SparsePattern& p = jac->sparsePattern;
  p.clear();
  p.leadindex.push_back(0);
  for (unsigned j = 0; j < kStates; ++j) {
    for (unsigned i = 0; i < kStates; ++i)
      if (dependencies[i][j] != DependencyKind::None) p.index.push_back(i);
    p.leadindex.push_back(static_cast<unsigned>(p.index.size()));
    p.colorCols.push_back(j + 1);
  }
  p.numberOfNonZeros = static_cast<uint32_t>(p.index.size());
  p.maxColors = kStates;
  jac->constantEqnsFn = nullptr;
  return 0;
}

int Zarnivo_directionalJacobianColumn(RuntimeData* data, ThreadData* threadData, JacobianData* jac, JacobianData*) {
  if (jac->seedVars.size() != kStates || jac->resultVars.size() != kStates) return 1;
  const double* seed = jac->seedVars.data();
  double* result = jac->resultVars.data();
  const double dLi = seed[0], dControl = seed[1], dControl1 = seed[2];

  // Block 101: the torn loop.
  double residualChange[4], dz[4];
  Zarnivo_NLS101_stateDerivative(data, threadData, seed, residualChange);
  if (tornSystemSensitivity(data, threadData, kNLS101, residualChange, dz) != 0) return 1;
  const double dvAK = dz[1];
  const double dDiodeI = (bv(data, BV_simpleTriac_idealDiode_off) ? rp(data, RP_simpleTriac_idealDiode_Goff) : 1.0) *
                         dz[2];
  const double dDiode1I =
      (bv(data, BV_simpleTriac_idealDiode1_off) ? rp(data, RP_simpleTriac_idealDiode1_Goff) : 1.0) * dz[3];

  // Blocks 68, 70, 102, 103: der(L.i) = (vAK - (R_actual L.i + V.v)) / L.L.
  const double dLv = dvAK - rv(data, RV_R_R_actual) * dLi;
  result[0] = jacobianDivision(data, threadData, dLv, rp(data, RP_L_L), "L.L", 103 * 100 + 90);

  // Blocks 114-116 (thyristor) and 109-111 (thyristor1); vConmain is chosen by relations only.
  const double vAK = rv(data, RV_simpleTriac_thyristor_vAK);
  const double dContot = gateControlTermSlope(rv(data, RV_simpleTriac_idealDiode_i), dDiodeI,
                                              rp(data, RP_simpleTriac_thyristor_IGT), vAK, dvAK);
  const double dContot1 = gateControlTermSlope(rv(data, RV_simpleTriac_idealDiode1_i), dDiode1I,
                                               rp(data, RP_simpleTriac_thyristor1_IGT), -vAK, -dvAK);
  result[1] = controlRateSlope(data, threadData, 1, RV_simpleTriac_thyristor_vContot, RV_simpleTriac_thyristor_vControl,
                               RP_simpleTriac_thyristor_TON, RP_simpleTriac_thyristor_TOFF, dContot, dControl, kText_tau, 116);
  result[2] = controlRateSlope(data, threadData, 4, RV_simpleTriac_thyristor1_vContot,
                               RV_simpleTriac_thyristor1_vControl, RP_simpleTriac_thyristor1_TON,
                               RP_simpleTriac_thyristor1_TOFF, dContot1, dControl1, kText_tau1, 111);
  return 0;
}
