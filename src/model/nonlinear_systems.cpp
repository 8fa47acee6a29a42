// The two torn nonlinear systems of the triac: system 101 (simulation) and system 44
// (initialization). Records, bounds and sparsity patterns, residual functions with the torn
// equations, and the analytic Jacobian columns.
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "model/equation_blocks.h"
#include "model/model_functions.h"

namespace {

// Parameters, state and divisor texts of one thyristor of the triac.
struct Thyristor {
  RealParamIndex VRRM, Voff, Von, Ron, Roff, Nbv, Vt, IGT, VGT;
  RealVarIndex vControl;
  int memoSlot;  // its slot in NonlinearSystemData::equationMemo
  const char* tNbvVt;
  const char* tRoff;
  const char* tVonVoff;
  const char* tVonVoff2;
  const char* tSqrtError;
  const char* tPowerDivisor;
  const char* tRon;
  const char* tIGT;
  const char* tVGT;
  const char* tNbvVtSquared;
  const char* tRoffSquared;
  const char* tPowerDivisorSquared;
  const char* tRonSquared;
  const char* tIGTSquared;
};

#define ZARNIVO_POWER_TEXT(P)                                                                              \
  "sqrt(" P "Ron * " P "Roff) * (" P "Ron / " P "Roff) ^ (1.5 * (2.0 * " P "vControl - " P "Von - " P      \
  "Voff) / "                                                                                               \
  "((" P "Von - " P "Voff) * 2.0) - 0.25 * ((2.0 * " P "vControl - " P "Von - " P "Voff) / (" P "Von - " P \
  "Voff)) ^ 3.0)"

// Expands to fourteen initialisers in the order of the members tNbvVt to tIGTSquared. They all
// have type const char*, so the compiler accepts a swapped pair and a message would then name the
// wrong divisor. The fifth is a format string whose single %g receives Ron * Roff in
// checkSqrtArgument.
#define ZARNIVO_THYRISTOR_TEXTS(P)                                                                                 \
  P "Nbv * " P "Vt", P "Roff", P "Von - " P "Voff", "(" P "Von - " P "Voff) * 2.0",                                \
      "Model error: Argument of sqrt(" P "Ron * " P "Roff) was %g should be >= 0", ZARNIVO_POWER_TEXT(P), P "Ron", \
      P "IGT", P "VGT", "(" P "Nbv * " P "Vt) ^ 2.0", P "Roff ^ 2.0", "(" ZARNIVO_POWER_TEXT(P) ") ^ 2.0",         \
      P "Ron ^ 2.0", P "IGT ^ 2.0"

// The initialisation is positional: nine parameter indices in member order, the control voltage,
// the memo slot, then the texts. As constexpr data, the record can be folded into the inlined
// current and gate functions.
constexpr Thyristor kThyristor{RP_simpleTriac_thyristor_VRRM,
                               RP_simpleTriac_thyristor_Voff,
                               RP_simpleTriac_thyristor_Von,
                               RP_simpleTriac_thyristor_Ron,
                               RP_simpleTriac_thyristor_Roff,
                               RP_simpleTriac_thyristor_Nbv,
                               RP_simpleTriac_thyristor_Vt,
                               RP_simpleTriac_thyristor_IGT,
                               RP_simpleTriac_thyristor_VGT,
                               RV_simpleTriac_thyristor_vControl,
                               0,
                               ZARNIVO_THYRISTOR_TEXTS("simpleTriac.thyristor.")};

// Has its own memo slot, 1, so its transition factors do not overwrite those of kThyristor when
// both are evaluated in the same residual.
constexpr Thyristor kThyristor1{RP_simpleTriac_thyristor1_VRRM,
                                RP_simpleTriac_thyristor1_Voff,
                                RP_simpleTriac_thyristor1_Von,
                                RP_simpleTriac_thyristor1_Ron,
                                RP_simpleTriac_thyristor1_Roff,
                                RP_simpleTriac_thyristor1_Nbv,
                                RP_simpleTriac_thyristor1_Vt,
                                RP_simpleTriac_thyristor1_IGT,
                                RP_simpleTriac_thyristor1_VGT,
                                RV_simpleTriac_thyristor1_vControl,
                                1,
                                ZARNIVO_THYRISTOR_TEXTS("simpleTriac.thyristor1.")};

#undef ZARNIVO_THYRISTOR_TEXTS
#undef ZARNIVO_POWER_TEXT

// Unit name that guardedPower prints when the residual's factors fail. The Jacobian passes
// "Zarnivo_12jac" instead, so a message shows which of the two computations raised it.
constexpr const char* kUnitResidual = "Zarnivo_02nls";

// Guard-site line numbers: each block has its own range so every site is distinct.
constexpr int siteLine(int block, int site) { return block * 100 + site; }

// Ron * Roff must not be negative where its square root is taken.
void checkSqrtArgument(RuntimeData* data, ThreadData* threadData, const Thyristor& th, const int* eqIndexes) {
  // A NaN product compares false and passes this check. The square root is then NaN as well and is
  // left to the later arithmetic.
  const double product = rp(data, th.Ron) * rp(data, th.Roff);
  if (product < 0.0) {
    // The warning gives the phase and the model time. The throw that follows carries the equation
    // number and the offending product.
    krc_assert_warning(kEmptyFileInfo, "The following assertion has been violated %sat time %f",
                       data->simulationInfo->initializing ? "during initialization " : "", modelTime(data));
    throwStreamPrintWithEquationIndexes(threadData, eqIndexes, th.tSqrtError, product);
  }
}

// ---- The transition branch ----
// Its factors (Ron / Roff) ^ k(vControl) and sqrt(Ron * Roff) depend only on the control voltage
// (a state, fixed during a solve) and four parameters, so the residual and every Jacobian column
// of a solve need the same numbers. They are memoised per thyristor and instance.

struct TransitionInputs {
  // The order of the fields matters because the callers fill the struct by position. Two exchanged
  // voltages or resistances would compile, and would give wrong factors and a wrong memo key.
  double c, Von, Voff, Ron, Roff;
};

// The two factors are stored apart rather than as one product because the derivative multiplies dv
// in between them: power * dv * root.
struct TransitionFactors {
  double power;  // (Ron / Roff) ^ k
  double root;   // sqrt(Ron * Roff)
};

// True when the factors came out clean: no divisor zero and every quotient finite. Then neither
// the residual's divisions nor the Jacobian's report anything for these inputs, and a memo hit
// skips nothing but arithmetic.
bool cleanQuotients(const TransitionInputs& in, double q, double r, double kq) {
  // Non-zero divisors are not enough, since a quotient can still overflow, hence the finiteness
  // tests. With Von equal to Voff the width is 0, nothing is kept, and the next evaluation runs
  // through the guarded divisions and reports again.
  const double width = in.Von - in.Voff;
  return width != 0.0 && width * 2.0 != 0.0 && in.Roff != 0.0 && std::isfinite(q) && std::isfinite(r) &&
         std::isfinite(kq);
}

// The memo slot of a thyristor in the record of system `sysNumber`, looked up by the bit patterns
// of the inputs (so -0 and +0 differ). Only clean factors are kept; errors throw before keep().
class TransitionMemo {
 public:
  // Holds a reference into the system's record, so the object is meant to live for one evaluation.
  // The key is built once here, and keep() stores the same key that find() compared.
  TransitionMemo(RuntimeData* data, int sysNumber, const Thyristor& th, const TransitionInputs& in)
      : memo_(data->simulationInfo->nonlinearSystemData[sysNumber].equationMemo[th.memoSlot]),
        key_{std::bit_cast<uint64_t>(in.c), std::bit_cast<uint64_t>(in.Von), std::bit_cast<uint64_t>(in.Voff),
             std::bit_cast<uint64_t>(in.Ron), std::bit_cast<uint64_t>(in.Roff)} {}
  // On a miss f is left untouched and the caller has to compute the factors itself.
  bool find(TransitionFactors& f) const {
    if (!memo_.valid) return false;
    for (int i = 0; i < 5; ++i) {
      // One differing input is a miss. An entry therefore needs no explicit invalidation when the
      // control voltage or a parameter changes.
      if (memo_.key[i] != key_[i]) return false;
    }
    f = {memo_.value[0], memo_.value[1]};
    return true;
  }
  // A slot holds a single entry, so new inputs replace the previous ones. That suits a solve, in
  // which the inputs stay fixed while the unknowns move.
  void keep(const TransitionFactors& f) {
    for (int i = 0; i < 5; ++i) memo_.key[i] = key_[i];
    memo_.value[0] = f.power;
    memo_.value[1] = f.root;
    memo_.valid = true;
  }

