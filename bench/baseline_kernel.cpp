/*
 * Turns a time and three states into the circuit's three state derivatives, solving a nonlinear
 * system in four unknowns on the way. evaluate first stores the states and the gate source current
 * in members, because residual and jacobian read them there; neither may run before that. The
 * Newton loop alternates jacobian, linear solve and residual, and the diode currents left by the
 * last residual feed the control-voltage derivatives. The solution becomes the next call's
 * starting point only on convergence, so the iteration count depends on the order of calls, and
 * one object must not be used by two threads at once.
 */
#include "baseline_kernel.h"

#include <cmath>

#include "solvers/dense_lu.h"

namespace zarnivo::bench {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// The unit's Newton tolerances (newtonXTol = newtonFTol = 1e-12), compared squared.
constexpr double kXTolSquared = 1e-24;
constexpr double kFTolSquared = 1e-24;
constexpr int kMaxIterations = 400;  // 100 per unknown, as in the unit

// Anode current of one thyristor at control voltage c and anode-cathode voltage v.
double thyristorCurrent(const ThyristorParameters& p, double c, double v) {
  // Breakdown is tested first, so it applies whatever the control voltage. At v = -VRRM the
  // exponent is 0 and the current is -VRRM / Roff, which equals v / Roff, so the curve joins the
  // blocking branch without a jump.
  if (v < -p.VRRM) {
    const double e = (-v - p.VRRM) / (p.Nbv * p.Vt);
    return -std::exp(e) * p.VRRM / p.Roff;
  }
  if (c < p.Voff) return v / p.Roff;
  // Between Voff and Von the resistance slides on a logarithmic scale. At Voff q is -1, k is -0.75
  // + 0.25 = -0.5 and the divisor is Roff; midway k is 0 and it is sqrt(Ron * Roff); at Von k is
  // 0.5 and it is Ron. The divisor thus meets both neighbouring branches.
  if (c < p.Von) {
    const double q = (2.0 * c - p.Von - p.Voff) / (p.Von - p.Voff);
    const double k = 1.5 * (2.0 * c - p.Von - p.Voff) / ((p.Von - p.Voff) * 2.0) - 0.25 * q * q * q;
    const double power = std::pow(p.Ron / p.Roff, k);  // base >= 0: no root guard needed
    return v / (power * std::sqrt(p.Ron * p.Roff));
  }
  return v / p.Ron;
}

// d(thyristorCurrent)/dv at (c, v); the branch tests are those of the current.
double thyristorSlope(const ThyristorParameters& p, double c, double v) {
  if (v < -p.VRRM) {
    const double nv = p.Nbv * p.Vt;
    const double w = (nv * -1.0) / (nv * nv) * (-std::exp((-v - p.VRRM) / nv)) * p.VRRM * p.Roff;
    return w / (p.Roff * p.Roff);
  }
  if (c < p.Voff) return p.Roff / (p.Roff * p.Roff);
  if (c < p.Von) {
    const double q = (2.0 * c - p.Von - p.Voff) / (p.Von - p.Voff);
    const double k = 1.5 * (2.0 * c - p.Von - p.Voff) / ((p.Von - p.Voff) * 2.0) - 0.25 * q * q * q;
    const double power = std::pow(p.Ron / p.Roff, k);
    const double root = std::sqrt(p.Ron * p.Roff);
    const double d = power * root;
    // The control voltage is fixed during the Newton iteration, so the current is linear in v here
    // and the slope is just 1 / d.
    return power * root / (d * d);
  }
  return p.Ron / (p.Ron * p.Ron);
}

// Gate characteristic G(g, j) of a thyristor, and its derivative in j with the branch chosen by
// the frozen relation (the Jacobian's test) rather than by g.
double gate(const ThyristorParameters& p, double g, double j) {
  // The two lines meet at 0.65 because 0.4225 is 0.65 squared: at j = 0.65 * IGT / VGT the second
  // gives 0.4225 / VGT + 0.65 - 0.4225 / VGT = 0.65.
  if (g < 0.65) return p.VGT / p.IGT * j;
  return 0.4225 / p.VGT + (p.VGT - 0.65) * j / p.IGT;
}
double gateSlope(const ThyristorParameters& p, bool below) {
  if (below) return p.VGT / p.IGT;
  return (p.VGT - 0.65) * p.IGT / (p.IGT * p.IGT);
}

}  // namespace

// residual overwrites all fields on each call. The diode currents read after the loop match the
// accepted x because each Newton update is followed by a residual call.
struct BaselineKernel::Torn {
  double diode1_i, diode1_v, diode_v, diode_i;
  double thyristor_anode_i, thyristor1_anode_i, thyristor1_cathode_i;
  double thyristor1_vGK, trapezoid_v, thyristor_vGK;
};

BaselineKernel::BaselineKernel(const KernelContext& context, KernelLinearSolve solve)
    : c_(context), solve_(solve), x_(context.start) {}

