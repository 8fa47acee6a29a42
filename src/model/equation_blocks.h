// The patterns every generated block uses (relations, guarded divisions, guarded powers) and the
// numbered blocks that more than one model file evaluates.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/variable_table.h"
#include "runtime/events.h"
#include "runtime/log.h"

// The pair {1, equation number} passed with every message a block raises.
template <int N>
inline constexpr int equationIndexes[2] = {1, N};

inline double modelTime(RuntimeData* data) { return data->timePoints[0]->timeValue; }

// Raises a phase flag of SimulationInfo for the lifetime of the scope and clears it on every way
// out, errors included.
class PhaseFlag {
 public:
  explicit PhaseFlag(signed char& flag) : flag_(flag) { flag_ = 1; }
  ~PhaseFlag() { flag_ = 0; }
  PhaseFlag(const PhaseFlag&) = delete;
  PhaseFlag& operator=(const PhaseFlag&) = delete;

 private:
  signed char& flag_;
};

// ---- Relation pattern ----

enum class RelOp : unsigned char { Less, Greater, LessEq, GreaterEq };

inline bool plainRelation(RelOp op, double a, double b) {
  switch (op) {
    case RelOp::Less:
      return Less(a, b);
    case RelOp::Greater:
      return Greater(a, b);
    case RelOp::LessEq:
      return LessEq(a, b);
    case RelOp::GreaterEq:
      return GreaterEq(a, b);
  }
  return false;
}

inline bool hysteresisRelation(RelOp op, double a, double b, double tolZC, bool stored) {
  switch (op) {
    case RelOp::Less:
      return LessZC(a, b, tolZC, stored);
    case RelOp::Greater:
      return GreaterZC(a, b, tolZC, stored);
    case RelOp::LessEq:
      return LessEqZC(a, b, tolZC, stored);
    case RelOp::GreaterEq:
      return GreaterEqZC(a, b, tolZC, stored);
  }
  return false;
}

// Relation number i: plain and stored while initializing; frozen at its pre value between events
// and inside a nonlinear solve; otherwise with hysteresis against storedRelations[i], stored.
inline bool relationHysteresis(RuntimeData* data, int i, RelOp op, double a, double b) {
  SimulationInfo* s = data->simulationInfo;
  bool r;
  if (s->initializing) {
    r = plainRelation(op, a, b);
    s->relations[i] = r;
  } else if (!s->discreteEvaluation || s->continuousSolve) {
    r = s->relationsPre[i] != 0;
  } else {
    r = hysteresisRelation(op, a, b, s->tolZC, s->storedRelations[i] != 0);
    s->relations[i] = r;
  }
  return r;
}

// ---- Division guards ----

// The rare paths of guardedDivision: a zero divisor, or a quotient that is not finite.
double guardedDivisionSlow(RuntimeData* data, ThreadData* threadData, double a, double b, const char* divisorText,
                           const int* eqIndexes);

// a / b with divisor text t: 0/0 is 0 during initialization; a zero divisor is reported by
// division_error_equation_time; a non-finite quotient warns while a system is solved, else throws.
inline double guardedDivision(RuntimeData* data, ThreadData* threadData, double a, double b, const char* divisorText,
                              const int* eqIndexes) {
  if (b != 0.0) {
    const double q = a / b;
    if (std::isfinite(q)) [[likely]]
      return q;
  }
  return guardedDivisionSlow(data, threadData, a, b, divisorText, eqIndexes);
}

// The Jacobians' division: a zero divisor is reported by division_error_time (unit "Zarnivo_12jac")
// and replaced by what it returns. No finiteness test.
double jacobianDivisionZero(RuntimeData* data, ThreadData* threadData, double b, const char* divisorText, long line);
inline double jacobianDivision(RuntimeData* data, ThreadData* threadData, double a, double b, const char* divisorText,
                               long line) {
  if (b == 0.0) [[unlikely]]
    b = jacobianDivisionZero(data, threadData, b, divisorText, line);
  return a / b;
}

// b^e where the base may be negative: odd roots of negative bases are taken, any other negative
// base with a non-integer exponent, and any non-finite result, throw "Invalid root".
double guardedPower(ThreadData* threadData, double b, double e, const char* unit, int line, int lineNotFinite);

// ---- Iteration variables of the torn systems, in position order ----

// Divisor texts of the control voltages' time constants (blocks 111 and 116).
inline constexpr const char* kText_tau1 =
    "if simpleTriac.thyristor1.vContot - simpleTriac.thyristor1.vControl > 0.0 then 1.87 * "
    "simpleTriac.thyristor1.TON else 0.638 * simpleTriac.thyristor1.TOFF";
inline constexpr const char* kText_tau =
    "if simpleTriac.thyristor.vContot - simpleTriac.thyristor.vControl > 0.0 then 1.87 * "
    "simpleTriac.thyristor.TON else 0.638 * simpleTriac.thyristor.TOFF";

inline constexpr RealVarIndex kIterationVarsNLS44[4] = {RV_simpleTriac_thyristor1_vGK, RV_simpleTriac_thyristor_vAK,
                                                        RV_simpleTriac_idealDiode1_s, RV_simpleTriac_idealDiode_s};
inline constexpr RealVarIndex kIterationVarsNLS101[4] = {RV_simpleTriac_idealDiode1_n_v, RV_simpleTriac_thyristor_vAK,
                                                         RV_simpleTriac_idealDiode_s, RV_simpleTriac_idealDiode1_s};

// Positions of the two systems in SimulationInfo::nonlinearSystemData.
inline constexpr int kNLS44 = 0;
inline constexpr int kNLS101 = 1;

// Solves torn system `sysNumber` as blocks 44 and 101 do: logs `dtMessage` (with the time) on
// LOG_DT, hands the current iteration values to solve_nonlinear_system, throws `failMessage` (with
// the time) when it fails, and writes the solution back.
void solveTornSystem(RuntimeData* data, ThreadData* threadData, int sysNumber, const RealVarIndex (&vars)[4],
                     const char* dtMessage, const char* failMessage, const int* eqIndexes);

// ---- Blocks evaluated from more than one file ----

// Continuous-time blocks (equations.cpp).
void Zarnivo_eqFunction_63(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_64(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_65(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_66(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_67(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_68(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_69(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_70(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_101(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_102(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_103(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_104(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_105(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_106(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_107(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_108(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_109(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_110(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_111(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_112(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_113(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_114(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_115(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_116(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_117(RuntimeData* data, ThreadData* threadData);
void Zarnivo_eqFunction_118(RuntimeData* data, ThreadData* threadData);
// The model assertion; block 118 during simulation, block 62 during initialization.
void modelAssertion(RuntimeData* data, ThreadData* threadData, const int* eqIndexes);

// Initialization (initial_equations.cpp).
void Zarnivo_eqFunction_44(RuntimeData* data, ThreadData* threadData);
void Zarnivo_updateBoundParameters_0(RuntimeData* data, ThreadData* threadData);
void Zarnivo_functionInitialEquations_0(RuntimeData* data, ThreadData* threadData);