 private:
  EquationMemo& memo_;
  uint64_t key_[5];
};

// The transition factors as the residual computes them (on a memo miss), kept when clean.
[[gnu::noinline]] TransitionFactors residualTransitionFactors(RuntimeData* data, ThreadData* threadData,
                                                              const Thyristor& th, const TransitionInputs& in,
                                                              TransitionMemo& memo, int block, const int* eqIndexes) {
  // The caller must have run checkSqrtArgument first, because the square root below is taken
  // without a test of its own.
  const double c = in.c, Von = in.Von, Voff = in.Voff;
  const double q = guardedDivision(data, threadData, 2.0 * c - Von - Voff, Von - Voff, th.tVonVoff, eqIndexes);
  const double r = guardedDivision(data, threadData, in.Ron, in.Roff, th.tRoff, eqIndexes);
  const double kq =
      guardedDivision(data, threadData, 1.5 * (2.0 * c - Von - Voff), (Von - Voff) * 2.0, th.tVonVoff2, eqIndexes);
  // The cubic makes the resistance run smoothly from Roff to Ron. With Voff = 1, Von = 2 and c =
  // 2, q is 1, kq is 0.75 and k is 0.5; for Ron = 0.01 and Roff = 100 the power is 0.0001 ^ 0.5 =
  // 0.01 and the root is 1, so the divisor is 0.01, which is Ron. At c = 1, k is -0.5 and the
  // divisor is 100, which is Roff.
  const double k = kq - 0.25 * q * q * q;
  TransitionFactors f;
  // The two site numbers separate an invalid root from a non-finite result: block 77 passes 7701
  // and 7702.
  f.power = guardedPower(threadData, r, k, kUnitResidual, siteLine(block, 1), siteLine(block, 2));
  f.root = std::sqrt(in.Ron * in.Roff);
  // Unclean factors are still returned to the caller but not stored, so a repeated evaluation
  // repeats its reports instead of hiding them behind a memo hit.
  if (cleanQuotients(in, q, r, kq)) memo.keep(f);
  return f;
}

// The thyristor and gate functions below run in every residual and Jacobian column: they are
// inlined into the blocks, with the thyristor's record a constant there.

// Anode current of a thyristor at anode-cathode voltage v: reverse breakthrough, blocking, the
// smooth transition between the control voltages Voff and Von, and conduction.
[[gnu::always_inline]] inline double thyristorCurrent(RuntimeData* data, ThreadData* threadData, const Thyristor& th,
                                                      double v, int sysNumber, int block, const int* eqIndexes) {
  const double VRRM = rp(data, th.VRRM);
  const double Voff = rp(data, th.Voff);
  const double Von = rp(data, th.Von);
  const double Ron = rp(data, th.Ron);
  const double Roff = rp(data, th.Roff);
  const double c = rv(data, th.vControl);
  // Reverse breakthrough is tested before the control voltage and so takes precedence over the
  // other three branches, whatever the gate state.
  if (Less(v, -VRRM)) {
    // The exponent is 0 at v = -VRRM and grows as v falls further. At that point the current is
    // -VRRM / Roff, the value the blocking branch gives too: with VRRM = 400 and Roff = 100000
    // both give -0.004, so the branches join without a jump.
    const double e =
        guardedDivision(data, threadData, -v - VRRM, rp(data, th.Nbv) * rp(data, th.Vt), th.tNbvVt, eqIndexes);
    return guardedDivision(data, threadData, -std::exp(e) * VRRM, Roff, th.tRoff, eqIndexes);
  }
  if (Less(c, Voff)) return guardedDivision(data, threadData, v, Roff, th.tRoff, eqIndexes);
  if (Less(c, Von)) {
    // Runs ahead of the memo lookup, so a negative product is raised before any factor is used.
    checkSqrtArgument(data, threadData, th, eqIndexes);
    const TransitionInputs in{c, Von, Voff, Ron, Roff};
    TransitionMemo memo(data, sysNumber, th, in);
    TransitionFactors f;
    if (!memo.find(f)) f = residualTransitionFactors(data, threadData, th, in, memo, block, eqIndexes);
    // The product is checked as a divisor even on a memo hit, because two clean factors can still
    // multiply to zero by underflow, and cleanQuotients does not look at the product.
    return guardedDivision(data, threadData, v, f.power * f.root, th.tPowerDivisor, eqIndexes);
  }
  // Reached once c has passed Von. The transition formula tends to Ron there, so the current is
  // continuous in the control voltage.
  return guardedDivision(data, threadData, v, Ron, th.tRon, eqIndexes);
}

// Gate characteristic G(g, j) of a thyristor: linear below 0.65 V gate voltage, affine above.
[[gnu::always_inline]] inline double gateCharacteristic(RuntimeData* data, ThreadData* threadData, const Thyristor& th,
                                                        double g, double j, const int* eqIndexes) {
  // The gate voltage g only selects the piece; the value depends on the gate current j. The
  // residuals subtract g from the result, so they vanish where the gate voltage satisfies the
  // characteristic.
  const double VGT = rp(data, th.VGT);
  const double IGT = rp(data, th.IGT);
  if (Less(g, 0.65)) return guardedDivision(data, threadData, VGT, IGT, th.tIGT, eqIndexes) * j;
  // 0.4225 is 0.65 squared, which makes the pieces meet at 0.65. With VGT = 1.3, IGT = 0.01 and j
  // = 0.005 the linear piece gives 130 * 0.005 = 0.65, and this one gives 0.325 + 0.65 * 0.005 /
  // 0.01 = 0.65.
  return guardedDivision(data, threadData, 0.4225, VGT, th.tVGT, eqIndexes) +
         guardedDivision(data, threadData, (VGT - 0.65) * j, IGT, th.tIGT, eqIndexes);
}

// The transition factors as the Jacobian computes them (on a memo miss), kept when clean; `site`
// numbers its guard sites.
[[gnu::noinline]] TransitionFactors jacobianTransitionFactors(RuntimeData* data, ThreadData* threadData,
                                                              const Thyristor& th, const TransitionInputs& in,
                                                              TransitionMemo& memo, int block, int site) {
  // Has to follow the same formula as residualTransitionFactors, since either function may fill
  // the entry that the other later reads. It uses five consecutive sites starting at `site`: block
  // 91 with site 10 covers 9110 to 9114.
  TransitionFactors f;
  const double c = in.c, Von = in.Von, Voff = in.Voff;
  const double q =
      jacobianDivision(data, threadData, 2.0 * c - Von - Voff, Von - Voff, th.tVonVoff, siteLine(block, site));
  const double r = jacobianDivision(data, threadData, in.Ron, in.Roff, th.tRoff, siteLine(block, site + 1));
  const double kq = jacobianDivision(data, threadData, 1.5 * (2.0 * c - Von - Voff), (Von - Voff) * 2.0,
                                     th.tVonVoff2, siteLine(block, site + 2));
  const double k = kq - 0.25 * q * q * q;
  f.power = guardedPower(threadData, r, k, "Zarnivo_12jac", siteLine(block, site + 3), siteLine(block, site + 4));
  f.root = std::sqrt(in.Ron * in.Roff);
  // Storing here lets the remaining columns of the same Jacobian, and the next residual with the
  // same inputs, reuse the factors.
  if (cleanQuotients(in, q, r, kq)) memo.keep(f);
  return f;
}

// The transition factors for the Jacobian: from the memo, else computed.
[[gnu::always_inline]] inline TransitionFactors transitionFactors(RuntimeData* data, ThreadData* threadData,
                                                                  const Thyristor& th, int sysNumber, int block,
                                                                  int site) {
  // The field order repeats that of thyristorCurrent: control voltage, Von, Voff, Ron, Roff. Any
  // other order would produce a key that never matches what the residual stored.
  const TransitionInputs in{rv(data, th.vControl), rp(data, th.Von), rp(data, th.Voff), rp(data, th.Ron),
                            rp(data, th.Roff)};
  TransitionMemo memo(data, sysNumber, th, in);
  TransitionFactors f;
  if (memo.find(f)) return f;
  return jacobianTransitionFactors(data, threadData, th, in, memo, block, site);
}

// True when none of the transition divisors is zero, so that transitionFactors reports nothing and
// its result depends on its inputs alone.
bool transitionDivisorsNonZero(RuntimeData* data, const Thyristor& th) {
  // Asks less than cleanQuotients: a quotient that overflows is acceptable here, because a second
  // evaluation would give the same value again and report no zero divisor.
  const double width = rp(data, th.Von) - rp(data, th.Voff);
  return width != 0.0 && width * 2.0 != 0.0 && rp(data, th.Roff) != 0.0;
}

// Directional derivative of thyristorCurrent in direction dv of the anode-cathode voltage.
[[gnu::always_inline]] inline double thyristorCurrentDerivative(RuntimeData* data, ThreadData* threadData,
                                                                 const Thyristor& th, double v, double dv,
                                                                 int sysNumber, int block, const int* eqIndexes) {
  // Only v is differentiated. The control voltage is a state that stays fixed during the solve, so
  // it contributes a branch and factors but no derivative term.
  const double VRRM = rp(data, th.VRRM);
  const double Ron = rp(data, th.Ron);
  const double Roff = rp(data, th.Roff);
  const double c = rv(data, th.vControl);
  if (Less(v, -VRRM)) {
    const double nv = rp(data, th.Nbv) * rp(data, th.Vt);
    // Chain rule for -exp(e) * VRRM / Roff with e = (-v - VRRM) / nv. The inner derivative is -dv
    // / nv, and its minus sign cancels the one in front of the exponential, so the current rises
    // with v in this branch.
    const double w = jacobianDivision(data, threadData, nv * (-dv), nv * nv, th.tNbvVtSquared, siteLine(block, 1)) *
                     (-std::exp(jacobianDivision(data, threadData, -v - VRRM, nv, th.tNbvVt, siteLine(block, 2)))) *
                     VRRM * Roff;
    return jacobianDivision(data, threadData, w, Roff * Roff, th.tRoffSquared, siteLine(block, 3));
  }
  if (Less(c, rp(data, th.Voff))) {
    // The quotient rule is left unsimplified, and the divisor is therefore Roff squared. A Roff of
    // 1e-200 is a non-zero divisor in the residual, but its square underflows to 0 and is reported
    // here.
    return jacobianDivision(data, threadData, Roff * dv, Roff * Roff, th.tRoffSquared, siteLine(block, 4));
  }
  if (Less(c, rp(data, th.Von))) {
    // The power appears twice (sites 10 and 20) with the same inputs: it is computed once unless a
    // zero divisor is reported, which each site reports for itself. The square-root check passes
    // or throws alike at both sites, so it runs once.
    checkSqrtArgument(data, threadData, th, eqIndexes);
    // The first evaluation numbers its guard sites from 10 and the second from 20, so in block 91
    // they are 9110 to 9114 and 9120 to 9124 and a message tells them apart.
    const TransitionFactors f = transitionFactors(data, threadData, th, sysNumber, block, 10);
    const double power = transitionDivisorsNonZero(data, th)
                             ? f.power
                             : transitionFactors(data, threadData, th, sysNumber, block, 20).power;
    const double D = power * f.root;
    // Mathematically this is dv / D. The squared divisor has its own text and its own zero check,
    // because D * D can underflow where D does not.
    return jacobianDivision(data, threadData, f.power * dv * f.root, D * D, th.tPowerDivisorSquared,
                            siteLine(block, 5));
  }
  return jacobianDivision(data, threadData, Ron * dv, Ron * Ron, th.tRonSquared, siteLine(block, 6));
}

// Derivative of the gate characteristic in the direction jd of the gate current.
[[gnu::always_inline]] inline double gateCharacteristicDerivative(RuntimeData* data, ThreadData* threadData,
                                                                   const Thyristor& th, bool below, double jd,
                                                                   int block) {
  // The branch comes in as `below` because the callers decide it differently: system 101 goes
  // through relationHysteresis, system 44 compares directly.
  const double VGT = rp(data, th.VGT);
  const double IGT = rp(data, th.IGT);
  if (below) return jacobianDivision(data, threadData, VGT, IGT, th.tIGT, siteLine(block, 1)) * jd;
  // The constant 0.4225 / VGT of the upper piece drops out, and the rest is again written as a
  // quotient over IGT squared.
  return jacobianDivision(data, threadData, (VGT - 0.65) * jd * IGT, IGT * IGT, th.tIGTSquared, siteLine(block, 2));
}

// Writes four NaN residuals and returns true when an unknown is not finite.
bool rejectNonFinite(const double* x, double* res) {
  // Callers test the unknowns before storing them, so an infinite or NaN iterate never reaches the
  // model variables. One bad unknown makes the whole residual vector NaN, which marks the point as
  // unusable without raising an error.
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(x[i])) {
      for (int k = 0; k < 4; ++k) res[k] = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
  }
  return false;
}

