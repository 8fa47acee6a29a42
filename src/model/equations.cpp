// Continuous-time equations of the Zarnivo circuit: the evaluation entries functionODE,
// functionDAE and functionAlgebraics, and the numbered blocks they run.
#include <cmath>

#include "model/empty_members.h"
#include "model/equation_blocks.h"
#include "model/model_functions.h"
#include "solvers/nonlinear_solver.h"

namespace {

// Computes the circuit's state derivatives and algebraic variables from time, states, parameters
// and discrete variables. The numbered blocks exchange values only through the arrays in data, so
// the order of calls in the evaluation entries is the data flow, with the torn system 101 in the
// middle. functionODE runs what the derivatives need, and functionAlgebraics adds the remaining
// blocks using the values functionODE left behind. functionDAE runs both sets and the when clauses
// with discreteEvaluation raised, which makes the relations switch instead of staying at their pre
// values.
constexpr const char* kText_period = "trapezoidCurrent.signalSource.period";
constexpr const char* kText_rising = "trapezoidCurrent.signalSource.rising";
constexpr const char* kText_falling = "trapezoidCurrent.signalSource.falling";

}  // namespace

// ---- Patterns ----

double guardedDivisionSlow(RuntimeData* data, ThreadData* threadData, double a, double b, const char* divisorText,
                           const int* eqIndexes) {
  SimulationInfo* s = data->simulationInfo;
  const double t = modelTime(data);
  double q;
  // A nonzero divisor gets here when the quotient was not finite, as with 1e300 / 1e-300, which
  // overflows. The quotient is formed again so that the test below can report it.
  if (b != 0.0 || std::isnan(b)) {
    q = a / b;
  } else if (a == 0.0 && s->initializing) {
    // Holds for an exact 0/0 alone; 1/0 during initialization goes on to the division error.
    q = 0.0;
  } else {
    // When the call returns, its result serves as the divisor, and the quotient still has to pass
    // the test below.
    q = a / division_error_equation_time(threadData, a, b, divisorText, eqIndexes, t, s->suppressDivisionErrors);
  }
  if (!valid_number(q)) {
    // With errors suppressed the caller gets the inf or nan back and has to cope with it; the
    // warning itself appears only if LOG_UTIL is on or all warnings are shown.
    if (s->suppressDivisionErrors) {
      if (streamOn(LOG_UTIL) || showAllWarnings) {
        warningStreamPrintWithEquationIndexes(
            LOG_UTIL, 0, eqIndexes, "division leads to inf or nan at time %g, (a=%g) / (b=%g), where divisor b is: %s",
            t, a, b, divisorText);
      }
      return q;
    }
    throwStreamPrintWithEquationIndexes(
        threadData, eqIndexes, "division leads to inf or nan at time %g, (a=%g) / (b=%g), where divisor b is: %s", t, a,
        b, divisorText);
  }
  return q;
}

void solveTornSystem(RuntimeData* data, ThreadData* threadData, int sysNumber, const RealVarIndex (&vars)[4],
                     const char* dtMessage, const char* failMessage, const int* eqIndexes) {
  if (streamOn(LOG_DT)) {
    // The message is used as a format string with the time as its one argument, so dtMessage needs
    // exactly one floating-point conversion; the same goes for failMessage.
    infoStreamPrint(LOG_DT, 1, dtMessage, modelTime(data));
    messageClose(LOG_DT);
  }
  NonlinearSystemData& sys = data->simulationInfo->nonlinearSystemData[sysNumber];
  double before[4];
  // Takes the present values both as the solver's old iterate and as a local copy. The failure
  // path restores from the local copy, which does not depend on what happens to sys during the
  // solve.
  for (int i = 0; i < 4; ++i) before[i] = sys.iterValuesOld[i] = rv(data, vars[i]);
  // Positive results alone count as failure; zero and negative ones go on to the write-back.
  if (solve_nonlinear_system(data, threadData, sysNumber) > 0) {
    // The solver's trials wrote the iteration variables: they get their values from before.
    for (int i = 0; i < 4; ++i) rv(data, vars[i]) = before[i];
    throwStreamPrintWithEquationIndexes(threadData, eqIndexes, failMessage, modelTime(data));
  }
  // vars must list the variables in the system's position order, because iterValues[i] goes to
  // vars[i].
  for (int i = 0; i < 4; ++i) rv(data, vars[i]) = sys.iterValues[i];
}

