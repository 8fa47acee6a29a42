// Event conditions of the Zarnivo model: the 15 event indicators, the 16 relations, their
// descriptions, and the equations the indicators depend on.
#include <cmath>

#include "model/equation_blocks.h"
#include "model/model_functions.h"

namespace {

// Turns the model's switching conditions into event indicators for root finding and into a stored
// relation array, both from variables that functionODE has already computed.
// ZeroCrossingsEquations refreshes those variables, ZeroCrossings then writes +1 or -1 per
// indicator, and updateRelations records the truth value of each relation. Indicators and
// relations are numbered separately, since one indicator can cover two relations. The relation
// order is shared with the numbers the equation blocks pass to relationHysteresis, so an entry
// cannot be moved here alone.
constexpr const char* kRelationTexts[kNumRelations] = {
    "time < V.signalSource.startTime",
    "simpleTriac.thyristor.vContot - simpleTriac.thyristor.vControl > 0.0",
    "simpleTriac.thyristor.Anode.i > simpleTriac.thyristor.IH",
    "simpleTriac.thyristor.vAK > simpleTriac.thyristor.VDRM",
    "simpleTriac.thyristor1.vContot - simpleTriac.thyristor1.vControl > 0.0",
    "simpleTriac.thyristor1.Anode.i > simpleTriac.thyristor1.IH",
    "(-simpleTriac.thyristor.vAK) > simpleTriac.thyristor1.VDRM",
    "simpleTriac.idealDiode.s < 0.0",
    "simpleTriac.idealDiode1.s < 0.0",
    "time < trapezoidCurrent.signalSource.startTime",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_rising",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_width",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_falling",
    "integer((time - trapezoidCurrent.signalSource.startTime) / trapezoidCurrent.signalSource.period) > "
    "pre(trapezoidCurrent.signalSource.count)",
    "simpleTriac.thyristor.vGK < 0.65",
    "simpleTriac.thyristor1.vGK < 0.65",
};

// Indexed by indicator, not by relation. Relations 2 and 3 share indicator 2, and relations 5 and
// 6 share indicator 4, so relation 7 belongs to indicator 5 and relation 13 to indicator 11.
// Indicator 12 has no relation of its own, which puts relations 14 and 15 at indicators 13 and 14.
constexpr const char* kZeroCrossingTexts[kNumZeroCrossings] = {
    "time < V.signalSource.startTime",
    "simpleTriac.thyristor.vContot - simpleTriac.thyristor.vControl > 0.0",
    "simpleTriac.thyristor.Anode.i > simpleTriac.thyristor.IH or simpleTriac.thyristor.vAK > "
    "simpleTriac.thyristor.VDRM",
    "simpleTriac.thyristor1.vContot - simpleTriac.thyristor1.vControl > 0.0",
    "simpleTriac.thyristor1.Anode.i > simpleTriac.thyristor1.IH or (-simpleTriac.thyristor.vAK) > "
    "simpleTriac.thyristor1.VDRM",
    "simpleTriac.idealDiode.s < 0.0",
    "simpleTriac.idealDiode1.s < 0.0",
    "time < trapezoidCurrent.signalSource.startTime or trapezoidCurrent.signalSource.nperiod == 0 or "
    "trapezoidCurrent.signalSource.nperiod > 0 and trapezoidCurrent.signalSource.count >= "
    "trapezoidCurrent.signalSource.nperiod",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_rising",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_width",
    "time < trapezoidCurrent.signalSource.T_start + trapezoidCurrent.signalSource.T_falling",
    "integer((time - trapezoidCurrent.signalSource.startTime) / trapezoidCurrent.signalSource.period) > "
    "pre(trapezoidCurrent.signalSource.count)",
    "integer((time - trapezoidCurrent.signalSource.startTime) / trapezoidCurrent.signalSource.period, 0)",
    "simpleTriac.thyristor.vGK < 0.65",
    "simpleTriac.thyristor1.vGK < 0.65",
};

// Equation list of each indicator: the number of entries, then the equations.
constexpr int kZeroCrossingEquations[kNumZeroCrossings][2] = {
    {1, 67}, {1, 116}, {1, 114}, {1, 111}, {1, 109}, {1, -1},  {1, -1}, {1, 66},
    {1, 66}, {1, 66},  {1, 66},  {1, 63},  {1, 63},  {1, 107}, {1, -1},
};

constexpr const char* kText_period = "trapezoidCurrent.signalSource.period";

// Site lines of the period guards.
constexpr long kLineIndicator11 = 1101;
constexpr long kLineIndicator12 = 1201;
constexpr long kLineRelation13Hysteresis = 1301;
constexpr long kLineRelation13Plain = 1302;

// Only the sign carries information. The value jumps between -1 and 1 and does not show how close
// the crossing is, so a search can bisect on it but not interpolate.
double indicator(bool condition) { return condition ? 1.0 : -1.0; }

// (time - startTime) / period of the trapezoid source; a zero period is reported first.
double periodQuotient(RuntimeData* data, ThreadData* threadData, long line) {
  const double time = modelTime(data);
  double period = rp(data, RP_trapezoidCurrent_signalSource_period);
  if (period == 0.0) {
    // The handler's return value replaces the divisor. Each of the four callers passes its own
    // line constant, so the report tells which evaluation met the zero period.
    period = division_error_time(threadData, period, kText_period, time, "Zarnivo_05evt", line,
                                 data->simulationInfo->suppressDivisionErrors);
  }
  return (time - rp(data, RP_trapezoidCurrent_signalSource_startTime)) / period;
}

// The trapezoid source is off: before its start, with no periods, or after its last period.
bool trapezoidOff(RuntimeData* data, bool beforeStart) {
  if (beforeStart) return true;
  // Same rule as in equation block 66: 0 periods means off, a negative number runs without end,
  // and 3 periods are over once the count reaches 3. If the two differed, the event would not
  // coincide with the change in the current.
  const int64_t n = ip(data, IP_trapezoidCurrent_signalSource_nperiod);
  return n == 0 || (n > 0 && iv(data, IV_trapezoidCurrent_signalSource_count) >= n);
}

}  // namespace