// Builds a column-compressed pattern: the rows of column j are index[leadindex[j]] up to, but not
// including, index[leadindex[j + 1]]. The counts must add up to the ten rows.
void fillPattern(SparsePattern& p, const unsigned (&counts)[4], const unsigned (&rows)[10], const unsigned (&colors)[4],
                 unsigned maxColors) {
  p.leadindex.assign({0u, counts[0], counts[1], counts[2], counts[3]});
  // Turns counts into offsets. For system 101 {0, 2, 2, 2, 4} becomes {0, 2, 4, 6, 10}. The loop
  // starts at 2 because entry 1 already is the offset after the first column.
  for (int i = 2; i <= 4; ++i) p.leadindex[i] += p.leadindex[i - 1];
  p.index.assign(std::begin(rows), std::end(rows));
  p.colorCols.assign(std::begin(colors), std::end(colors));
  p.numberOfNonZeros = 10;
  p.maxColors = maxColors;
}

// Columns follow the iteration variables and rows follow res[0] to res[3]. The last column, the
// state s of idealDiode1, touches all four residuals; the others touch two each. Reordering
// unknowns or residuals means changing these tables, the seed positions and the all-columns pass
// together.
constexpr unsigned kCounts101[4] = {2, 2, 2, 4};
constexpr unsigned kRows101[10] = {0, 2, 0, 3, 1, 2, 0, 1, 2, 3};
// Columns 1 and 2 share colour 2 because their rows, {0, 3} and {1, 2}, do not overlap. One
// evaluation with both seeds set yields both columns, so three evaluations cover four columns.
constexpr unsigned kColors101[4] = {3, 2, 2, 1};
// Residual 2 depends on all four unknowns here, so no two columns have disjoint rows and each one
// needs a colour of its own.
constexpr unsigned kCounts44[4] = {2, 2, 4, 2};
constexpr unsigned kRows44[10] = {0, 2, 1, 2, 0, 1, 2, 3, 2, 3};
constexpr unsigned kColors44[4] = {4, 3, 2, 1};

// Copies nominal value and bounds from the static attributes in the order of the iteration
// variables. The copies do not follow later changes of the attributes; the set-up has to run again
// for that.
void fillStaticData(RuntimeData* data, NonlinearSystemData* sys, const RealVarIndex (&vars)[4]) {
  sys->nominalValue.resize(4);
  sys->minValue.resize(4);
  sys->maxValue.resize(4);
  for (int i = 0; i < 4; ++i) {
    const RealAttributes& a = data->modelData->realVarsData[vars[i]].attribute;
    sys->nominalValue[i] = a.nominal;
    sys->minValue[i] = a.min;
    sys->maxValue[i] = a.max;
  }
}

}  // namespace

// ---- Guarded power ----

double guardedPower(ThreadData* threadData, double b, double e, const char* unit, int line, int lineNotFinite) {
  double result;
  // These cases need no root analysis: a non-negative base is well defined, an exponent of 0 gives
  // 1 even for a negative base, and a NaN base goes straight to the finiteness check at the end.
  if (b >= 0.0 || std::isnan(b) || e == 0.0) {
    result = std::pow(b, e);
  } else {
    double n;
    // Splits e into the nearest integer n and a remainder f between -0.5 and 0.5. For e = 2.7,
    // modf gives 0.7 and 2, which the adjustment turns into f = -0.3 and n = 3.
    double f = std::modf(e, &n);
    if (f > 0.5) {
      f -= 1.0;
      n += 1.0;
    } else if (f < -0.5) {
      f += 1.0;
      n -= 1.0;
    }
    // An exponent that differs from an integer by mere rounding is taken as that integer, so (-2)
    // ^ 3.00000000001 gives -8 instead of NaN.
    if (std::fabs(f) < 1e-10) {
      result = std::pow(b, n);
    } else {
      double m;
      // Looks for an exponent of the form 1/m, with m the integer nearest to 1/e. A negative base
      // has a real root only when m is odd.
      double g = std::modf(1.0 / e, &m);
      if (g > 0.5) {
        g -= 1.0;
        m += 1.0;
      } else if (g < -0.5) {
        g += 1.0;
        m -= 1.0;
      }
      // For (-8) ^ (1/3), m is 3, n is 0 and f is 1/3, which gives 1 * -(8 ^ (1/3)) = -2. For (-4)
      // ^ 0.5, m is 2, which is even, so it raises an invalid root. The comparison with 0 also
      // accepts negative odd m, where fmod returns -1.
      if (std::fabs(g) < 1e-10 && std::fmod(m, 2.0) != 0.0) {
        result = std::pow(b, n) * (-std::pow(-b, f));  // odd root of a negative base
      } else {
        throwStreamPrint(threadData, "%s:%d: Invalid root: (%g)^(%g)", unit, line, b, e);
      }
    }
  }
  // Catches results of an otherwise valid power, such as 0 ^ -1 being infinite or an overflow. It
  // uses the second site number, so the message can be told from an invalid root.
  if (!std::isfinite(result)) throwStreamPrint(threadData, "%s:%d: Invalid root: (%g)^(%g)", unit, lineNotFinite, b, e);
  return result;
}

// Reports a zero divisor met in a Jacobian block, with its text, the model time and the site
// number. The simulation's suppressDivisionErrors setting is handed on, and whatever
// division_error_time returns stands in for the quotient.
double jacobianDivisionZero(RuntimeData* data, ThreadData* threadData, double b, const char* divisorText, long line) {
  return division_error_time(threadData, b, divisorText, modelTime(data), "Zarnivo_12jac", line,
                             data->simulationInfo->suppressDivisionErrors);
}

// ---- System 101: torn equations ----

void Zarnivo_eqFunction_71(RuntimeData* data, ThreadData*) {
  // The switching state has to be set before equations 72 and 73, which choose their slopes by it.
  // The comparison goes through relation 8 with hysteresis, unlike its counterpart in the
  // initialization system.
  bv(data, BV_simpleTriac_idealDiode1_off) =
      relationHysteresis(data, 8, RelOp::Less, rv(data, RV_simpleTriac_idealDiode1_s), 0.0);
}