// ---- The blocks ----

// $whenCondition1: the period counter's condition, re-evaluated only in event mode.
void Zarnivo_eqFunction_63(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  // The same three phases as in relationHysteresis: evaluate while initializing or at an event,
  // but not within a continuous solve.
  if (s->initializing || (s->discreteEvaluation && !s->continuousSolve)) {
    // Number of periods since the start time. With start 0, period 0.02 and time 0.045 this is
    // 2.25, the integer part is 2, and a pre count of 1 makes the condition true.
    const double x =
        guardedDivision(data, threadData, modelTime(data) - rp(data, RP_trapezoidCurrent_signalSource_startTime),
                        rp(data, RP_trapezoidCurrent_signalSource_period), kText_period, equationIndexes<63>);
    const int64_t k = _event_integer(x, 0, data);
    // Compares with the pre value, which block 65 does not touch when it raises count in the same
    // pass. Once pre(count) has caught up, 2 > 2 is false, and the condition can rise again for
    // the next period.
    const bool r =
        Greater(static_cast<double>(k), static_cast<double>(ivPre(data, IV_trapezoidCurrent_signalSource_count)));
    s->relations[13] = r;
    bv(data, BV_whenCondition1) = r;
  } else {
    // Between events the stored result of relation 13 is repeated, so the condition cannot change
    // within a solver step.
    bv(data, BV_whenCondition1) = s->relationsPre[13];
  }
}

// when $whenCondition1 then T_start := time
void Zarnivo_eqFunction_64(RuntimeData* data, ThreadData*) {
  // True now and false before: the clause fires on the rising edge, not for as long as the
  // condition holds.
  if (bv(data, BV_whenCondition1) && !bvPre(data, BV_whenCondition1)) {
    rv(data, RV_trapezoidCurrent_signalSource_T_start) = modelTime(data);
  }
}

// when $whenCondition1 then count := pre(count) + 1
void Zarnivo_eqFunction_65(RuntimeData* data, ThreadData*) {
  if (bv(data, BV_whenCondition1) && !bvPre(data, BV_whenCondition1)) {
    // Counts from the pre value, so running the block again before pre values are updated gives
    // the same number instead of counting twice.
    iv(data, IV_trapezoidCurrent_signalSource_count) = ivPre(data, IV_trapezoidCurrent_signalSource_count) + 1;
  }
}

// trapezoidCurrent.i: the trapezoid of the current period plus the offset.
void Zarnivo_eqFunction_66(RuntimeData* data, ThreadData* threadData) {
  const double time = modelTime(data);
  const double T_start = rv(data, RV_trapezoidCurrent_signalSource_T_start);
  const double amplitude = rp(data, RP_trapezoidCurrent_signalSource_amplitude);
  const bool c9 = relationHysteresis(data, 9, RelOp::Less, time, rp(data, RP_trapezoidCurrent_signalSource_startTime));
  const int64_t n = ip(data, IP_trapezoidCurrent_signalSource_nperiod);
  // A positive nperiod limits the number of periods: with 3, the pulse ends once count reaches 3.
  // Zero switches the pulse off altogether, and a negative value lets it repeat without limit.
  const bool finished = n > 0 && iv(data, IV_trapezoidCurrent_signalSource_count) >= n;
  double y;
  if (c9 || n == 0 || finished) {
    y = 0.0;
  } else if (relationHysteresis(data, 10, RelOp::Less, time,
                                T_start + rp(data, RP_trapezoidCurrent_signalSource_T_rising))) {
    // T_rising, T_width and T_falling are end times measured from T_start, while rising and
    // falling are the lengths of the ramps. With amplitude 2, rising 0.1 and 0.05 since T_start, y
    // is 1.
    y = guardedDivision(data, threadData, (time - T_start) * amplitude,
                        rp(data, RP_trapezoidCurrent_signalSource_rising), kText_rising, equationIndexes<66>);
  } else if (relationHysteresis(data, 11, RelOp::Less, time,
                                T_start + rp(data, RP_trapezoidCurrent_signalSource_T_width))) {
    y = amplitude;
  } else if (relationHysteresis(data, 12, RelOp::Less, time,
                                T_start + rp(data, RP_trapezoidCurrent_signalSource_T_falling))) {
    // Runs backwards from the end of the falling ramp: with T_falling 0.5, falling 0.1, amplitude
    // 2 and 0.45 since T_start, y is 0.05 * 2 / 0.1 = 1.
    y = guardedDivision(data, threadData,
                        (T_start + rp(data, RP_trapezoidCurrent_signalSource_T_falling) - time) * amplitude,
                        rp(data, RP_trapezoidCurrent_signalSource_falling), kText_falling, equationIndexes<66>);
  } else {
    y = 0.0;
  }
  // The offset is added in every case, so before the start and between pulses the current equals
  // the offset, not 0.
  rv(data, RV_trapezoidCurrent_i) = y + rp(data, RP_trapezoidCurrent_signalSource_offset);
}