// The event indicators depend on exactly the blocks that yield the derivatives.
int Zarnivo_function_ZeroCrossingsEquations(RuntimeData* data, ThreadData* threadData) {
  return Zarnivo_functionODE(data, threadData);
}

// Fills gout, which needs room for 15 values, from the variables as they stand, so the equations
// must have been evaluated for this time first. Most comparisons also take the tolerance and the
// relation's stored result; the model's variables and relations are not changed.
int Zarnivo_function_ZeroCrossings(RuntimeData* data, ThreadData* threadData, double* gout) {
  const SimulationInfo* s = data->simulationInfo;
  const double tol = s->tolZC;
  const signed char* stored = s->storedRelations.data();
  const double time = modelTime(data);
  const double T_start = rv(data, RV_trapezoidCurrent_signalSource_T_start);
  const double vAK = rv(data, RV_simpleTriac_thyristor_vAK);

  gout[0] = indicator(LessZC(time, rp(data, RP_V_signalSource_startTime), tol, stored[0]));
  gout[1] = indicator(GreaterZC(
      rv(data, RV_simpleTriac_thyristor_vContot) - rv(data, RV_simpleTriac_thyristor_vControl), 0.0, tol, stored[1]));
  {
    const bool holding =
        GreaterZC(rv(data, RV_simpleTriac_thyristor_Anode_i), rp(data, RP_simpleTriac_thyristor_IH), tol, stored[2]);
    const bool breakthrough = GreaterZC(vAK, rp(data, RP_simpleTriac_thyristor_VDRM), tol, stored[3]);
    // The two conditions form one indicator, so it changes only when conduction as a whole does.
    // If the holding current is already exceeded, vAK passing VDRM leaves it at 1.
    gout[2] = indicator(holding || breakthrough);
  }
  gout[3] = indicator(GreaterZC(
      rv(data, RV_simpleTriac_thyristor1_vContot) - rv(data, RV_simpleTriac_thyristor1_vControl), 0.0, tol, stored[4]));
  {
    const bool holding =
        GreaterZC(rv(data, RV_simpleTriac_thyristor1_Anode_i), rp(data, RP_simpleTriac_thyristor1_IH), tol, stored[5]);
    const bool breakthrough = GreaterZC(-vAK, rp(data, RP_simpleTriac_thyristor1_VDRM), tol, stored[6]);
    gout[4] = indicator(holding || breakthrough);
  }
  gout[5] = indicator(LessZC(rv(data, RV_simpleTriac_idealDiode_s), 0.0, tol, stored[7]));
  gout[6] = indicator(LessZC(rv(data, RV_simpleTriac_idealDiode1_s), 0.0, tol, stored[8]));
  // Combines the start time with the period count, so the same indicator changes when the source
  // starts and when its last period ends.
  gout[7] =
      indicator(trapezoidOff(data, LessZC(time, rp(data, RP_trapezoidCurrent_signalSource_startTime), tol, stored[9])));
  gout[8] = indicator(LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_rising), tol, stored[10]));
  gout[9] = indicator(LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_width), tol, stored[11]));
  gout[10] = indicator(LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_falling), tol, stored[12]));
  {
    const int64_t k = floorToInt64(periodQuotient(data, threadData, kLineIndicator11));
    // Turns to 1 when a period has begun that is not yet counted: a quotient of 2.5 with a
    // previous count of 1 gives 1, and once the previous count is 2 it is back at -1. Both sides
    // are whole numbers, so no tolerance is used.
    gout[11] = indicator(
        Greater(static_cast<double>(k), static_cast<double>(ivPre(data, IV_trapezoidCurrent_signalSource_count))));
  }
  {
    const double x = periodQuotient(data, threadData, kLineIndicator12);
    // Reacts to a change of the integer part in either direction, whatever the count is. A stored
    // quotient of 1.98 and a new one of 2.01 have floors 1 and 2, which gives 1.
    gout[12] = indicator(std::floor(s->mathEventsValuePre[0]) != std::floor(x));
  }
  gout[13] = indicator(LessZC(rv(data, RV_simpleTriac_thyristor_vGK), 0.65, tol, stored[14]));
  gout[14] = indicator(LessZC(rv(data, RV_simpleTriac_thyristor1_vGK), 0.65, tol, stored[15]));
  return 0;
}