void Zarnivo_eqFunction_72(RuntimeData* data, ThreadData*) {
  // The diode is described by one parameter s. When it blocks, s is the voltage above the knee and
  // i = Goff * (Vknee + s); when it conducts, s is the current apart from the small constant Goff
  // * Vknee.
  const double Goff = rp(data, RP_simpleTriac_idealDiode1_Goff);
  rv(data, RV_simpleTriac_idealDiode1_i) =
      Goff * rp(data, RP_simpleTriac_idealDiode1_Vknee) +
      (bv(data, BV_simpleTriac_idealDiode1_off) ? Goff : 1.0) * rv(data, RV_simpleTriac_idealDiode1_s);
}

void Zarnivo_eqFunction_73(RuntimeData* data, ThreadData*) {
  // The counterpart of the current equation: s counts as a voltage when blocking and is multiplied
  // by Ron when conducting. At s = 0 both states give v = Vknee and i = Goff * Vknee, so switching
  // causes no jump.
  rv(data, RV_simpleTriac_idealDiode1_v) =
      rv(data, RV_simpleTriac_idealDiode1_s) *
          (bv(data, BV_simpleTriac_idealDiode1_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode1_Ron)) +
      rp(data, RP_simpleTriac_idealDiode1_Vknee);
}

void Zarnivo_eqFunction_74(RuntimeData* data, ThreadData*) {
  // Must precede equations 75 and 76, which read the state. This diode has its own relation,
  // number 7.
  bv(data, BV_simpleTriac_idealDiode_off) =
      relationHysteresis(data, 7, RelOp::Less, rv(data, RV_simpleTriac_idealDiode_s), 0.0);
}

void Zarnivo_eqFunction_75(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_idealDiode_v) =
      rv(data, RV_simpleTriac_idealDiode_s) *
          (bv(data, BV_simpleTriac_idealDiode_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode_Ron)) +
      rp(data, RP_simpleTriac_idealDiode_Vknee);
}

void Zarnivo_eqFunction_76(RuntimeData* data, ThreadData*) {
  const double Goff = rp(data, RP_simpleTriac_idealDiode_Goff);
  rv(data, RV_simpleTriac_idealDiode_i) =
      Goff * rp(data, RP_simpleTriac_idealDiode_Vknee) +
      (bv(data, BV_simpleTriac_idealDiode_off) ? Goff : 1.0) * rv(data, RV_simpleTriac_idealDiode_s);
}

[[gnu::always_inline]] inline void Zarnivo_eqFunction_77(RuntimeData* data, ThreadData* threadData) {
  // The voltage is itself an iteration variable, so this equation needs no earlier torn equation.
  // kNLS101 selects the record that holds the memo, and 77 the range of site numbers.
  rv(data, RV_simpleTriac_thyristor_Anode_i) =
      thyristorCurrent(data, threadData, kThyristor, rv(data, RV_simpleTriac_thyristor_vAK), kNLS101, 77,
                       equationIndexes<77>);
}

[[gnu::always_inline]] inline void Zarnivo_eqFunction_78(RuntimeData* data, ThreadData* threadData) {
  // The second thyristor sits antiparallel to the first, hence the negated voltage: with vAK = 5
  // it sees -5.
  rv(data, RV_simpleTriac_thyristor1_Anode_i) =
      thyristorCurrent(data, threadData, kThyristor1, -rv(data, RV_simpleTriac_thyristor_vAK), kNLS101, 78,
                       equationIndexes<78>);
}

void Zarnivo_eqFunction_79(RuntimeData* data, ThreadData*) {
  // Current balance over the thyristor: what enters at the anode and the gate leaves at the
  // cathode. Needs equations 72 and 78 first.
  rv(data, RV_simpleTriac_thyristor1_Cathode_i) =
      -rv(data, RV_simpleTriac_thyristor1_Anode_i) - rv(data, RV_simpleTriac_idealDiode1_i);
}

void Zarnivo_eqFunction_80(RuntimeData* data, ThreadData*) {
  rv(data, RV_simpleTriac_thyristor1_vGK) =
      rv(data, RV_simpleTriac_idealDiode1_n_v) - rv(data, RV_simpleTriac_thyristor_vAK);
}

void Zarnivo_eqFunction_81(RuntimeData* data, ThreadData*) {
  // Needs the diode voltage from equation 73, and its result feeds equation 82.
  rv(data, RV_trapezoidCurrent_v) = -rv(data, RV_simpleTriac_idealDiode1_n_v) - rv(data, RV_simpleTriac_idealDiode1_v);
}

void Zarnivo_eqFunction_82(RuntimeData* data, ThreadData*) {
  // Written out with equation 81, this is n_v plus the voltage of idealDiode1 minus that of
  // idealDiode, so it depends on both diode states.
  rv(data, RV_simpleTriac_thyristor_vGK) = -rv(data, RV_trapezoidCurrent_v) - rv(data, RV_simpleTriac_idealDiode_v);
}

// Evaluates the system at x by storing the unknowns in the model, computing the torn variables in
// dependency order, then forming four residuals. The writes are a lasting side effect: after a
// call the model holds the values of the last point evaluated, which the Jacobian blocks read.
void residualFunc101(void* userData, const double* x, double* res, const int*) {
  const auto* context = static_cast<const ResidualContext*>(userData);
  RuntimeData* data = context->data;
  ThreadData* threadData = context->threadData;
  // Returns before anything is stored, so the model variables keep the previous point.
  if (rejectNonFinite(x, res)) return;
  // x follows kIterationVarsNLS101, the same order as getIterationVarsNLS101 and the Jacobian's
  // seeds.
  for (int i = 0; i < 4; ++i) rv(data, kIterationVarsNLS101[i]) = x[i];
  Zarnivo_eqFunction_71(data, threadData);
  Zarnivo_eqFunction_72(data, threadData);
  Zarnivo_eqFunction_73(data, threadData);
  Zarnivo_eqFunction_74(data, threadData);
  Zarnivo_eqFunction_75(data, threadData);
  Zarnivo_eqFunction_76(data, threadData);
  Zarnivo_eqFunction_77(data, threadData);
  Zarnivo_eqFunction_78(data, threadData);
  Zarnivo_eqFunction_79(data, threadData);
  Zarnivo_eqFunction_80(data, threadData);
  Zarnivo_eqFunction_81(data, threadData);
  Zarnivo_eqFunction_82(data, threadData);
  // Residual equations 83..86.
  const double vGK1 = rv(data, RV_simpleTriac_thyristor1_vGK);
  const double vGK = rv(data, RV_simpleTriac_thyristor_vGK);
  res[0] = gateCharacteristic(data, threadData, kThyristor1, vGK1, rv(data, RV_simpleTriac_idealDiode1_i),
                              equationIndexes<83>) -
           vGK1;
  // The two gate diode currents must add up to the current of the trapezoid source. For example,
  // 0.03 + 0.02 - 0.05 gives a zero residual.
  res[1] =
      rv(data, RV_simpleTriac_idealDiode_i) - rv(data, RV_trapezoidCurrent_i) + rv(data, RV_simpleTriac_idealDiode1_i);
  res[2] = gateCharacteristic(data, threadData, kThyristor, vGK, rv(data, RV_simpleTriac_idealDiode_i),
                              equationIndexes<85>) -
           vGK;
  // Current balance at the main terminal, with the inductor current and the thyristor currents
  // from equations 77 and 79.
  res[3] =
      rv(data, RV_L_i) + rv(data, RV_simpleTriac_thyristor_Anode_i) + rv(data, RV_simpleTriac_thyristor1_Cathode_i);
}

// ---- System 44: torn equations (initialization; the diode states are compared plainly) ----

void Zarnivo_eqFunction_14(RuntimeData* data, ThreadData*) {
  // A plain comparison without relationHysteresis, so no stored relation takes part and the diode
  // state follows the sign of s directly at the current iterate.
  bv(data, BV_simpleTriac_idealDiode1_off) = Less(rv(data, RV_simpleTriac_idealDiode1_s), 0.0);
}
// The torn equation has the same form as in system 101 and is shared. The calls in residualFunc44
// keep the one order it needs, with the switching state set first.
void Zarnivo_eqFunction_15(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_73(data, threadData); }
void Zarnivo_eqFunction_16(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_72(data, threadData); }
void Zarnivo_eqFunction_17(RuntimeData* data, ThreadData*) {
  bv(data, BV_simpleTriac_idealDiode_off) = Less(rv(data, RV_simpleTriac_idealDiode_s), 0.0);
}
void Zarnivo_eqFunction_18(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_76(data, threadData); }
void Zarnivo_eqFunction_19(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_75(data, threadData); }

void Zarnivo_eqFunction_20(RuntimeData* data, ThreadData* threadData) {
  // Same current law as equation 78, but kNLS44 selects the memo of the other record and block 20
  // gives it site numbers of its own.
  rv(data, RV_simpleTriac_thyristor1_Anode_i) =
      thyristorCurrent(data, threadData, kThyristor1, -rv(data, RV_simpleTriac_thyristor_vAK), kNLS44, 20,
                       equationIndexes<20>);
}