// V.v: the sine source, its offset alone before its start time.
void Zarnivo_eqFunction_67(RuntimeData* data, ThreadData*) {
  const double time = modelTime(data);
  const double startTime = rp(data, RP_V_signalSource_startTime);
  if (relationHysteresis(data, 0, RelOp::Less, time, startTime)) {
    rv(data, RV_V_v) = rp(data, RP_V_signalSource_offset);
  } else {
    // Time since the start multiplied by f gives cycles, and 2 pi turns them into radians. With f
    // 50, phase 0 and 0.005 since the start, this is a quarter cycle, so the voltage is offset
    // plus amplitude.
    rv(data, RV_V_v) = rp(data, RP_V_signalSource_offset) +
                       rp(data, RP_V_signalSource_amplitude) *
                           std::sin((time - startTime) * rp(data, RP_V_signalSource_f) * 6.283185307179586 +
                                    rp(data, RP_V_signalSource_phase));
  }
}

// Ohm's law with the state L.i as the current. R.R_actual is not computed here; block 1 assigns it
// during initialization.
void Zarnivo_eqFunction_68(RuntimeData* data, ThreadData*) {
  rv(data, RV_R_v) = rv(data, RV_R_R_actual) * rv(data, RV_L_i);
}

// Needs R.v from block 68.
void Zarnivo_eqFunction_69(RuntimeData* data, ThreadData*) {
  rv(data, RV_R_LossPower) = rv(data, RV_R_v) * rv(data, RV_L_i);
}

// Adds up two voltages in series, so blocks 67 and 68 must have run.
void Zarnivo_eqFunction_70(RuntimeData* data, ThreadData*) { rv(data, RV_L_n_v) = rv(data, RV_R_v) + rv(data, RV_V_v); }

// The torn loop through the triac: nonlinear system 101.
void Zarnivo_eqFunction_101(RuntimeData* data, ThreadData* threadData) {
  // Block 66 must come first, since the loop depends on trapezoidCurrent.i besides the states.
  // Blocks 102 to 117 read what this solve leaves in the variables, so none of them may move ahead
  // of it.
  solveTornSystem(data, threadData, kNLS101, kIterationVarsNLS101,
                  "Solving nonlinear system 101 (STRICT TEARING SET if tearing enabled) at time = %18.10e",
                  "Solving non-linear system 101 failed at time=%.15g.\nFor more information please use -lv LOG_NLS.",
                  equationIndexes<101>);
}

// Uses the solved simpleTriac.thyristor.vAK, so it has to follow block 101.
void Zarnivo_eqFunction_102(RuntimeData* data, ThreadData*) {
  rv(data, RV_L_v) = rv(data, RV_simpleTriac_thyristor_vAK) - rv(data, RV_L_n_v);
}

// The inductor law; an inductance of zero ends up in the division guard.
void Zarnivo_eqFunction_103(RuntimeData* data, ThreadData* threadData) {
  rv(data, RV_der_L_i) =
      guardedDivision(data, threadData, rv(data, RV_L_v), rp(data, RP_L_L), "L.L", equationIndexes<103>);
}

void Zarnivo_eqFunction_104(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_idealDiode1_LossPower) =
      rv(data, RV_simpleTriac_idealDiode1_v) * rv(data, RV_simpleTriac_idealDiode1_i);
}

// The three terminal currents of the thyristor sum to zero, with idealDiode.i as the gate current.
void Zarnivo_eqFunction_105(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor_Cathode_i) =
      -rv(data, RV_simpleTriac_thyristor_Anode_i) - rv(data, RV_simpleTriac_idealDiode_i);
}

void Zarnivo_eqFunction_106(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_idealDiode_LossPower) =
      rv(data, RV_simpleTriac_idealDiode_v) * rv(data, RV_simpleTriac_idealDiode_i);
}

