// Initialization of the Zarnivo model: parameter bindings, the checks of the parameters' minimum
// values, and the initial equation system with nonlinear system 44.
#include <atomic>
#include <cmath>

#include "model/equation_blocks.h"
#include "model/model_functions.h"
#include "util/strings.h"

namespace {

// ---- Parameter checks ----

struct ParameterCheck {
  // Equation number of the check. It ends up in the index array of the second warning, so a report
  // can be traced back to its equation.
  int block;
  // Used twice: to read the value under test and to look up the source file that the warning
  // names.
  RealParamIndex parameter;
  // Inclusive bound: a value equal to the minimum passes.
  double minimum;
  const char* constraintText;  // followed by the value
  // A printf format with two arguments in fixed order: a string for the phase ("during
  // initialization " or empty), then the time as a double.
  const char* assertionFormat;
  // Position of the declaration inside the parameter's source file. The file name is not stored
  // here but taken from kRealParams.
  int32_t lineStart, colStart, lineEnd, colEnd;
};

// The texts are joined by literal concatenation, so name and minText must be string literals. The
// bound is passed twice, as text for the messages and as a number for the comparison, and the two
// must agree. For R.T the first text becomes "Variable violating min constraint: 0.0 <= R.T, has
// value: ".
#define ZARNIVO_CHECK(block, index, name, minText, minValue, l1, c1, l2, c2)                           \
  ParameterCheck {                                                                                     \
    block, index, minValue, "Variable violating min constraint: " minText " <= " name ", has value: ", \
        "The following assertion has been violated %sat time %f\n" name " >= " minText, l1, c1, l2, c2 \
  }

// clang-format off
constexpr ParameterCheck kParameterChecks[] = {
    ZARNIVO_CHECK(184, RP_simpleTriac_T, "simpleTriac.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(185, RP_simpleTriac_thyristor_T, "simpleTriac.thyristor.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(186, RP_simpleTriac_thyristor_T_heatPort, "simpleTriac.thyristor.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(187, RP_simpleTriac_thyristor1_T, "simpleTriac.thyristor1.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(188, RP_simpleTriac_thyristor1_T_heatPort, "simpleTriac.thyristor1.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(189, RP_simpleTriac_idealDiode_T, "simpleTriac.idealDiode.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(190, RP_simpleTriac_idealDiode_T_heatPort, "simpleTriac.idealDiode.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(191, RP_simpleTriac_idealDiode1_T, "simpleTriac.idealDiode1.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(192, RP_simpleTriac_idealDiode1_T_heatPort, "simpleTriac.idealDiode1.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(193, RP_simpleTriac_T_heatPort, "simpleTriac.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(194, RP_R_T_ref, "R.T_ref", "0.0", 0.0, 5, 3, 5, 64),
    ZARNIVO_CHECK(195, RP_R_T, "R.T", "0.0", 0.0, 7, 3, 8, 97),
    ZARNIVO_CHECK(196, RP_R_T_heatPort, "R.T_heatPort", "0.0", 0.0, 14, 3, 14, 54),
    ZARNIVO_CHECK(197, RP_trapezoidCurrent_falling, "trapezoidCurrent.falling", "0.0", 0.0, 8, 3, 9, 36),
    ZARNIVO_CHECK(198, RP_trapezoidCurrent_signalSource_falling, "trapezoidCurrent.signalSource.falling", "0.0", 0.0, 871, 5, 872, 38),
    ZARNIVO_CHECK(199, RP_trapezoidCurrent_width, "trapezoidCurrent.width", "0.0", 0.0, 6, 3, 7, 34),
    ZARNIVO_CHECK(200, RP_trapezoidCurrent_signalSource_width, "trapezoidCurrent.signalSource.width", "0.0", 0.0, 869, 5, 870, 36),
    ZARNIVO_CHECK(201, RP_trapezoidCurrent_rising, "trapezoidCurrent.rising", "0.0", 0.0, 4, 3, 5, 35),
    ZARNIVO_CHECK(202, RP_trapezoidCurrent_signalSource_rising, "trapezoidCurrent.signalSource.rising", "0.0", 0.0, 867, 5, 868, 37),
    ZARNIVO_CHECK(203, RP_trapezoidCurrent_period, "trapezoidCurrent.period", "1e-60", 1e-60, 10, 3, 11, 26),
    ZARNIVO_CHECK(204, RP_trapezoidCurrent_signalSource_period, "trapezoidCurrent.signalSource.period", "1e-60", 1e-60, 873, 5, 874, 28),
    ZARNIVO_CHECK(205, RP_simpleTriac_idealDiode1_Vknee, "simpleTriac.idealDiode1.Vknee", "0.0", 0.0, 8, 3, 9, 32),
    ZARNIVO_CHECK(206, RP_simpleTriac_idealDiode1_Goff, "simpleTriac.idealDiode1.Goff", "0.0", 0.0, 6, 3, 7, 58),
    ZARNIVO_CHECK(207, RP_simpleTriac_idealDiode1_Ron, "simpleTriac.idealDiode1.Ron", "0.0", 0.0, 4, 3, 5, 67),
    ZARNIVO_CHECK(208, RP_simpleTriac_idealDiode_Vknee, "simpleTriac.idealDiode.Vknee", "0.0", 0.0, 8, 3, 9, 32),
    ZARNIVO_CHECK(209, RP_simpleTriac_idealDiode_Goff, "simpleTriac.idealDiode.Goff", "0.0", 0.0, 6, 3, 7, 58),
    ZARNIVO_CHECK(210, RP_simpleTriac_idealDiode_Ron, "simpleTriac.idealDiode.Ron", "0.0", 0.0, 4, 3, 5, 67),
    ZARNIVO_CHECK(211, RP_simpleTriac_VDRM, "simpleTriac.VDRM", "0.0", 0.0, 3, 3, 4, 35),
    ZARNIVO_CHECK(212, RP_simpleTriac_thyristor1_VDRM, "simpleTriac.thyristor1.VDRM", "0.0", 0.0, 3, 3, 4, 35),
    ZARNIVO_CHECK(213, RP_simpleTriac_VRRM, "simpleTriac.VRRM", "0.0", 0.0, 5, 3, 6, 35),
    ZARNIVO_CHECK(214, RP_simpleTriac_thyristor1_VRRM, "simpleTriac.thyristor1.VRRM", "0.0", 0.0, 5, 3, 6, 35),
    ZARNIVO_CHECK(215, RP_simpleTriac_thyristor_VDRM, "simpleTriac.thyristor.VDRM", "0.0", 0.0, 3, 3, 4, 35),
    ZARNIVO_CHECK(216, RP_simpleTriac_thyristor_VRRM, "simpleTriac.thyristor.VRRM", "0.0", 0.0, 5, 3, 6, 35),
};
// clang-format on

#undef ZARNIVO_CHECK

// Also the size of gCheckReported, whose entry i belongs to row i of the table. Rows and flags
// therefore stay matched when the table grows.
constexpr int kNumParameterChecks = sizeof(kParameterChecks) / sizeof(kParameterChecks[0]);
// Blocks 184 to 216 inclusive make 33 rows. A row added or dropped stops the build here until the
// number is updated on purpose.
static_assert(kNumParameterChecks == 33);

// "Already reported", per check, for the life of the loaded library and shared by all instances.
std::atomic<bool> gCheckReported[kNumParameterChecks];

// Tests row i of the table and warns at most once per loaded library. A passing check leaves its
// flag clear, so the parameter is tested again on the next call; only a violation sets the flag
// and silences the row from then on.
void runParameterCheck(RuntimeData* data, int i) {
  const ParameterCheck& check = kParameterChecks[i];
  // Cheap exit for a row that has already been reported. Relaxed order is enough because the flag
  // publishes no other data, and a stale false is caught by the exchange further down.
  if (gCheckReported[i].load(std::memory_order_relaxed)) return;
  const double value = rp(data, check.parameter);
  if (GreaterEq(value, check.minimum)) return;
  // The exchange returns the old flag and sets it in one atomic step. If two instances find the
  // same violation at once, one of them gets false and prints, while the other gets true and
  // leaves. A separate load and store would let both print.
  if (gCheckReported[i].exchange(true)) return;  // another instance reported it meanwhile
  // The constraint text followed by String(value, format = "g").
  const krc_string message =
      stringAppend(mrv_mk_scon(check.constraintText), vexil_real_to_vexil_string_format(value, mrv_strings_len1['g']));
  // The file comes from the parameter's own entry, the line and column span from the table row.
  const FILE_INFO info{
      kRealParams[check.parameter].source.file, check.lineStart, check.colStart, check.lineEnd, check.colEnd, 0};
  // Holds 1 followed by the block number, for example {1, 194} for R.T_ref.
  const int eqIndexes[2] = {1, check.block};
  // First of two warnings: the violated condition with phase and time. The second one adds the
  // actual value.
  krc_assert_warning(info, check.assertionFormat, data->simulationInfo->initializing ? "during initialization " : "",
                     modelTime(data));
  // The finished message goes in as an argument to "%s", so a percent sign within it would not be
  // read as a format directive.
  krc_assert_warning_withEquationIndexes(info, eqIndexes, "%s", mrv_string_data(message));
}

// Names the divisor for guardedDivision. Equations 9 and 12 share it through
// trapezoidPeriodQuotient.
constexpr const char* kText_period = "trapezoidCurrent.signalSource.period";

// The thyristors' gate characteristic, G = VGT/IGT * j below a gate voltage of 0.65 V and
// 0.65^2/VGT + (VGT - 0.65)/IGT * j above it, meets itself at the gate current j* = 0.65*IGT/VGT.
// With VGT above 0.65 V it rises on both sides and every gate current has one gate voltage. At or
// below 0.65 V it folds back at j*: every smaller current has two gate voltages and every larger
// one none, so a simulation whose gate current reaches j* cannot go on (the torn system that holds
// the gate has no solution there). Such a value is refused before the model runs on it.
void checkGateCharacteristic(RuntimeData* data, ThreadData* threadData) {
  // Reading the outer parameter covers both thyristors, because the bindings copy simpleTriac.VGT
  // and simpleTriac.IGT unchanged into each of them.
  const double VGT = rp(data, RP_simpleTriac_VGT);
  // The comparison is strict, so exactly 0.65 is refused too, in line with the "at or below" case
  // described above.
  if (Greater(VGT, 0.65)) return;
  // The position is left at zero; only the file of the parameter is given.
  const FILE_INFO info{kRealParams[RP_simpleTriac_VGT].source.file, 0, 0, 0, 0, 0};
  // Unlike the table's checks, this one has no "already reported" flag, so the warning is repeated
  // on each call that finds a bad value.
  krc_assert_warning(info, "The following assertion has been violated %sat time %f\nsimpleTriac.VGT > 0.65",
                     data->simulationInfo->initializing ? "during initialization " : "", modelTime(data));
  // The message includes the limiting gate current. With VGT = 0.5 V and IGT = 0.01 A it is 0.65 *
  // 0.01 / 0.5 = 0.013 A.
  krc_assert(threadData, info,
             "simpleTriac.VGT = %g V: the gate trigger voltage must exceed 0.65 V, or the thyristors' gate "
             "characteristic folds back and has no solution for gate currents above 0.65*IGT/VGT = %g A.",
             VGT, 0.65 * rp(data, RP_simpleTriac_IGT) / VGT);
}

}  // namespace

// ---- Parameter bindings ----

void Zarnivo_updateBoundParameters_0(RuntimeData* data, ThreadData* threadData) {
  // The assignments run in dependency order, with the equation number at the end of each line. A
  // value is copied down one level at a time: simpleTriac.T goes to thyristor.T, and that goes to
  // thyristor.T_heatPort. Swapping the two lines would hand the heat port the temperature from
  // before the update.
  rp(data, RP_simpleTriac_thyristor_T) = rp(data, RP_simpleTriac_T);                                        // 119
  rp(data, RP_simpleTriac_thyristor_T_heatPort) = rp(data, RP_simpleTriac_thyristor_T);                     // 120
  rp(data, RP_simpleTriac_thyristor1_T) = rp(data, RP_simpleTriac_T);                                       // 121
  rp(data, RP_simpleTriac_thyristor1_T_heatPort) = rp(data, RP_simpleTriac_thyristor1_T);                   // 122
  // The diodes differ from the thyristors here: their heat port temperature follows the diode's
  // own T, which is not bound to simpleTriac.T in this function.
  rp(data, RP_simpleTriac_idealDiode_T_heatPort) = rp(data, RP_simpleTriac_idealDiode_T);                   // 123
  rp(data, RP_simpleTriac_idealDiode1_T_heatPort) = rp(data, RP_simpleTriac_idealDiode1_T);                 // 124
  rp(data, RP_simpleTriac_T_heatPort) = rp(data, RP_simpleTriac_T);                                         // 125
  // Binding R.T to R.T_ref makes the temperature difference in equation 1 zero. For finite values
  // the factor is then 0 * alpha + 1 = 1, and R.R_actual equals R.R.
  rp(data, RP_R_T) = rp(data, RP_R_T_ref);                                                                  // 126
  rp(data, RP_R_T_heatPort) = rp(data, RP_R_T);                                                             // 127
  rp(data, RP_trapezoidCurrent_signalSource_falling) = rp(data, RP_trapezoidCurrent_falling);               // 128
  rp(data, RP_trapezoidCurrent_signalSource_width) = rp(data, RP_trapezoidCurrent_width);                   // 129
  rp(data, RP_trapezoidCurrent_signalSource_rising) = rp(data, RP_trapezoidCurrent_rising);                 // 130
  // T_rising, T_width and T_falling are running sums of the phase lengths, not the lengths
  // themselves. With rising = 1, width = 2 and falling = 0.5 they become 1, 3 and 3.5. Each sum
  // reads the one before it, and the signalSource copies of the lengths must already be in place.
  rp(data, RP_trapezoidCurrent_signalSource_T_rising) = rp(data, RP_trapezoidCurrent_signalSource_rising);  // 131
  rp(data, RP_trapezoidCurrent_signalSource_T_width) =
      rp(data, RP_trapezoidCurrent_signalSource_T_rising) + rp(data, RP_trapezoidCurrent_signalSource_width);  // 132
  rp(data, RP_trapezoidCurrent_signalSource_T_falling) =
      rp(data, RP_trapezoidCurrent_signalSource_T_width) + rp(data, RP_trapezoidCurrent_signalSource_falling);  // 133
  rp(data, RP_trapezoidCurrent_signalSource_startTime) = rp(data, RP_trapezoidCurrent_startTime);               // 134
  rp(data, RP_trapezoidCurrent_signalSource_offset) = rp(data, RP_trapezoidCurrent_offset);                     // 135
  ip(data, IP_trapezoidCurrent_signalSource_nperiod) = ip(data, IP_trapezoidCurrent_nperiod);                   // 136
  rp(data, RP_trapezoidCurrent_signalSource_period) = rp(data, RP_trapezoidCurrent_period);                     // 137
  rp(data, RP_trapezoidCurrent_signalSource_amplitude) = rp(data, RP_trapezoidCurrent_I);                       // 138

  // Bindings of thyristor1. The two resistances are computed from this thyristor's own copies, so
  // VDRM, VTM and IH must be copied before Roff, and ITM before Ron.
  rp(data, RP_simpleTriac_thyristor1_VDRM) = rp(data, RP_simpleTriac_VDRM);  // 142
  rp(data, RP_simpleTriac_thyristor1_VTM) = rp(data, RP_simpleTriac_VTM);    // 143
  rp(data, RP_simpleTriac_thyristor1_IH) = rp(data, RP_simpleTriac_IH);      // 144
  // Roff = VDRM^2 / (IH * VTM). With VDRM = 100, IH = 0.1 and VTM = 2 this is 10000 / 0.2 = 50000.
  // The divisor's text and the equation index travel with the call.
  rp(data, RP_simpleTriac_thyristor1_Roff) = guardedDivision(                // 145
      data, threadData, rp(data, RP_simpleTriac_thyristor1_VDRM) * rp(data, RP_simpleTriac_thyristor1_VDRM),
      rp(data, RP_simpleTriac_thyristor1_IH) * rp(data, RP_simpleTriac_thyristor1_VTM),
      "simpleTriac.thyristor1.IH * simpleTriac.thyristor1.VTM", equationIndexes<145>);
  rp(data, RP_simpleTriac_thyristor1_ITM) = rp(data, RP_simpleTriac_ITM);  // 146
  // Ron = (VTM - 0.7) / ITM. With VTM = 1.7 and ITM = 10 this is 1 / 10 = 0.1. For a positive ITM
  // the result is positive only while VTM lies above 0.7.
  rp(data, RP_simpleTriac_thyristor1_Ron) = guardedDivision(               // 147
      data, threadData, rp(data, RP_simpleTriac_thyristor1_VTM) - 0.7, rp(data, RP_simpleTriac_thyristor1_ITM),
      "simpleTriac.thyristor1.ITM", equationIndexes<147>);
  rp(data, RP_simpleTriac_thyristor1_Nbv) = rp(data, RP_simpleTriac_Nbv);    // 151
  rp(data, RP_simpleTriac_thyristor1_Vt) = rp(data, RP_simpleTriac_Vt);      // 152
  rp(data, RP_simpleTriac_thyristor1_TOFF) = rp(data, RP_simpleTriac_TOFF);  // 153
  rp(data, RP_simpleTriac_thyristor1_TON) = rp(data, RP_simpleTriac_TON);    // 154
  rp(data, RP_simpleTriac_thyristor1_IGT) = rp(data, RP_simpleTriac_IGT);    // 155
  rp(data, RP_simpleTriac_thyristor1_VGT) = rp(data, RP_simpleTriac_VGT);    // 156
  rp(data, RP_simpleTriac_thyristor1_IDRM) = rp(data, RP_simpleTriac_IDRM);  // 157
  rp(data, RP_simpleTriac_thyristor1_VRRM) = rp(data, RP_simpleTriac_VRRM);  // 158

  // The same bindings and formulas for the other thyristor, under its own equation numbers. Both
  // take their inputs from the same simpleTriac parameters, so a formula changed in one block has
  // to be changed in the other to keep the pair alike.
  rp(data, RP_simpleTriac_thyristor_VDRM) = rp(data, RP_simpleTriac_VDRM);  // 159
  rp(data, RP_simpleTriac_thyristor_VTM) = rp(data, RP_simpleTriac_VTM);    // 160
  rp(data, RP_simpleTriac_thyristor_IH) = rp(data, RP_simpleTriac_IH);      // 161
  rp(data, RP_simpleTriac_thyristor_Roff) = guardedDivision(                // 162
      data, threadData, rp(data, RP_simpleTriac_thyristor_VDRM) * rp(data, RP_simpleTriac_thyristor_VDRM),
      rp(data, RP_simpleTriac_thyristor_IH) * rp(data, RP_simpleTriac_thyristor_VTM),
      "simpleTriac.thyristor.IH * simpleTriac.thyristor.VTM", equationIndexes<162>);
  rp(data, RP_simpleTriac_thyristor_ITM) = rp(data, RP_simpleTriac_ITM);  // 163
  rp(data, RP_simpleTriac_thyristor_Ron) = guardedDivision(               // 164
      data, threadData, rp(data, RP_simpleTriac_thyristor_VTM) - 0.7, rp(data, RP_simpleTriac_thyristor_ITM),
      "simpleTriac.thyristor.ITM", equationIndexes<164>);
  rp(data, RP_simpleTriac_thyristor_Nbv) = rp(data, RP_simpleTriac_Nbv);    // 168
  rp(data, RP_simpleTriac_thyristor_Vt) = rp(data, RP_simpleTriac_Vt);      // 169
  rp(data, RP_simpleTriac_thyristor_TOFF) = rp(data, RP_simpleTriac_TOFF);  // 170
  rp(data, RP_simpleTriac_thyristor_TON) = rp(data, RP_simpleTriac_TON);    // 171
  rp(data, RP_simpleTriac_thyristor_IGT) = rp(data, RP_simpleTriac_IGT);    // 172
  rp(data, RP_simpleTriac_thyristor_VGT) = rp(data, RP_simpleTriac_VGT);    // 173
  rp(data, RP_simpleTriac_thyristor_IDRM) = rp(data, RP_simpleTriac_IDRM);  // 174
  rp(data, RP_simpleTriac_thyristor_VRRM) = rp(data, RP_simpleTriac_VRRM);  // 175

  rp(data, RP_V_signalSource_startTime) = rp(data, RP_V_startTime);  // 176
  rp(data, RP_V_signalSource_offset) = rp(data, RP_V_offset);        // 177
  rp(data, RP_V_signalSource_phase) = rp(data, RP_V_phase);          // 178
  rp(data, RP_V_signalSource_f) = rp(data, RP_V_f);                  // 179
  rp(data, RP_V_signalSource_amplitude) = rp(data, RP_V_V);          // 180

  // This value and R.R_actual below depend on parameters at most, so they can be set here.
  // Equations 61 and 1 set them again, by the same expressions, among the initial equations.
  rv(data, RV_ground_p_v) = 0.0;  // 61
  // 1: R.R_actual = R.R * (1 + R.alpha * (R.T - R.T_ref))
  rv(data, RV_R_R_actual) = ((rp(data, RP_R_T) - rp(data, RP_R_T_ref)) * rp(data, RP_R_alpha) + 1.0) * rp(data, RP_R_R);

  // Runs after all bindings, so that the copies are tested with their new values. Since copies
  // have rows of their own, one bad input can give several reports: simpleTriac.T = -1 violates
  // blocks 184 to 188 and 193.
  for (int i = 0; i < kNumParameterChecks; ++i) runParameterCheck(data, i);  // 184..216
  // Comes last, so the minimum warnings are already out when a bad VGT is refused.
  checkGateCharacteristic(data, threadData);
}

// Writes the parameters with fixed values first, then evaluates the bindings and runs the checks.
int Zarnivo_updateBoundParameters(RuntimeData* data, ThreadData* threadData) {
  // These four voltages are constants of the model: they are written on every call, so a value put
  // there beforehand is overwritten.
  rp(data, RP_simpleTriac_thyristor_Voff) = 1.5;
  rp(data, RP_simpleTriac_thyristor_Von) = 5.0;
  rp(data, RP_simpleTriac_thyristor1_Voff) = 1.5;
  rp(data, RP_simpleTriac_thyristor1_Von) = 5.0;
  // All heat port switches are forced off in the same way, on the outer component as well as on
  // its parts.
  bp(data, BP_R_useHeatPort) = 0;
  bp(data, BP_simpleTriac_idealDiode_useHeatPort) = 0;
  bp(data, BP_simpleTriac_idealDiode1_useHeatPort) = 0;
  bp(data, BP_simpleTriac_thyristor_useHeatPort) = 0;
  bp(data, BP_simpleTriac_thyristor1_useHeatPort) = 0;
  bp(data, BP_simpleTriac_useHeatPort) = 0;
  Zarnivo_updateBoundParameters_0(data, threadData);
  return 0;
}

int Zarnivo_updateBoundVariableAttributes(RuntimeData*, ThreadData*) {
  // No variable of this model has a bound attribute: only the headings are logged.
  for (const char* heading :
       {"updating min-values", "updating max-values", "updating nominal-values", "updating primary start-values"}) {
    // Tested for each heading, so that nothing is printed and no message block is closed while the
    // stream is off.
    if (streamOn(LOG_INIT)) {
      infoStreamPrint(LOG_INIT, 1, "%s", heading);
      messageClose(LOG_INIT);
    }
  }
  return 0;
}

// ---- Initial equations ----

void Zarnivo_eqFunction_44(RuntimeData* data, ThreadData* threadData) {
  // The solving itself is left to the shared torn-system solver. This function supplies the
  // system's descriptor, its iteration variables, the two message formats and the equation index.
  solveTornSystem(data, threadData, kNLS44, kIterationVarsNLS44,
                  "Solving nonlinear system 44 (STRICT TEARING SET if tearing enabled) at time = %18.10e",
                  "Solving non-linear system 44 failed at time=%.15g.\nFor more information please use -lv LOG_NLS.",
                  equationIndexes<44>);
}

namespace {

// Time since startTime measured in periods, as a fraction: time 6, startTime 1 and period 2 give
// 2.5. Equations 9 and 12 both use it, so their counts come from one formula; eqIndexes tells
// which of them asked.
double trapezoidPeriodQuotient(RuntimeData* data, ThreadData* threadData, const int* eqIndexes) {
  return guardedDivision(data, threadData, modelTime(data) - rp(data, RP_trapezoidCurrent_signalSource_startTime),
                         rp(data, RP_trapezoidCurrent_signalSource_period), kText_period, eqIndexes);
}

void Zarnivo_eqFunction_1(RuntimeData* data, ThreadData*) {
  // Must stay identical to the expression in Zarnivo_updateBoundParameters_0, which fills the same
  // variable earlier.
  rv(data, RV_R_R_actual) = ((rp(data, RP_R_T) - rp(data, RP_R_T_ref)) * rp(data, RP_R_alpha) + 1.0) * rp(data, RP_R_R);
}

// L.i is the only state with a fixed start value.
void Zarnivo_eqFunction_3(RuntimeData* data, ThreadData*) {
  // Reads the start attribute at run time, so a start value changed before initialization takes
  // effect.
  rv(data, RV_L_i) = data->modelData->realVarsData[RV_L_i].attribute.start;
}

// The control voltages of both thyristors begin at a literal zero; their start attributes are not
// consulted.
void Zarnivo_eqFunction_7(RuntimeData* data, ThreadData*) { rv(data, RV_simpleTriac_thyristor1_vControl) = 0.0; }
void Zarnivo_eqFunction_8(RuntimeData* data, ThreadData*) { rv(data, RV_simpleTriac_thyristor_vControl) = 0.0; }

// The period counter and the start of the current period at the initial time.
void Zarnivo_eqFunction_9(RuntimeData* data, ThreadData* threadData) {
  // With time 6, startTime 1 and period 2 the quotient is 2.5, the count 2 and T_start = 2 * 2 + 1
  // = 5. Before startTime the count is negative: at time 0 the quotient is -0.5, its floor -1, and
  // T_start = -1.
  const double x = trapezoidPeriodQuotient(data, threadData, equationIndexes<9>);
  const int64_t count = floorToInt64(x);
  iv(data, IV_trapezoidCurrent_signalSource_count) = count;
  rv(data, RV_trapezoidCurrent_signalSource_T_start) =
      static_cast<double>(count) * rp(data, RP_trapezoidCurrent_signalSource_period) +
      rp(data, RP_trapezoidCurrent_signalSource_startTime);
}

// Makes the pre value equal to the value equation 9 has just computed, so it has to run after that
// equation.
void Zarnivo_eqFunction_10(RuntimeData* data, ThreadData*) {
  rvPreRef(data, RV_trapezoidCurrent_signalSource_T_start) = rv(data, RV_trapezoidCurrent_signalSource_T_start);
}

// Does the same for the period counter. Equation 12 compares against this pre value, so it must be
// set before that comparison.
void Zarnivo_eqFunction_11(RuntimeData* data, ThreadData*) {
  ivPreRef(data, IV_trapezoidCurrent_signalSource_count) = iv(data, IV_trapezoidCurrent_signalSource_count);
}

void Zarnivo_eqFunction_12(RuntimeData* data, ThreadData* threadData) {
  const double x = trapezoidPeriodQuotient(data, threadData, equationIndexes<12>);
  // Tells whether a new period has begun since the pre count was stored. At the initial time both
  // sides come from the same quotient, for example 2 > 2, so the condition starts out false.
  // Without equation 11 it would be compared with whatever the pre slot held.
  bv(data, BV_whenCondition1) = Greater(static_cast<double>(floorToInt64(x)),
                                        static_cast<double>(ivPre(data, IV_trapezoidCurrent_signalSource_count)));
}

void Zarnivo_eqFunction_61(RuntimeData* data, ThreadData*) { rv(data, RV_ground_p_v) = 0.0; }

void Zarnivo_eqFunction_62(RuntimeData* data, ThreadData* threadData) {
  // Passes its own number, 62, to the shared assertion code, so a failure can be told apart from
  // one in another equation that uses the same code.
  modelAssertion(data, threadData, equationIndexes<62>);
}

}  // namespace

// The calls follow the order in which values are needed, not the equation numbers, so sorting them
// would break the initialization.
void Zarnivo_functionInitialEquations_0(RuntimeData* data, ThreadData* threadData) {
  Zarnivo_eqFunction_1(data, threadData);
  Zarnivo_eqFunction_67(data, threadData);
  Zarnivo_eqFunction_3(data, threadData);
  Zarnivo_eqFunction_68(data, threadData);
  Zarnivo_eqFunction_70(data, threadData);
  Zarnivo_eqFunction_69(data, threadData);
  Zarnivo_eqFunction_7(data, threadData);
  Zarnivo_eqFunction_8(data, threadData);
  // Equations 9 to 12 form a chain: compute counter and period start, copy both to their pre
  // values, then evaluate the when condition against the copy.
  Zarnivo_eqFunction_9(data, threadData);
  Zarnivo_eqFunction_10(data, threadData);
  Zarnivo_eqFunction_11(data, threadData);
  Zarnivo_eqFunction_12(data, threadData);
  Zarnivo_eqFunction_66(data, threadData);
  // The nonlinear system is solved once L.i, the control voltages and the period data have their
  // initial values. The equations after it complete the initialization.
  Zarnivo_eqFunction_44(data, threadData);
  Zarnivo_eqFunction_106(data, threadData);
  Zarnivo_eqFunction_104(data, threadData);
  Zarnivo_eqFunction_113(data, threadData);
  Zarnivo_eqFunction_109(data, threadData);
  Zarnivo_eqFunction_110(data, threadData);
  Zarnivo_eqFunction_111(data, threadData);
  Zarnivo_eqFunction_114(data, threadData);
  Zarnivo_eqFunction_112(data, threadData);
  Zarnivo_eqFunction_115(data, threadData);
  Zarnivo_eqFunction_116(data, threadData);
  Zarnivo_eqFunction_102(data, threadData);
  Zarnivo_eqFunction_103(data, threadData);
  Zarnivo_eqFunction_117(data, threadData);
  Zarnivo_eqFunction_105(data, threadData);
  Zarnivo_eqFunction_107(data, threadData);
  Zarnivo_eqFunction_108(data, threadData);
  Zarnivo_eqFunction_61(data, threadData);
  // The assertion is evaluated at the end, when the other initial equations have run.
  Zarnivo_eqFunction_62(data, threadData);
}

int Zarnivo_functionInitialEquations(RuntimeData* data, ThreadData* threadData) {
  // A named local, so it lives until the function returns and spans the whole evaluation. As an
  // unnamed temporary it would be destroyed before the first equation.
  PhaseFlag discrete(data->simulationInfo->discreteEvaluation);
  Zarnivo_functionInitialEquations_0(data, threadData);
  return 0;
}

// There are no removed initial equations to evaluate, so 0 is returned at once.
int Zarnivo_functionRemovedInitialEquations(RuntimeData*, ThreadData*) { return 0; }

// The model's assertion is block 118 of the continuous-time equations.
int Zarnivo_checkForAsserts(RuntimeData*, ThreadData*) { return 0; }