void Zarnivo_eqFunction_21(RuntimeData* data, ThreadData* threadData) {
  rv(data, RV_simpleTriac_thyristor_Anode_i) =
      thyristorCurrent(data, threadData, kThyristor, rv(data, RV_simpleTriac_thyristor_vAK), kNLS44, 21,
                       equationIndexes<21>);
}

void Zarnivo_eqFunction_22(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_79(data, threadData); }

void Zarnivo_eqFunction_23(RuntimeData* data, ThreadData*) {
  // Equation 80 solved the other way round: here the gate voltage of thyristor1 is an unknown and
  // the node voltage is the torn variable. Equation 24 uses the result.
  rv(data, RV_simpleTriac_idealDiode1_n_v) =
      rv(data, RV_simpleTriac_thyristor_vAK) + rv(data, RV_simpleTriac_thyristor1_vGK);
}

void Zarnivo_eqFunction_24(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_81(data, threadData); }
void Zarnivo_eqFunction_25(RuntimeData* data, ThreadData* threadData) { Zarnivo_eqFunction_82(data, threadData); }

// Initialization counterpart of residualFunc101, with the same side effects on the model. The gate
// voltage of thyristor1 takes the place of the node voltage n_v among the unknowns.
void residualFunc44(void* userData, const double* x, double* res, const int*) {
  const auto* context = static_cast<const ResidualContext*>(userData);
  RuntimeData* data = context->data;
  ThreadData* threadData = context->threadData;
  if (rejectNonFinite(x, res)) return;
  for (int i = 0; i < 4; ++i) rv(data, kIterationVarsNLS44[i]) = x[i];
  Zarnivo_eqFunction_14(data, threadData);
  Zarnivo_eqFunction_15(data, threadData);
  Zarnivo_eqFunction_16(data, threadData);
  Zarnivo_eqFunction_17(data, threadData);
  Zarnivo_eqFunction_18(data, threadData);
  Zarnivo_eqFunction_19(data, threadData);
  Zarnivo_eqFunction_20(data, threadData);
  Zarnivo_eqFunction_21(data, threadData);
  Zarnivo_eqFunction_22(data, threadData);
  Zarnivo_eqFunction_23(data, threadData);
  Zarnivo_eqFunction_24(data, threadData);
  Zarnivo_eqFunction_25(data, threadData);
  // Residual equations 26..29.
  const double vGK1 = rv(data, RV_simpleTriac_thyristor1_vGK);
  const double vGK = rv(data, RV_simpleTriac_thyristor_vGK);
  res[0] = gateCharacteristic(data, threadData, kThyristor1, vGK1, rv(data, RV_simpleTriac_idealDiode1_i),
                              equationIndexes<26>) -
           vGK1;
  // The balances for the terminal and the gate diodes stand in rows 1 and 3 here, and in rows 3
  // and 1 in system 101. The sparsity tables depend on this order.
  res[1] =
      rv(data, RV_L_i) + rv(data, RV_simpleTriac_thyristor_Anode_i) + rv(data, RV_simpleTriac_thyristor1_Cathode_i);
  res[2] = gateCharacteristic(data, threadData, kThyristor, vGK, rv(data, RV_simpleTriac_idealDiode_i),
                              equationIndexes<28>) -
           vGK;
  res[3] =
      rv(data, RV_simpleTriac_idealDiode_i) - rv(data, RV_trapezoidCurrent_i) + rv(data, RV_simpleTriac_idealDiode1_i);
}

// ---- Jacobian of system 101 (NLSJac1) ----
// Seeds s0..s3 are the directions of the iteration variables; tmpVars hold the derivatives of the
// torn variables; the switching states are not differentiated.

namespace {
// Raw pointers into the vectors of a JacobianData. They become dangling if a vector is resized, so
// an object is built anew in each column call and not kept.
struct Column {
  const double* seed;
  double* tmp;
  double* result;
  explicit Column(JacobianData* jac)
      : seed(jac->seedVars.data()), tmp(jac->tmpVars.data()), result(jac->resultVars.data()) {}
};

// Seed positions of system 101 (its iteration variables).
namespace Seed101 {
// These positions must match the order of kIterationVarsNLS101 and the columns of kCounts101 and
// kRows101, since a seed vector selects columns by position.
enum : int {
  s_idealDiode1_n_v = 0,
  s_thyristor_vAK = 1,
  s_idealDiode_s = 2,
  s_idealDiode1_s = 3,
};
}  // namespace Seed101
// tmpVars entries of NLSJac1: directional derivatives of the torn variables.
namespace Jac1 {
// An entry's number is the position of its equation in the torn sequence 71 to 82, so equation 77
// maps to 6. Positions 0 and 3 are the switching equations 71 and 74, which have no derivative.
enum : int {
  d_idealDiode1_i = 1,
  d_idealDiode1_v = 2,
  d_idealDiode_v = 4,
  d_idealDiode_i = 5,
  d_thyristor_Anode_i = 6,
  d_thyristor1_Anode_i = 7,
  d_thyristor1_Cathode_i = 8,
  d_thyristor1_vGK = 9,
  d_trapezoidCurrent_v = 10,
  d_thyristor_vGK = 11,
};
}  // namespace Jac1
// Seed positions of system 44 (its iteration variables).
namespace Seed44 {
enum : int {
  s_thyristor1_vGK = 0,
  s_thyristor_vAK = 1,
  s_idealDiode1_s = 2,
  s_idealDiode_s = 3,
};
}  // namespace Seed44
// tmpVars entries of NLSJac0.
namespace Jac0 {
// Same numbering for the sequence 14 to 25: equation 20 maps to 6, and positions 0 and 3 belong to
// the switching equations 14 and 17.
enum : int {
  d_idealDiode1_v = 1,
  d_idealDiode1_i = 2,
  d_idealDiode_i = 4,
  d_idealDiode_v = 5,
  d_thyristor1_Anode_i = 6,
  d_thyristor_Anode_i = 7,
  d_thyristor1_Cathode_i = 8,
  d_idealDiode1_n_v = 9,
  d_trapezoidCurrent_v = 10,
  d_thyristor_vGK = 11,
};
}  // namespace Jac0

void Zarnivo_eqFunction_87(RuntimeData* data, const Column& c) {
  // Derivative of equation 72 with the switching state held fixed. The constant Goff * Vknee drops
  // out and the slope with respect to s remains.
  c.tmp[Jac1::d_idealDiode1_i] =
      c.seed[Seed101::s_idealDiode1_s] *
      (bv(data, BV_simpleTriac_idealDiode1_off) ? rp(data, RP_simpleTriac_idealDiode1_Goff) : 1.0);
}
void Zarnivo_eqFunction_88(RuntimeData* data, const Column& c) {
  c.tmp[Jac1::d_idealDiode1_v] =
      c.seed[Seed101::s_idealDiode1_s] *
      (bv(data, BV_simpleTriac_idealDiode1_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode1_Ron));
}
void Zarnivo_eqFunction_89(RuntimeData* data, const Column& c) {
  c.tmp[Jac1::d_idealDiode_v] =
      c.seed[Seed101::s_idealDiode_s] *
      (bv(data, BV_simpleTriac_idealDiode_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode_Ron));
}
void Zarnivo_eqFunction_90(RuntimeData* data, const Column& c) {
  c.tmp[Jac1::d_idealDiode_i] =
      c.seed[Seed101::s_idealDiode_s] *
      (bv(data, BV_simpleTriac_idealDiode_off) ? rp(data, RP_simpleTriac_idealDiode_Goff) : 1.0);
}
void Zarnivo_eqFunction_91(RuntimeData* data, ThreadData* threadData, const Column& c) {
  c.tmp[Jac1::d_thyristor_Anode_i] =
      thyristorCurrentDerivative(data, threadData, kThyristor, rv(data, RV_simpleTriac_thyristor_vAK),
                                 c.seed[Seed101::s_thyristor_vAK], kNLS101, 91, equationIndexes<91>);
}
void Zarnivo_eqFunction_92(RuntimeData* data, ThreadData* threadData, const Column& c) {
  // Both the voltage and the direction are negated, because the current is a function of -vAK and
  // the chain rule brings in the second minus sign.
  c.tmp[Jac1::d_thyristor1_Anode_i] =
      thyristorCurrentDerivative(data, threadData, kThyristor1, -rv(data, RV_simpleTriac_thyristor_vAK),
                                 -c.seed[Seed101::s_thyristor_vAK], kNLS101, 92, equationIndexes<92>);
}
void Zarnivo_eqFunction_93(const Column& c) {
  c.tmp[Jac1::d_thyristor1_Cathode_i] = -c.tmp[Jac1::d_thyristor1_Anode_i] - c.tmp[Jac1::d_idealDiode1_i];
}
void Zarnivo_eqFunction_94(const Column& c) {
  c.tmp[Jac1::d_thyristor1_vGK] = c.seed[Seed101::s_idealDiode1_n_v] - c.seed[Seed101::s_thyristor_vAK];
}
void Zarnivo_eqFunction_95(const Column& c) {
  c.tmp[Jac1::d_trapezoidCurrent_v] = -c.seed[Seed101::s_idealDiode1_n_v] - c.tmp[Jac1::d_idealDiode1_v];
}
void Zarnivo_eqFunction_96(const Column& c) {
  c.tmp[Jac1::d_thyristor_vGK] = -c.tmp[Jac1::d_trapezoidCurrent_v] - c.tmp[Jac1::d_idealDiode_v];
}
void Zarnivo_eqFunction_97(RuntimeData* data, ThreadData* threadData, const Column& c) {
  // The gate branch is decided from the voltage that the last residual evaluation left in the
  // model. The relation index, 15, differs from the 14 used for the other thyristor.
  const bool below = relationHysteresis(data, 15, RelOp::Less, rv(data, RV_simpleTriac_thyristor1_vGK), 0.65);
  c.result[0] = gateCharacteristicDerivative(data, threadData, kThyristor1, below, c.tmp[Jac1::d_idealDiode1_i], 97) -
                c.tmp[Jac1::d_thyristor1_vGK];
}
void Zarnivo_eqFunction_98(const Column& c) {
  // The source current of residual 84 is not an unknown of the system, so it contributes nothing
  // to the derivative.
  c.result[1] = c.tmp[Jac1::d_idealDiode1_i] + c.tmp[Jac1::d_idealDiode_i];
}
void Zarnivo_eqFunction_99(RuntimeData* data, ThreadData* threadData, const Column& c) {
  const bool below = relationHysteresis(data, 14, RelOp::Less, rv(data, RV_simpleTriac_thyristor_vGK), 0.65);
  c.result[2] = gateCharacteristicDerivative(data, threadData, kThyristor, below, c.tmp[Jac1::d_idealDiode_i], 99) -
                c.tmp[Jac1::d_thyristor_vGK];
}
void Zarnivo_eqFunction_100(const Column& c) {
  c.result[3] = c.tmp[Jac1::d_thyristor1_Cathode_i] + c.tmp[Jac1::d_thyristor_Anode_i];
}
}  // namespace