// Torn equations 71-82 and the residuals of system 101 at x = (idealDiode1.n.v, thyristor.vAK,
// idealDiode.s, idealDiode1.s).
void BaselineKernel::residual(const double x[4], double res[4], Torn& t) const {
  const double n1v = x[0], vAK = x[1], s = x[2], s1 = x[3];
  const bool off1 = c_.relationsPre[8];
  const bool off = c_.relationsPre[7];
  // s1 is a curve parameter, not a voltage or a current. Off, v = s1 + Vknee and i = Goff * v; on,
  // i = Goff * Vknee + s1 and v = Ron * s1 + Vknee. Both forms give the same point at s1 = 0.
  t.diode1_i = c_.diode1.Goff * c_.diode1.Vknee + (off1 ? c_.diode1.Goff : 1.0) * s1;
  t.diode1_v = s1 * (off1 ? 1.0 : c_.diode1.Ron) + c_.diode1.Vknee;
  t.diode_v = s * (off ? 1.0 : c_.diode.Ron) + c_.diode.Vknee;
  t.diode_i = c_.diode.Goff * c_.diode.Vknee + (off ? c_.diode.Goff : 1.0) * s;
  t.thyristor_anode_i = thyristorCurrent(c_.thyristor, states_[1], vAK);
  t.thyristor1_anode_i = thyristorCurrent(c_.thyristor1, states_[2], -vAK);
  t.thyristor1_cathode_i = -t.thyristor1_anode_i - t.diode1_i;
  t.thyristor1_vGK = n1v - vAK;
  t.trapezoid_v = -n1v - t.diode1_v;
  t.thyristor_vGK = -t.trapezoid_v - t.diode_v;
  res[0] = gate(c_.thyristor1, t.thyristor1_vGK, t.diode1_i) - t.thyristor1_vGK;
  res[1] = t.diode_i - trapezoid_i_ + t.diode1_i;
  res[2] = gate(c_.thyristor, t.thyristor_vGK, t.diode_i) - t.thyristor_vGK;
  res[3] = states_[0] + t.thyristor_anode_i + t.thyristor1_cathode_i;
}

// The analytic Jacobian of system 101, all four columns at once (column-major).
void BaselineKernel::jacobian(const double x[4], double jac[16]) const {
  const double vAK = x[1];
  const bool off1 = c_.relationsPre[8];
  const bool off = c_.relationsPre[7];
  const double di1 = off1 ? c_.diode1.Goff : 1.0;  // d(idealDiode1.i)/d(s1)
  const double dv1 = off1 ? 1.0 : c_.diode1.Ron;   // d(idealDiode1.v)/d(s1)
  const double dv = off ? 1.0 : c_.diode.Ron;      // d(idealDiode.v)/d(s)
  const double di = off ? c_.diode.Goff : 1.0;     // d(idealDiode.i)/d(s)
  const double slope = thyristorSlope(c_.thyristor, states_[1], vAK);
  const double slope1 = thyristorSlope(c_.thyristor1, states_[2], -vAK);
  // These relations stay frozen while residual picks the gate branch from the live voltage. Where
  // the two differ, the Newton step changes but not the equations being solved.
  const double gate1 = gateSlope(c_.thyristor1, c_.relationsPre[15]);
  const double gate0 = gateSlope(c_.thyristor, c_.relationsPre[14]);
  // Column 0: idealDiode1.n.v
  jac[0] = -1.0;
  jac[1] = 0.0;
  jac[2] = -1.0;
  jac[3] = 0.0;
  // Column 1: thyristor.vAK
  jac[4] = 1.0;
  jac[5] = 0.0;
  jac[6] = 0.0;
  // Two sign changes cancel: thyristor1 is evaluated at -vAK and its anode current enters res[3]
  // negated, so the slopes add.
  jac[7] = slope1 + slope;
  // Column 2: idealDiode.s
  jac[8] = 0.0;
  jac[9] = di;
  jac[10] = gate0 * di + dv;
  jac[11] = 0.0;
  // Column 3: idealDiode1.s
  jac[12] = gate1 * di1;
  jac[13] = di1;
  jac[14] = -dv1;
  jac[15] = -di1;
}