// Takes the cathode current from block 105, which must run first.
void Zarnivo_eqFunction_107(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_p_i) =
      rv(data, RV_simpleTriac_thyristor1_Anode_i) + rv(data, RV_simpleTriac_thyristor_Cathode_i);
}

// Current balance at the ground node; needs simpleTriac.p.i from block 107.
void Zarnivo_eqFunction_108(RuntimeData* data, ThreadData*) {
  rv(data, RV_ground_p_i) = rv(data, RV_L_i) - (rv(data, RV_trapezoidCurrent_i) + rv(data, RV_simpleTriac_p_i));
}

// thyristor1.vConmain: Von while conducting (holding current or breakthrough), else 0.
void Zarnivo_eqFunction_109(RuntimeData* data, ThreadData*) {
  // Both relations are evaluated before they are combined, so each one is updated at an event.
  // Written directly into the || below, the second would be skipped whenever the first is true.
  const bool holding = relationHysteresis(data, 5, RelOp::Greater, rv(data, RV_simpleTriac_thyristor1_Anode_i),
                                          rp(data, RP_simpleTriac_thyristor1_IH));
  // The two thyristors are connected in opposite directions, so thyristor1 sees the negated
  // anode-cathode voltage of the other one.
  const bool breakthrough = relationHysteresis(data, 6, RelOp::Greater, -rv(data, RV_simpleTriac_thyristor_vAK),
                                               rp(data, RP_simpleTriac_thyristor1_VDRM));
  rv(data, RV_simpleTriac_thyristor1_vConmain) =
      (holding || breakthrough) ? rp(data, RP_simpleTriac_thyristor1_Von) : 0.0;
}

namespace {
// The gate's contribution to a thyristor's total control voltage: 0 below 95 % of the gate trigger
// current, a 1 mA ramp above it, then 10 times the anode-cathode voltage.
double gateControlTerm(double g, double igt, double vAK) {
  // With igt 0.1 the ramp starts at 0.095; at g 0.0955 the factor is 0.0005 * 10000 = 5, and at
  // its end 0.001 * 10000 = 10, which meets the last case without a jump. The comparisons are
  // plain ones without a relation number, so they follow g on every call, between events too.
  const double h = 0.95 * igt;
  if (Less(g, h)) return 0.0;
  if (Less(g, h + 0.001)) return (g - h) * 10000.0 * vAK;
  return 10.0 * vAK;
}
}  // namespace

// The gate current is that of idealDiode1, and the voltage is negated as in block 109, which must
// have set vConmain before.
void Zarnivo_eqFunction_110(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor1_vContot) =
      gateControlTerm(rv(data, RV_simpleTriac_idealDiode1_i), rp(data, RP_simpleTriac_thyristor1_IGT),
                      -rv(data, RV_simpleTriac_thyristor_vAK)) +
      rv(data, RV_simpleTriac_thyristor1_vConmain);
}

// der(thyristor1.vControl): first-order lag, rise and fall time constants chosen by the sign.
void Zarnivo_eqFunction_111(RuntimeData* data, ThreadData* threadData) {
  const double d = rv(data, RV_simpleTriac_thyristor1_vContot) - rv(data, RV_simpleTriac_thyristor1_vControl);
  // Relation 4 is frozen between events, so the time constant cannot switch within a solver step
  // while d itself goes on changing. With TOFF 15e-6 the falling side gives 0.638 * 15e-6 =
  // 9.57e-6.
  const double tau = relationHysteresis(data, 4, RelOp::Greater, d, 0.0)
                         ? 1.87 * rp(data, RP_simpleTriac_thyristor1_TON)
                         : 0.638 * rp(data, RP_simpleTriac_thyristor1_TOFF);
  rv(data, RV_der_simpleTriac_thyristor1_vControl) =
      guardedDivision(data, threadData, d, tau, kText_tau1, equationIndexes<111>);
}

void Zarnivo_eqFunction_112(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor1_LossPower) =
      rv(data, RV_simpleTriac_idealDiode1_i) * rv(data, RV_simpleTriac_idealDiode1_n_v) +
      rv(data, RV_simpleTriac_thyristor1_Cathode_i) * rv(data, RV_simpleTriac_thyristor_vAK);
}