// Computes the directional derivative of the four residuals for the seeds in seedVars and leaves
// it in resultVars. The model must hold the point of linearisation, that is, the residual must
// have been evaluated there. The block order follows the dependencies: diode and thyristor terms,
// then the sums built on them, then the results.
int Zarnivo_functionJacNLSJac1_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac, JacobianData*) {
  const Column c(jac);
  Zarnivo_eqFunction_87(data, c);
  Zarnivo_eqFunction_88(data, c);
  Zarnivo_eqFunction_89(data, c);
  Zarnivo_eqFunction_90(data, c);
  Zarnivo_eqFunction_91(data, threadData, c);
  Zarnivo_eqFunction_92(data, threadData, c);
  Zarnivo_eqFunction_93(c);
  Zarnivo_eqFunction_94(c);
  Zarnivo_eqFunction_95(c);
  Zarnivo_eqFunction_96(c);
  Zarnivo_eqFunction_97(data, threadData, c);
  Zarnivo_eqFunction_98(c);
  Zarnivo_eqFunction_99(data, threadData, c);
  Zarnivo_eqFunction_100(c);
  return 0;
}

// ---- NLSJac1, all colours in one pass ----
// The normal case of a Newton step: nothing in any column can report or raise (no zero divisor,
// the square-root argument not negative, the transition factors found in the memo the residual
// just filled, the seeds clean). Then the branch of each thyristor, its factors and the gate
// slopes are the same for every colour and are found once; each colour's entries come from the
// column's own arithmetic with the seeds as constants. Anything else goes the column way.

namespace {

// The derivative of a thyristor's current in direction dv, its branch and factors fixed.
struct CurrentSlope {
  enum class Branch { Reverse, Blocking, Transition, Conduction } branch = Branch::Conduction;
  double nv = 0, negExp = 0, VRRM = 0, Roff = 0, Ron = 0, power = 0, root = 0, D2 = 0;

  // Repeats the expressions of thyristorCurrentDerivative in the same order of operations instead
  // of simplifying them to dv divided by a resistance, so rounding does not make this route differ
  // from the column route.
  [[gnu::always_inline]] double at(double dv) const {
    switch (branch) {
      case Branch::Reverse: {
        const double w = (nv * (-dv)) / (nv * nv) * negExp * VRRM * Roff;
        return w / (Roff * Roff);
      }
      case Branch::Blocking:
        return (Roff * dv) / (Roff * Roff);
      case Branch::Transition:
        return power * dv * root / D2;
      case Branch::Conduction:
        break;
    }
    return (Ron * dv) / (Ron * Ron);
  }
};

// The branch and factors of thyristorCurrentDerivative at v; false where a column would report or
// raise, or would compute the transition factors itself.
[[gnu::always_inline]] inline bool prepareCurrentSlope(RuntimeData* data, const Thyristor& th, double v,
                                                       CurrentSlope& s) {
  // The branches are tested in the same order as in thyristorCurrentDerivative, so both routes
  // pick the same one.
  s.VRRM = rp(data, th.VRRM);
  s.Ron = rp(data, th.Ron);
  s.Roff = rp(data, th.Roff);
  const double c = rv(data, th.vControl);
  if (Less(v, -s.VRRM)) {
    s.branch = CurrentSlope::Branch::Reverse;
    s.nv = rp(data, th.Nbv) * rp(data, th.Vt);
    // The square is tested as well as the value because it can underflow to zero alone. Returning
    // false sends the work to the column route, which does the reporting.
    if (s.nv * s.nv == 0.0 || s.nv == 0.0 || s.Roff * s.Roff == 0.0) return false;
    s.negExp = -std::exp((-v - s.VRRM) / s.nv);
    return true;
  }
  if (Less(c, rp(data, th.Voff))) {
    s.branch = CurrentSlope::Branch::Blocking;
    return s.Roff * s.Roff != 0.0;
  }
  if (Less(c, rp(data, th.Von))) {
    s.branch = CurrentSlope::Branch::Transition;
    // No error is raised here; the column route runs checkSqrtArgument and raises it with the
    // equation number.
    if (s.Ron * s.Roff < 0.0) return false;
    const TransitionInputs in{c, rp(data, th.Von), rp(data, th.Voff), s.Ron, s.Roff};
    TransitionFactors f;
    // A memo entry is clean: its divisors are not zero, so both power sites give f.power.
    if (!TransitionMemo(data, kNLS101, th, in).find(f)) return false;
    s.power = f.power;
    s.root = f.root;
    const double D = f.power * f.root;
    s.D2 = D * D;
    // Clean factors can still give a squared product that underflows, so the divisor needs its own
    // test.
    return s.D2 != 0.0;
  }
  s.branch = CurrentSlope::Branch::Conduction;
  return s.Ron * s.Ron != 0.0;
}

// gateCharacteristicDerivative with its branch fixed.
struct GateSlope {
  // ratio is VGT / IGT and serves the linear piece; the upper piece divides anew to keep the
  // column's order of operations.
  bool below = false;
  double VGT = 0, IGT = 0, ratio = 0;
  [[gnu::always_inline]] double at(double jd) const {
    return below ? ratio * jd : (VGT - 0.65) * jd * IGT / (IGT * IGT);
  }
};

// Quantities that do not change from colour to colour. d1i and d1v are the slopes of current and
// voltage of idealDiode1 with respect to its s, and dv and di are those of idealDiode.
struct Jac1Pass {
  double d1i, d1v, dv, di;  // the diode factors of blocks 87-90
  CurrentSlope slope, slope1;
  GateSlope gate, gate1;
};

// Blocks 87-100 for one colour, seeds s0..s3; t6 and t7 are the thyristor slopes (blocks 91 and 92)
// at dv = s1 and -s1, taken from the pass where they were computed once per seed value.
[[gnu::always_inline]] inline void jac1Colour(const Jac1Pass& p, double s0, double s1, double s2, double s3,
                                              double t6, double t7, double* tmp, double* result) {
  // The numbers of t1 to t11 are the tmpVars positions of Jac1. There is no t3 because position 3
  // is a switching equation.
  const double t1 = s3 * p.d1i;
  const double t2 = s3 * p.d1v;
  const double t4 = s2 * p.dv;
  const double t5 = s2 * p.di;
  const double t8 = -t7 - t1;
  const double t9 = s0 - s1;
  const double t10 = -s0 - t2;
  const double t11 = -t10 - t4;
  // For colour 2, with s1 = s2 = 1, t1 is 0 and t9 is -1, so result[0] is 1, the derivative of
  // -vGK1 with respect to vAK. result[1] is p.di and comes from s2 alone.
  result[0] = p.gate1.at(t1) - t9;
  result[1] = t1 + t5;
  result[2] = p.gate.at(t5) - t11;
  result[3] = t8 + t6;
  // The intermediate derivatives are needed only for the last colour, so the others pass a null
  // pointer.
  if (tmp != nullptr) {
    tmp[Jac1::d_idealDiode1_i] = t1;
    tmp[Jac1::d_idealDiode1_v] = t2;
    tmp[Jac1::d_idealDiode_v] = t4;
    tmp[Jac1::d_idealDiode_i] = t5;
    tmp[Jac1::d_thyristor_Anode_i] = t6;
    tmp[Jac1::d_thyristor1_Anode_i] = t7;
    tmp[Jac1::d_thyristor1_Cathode_i] = t8;
    tmp[Jac1::d_thyristor1_vGK] = t9;
    tmp[Jac1::d_trapezoidCurrent_v] = t10;
    tmp[Jac1::d_thyristor_vGK] = t11;
  }
}

}  // namespace