KernelResult BaselineKernel::evaluate(double time, const double states[3]) {
  // Early returns hand this back with converged false and zero derivatives, so test the flag
  // before using them.
  KernelResult result{{0, 0, 0}, 0, false};
  time_ = time;
  states_[0] = states[0];
  states_[1] = states[1];
  states_[2] = states[2];
  const auto& rel = c_.relationsPre;

  // 63: the when-condition keeps its pre value between events (no derivative reads it).
  [[maybe_unused]] volatile bool whenCondition1 = rel[13];

  // 66: trapezoid gate current.
  {
    const int64_t n = c_.trap_nperiod;
    // A negative trap_nperiod never ends the pulses, 0 gives none, and a positive one ends them
    // once trap_count reaches it: with 3, counts 0 to 2 still pulse.
    const bool past = n > 0 && c_.trap_count >= n;
    double y;
    if (rel[9] || n == 0 || past)
      y = 0.0;
    else if (rel[10])
      y = (time - c_.trap_T_start) * c_.trap_amplitude / c_.trap_rising;
    else if (rel[11])
      y = c_.trap_amplitude;
    else if (rel[12])
      y = (c_.trap_T_start + c_.trap_T_falling - time) * c_.trap_amplitude / c_.trap_falling;
    else
      y = 0.0;
    trapezoid_i_ = y + c_.trap_offset;
  }
  // 67, 68, 70: source, resistor and node voltages.
  const double V_v = rel[0] ? c_.V_offset
                            : c_.V_offset + c_.V_amplitude * std::sin((time - c_.V_startTime) * c_.V_f * kTwoPi +
                                                                      c_.V_phase);
  const double R_v = c_.R_R_actual * states[0];
  const double L_n_v = R_v + V_v;

  // 101: plain Newton on system 101 from the previous solution.
  double x[4] = {x_[0], x_[1], x_[2], x_[3]};
  double xScaling[4];
  // Scales are taken once, from the starting point, and are at least 1, so the divisions in the
  // convergence test stay defined for a zero start: -40 gives 40, 0.3 gives 1.
  for (int j = 0; j < 4; ++j) xScaling[j] = std::fmax(std::fabs(x[j]), 1.0);
  double f[4], jac[16], step[4], resScaling[4];
  int ipiv[4];
  Torn torn;
  residual(x, f, torn);
  const int n = 4, one = 1;
  for (;;) {
    if (result.iterations >= kMaxIterations) return result;
    jacobian(x, jac);
    for (int i = 0; i < 4; ++i) {
      // The row scales must be summed before the solve, because dgesv overwrites jac with its
      // factors and step with the solution.
      resScaling[i] = 0;
      for (int j = 0; j < 4; ++j) resScaling[i] += std::fabs(jac[i + 4 * j] * xScaling[j]);
      step[i] = -f[i];
    }
    int info = 0;
    if (solve_ == KernelLinearSolve::Lapack) {
      dgesv_(&n, &one, jac, &n, ipiv, step, &n, &info);
    } else {
      info = denseLuSolveFixed(jac, ipiv, step);
    }
    if (info != 0) return result;
    for (int j = 0; j < 4; ++j) x[j] += step[j];
    ++result.iterations;
    residual(x, f, torn);
    double errF = 0, errFScaled = 0, dX = 0, dXScaled = 0;
    for (int i = 0; i < 4; ++i) {
      errF += f[i] * f[i];
      const double fs = resScaling[i] != 0 ? f[i] / resScaling[i] : f[i];
      errFScaled += fs * fs;
      dX += step[i] * step[i];
      const double ds = step[i] / xScaling[i];
      dXScaled += ds * ds;
    }
    const bool smallF = errF < kFTolSquared || errFScaled < kFTolSquared;
    const bool smallX = dXScaled < kXTolSquared || dX < kXTolSquared;
    if (smallF && smallX) break;
    if (smallX) {  // stalled: accept a nearly converged point, as the unit does
      // The looser limit is 1e6 * 1e-24 = 1e-18 squared, a residual norm of 1e-9.
      if (errF < 1e6 * kFTolSquared || errFScaled < 1e6 * kFTolSquared) break;
      return result;
    }
  }
  // Stored only here, so after a failed solve the next call starts from the last converged point.
  for (int j = 0; j < 4; ++j) x_[j] = x[j];
  const double vAK = x[1];

  // 102, 103: inductor.
  const double L_v = vAK - L_n_v;
  result.derivatives[0] = L_v / c_.L_L;

  // 109-111: thyristor1 control voltage.
  {
    const auto& p = c_.thyristor1;
    const double vConmain = (rel[5] || rel[6]) ? p.Von : 0.0;
    const double g = torn.diode1_i, h = 0.95 * p.IGT;
    // The gate term ramps up over 0.001 of current above h: at g = h + 0.0005 the factor is 5, and
    // at h + 0.001 it reaches 10, where the constant branch takes over without a jump.
    const double term = g < h ? 0.0 : (g < h + 0.001 ? (g - h) * 10000.0 * (-vAK) : 10.0 * (-vAK));
    const double vContot = term + vConmain;
    const double d = vContot - states[2];
    const double tau = rel[4] ? 1.87 * p.TON : 0.638 * p.TOFF;
    result.derivatives[2] = d / tau;
  }
  // 114-116: thyristor control voltage.
  {
    const auto& p = c_.thyristor;
    const double vConmain = (rel[2] || rel[3]) ? p.Von : 0.0;
    const double g = torn.diode_i, h = 0.95 * p.IGT;
    const double term = g < h ? 0.0 : (g < h + 0.001 ? (g - h) * 10000.0 * vAK : 10.0 * vAK);
    const double vContot = term + vConmain;
    const double d = vContot - states[1];
    // The control voltage relaxes towards vContot with time constant tau, which a frozen relation
    // selects.
    const double tau = rel[1] ? 1.87 * p.TON : 0.638 * p.TOFF;
    result.derivatives[1] = d / tau;
  }
  result.converged = true;
  return result;
}

}  // namespace zarnivo::bench