// Writes all 16 relations in one of two ways. With evalForZeroCross nonzero it uses the same
// tolerance and stored results as the indicators, so both agree near a threshold; with zero it
// compares the plain values. A new relation has to be added to both branches.
int Zarnivo_function_updateRelations(RuntimeData* data, ThreadData* threadData, int evalForZeroCross) {
  SimulationInfo* s = data->simulationInfo;
  signed char* rel = s->relations.data();
  const double time = modelTime(data);
  const double T_start = rv(data, RV_trapezoidCurrent_signalSource_T_start);
  const double vAK = rv(data, RV_simpleTriac_thyristor_vAK);
  // The signs of these differences also choose between the rise and fall time constants in blocks
  // 116 and 111.
  const double d = rv(data, RV_simpleTriac_thyristor_vContot) - rv(data, RV_simpleTriac_thyristor_vControl);
  const double d1 = rv(data, RV_simpleTriac_thyristor1_vContot) - rv(data, RV_simpleTriac_thyristor1_vControl);
  const double preCount = static_cast<double>(ivPre(data, IV_trapezoidCurrent_signalSource_count));

  if (evalForZeroCross) {
    const double tol = s->tolZC;
    const signed char* stored = s->storedRelations.data();
    rel[0] = LessZC(time, rp(data, RP_V_signalSource_startTime), tol, stored[0]);
    rel[1] = GreaterZC(d, 0.0, tol, stored[1]);
    rel[2] =
        GreaterZC(rv(data, RV_simpleTriac_thyristor_Anode_i), rp(data, RP_simpleTriac_thyristor_IH), tol, stored[2]);
    rel[3] = GreaterZC(vAK, rp(data, RP_simpleTriac_thyristor_VDRM), tol, stored[3]);
    rel[4] = GreaterZC(d1, 0.0, tol, stored[4]);
    rel[5] =
        GreaterZC(rv(data, RV_simpleTriac_thyristor1_Anode_i), rp(data, RP_simpleTriac_thyristor1_IH), tol, stored[5]);
    rel[6] = GreaterZC(-vAK, rp(data, RP_simpleTriac_thyristor1_VDRM), tol, stored[6]);
    rel[7] = LessZC(rv(data, RV_simpleTriac_idealDiode_s), 0.0, tol, stored[7]);
    rel[8] = LessZC(rv(data, RV_simpleTriac_idealDiode1_s), 0.0, tol, stored[8]);
    rel[9] = LessZC(time, rp(data, RP_trapezoidCurrent_signalSource_startTime), tol, stored[9]);
    rel[10] = LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_rising), tol, stored[10]);
    rel[11] = LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_width), tol, stored[11]);
    rel[12] = LessZC(time, T_start + rp(data, RP_trapezoidCurrent_signalSource_T_falling), tol, stored[12]);
    // Relation 13 has no hysteresis in this branch either, since it compares a whole number of
    // periods with the previous count.
    const int64_t k = floorToInt64(periodQuotient(data, threadData, kLineRelation13Hysteresis));
    rel[13] = Greater(static_cast<double>(k), preCount);
    rel[14] = LessZC(rv(data, RV_simpleTriac_thyristor_vGK), 0.65, tol, stored[14]);
    rel[15] = LessZC(rv(data, RV_simpleTriac_thyristor1_vGK), 0.65, tol, stored[15]);
  } else {
    // The comparisons are strict, so equality gives 0: at time == startTime the source counts as
    // started, and a difference of exactly 0 does not count as rising.
    rel[0] = time < rp(data, RP_V_signalSource_startTime);
    rel[1] = d > 0.0;
    rel[2] = rv(data, RV_simpleTriac_thyristor_Anode_i) > rp(data, RP_simpleTriac_thyristor_IH);
    rel[3] = vAK > rp(data, RP_simpleTriac_thyristor_VDRM);
    rel[4] = d1 > 0.0;
    rel[5] = rv(data, RV_simpleTriac_thyristor1_Anode_i) > rp(data, RP_simpleTriac_thyristor1_IH);
    rel[6] = -vAK > rp(data, RP_simpleTriac_thyristor1_VDRM);
    rel[7] = rv(data, RV_simpleTriac_idealDiode_s) < 0.0;
    rel[8] = rv(data, RV_simpleTriac_idealDiode1_s) < 0.0;
    rel[9] = time < rp(data, RP_trapezoidCurrent_signalSource_startTime);
    rel[10] = time < T_start + rp(data, RP_trapezoidCurrent_signalSource_T_rising);
    rel[11] = time < T_start + rp(data, RP_trapezoidCurrent_signalSource_T_width);
    rel[12] = time < T_start + rp(data, RP_trapezoidCurrent_signalSource_T_falling);
    const int64_t k = floorToInt64(periodQuotient(data, threadData, kLineRelation13Plain));
    // Same test as in the other branch with the sides swapped: previous count 1 and k = 2 give 1
    // in both.
    rel[13] = preCount < static_cast<double>(k);
    rel[14] = rv(data, RV_simpleTriac_thyristor_vGK) < 0.65;
    rel[15] = rv(data, RV_simpleTriac_thyristor1_vGK) < 0.65;
  }
  return 0;
}

// Returns the text of indicator i and points the caller to its equation list, whose first element
// is the number of entries that follow. The index must be 0 to 14 and is not checked. The list is
// constant static data, so the caller must neither write to it nor free it.
const char* Zarnivo_zeroCrossingDescription(int i, int** out_EquationIndexes) {
  // The lists are constant; the pointer type is the function table's.
  *out_EquationIndexes = const_cast<int*>(kZeroCrossingEquations[i]);
  return kZeroCrossingTexts[i];
}

// Takes a relation number from 0 to 15, not an indicator number, and does not check it.
const char* Zarnivo_relationDescription(int i) { return kRelationTexts[i]; }

// Registers no sample times; the trapezoid's periods are detected through relation 13 instead.
void Zarnivo_function_initSample(RuntimeData*, ThreadData*) {}