// Returns 0 with the ten pattern entries of `out` filled and scaled, or 1 to ask for the column
// route. The refusals come before the first write to `out` and before relations 14 and 15 are
// evaluated, so a refused call leaves nothing behind. Like the column function it needs the model
// at the point of linearisation.
int Zarnivo_functionJacNLSJac1_allColumns(RuntimeData* data, ThreadData*, JacobianData* jac, const double* columnScale,
                                          double* out) {
  if (jac->seedVars.size() != 4 || jac->tmpVars.size() < 12 || jac->resultVars.size() != 4 || jac->sizeRows != 4)
    return 1;
  // The colour arithmetic below takes the seeds as +0 outside the colour (bit patterns, so a -0
  // left by someone else goes the column way too).
  const double* seeds = jac->seedVars.data();
  // Joining the bit patterns gives 0 only if all four seeds are +0. A -0 equals 0 in a comparison
  // but has its sign bit set and is caught here.
  if ((std::bit_cast<uint64_t>(seeds[0]) | std::bit_cast<uint64_t>(seeds[1]) | std::bit_cast<uint64_t>(seeds[2]) |
       std::bit_cast<uint64_t>(seeds[3])) != 0)
    return 1;
  Jac1Pass p;
  const double vAK = rv(data, RV_simpleTriac_thyristor_vAK);
  // Thyristor1 gets the negated voltage, as in block 92. If either slope cannot be prepared, the
  // whole pass is given up.
  if (!prepareCurrentSlope(data, kThyristor, vAK, p.slope) || !prepareCurrentSlope(data, kThyristor1, -vAK, p.slope1))
    return 1;
  p.gate.VGT = rp(data, kThyristor.VGT);
  p.gate.IGT = rp(data, kThyristor.IGT);
  p.gate1.VGT = rp(data, kThyristor1.VGT);
  p.gate1.IGT = rp(data, kThyristor1.IGT);
  // Either gate branch may be taken: both divisors (IGT and IGT^2) must be non-zero, and IGT^2 is
  // zero wherever IGT is.
  if (p.gate.IGT * p.gate.IGT == 0.0 || p.gate1.IGT * p.gate1.IGT == 0.0) return 1;
  // Divided once and multiplied by the direction later, as the lower branch of
  // gateCharacteristicDerivative does.
  p.gate.ratio = p.gate.VGT / p.gate.IGT;
  p.gate1.ratio = p.gate1.VGT / p.gate1.IGT;
  // Nothing can report now; the relation protocol of blocks 97 and 99 gives the same (and stores
  // the same) for every colour.
  p.gate1.below = relationHysteresis(data, 15, RelOp::Less, rv(data, RV_simpleTriac_thyristor1_vGK), 0.65);
  p.gate.below = relationHysteresis(data, 14, RelOp::Less, rv(data, RV_simpleTriac_thyristor_vGK), 0.65);
  // The diode states are those the last residual stored, and they fix the four slopes as in blocks
  // 87 to 90.
  const bool off1 = bv(data, BV_simpleTriac_idealDiode1_off);
  const bool off = bv(data, BV_simpleTriac_idealDiode_off);
  p.d1i = off1 ? rp(data, RP_simpleTriac_idealDiode1_Goff) : 1.0;
  p.d1v = off1 ? 1.0 : rp(data, RP_simpleTriac_idealDiode1_Ron);
  p.dv = off ? 1.0 : rp(data, RP_simpleTriac_idealDiode_Ron);
  p.di = off ? rp(data, RP_simpleTriac_idealDiode_Goff) : 1.0;

  // Blocks 91 and 92 for the seed values of s1 the colours have (0 in colours 1 and 3, 1 in 2).
  const double t6Off = p.slope.at(0.0), t7Off = p.slope1.at(-0.0);
  const double t6On = p.slope.at(1.0), t7On = p.slope1.at(-1.0);

  // `out` is stored by columns: row 2 of column 1 is out[6]. The six entries outside the pattern
  // are not written here.
  auto at = [out](int r, int j) -> double& { return out[r + 4 * j]; };
  double r[4];
  // Colour 1: column 3 (rows 0-3).
  jac1Colour(p, 0.0, 0.0, 0.0, 1.0, t6Off, t7Off, nullptr, r);
  // This column is dense and fills a colour alone. The factor belongs to the column, so its four
  // entries share columnScale[3].
  for (int i = 0; i < 4; ++i) at(i, 3) = r[i] * columnScale[3];
  // Colour 2: columns 1 (rows 0, 3) and 2 (rows 1, 2).
  jac1Colour(p, 0.0, 1.0, 1.0, 0.0, t6On, t7On, nullptr, r);
  // One evaluation is split between two columns: rows 0 and 3 depend on s1 alone and rows 1 and 2
  // on s2 alone, so nothing has to be separated. Each entry takes the scale of its own column.
  at(0, 1) = r[0] * columnScale[1];
  at(3, 1) = r[3] * columnScale[1];
  at(1, 2) = r[1] * columnScale[2];
  at(2, 2) = r[2] * columnScale[2];
  // Colour 3: column 0 (rows 0, 2); its values stay in the record as after the last column call.
  double* result = jac->resultVars.data();
  // Evaluated last because it writes into the Jacobian record. With finite slopes the result is -1
  // in rows 0 and 2 and zero in the others: n_v enters both gate voltages with factor 1 and the
  // residuals subtract them.
  jac1Colour(p, 1.0, 0.0, 0.0, 0.0, t6Off, t7Off, jac->tmpVars.data(), result);
  // Scaling applies to `out`; resultVars keeps the unscaled derivatives.
  at(0, 0) = result[0] * columnScale[0];
  at(2, 0) = result[2] * columnScale[0];
  return 0;
}

// ---- System 101: its residuals' partial derivatives with respect to the states ----
// Only res[3] (the current balance at the inductor) depends on the states: on L.i directly and on
// the control voltages through the two thyristor currents. A thyristor's current depends on its
// control voltage c only in the transition branch, i = v / ((Ron/Roff)^k(c) sqrt(Ron Roff)), where
// di/dc = -i ln(Ron/Roff) dk/dc with dk/dc = 1.5 (1 - q^2) / (Von - Voff) and
// q = (2c - Von - Voff) / (Von - Voff); the slope vanishes at both ends of the transition, so the
// current is smooth in c across them.

namespace {

double thyristorCurrentControlSlope(RuntimeData* data, ThreadData* threadData, const Thyristor& th, double v,
                                    int block) {
  const double Voff = rp(data, th.Voff);
  const double Von = rp(data, th.Von);
  const double c = rv(data, th.vControl);
  if (Less(v, -rp(data, th.VRRM)) || Less(c, Voff) || !Less(c, Von)) return 0.0;
  const double current = thyristorCurrent(data, threadData, th, v, kNLS101, block, equationIndexes<101>);
  const double width = Von - Voff;
  const double q = (2.0 * c - Von - Voff) / width;
  return -current * std::log(rp(data, th.Ron) / rp(data, th.Roff)) * 1.5 * (1.0 - q * q) / width;
}

}  // namespace

void Zarnivo_NLS101_stateDerivative(RuntimeData* data, ThreadData* threadData, const double* stateSeeds,
                                    double* residualChange) {
  const double vAK = rv(data, RV_simpleTriac_thyristor_vAK);
  residualChange[0] = 0.0;
  residualChange[1] = 0.0;
  residualChange[2] = 0.0;
  // res[3] = L.i + thyristor.Anode.i - thyristor1.Anode.i - idealDiode1.i
  residualChange[3] = stateSeeds[0] +
                      thyristorCurrentControlSlope(data, threadData, kThyristor, vAK, 77) * stateSeeds[1] -
                      thyristorCurrentControlSlope(data, threadData, kThyristor1, -vAK, 78) * stateSeeds[2];
}

// ---- Jacobian of system 44 (NLSJac0) ----