// Computes the loss from the currents and voltages at the triac's outer terminals instead of
// adding up the losses of its parts, so it does not depend on blocks 104, 106, 112 or 117.
void Zarnivo_eqFunction_113(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_LossPower) = -rv(data, RV_trapezoidCurrent_i) * rv(data, RV_trapezoidCurrent_v) -
                                       rv(data, RV_L_i) * rv(data, RV_simpleTriac_thyristor_vAK);
}

// Counterpart of block 109 for the other thyristor, with vAK in its own direction. It has relation
// numbers of its own, 2 and 3, because each number stores the state of one comparison.
void Zarnivo_eqFunction_114(RuntimeData* data, ThreadData*) {
  const bool holding = relationHysteresis(data, 2, RelOp::Greater, rv(data, RV_simpleTriac_thyristor_Anode_i),
                                          rp(data, RP_simpleTriac_thyristor_IH));
  const bool breakthrough = relationHysteresis(data, 3, RelOp::Greater, rv(data, RV_simpleTriac_thyristor_vAK),
                                               rp(data, RP_simpleTriac_thyristor_VDRM));
  rv(data, RV_simpleTriac_thyristor_vConmain) =
      (holding || breakthrough) ? rp(data, RP_simpleTriac_thyristor_Von) : 0.0;
}

// Needs vConmain from block 114; the gate current here is that of idealDiode.
void Zarnivo_eqFunction_115(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor_vContot) =
      gateControlTerm(rv(data, RV_simpleTriac_idealDiode_i), rp(data, RP_simpleTriac_thyristor_IGT),
                      rv(data, RV_simpleTriac_thyristor_vAK)) +
      rv(data, RV_simpleTriac_thyristor_vConmain);
}

// Same lag as in block 111, with relation 1 and this thyristor's own TON and TOFF.
void Zarnivo_eqFunction_116(RuntimeData* data, ThreadData* threadData) {
  const double d = rv(data, RV_simpleTriac_thyristor_vContot) - rv(data, RV_simpleTriac_thyristor_vControl);
  const double tau = relationHysteresis(data, 1, RelOp::Greater, d, 0.0)
                         ? 1.87 * rp(data, RP_simpleTriac_thyristor_TON)
                         : 0.638 * rp(data, RP_simpleTriac_thyristor_TOFF);
  rv(data, RV_der_simpleTriac_thyristor_vControl) =
      guardedDivision(data, threadData, d, tau, kText_tau, equationIndexes<116>);
}

// Gate power plus anode power, both from values that system 101 has solved.
void Zarnivo_eqFunction_117(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor_LossPower) =
      rv(data, RV_simpleTriac_idealDiode_i) * rv(data, RV_simpleTriac_thyristor_vGK) +
      rv(data, RV_simpleTriac_thyristor_Anode_i) * rv(data, RV_simpleTriac_thyristor_vAK);
}

void modelAssertion(RuntimeData* data, ThreadData* threadData, const int* eqIndexes) {
  // The resistor's temperature factor: alpha 0.004 at 20 degrees above T_ref gives 1.08 and
  // passes, while alpha -0.05 at 30 degrees above gives -0.5 and fails.
  const double scale = (rp(data, RP_R_T) - rp(data, RP_R_T_ref)) * rp(data, RP_R_alpha) + 1.0;
  if (GreaterEq(scale, 1e-15)) return;
  // The assertion sits in the resistor's source, the file that declares R.T_ref.
  const FILE_INFO info{kRealParams[RP_R_T_ref].source.file, 15, 3, 16, 43, 0};
  // The warning with the violated condition and the time goes out first, as the assertion below
  // carries just the short text.
  krc_assert_warning(info,
                     "The following assertion has been violated %sat time %f\n"
                     "1.0 + R.alpha * (R.T - R.T_ref) >= 1e-15",
                     data->simulationInfo->initializing ? "during initialization " : "", modelTime(data));
  krc_assert_withEquationIndexes(threadData, info, eqIndexes, "Temperature outside scope of model!");
}

void Zarnivo_eqFunction_118(RuntimeData* data, ThreadData* threadData) {
  modelAssertion(data, threadData, equationIndexes<118>);
}

// ---- Evaluation entries ----

