// The baseline: the state derivative of the Zarnivo circuit written out by hand, with no runtime
// around it. It evaluates the same blocks as the unit's continuous-time evaluation (63, 66, 67,
// 68, 70, 101, 102, 103, 109, 110, 111, 114, 115, 116) and solves the torn system 101 with a plain
// Newton iteration on its analytic Jacobian, starting from the previous solution and stopping with
// the unit's convergence test. The Newton step is solved by LAPACK's dgesv (the baseline) or by the
// unit's own fixed-size LU, which gives the same step without the library's call overhead (the
// floor for this arithmetic). Between events every relation keeps its pre value, so
// the kernel takes them, the parameters and the discrete values as a frozen context.
#pragma once

#include <array>
#include <cstdint>

namespace zarnivo::bench {

struct ThyristorParameters {
  double IGT, IH, Nbv, Roff, Ron, TOFF, TON, VDRM, VGT, VRRM, Voff, Von, Vt;
};

struct DiodeParameters {
  double Goff, Ron, Vknee;
};

// Everything the continuous-time blocks read besides time and the states.
struct KernelContext {
  // Parameters (and R.R_actual, which initialization fixes).
  double L_L;
  double R_R_actual;
  double V_amplitude, V_f, V_offset, V_phase, V_startTime;
  DiodeParameters diode, diode1;
  ThyristorParameters thyristor, thyristor1;
  double trap_T_falling, trap_T_rising, trap_T_width, trap_amplitude, trap_falling, trap_offset,
      trap_rising, trap_startTime;
  int64_t trap_nperiod;
  // Discrete values, fixed between events.
  double trap_T_start;
  int64_t trap_count;
  std::array<bool, 16> relationsPre;
  // Values of the iteration variables of system 101 at the start: idealDiode1.n.v,
  // thyristor.vAK, idealDiode.s, idealDiode1.s.
  std::array<double, 4> start;
};

struct KernelResult {
  std::array<double, 3> derivatives;
  int iterations;  // Newton steps taken
  bool converged;
};

// How the kernel solves its 4 x 4 Newton step.
enum class KernelLinearSolve { Lapack, InlineLu };

class BaselineKernel {
 public:
  explicit BaselineKernel(const KernelContext& context, KernelLinearSolve solve = KernelLinearSolve::Lapack);

  // der(L.i), der(thyristor.vControl), der(thyristor1.vControl) at (time, states).
  KernelResult evaluate(double time, const double states[3]);

  const std::array<double, 4>& solution() const { return x_; }

 private:
  struct Torn;  // the torn variables of system 101
  void residual(const double x[4], double res[4], Torn& torn) const;
  void jacobian(const double x[4], double jac[16]) const;  // column-major 4x4

  KernelContext c_;
  KernelLinearSolve solve_;
  double time_ = 0;
  double states_[3] = {0, 0, 0};
  double trapezoid_i_ = 0;
  std::array<double, 4> x_;  // the previous solution of system 101
};

}  // namespace zarnivo::bench