namespace {

void Zarnivo_eqFunction_30(RuntimeData* data, const Column& c) {
  // Blocks 30 to 33 are the diode slopes of blocks 87 to 90, written to the positions of Jac0.
  // Exchanging Jac0 and Jac1 would still compile, but voltage and current derivatives would trade
  // places.
  c.tmp[Jac0::d_idealDiode1_v] =
      c.seed[Seed44::s_idealDiode1_s] *
      (bv(data, BV_simpleTriac_idealDiode1_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode1_Ron));
}
void Zarnivo_eqFunction_31(RuntimeData* data, const Column& c) {
  c.tmp[Jac0::d_idealDiode1_i] =
      c.seed[Seed44::s_idealDiode1_s] *
      (bv(data, BV_simpleTriac_idealDiode1_off) ? rp(data, RP_simpleTriac_idealDiode1_Goff) : 1.0);
}
void Zarnivo_eqFunction_32(RuntimeData* data, const Column& c) {
  c.tmp[Jac0::d_idealDiode_i] =
      c.seed[Seed44::s_idealDiode_s] *
      (bv(data, BV_simpleTriac_idealDiode_off) ? rp(data, RP_simpleTriac_idealDiode_Goff) : 1.0);
}
void Zarnivo_eqFunction_33(RuntimeData* data, const Column& c) {
  c.tmp[Jac0::d_idealDiode_v] =
      c.seed[Seed44::s_idealDiode_s] *
      (bv(data, BV_simpleTriac_idealDiode_off) ? 1.0 : rp(data, RP_simpleTriac_idealDiode_Ron));
}
void Zarnivo_eqFunction_34(RuntimeData* data, ThreadData* threadData, const Column& c) {
  // Both signs are negated as in block 92, and the memo consulted is that of system 44, filled by
  // residualFunc44.
  c.tmp[Jac0::d_thyristor1_Anode_i] =
      thyristorCurrentDerivative(data, threadData, kThyristor1, -rv(data, RV_simpleTriac_thyristor_vAK),
                                 -c.seed[Seed44::s_thyristor_vAK], kNLS44, 34, equationIndexes<34>);
}
void Zarnivo_eqFunction_35(RuntimeData* data, ThreadData* threadData, const Column& c) {
  c.tmp[Jac0::d_thyristor_Anode_i] =
      thyristorCurrentDerivative(data, threadData, kThyristor, rv(data, RV_simpleTriac_thyristor_vAK),
                                 c.seed[Seed44::s_thyristor_vAK], kNLS44, 35, equationIndexes<35>);
}
void Zarnivo_eqFunction_36(const Column& c) {
  c.tmp[Jac0::d_thyristor1_Cathode_i] = -c.tmp[Jac0::d_thyristor1_Anode_i] - c.tmp[Jac0::d_idealDiode1_i];
}
void Zarnivo_eqFunction_37(const Column& c) {
  // The node voltage is a torn variable in this system, so its derivative gets a tmpVars entry,
  // which block 38 reads.
  c.tmp[Jac0::d_idealDiode1_n_v] = c.seed[Seed44::s_thyristor_vAK] + c.seed[Seed44::s_thyristor1_vGK];
}
void Zarnivo_eqFunction_38(const Column& c) {
  c.tmp[Jac0::d_trapezoidCurrent_v] = -c.tmp[Jac0::d_idealDiode1_n_v] - c.tmp[Jac0::d_idealDiode1_v];
}
void Zarnivo_eqFunction_39(const Column& c) {
  c.tmp[Jac0::d_thyristor_vGK] = -c.tmp[Jac0::d_trapezoidCurrent_v] - c.tmp[Jac0::d_idealDiode_v];
}
void Zarnivo_eqFunction_40(RuntimeData* data, ThreadData* threadData, const Column& c) {
  // Compared directly, in line with the rest of the initialization system, where blocks 97 and 99
  // use relationHysteresis.
  const bool below = Less(rv(data, RV_simpleTriac_thyristor1_vGK), 0.65);
  // The gate voltage of thyristor1 is an unknown here, so its derivative is the seed itself and
  // not a tmpVars entry.
  c.result[0] = gateCharacteristicDerivative(data, threadData, kThyristor1, below, c.tmp[Jac0::d_idealDiode1_i], 40) -
                c.seed[Seed44::s_thyristor1_vGK];
}
void Zarnivo_eqFunction_41(const Column& c) {
  c.result[1] = c.tmp[Jac0::d_thyristor1_Cathode_i] + c.tmp[Jac0::d_thyristor_Anode_i];
}
void Zarnivo_eqFunction_42(RuntimeData* data, ThreadData* threadData, const Column& c) {
  const bool below = Less(rv(data, RV_simpleTriac_thyristor_vGK), 0.65);
  c.result[2] = gateCharacteristicDerivative(data, threadData, kThyristor, below, c.tmp[Jac0::d_idealDiode_i], 42) -
                c.tmp[Jac0::d_thyristor_vGK];
}
void Zarnivo_eqFunction_43(const Column& c) {
  c.result[3] = c.tmp[Jac0::d_idealDiode1_i] + c.tmp[Jac0::d_idealDiode_i];
}
}  // namespace

// Same contract as the NLSJac1 column function: seeds in, resultVars out, with the model at the
// point of linearisation. Since the pattern of this system has four colours, a full Jacobian takes
// four calls.
int Zarnivo_functionJacNLSJac0_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac, JacobianData*) {
  const Column c(jac);
  Zarnivo_eqFunction_30(data, c);
  Zarnivo_eqFunction_31(data, c);
  Zarnivo_eqFunction_32(data, c);
  Zarnivo_eqFunction_33(data, c);
  Zarnivo_eqFunction_34(data, threadData, c);
  Zarnivo_eqFunction_35(data, threadData, c);
  Zarnivo_eqFunction_36(c);
  Zarnivo_eqFunction_37(c);
  Zarnivo_eqFunction_38(c);
  Zarnivo_eqFunction_39(c);
  Zarnivo_eqFunction_40(data, threadData, c);
  Zarnivo_eqFunction_41(c);
  Zarnivo_eqFunction_42(data, threadData, c);
  Zarnivo_eqFunction_43(c);
  return 0;
}

int Zarnivo_functionJacNLSJac0_constantEqns(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }
int Zarnivo_functionJacNLSJac1_constantEqns(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }

// ---- Set-up ----

// Re-running a set-up replaces the arrays and the pattern of the record; nothing accumulates.
int Zarnivo_initialAnalyticJacobianNLSJac0(RuntimeData*, ThreadData*, JacobianData* jac) {
  jac->resize(4, 4, 16);
  // The Jacobian record and the system record each get their own copy of the pattern. Both come
  // from the same tables, which keeps them in agreement.
  fillPattern(jac->sparsePattern, kCounts44, kRows44, kColors44, 4);
  jac->constantEqnsFn = nullptr;
  return 0;
}

int Zarnivo_initialAnalyticJacobianNLSJac1(RuntimeData*, ThreadData*, JacobianData* jac) {
  jac->resize(4, 4, 16);
  // The last argument must equal the highest colour in kColors101, which is 3.
  fillPattern(jac->sparsePattern, kCounts101, kRows101, kColors101, 3);
  jac->constantEqnsFn = nullptr;
  return 0;
}

void initializeSparsePatternNLS44(NonlinearSystemData* sys) {
  sys->patternAvailable = 'T';
  fillPattern(sys->sparsePattern, kCounts44, kRows44, kColors44, 4);
}

void initializeSparsePatternNLS101(NonlinearSystemData* sys) {
  sys->patternAvailable = 'T';
  fillPattern(sys->sparsePattern, kCounts101, kRows101, kColors101, 3);
}

void initializeStaticDataNLS44(RuntimeData* data, ThreadData*, NonlinearSystemData* sys) {
  // Reads the attributes of the model data, so these must hold their values before this set-up
  // runs.
  fillStaticData(data, sys, kIterationVarsNLS44);
  initializeSparsePatternNLS44(sys);
}

void initializeStaticDataNLS101(RuntimeData* data, ThreadData*, NonlinearSystemData* sys) {
  fillStaticData(data, sys, kIterationVarsNLS101);
  initializeSparsePatternNLS101(sys);
}

void getIterationVarsNLS44(RuntimeData* data, double* array) {
  // The inverse of the store at the start of residualFunc44: passing this array back as x restores
  // the same values to the same variables.
  for (int i = 0; i < 4; ++i) array[i] = rv(data, kIterationVarsNLS44[i]);
}

void getIterationVarsNLS101(RuntimeData* data, double* array) {
  for (int i = 0; i < 4; ++i) array[i] = rv(data, kIterationVarsNLS101[i]);
}

int Zarnivo_initialNonLinearSystem(int nNonLinearSystems, NonlinearSystemData* records) {
  if (nNonLinearSystems > kNLS44) {
    NonlinearSystemData& s = records[kNLS44];
    s.size = 4;
    s.eqIndex = 44;
    s.hasHomotopy = 0;
    s.isMixed = 1;
    s.jacobianColumnFn = Zarnivo_functionJacNLSJac0_column;
    s.initialJacobianFn = Zarnivo_initialAnalyticJacobianNLSJac0;
    s.jacIndex = 0;
    s.residualFn = residualFunc44;
    s.initializeStaticDataFn = initializeStaticDataNLS44;
    s.tearingFallbackFn = nullptr;
    s.getIterationVarsFn = getIterationVarsNLS44;
    s.optionalCallback = nullptr;
  }
  if (nNonLinearSystems > kNLS101) {
    NonlinearSystemData& s = records[kNLS101];
    s.size = 4;
    s.eqIndex = 101;
    s.hasHomotopy = 0;
    s.isMixed = 1;
    s.jacobianColumnFn = Zarnivo_functionJacNLSJac1_column;
    s.jacobianAllColumnsFn = Zarnivo_functionJacNLSJac1_allColumns;
    s.initialJacobianFn = Zarnivo_initialAnalyticJacobianNLSJac1;
    s.jacIndex = 1;
    s.residualFn = residualFunc101;
    // The residuals read the states directly and time only through the gate current, computed
    // before the block: a solution can be continued along the states at a fixed time.
    s.statesEnterDirectly = 1;
    s.initializeStaticDataFn = initializeStaticDataNLS101;
    s.tearingFallbackFn = nullptr;
    s.getIterationVarsFn = getIterationVarsNLS101;
    s.optionalCallback = nullptr;
  }
  return 0;
}