int Zarnivo_functionODE(RuntimeData* data, ThreadData* threadData) {
  // The when clauses 64 and 65 are left out, so T_start and count keep their values in continuous
  // time. Sources and voltages come before system 101, and for each thyristor vConmain, vContot
  // and the derivative follow in that order.
  Zarnivo_eqFunction_63(data, threadData);
  Zarnivo_eqFunction_66(data, threadData);
  Zarnivo_eqFunction_67(data, threadData);
  Zarnivo_eqFunction_68(data, threadData);
  Zarnivo_eqFunction_70(data, threadData);
  Zarnivo_eqFunction_101(data, threadData);
  Zarnivo_eqFunction_102(data, threadData);
  Zarnivo_eqFunction_103(data, threadData);
  Zarnivo_eqFunction_109(data, threadData);
  Zarnivo_eqFunction_110(data, threadData);
  Zarnivo_eqFunction_111(data, threadData);
  Zarnivo_eqFunction_114(data, threadData);
  Zarnivo_eqFunction_115(data, threadData);
  Zarnivo_eqFunction_116(data, threadData);
  return 0;
}

int Zarnivo_functionDAE(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  // Cleared before any block runs, so a request found afterwards was made during this pass.
  s->iterationRequested = 0;
  // Has to stand before the first block: without the flag, block 63 and the relations would repeat
  // their pre values and no switch would take place.
  PhaseFlag discrete(s->discreteEvaluation);
  Zarnivo_eqFunction_63(data, threadData);
  // Blocks 64 and 65 come before 66, so that the trapezoid of a new period already uses the new
  // T_start and count.
  Zarnivo_eqFunction_64(data, threadData);
  Zarnivo_eqFunction_65(data, threadData);
  Zarnivo_eqFunction_66(data, threadData);
  Zarnivo_eqFunction_67(data, threadData);
  Zarnivo_eqFunction_68(data, threadData);
  Zarnivo_eqFunction_69(data, threadData);
  Zarnivo_eqFunction_70(data, threadData);
  Zarnivo_eqFunction_101(data, threadData);
  Zarnivo_eqFunction_102(data, threadData);
  Zarnivo_eqFunction_103(data, threadData);
  Zarnivo_eqFunction_104(data, threadData);
  Zarnivo_eqFunction_105(data, threadData);
  Zarnivo_eqFunction_106(data, threadData);
  Zarnivo_eqFunction_107(data, threadData);
  Zarnivo_eqFunction_108(data, threadData);
  Zarnivo_eqFunction_109(data, threadData);
  Zarnivo_eqFunction_110(data, threadData);
  Zarnivo_eqFunction_111(data, threadData);
  Zarnivo_eqFunction_112(data, threadData);
  Zarnivo_eqFunction_113(data, threadData);
  Zarnivo_eqFunction_114(data, threadData);
  Zarnivo_eqFunction_115(data, threadData);
  Zarnivo_eqFunction_116(data, threadData);
  Zarnivo_eqFunction_117(data, threadData);
  Zarnivo_eqFunction_118(data, threadData);
  return 0;
}

// Computes what functionODE leaves out, and reads R.v, the source values and the solution of
// system 101 without recomputing them. functionODE must therefore have run for the same time and
// states.
int Zarnivo_functionAlgebraics(RuntimeData* data, ThreadData* threadData) {
  Zarnivo_eqFunction_69(data, threadData);
  Zarnivo_eqFunction_104(data, threadData);
  Zarnivo_eqFunction_105(data, threadData);
  Zarnivo_eqFunction_106(data, threadData);
  Zarnivo_eqFunction_107(data, threadData);
  Zarnivo_eqFunction_108(data, threadData);
  Zarnivo_eqFunction_112(data, threadData);
  Zarnivo_eqFunction_113(data, threadData);
  Zarnivo_eqFunction_117(data, threadData);
  Zarnivo_eqFunction_118(data, threadData);
  // Comes last, after the algebraic variables have their new values and the model assertion has
  // passed.
  Zarnivo_function_savePreSynchronous(data, threadData);
  return 0;
}

// The model has no inputs, outputs, local known variables or data-reconciliation inputs.
int Zarnivo_functionLocalKnownVars(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_input_function(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_input_function_init(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_input_function_updateStartValues(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_data_function(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_output_function(RuntimeData*, ThreadData*) { return 0; }
int Zarnivo_setc_function(RuntimeData*, ThreadData*) { return 0; }
// With no inputs there are no names to store, so the caller's array is left as it is.
int Zarnivo_inputNames(RuntimeData*, char**) { return 0; }
int Zarnivo_dataReconciliationInputNames(RuntimeData*, char**) { return 0; }
