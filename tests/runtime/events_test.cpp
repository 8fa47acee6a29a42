// Event detection primitives and the discrete-change iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/event_iteration.h"
#include "runtime/events.h"
#include "runtime/string_values.h"
#include "support.h"

using namespace rt_test;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// ---- hysteresis ----

struct ZcCase {
  const char* op;
  double a, b, tol;
  // stored is the relation's value before the call. It decides to which side the tolerance band
  // shifts.
  bool stored, expected;
};

class Hysteresis : public ::testing::TestWithParam<ZcCase> {};

TEST_P(Hysteresis, Comparison) {
  const ZcCase& c = GetParam();
  const std::string op = c.op;
  // An op other than the first three names runs GreaterEqZC, so a new operator needs its own
  // branch here.
  bool result = op == "Less"        ? LessZC(c.a, c.b, c.tol, c.stored)
                : op == "LessEq"    ? LessEqZC(c.a, c.b, c.tol, c.stored)
                : op == "Greater"   ? GreaterZC(c.a, c.b, c.tol, c.stored)
                                    : GreaterEqZC(c.a, c.b, c.tol, c.stored);
  EXPECT_EQ(result, c.expected) << op << "(" << c.a << ", " << c.b << ", stored=" << c.stored << ")";
}

// With stored false, a difference of 1.5e-10 stays inside the band and 3e-10 leaves it. With
// stored true the band lies on the other side: 1 + 1.5e-10 still counts as less than 1, while 1 +
// 3e-10 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hysteresis,
    ::testing::Values(
        // a false relation switches only after the difference passed the band (h ~ 2e-10)
        ZcCase{"Less", 1.0, 1.0 + 1.5e-10, 1e-10, false, false}, ZcCase{"Less", 1.0, 1.0 + 3e-10, 1e-10, false, true},
        ZcCase{"Less", 1.0 + 1.5e-10, 1.0, 1e-10, true, true}, ZcCase{"Less", 1.0 + 3e-10, 1.0, 1e-10, true, false},
        ZcCase{"Greater", 1.0 + 1.5e-10, 1.0, 1e-10, false, false}, ZcCase{"Greater", 1.0, 1.0 + 1.5e-10, 1e-10, true, true},
        // h = 0.5 * 1 + 0.5 = 1: the plain forms are inclusive, the "Eq" forms strict
        ZcCase{"Less", 0.0, 1.0, 0.5, false, true}, ZcCase{"LessEq", 0.0, 1.0, 0.5, false, false},
        ZcCase{"Greater", 1.0, 0.0, 0.5, false, true}, ZcCase{"GreaterEq", 1.0, 0.0, 0.5, false, false},
        // NaN: the plain forms are false, the "Eq" forms true
        ZcCase{"Less", kNaN, 0.0, 1e-10, true, false}, ZcCase{"LessEq", kNaN, 0.0, 1e-10, true, true},
        ZcCase{"Greater", 0.0, kNaN, 1e-10, false, false}, ZcCase{"GreaterEq", 0.0, kNaN, 1e-10, false, true}));

// These forms take no stored value and no tolerance. LessEq with a NaN is false here, whereas
// LessEqZC above gives true.
TEST(Hysteresis, PlainComparisonsAreFalseForNaN) {
  EXPECT_FALSE(Less(kNaN, 1.0));
  EXPECT_FALSE(LessEq(1.0, kNaN));
  EXPECT_FALSE(Greater(kNaN, kNaN));
  EXPECT_FALSE(GreaterEq(kNaN, 0.0));
  EXPECT_TRUE(LessEq(1.0, 1.0));
  EXPECT_FALSE(Greater(1.0, 1.0));
}

// The tolerance is scaled by 1e-4, so 1e-6 becomes 1e-10. Zero ends at 1e-16 instead of 0, which
// keeps a band in place.
TEST(Hysteresis, ToleranceIsPerInstance) {
  TestRuntime first(Counts{}), second(Counts{});
  MessageRecorder recorder{LOG_EVENTS_V};
  setZCtol(&first.data, 0.0);
  setZCtol(&second.data, 1e-6);
  EXPECT_EQ(first.simulationInfo.tolZC, 1e-16);
  EXPECT_EQ(second.simulationInfo.tolZC, 1e-10);
  EXPECT_EQ(recorder.last(), "Set tolerance for zero-crossing hysteresis to: 1.000000e-10");
  // NaN must not reach tolZC, since each later comparison with a band would then involve NaN. The
  // second instance keeps its own value.
  setZCtol(&first.data, kNaN);
  EXPECT_EQ(first.simulationInfo.tolZC, 1e-16);
  EXPECT_EQ(second.simulationInfo.tolZC, 1e-10);
}

// ---- event operators ----

class EventOperators : public ::testing::Test {
 protected:
  EventOperators() : rt(counts()) { rt.init(&bound.threadData); }
  // Static because it runs in the constructor's initializer list, before rt exists.
  static Counts counts() {
    Counts c;
    c.nReal = 1;
    // The tests pass indexes 0 to 3. An integer division at index 0 keeps its two operands in
    // slots 0 and 1, so neighbouring operators must leave room for that.
    c.nMathEvents = 4;
    return c;
  }
  // While this is on, the operators store their arguments and compute from them. While it is off,
  // they compute from what was stored last.
  void discrete(bool on) { rt.simulationInfo.discreteEvaluation = on; }
  // bound is declared before rt, so it is ready when the constructor passes its threadData on, and
  // it is destroyed after rt.
  BoundThread bound;
  TestRuntime rt;
};

// The quotient is rounded down: -7 / 3 gives -3 and -7 + 9 is 2, while 7 / -3 gives -3 and 7 - 9
// is -2.
TEST_F(EventOperators, ModuloHasTheSignOfTheDivisor) {
  RuntimeData* d = &rt.data;
  EXPECT_EQ(_event_mod_integer(-7, 3, 0, d, &bound.threadData), 2);
  EXPECT_EQ(_event_mod_integer(7, -3, 0, d, &bound.threadData), -2);
  EXPECT_EQ(_event_mod_integer(6, 3, 0, d, &bound.threadData), 0);
  // In C++ the plain expression INT64_MIN % -1 is undefined because the quotient overflows, so
  // this pair needs its own handling.
  EXPECT_EQ(_event_mod_integer(std::numeric_limits<int64_t>::min(), -1, 0, d, &bound.threadData), 0);
  EXPECT_DOUBLE_EQ(_event_mod_real(-7.5, 2.0, 0, d), 0.5);
  EXPECT_DOUBLE_EQ(_event_mod_real(7.5, -2.0, 0, d), -0.5);
}

// Converting a double outside the int64_t range, or a NaN, is undefined in C++. The operator
// therefore has to settle these values before the cast.
TEST_F(EventOperators, IntegerPartSaturatesBeyondTheRangeAndMapsNanToZero) {
  RuntimeData* d = &rt.data;
  discrete(true);
  EXPECT_EQ(_event_integer(1e300, 2, d), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(_event_integer(-1e300, 2, d), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(_event_integer(std::numeric_limits<double>::quiet_NaN(), 2, d), 0);
  EXPECT_EQ(_event_integer(std::numeric_limits<double>::infinity(), 2, d), std::numeric_limits<int64_t>::max());
}

TEST_F(EventOperators, IntegerDivisionSaturatesTheStoredOperands) {
  RuntimeData* d = &rt.data;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  discrete(true);
  // INT64_MAX is stored as the double 2^63, one beyond the range.
  EXPECT_EQ(_event_div_integer(kMax, 1, 0, d, &bound.threadData), kMax);
  // Both operands come back from the slots as 2^63 and are clamped to INT64_MAX, so the quotient
  // is exactly 1.
  EXPECT_EQ(_event_div_integer(kMax, kMax, 0, d, &bound.threadData), 1);
  EXPECT_EQ(_event_div_integer(kMin, -1, 0, d, &bound.threadData), kMin);  // wraps like the negation
  // Slots that hold NaN or huge values (written by the real-valued operators) stay defined.
  discrete(false);
  // The slots are written directly and discrete evaluation is off, so the arguments 0 and 0 below
  // play no part in the result.
  rt.simulationInfo.mathEventsValuePre[0] = 1e300;
  rt.simulationInfo.mathEventsValuePre[1] = -2.5;
  // 1e300 is clamped to INT64_MAX and -2.5 is truncated to -2. Rounding down would have given a
  // divisor of -3.
  EXPECT_EQ(_event_div_integer(0, 0, 0, d, &bound.threadData), kMax / -2);
  rt.simulationInfo.mathEventsValuePre[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(bound.unwinds([&] { _event_div_integer(0, 0, 0, d, &bound.threadData); }));  // NaN divisor is 0
}

TEST_F(EventOperators, ResultsFreezeOutsideDiscreteEvaluation) {
  RuntimeData* d = &rt.data;
  discrete(true);
  // 7 / -2 is -3.5 and truncates towards zero to -3, whereas the integer part of -2.5 two lines on
  // rounds down to -3.
  EXPECT_EQ(_event_div_integer(7, -2, 0, d, &bound.threadData), -3);
  EXPECT_EQ(_event_integer(2.7, 2, d), 2);
  EXPECT_EQ(_event_integer(-2.5, 3, d), -3);
  discrete(false);
  // 9 / 2 would be 4, but the stored operands 7 and -2 still give -3. In the same way 5.9 gives
  // the 2 of the stored 2.7.
  EXPECT_EQ(_event_div_integer(9, 2, 0, d, &bound.threadData), -3);
  EXPECT_EQ(_event_integer(5.9, 2, d), 2);
  EXPECT_EQ(rt.simulationInfo.mathEventsValuePre[0], 7.0);
  EXPECT_EQ(rt.simulationInfo.mathEventsValuePre[1], -2.0);

  // Inside a nonlinear solve nothing is stored either.
  discrete(true);
  rt.simulationInfo.continuousSolve = 1;
  // Slot 0 still holds the 7.0 of the earlier division, so the floor returns 7 and not 3. Once
  // continuousSolve is cleared, 3.5 is stored and the floor becomes 3.
  EXPECT_EQ(_event_floor(3.5, 0, d), 7.0);
  rt.simulationInfo.continuousSolve = 0;
  EXPECT_EQ(_event_floor(3.5, 0, d), 3.0);
  EXPECT_EQ(_event_ceil(3.5, 1, d), 4.0);
  // Division truncates as well: -3.5 becomes -3. With discrete evaluation off, 100 / 3 then still
  // yields -3 instead of 33.
  EXPECT_EQ(_event_div_real(-7.0, 2.0, 2, d), -3.0);
  discrete(false);
  EXPECT_EQ(_event_div_real(100.0, 3.0, 2, d), -3.0);
}

TEST_F(EventOperators, ZeroIntegerDivisorRaisesTheDivisionError) {
  MessageRecorder recorder;
  rt.now().timeValue = 0.5;
  discrete(true);
  // No ThreadData is passed, so the error has to find its way to the thread data bound to this
  // thread.
  EXPECT_TRUE(bound.unwinds([&] { _event_div_integer(1, 0, 0, &rt.data, nullptr); }));
  EXPECT_EQ(recorder.last(), "event_div_integer failt at time 0.500000 because x2 is zero!");
  // Modulo reports the same text as division. Without this clear, the last check could pass on the
  // message left by the division.
  recorder.clear();
  EXPECT_TRUE(bound.unwinds([&] { _event_mod_integer(1, 0, 0, &rt.data, nullptr); }));
  EXPECT_EQ(recorder.last(), "event_div_integer failt at time 0.500000 because x2 is zero!");
}

// ---- relations, zero crossings, samples, context ----

namespace {
// Counts the calls of describeRelation, so that a test can prove that a switched-off stream does
// not even ask for the texts. The test resets it first.
int descriptionCalls = 0;
const char* describeRelation(int i) {
  ++descriptionCalls;
  return i == 0 ? "time < 1" : "x > y";
}
// Has static storage because the callback hands out its address, and the dump test compares that
// pointer with the one in the recorded message.
int zcIndexes[] = {1, 77};
const char* describeZeroCrossing(int i, int** indexes) {
  *indexes = zcIndexes;
  return i == 0 ? "zc0" : "zc1";
}
// The values are the negatives of those the bookkeeping test starts with, so old and new crossings
// cannot be mistaken for each other.
int fillZeroCrossings(RuntimeData*, ThreadData*, double* gout) {
  gout[0] = 1.0;
  gout[1] = -1.0;
  return 0;
}

Counts relationModel() {
  Counts c;
  c.nReal = 1;
  c.nRelations = 2;
  c.nZeroCrossings = 2;
  return c;
}
ModelCallbacks relationCallbacks() {
  ModelCallbacks table{};
  table.relationDescription = describeRelation;
  table.zeroCrossingDescription = describeZeroCrossing;
  table.function_ZeroCrossings = fillZeroCrossings;
  return table;
}
}  // namespace

// checkRelations reports whether relations and relationsPre differ. Copying the current values
// into the pre values therefore turns its answer from true to false.
TEST(Relations, BookkeepingAndZeroCrossings) {
  BoundThread bound;
  TestRuntime rt(relationModel(), relationCallbacks());
  rt.init(&bound.threadData);
  SimulationInfo& s = rt.simulationInfo;
  s.relations = {1, 0};
  EXPECT_TRUE(checkRelations(&rt.data));
  updateRelationsPre(&rt.data);
  EXPECT_FALSE(checkRelations(&rt.data));
  storeRelations(&rt.data);
  EXPECT_EQ(s.storedRelations, (std::vector<signed char>{1, 0}));

  s.zeroCrossings = {-1.0, 1.0};
  // The current values must move to zeroCrossingsPre before the callback refills zeroCrossings. In
  // the other order both vectors would hold 1 and -1.
  saveZeroCrossings(&rt.data, &bound.threadData);
  EXPECT_EQ(s.zeroCrossingsPre, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(s.zeroCrossings, (std::vector<double>{1.0, -1.0}));
}

TEST(Relations, DumpsOnlyOnActiveStreams) {
  BoundThread bound;
  TestRuntime rt(relationModel(), relationCallbacks());
  rt.init(&bound.threadData);
  rt.now().timeValue = 0.125;
  rt.simulationInfo.relations = {1, 0};
  rt.simulationInfo.relationsPre = {0, 0};
  rt.simulationInfo.zeroCrossingsPre = {-1.0, 1.0};
  rt.simulationInfo.zeroCrossings = {1.0, 1.0};
  MessageRecorder recorder;
  descriptionCalls = 0;
  printRelations(&rt.data, LOG_EVENTS);
  printZeroCrossings(&rt.data, LOG_EVENTS);
  // With the stream off, the functions must return before they build any text, not merely drop the
  // finished lines.
  EXPECT_EQ(descriptionCalls, 0);
  EXPECT_TRUE(recorder.messages().empty());

  useStream[LOG_EVENTS] = 1;
  printRelations(&rt.data, LOG_EVENTS);
  printZeroCrossings(&rt.data, LOG_EVENTS);
  std::vector<std::string> texts;
  for (const Message& m : recorder.messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"status of relations at time=0.125", "[1] (pre: false)  true = time < 1",
                                             "[2] (pre: false) false = x > y",
                                             "status of zero crossings at time=0.125", "[1] (pre: -1)  1 = zc0",
                                             "[2] (pre:  1)  1 = zc1"}));
  // Message 4 is the line of zc0: a heading and two relations come first, then the second heading.
  // The comparison is of addresses, not contents.
  EXPECT_EQ(recorder.messages()[4].indexes, zcIndexes);
}

TEST(Samples, NextSampleTimeOnlyWithSamples) {
  MessageRecorder recorder{LOG_EVENTS};
  TestRuntime none(Counts{});
  none.simulationInfo.nextSampleEvent = 3.0;
  // -1 stands for "no sample". The nextSampleEvent of 3.0 is ignored because the model has no
  // samples, and nothing is logged.
  EXPECT_EQ(getNextSampleTimeFMU(&none.data), -1.0);
  EXPECT_TRUE(recorder.messages().empty());
  Counts c;
  c.nSamples = 1;
  TestRuntime one(c);
  one.simulationInfo.nextSampleEvent = 3.0;
  EXPECT_EQ(getNextSampleTimeFMU(&one.data), 3.0);
  EXPECT_EQ(recorder.last(), "Next event time = 3.000000");
}

TEST(Context, SetIncreaseAndUnset) {
  TestRuntime rt(Counts{});
  MessageRecorder recorder{LOG_SOLVER_CONTEXT};
  SimulationInfo& s = rt.simulationInfo;
  s.currentContext = CONTEXT_ALGEBRAIC;
  // Starting from 9 makes both effects visible: an increase outside a Jacobian context leaves it,
  // and entering the Jacobian context resets it to 0.
  s.jacobianColumnCounter = 9;
  double time = 0.5;
  increaseJacContext(&rt.data);  // not a Jacobian context: unchanged
  EXPECT_EQ(s.jacobianColumnCounter, 9);
  setContext(&rt.data, &time, CONTEXT_JACOBIAN);
  EXPECT_EQ(recorder.last(), "+++ Set context context jacobian evaluation +++ at time 0.500000");
  EXPECT_EQ(s.jacobianColumnCounter, 0);
  increaseJacContext(&rt.data);
  EXPECT_EQ(s.jacobianColumnCounter, 1);
  EXPECT_EQ(recorder.last(), "+++ Increase Jacobian column context context jacobian evaluation +++ to 1");
  // setContext keeps the context it replaces in previousContext, and this call puts it back, so
  // the algebraic context is current again.
  unsetContext(&rt.data);
  EXPECT_EQ(recorder.last(), "--- Unset context context jacobian evaluation ---");
  EXPECT_EQ(s.currentContext, CONTEXT_ALGEBRAIC);
  EXPECT_EQ(s.previousContext, CONTEXT_ALGEBRAIC);
}

// ---- discrete-change test ----

struct ChangeCase {
  // before goes into the pre value and after into the current value of the one discrete real.
  double before, after;
  bool verbose;
  int expected;
};

class DiscreteChanges : public ::testing::TestWithParam<ChangeCase> {};

// Discrete reals sit at the end of the real variables. With three reals, one of them discrete,
// that is index 3 - 1 = 2.
TEST_P(DiscreteChanges, DiscreteRealChange) {
  const ChangeCase& c = GetParam();
  BoundThread bound;
  Counts counts;
  counts.nReal = 3;
  counts.nDiscreteReal = 1;
  TestRuntime rt(counts);
  rt.init(&bound.threadData);
  rt.modelData.realVarsData[2].info.name = "d";
  rt.simulationInfo.realVarsPre[2] = c.before;
  rt.now().realVars[2] = c.after;
  rt.now().realVars[0] = 99.0;  // a continuous variable never counts
  MessageRecorder recorder;
  // The stream does more than add output: it also selects how values are compared, so each case
  // states which mode it runs in.
  useStream[LOG_EVENTS_V] = c.verbose;
  EXPECT_EQ(checkForDiscreteChanges(&rt.data, &bound.threadData), c.expected);
}

// The pair 0.0 and -0.0 tells the modes apart. It counts as a change with the stream off, as their
// bits differ, and as none with it on, as they compare equal. A change to NaN counts in both.
INSTANTIATE_TEST_SUITE_P(Modes, DiscreteChanges,
                         ::testing::Values(ChangeCase{1.0, 1.0, false, 0}, ChangeCase{1.0, 1.0, true, 0},
                                           ChangeCase{1.0, kNaN, false, 1}, ChangeCase{1.0, kNaN, true, 1},
                                           ChangeCase{0.0, -0.0, false, 1}, ChangeCase{0.0, -0.0, true, 0},
                                           ChangeCase{1.0, 2.0, true, 1}));

// With logging on, the check goes on after the first difference and names each changed variable,
// integers first, then booleans and strings. The result is still 1, not the number of changes.
TEST(DiscreteChanges, VerboseModeLogsEveryChangeAndEmptyModelsCloseTheGroup) {
  BoundThread bound;
  Counts counts;
  counts.nInteger = 2;
  counts.nBoolean = 1;
  counts.nString = 1;
  TestRuntime rt(counts);
  rt.init(&bound.threadData);
  rt.modelData.integerVarsData[0].info.name = "n";
  rt.modelData.integerVarsData[1].info.name = "m";
  rt.modelData.booleanVarsData[0].info.name = "b";
  rt.modelData.stringVarsData[0].info.name = "s";
  // The integer and boolean pre values are not set here, so the expected texts start from 0. The
  // string's pre value is given explicitly.
  rt.now().integerVars[0] = 4;
  rt.now().integerVars[1] = -1;
  rt.now().booleanVars[0] = 1;
  rt.now().stringVars[0] = runtimeStringFromText(&rt.data, "on");
  rt.simulationInfo.stringVarsPre[0] = runtimeStringFromText(&rt.data, "off");
  MessageRecorder recorder{LOG_EVENTS_V};
  rt.now().timeValue = 0.5;
  EXPECT_EQ(checkForDiscreteChanges(&rt.data, &bound.threadData), 1);
  std::vector<std::string> texts;
  for (const Message& m : recorder.messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"check for discrete changes at time=0.5",
                                             "discrete var changed: n from 0 to 4", "discrete var changed: m from 0 to -1",
                                             "discrete var changed: b from 0 to 1", "discrete var changed: s from off to on"}));

  TestRuntime empty(Counts{});
  empty.init(&bound.threadData);
  recorder.clear();
  EXPECT_EQ(checkForDiscreteChanges(&empty.data, &bound.threadData), 0);
  // The heading is recorded even when there is nothing to compare. Its indentNext of 1 shows that
  // it opens a group.
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].indentNext, 1);
}

// ---- the event iteration ----

namespace {
// The callbacks are plain functions that cannot capture a fixture, so these globals carry switches
// in and observations out.
int daeCalls = 0;
bool toggle = false;
bool failDae = false;
// Starts at -1, which neither a 0 nor a 1 passed by the iteration can be mistaken for.
int updateRelationsFlag = -1;

// Setting relation 0 gives the iteration a value that must turn up in both storedRelations and
// relationsPre.
int updateRelations(RuntimeData* data, ThreadData*, int evalZeroCross) {
  updateRelationsFlag = evalZeroCross;
  data->simulationInfo->relations[0] = 1;
  return 0;
}
int functionDAE(RuntimeData* data, ThreadData* threadData) {
  ++daeCalls;
  data->simulationInfo->discreteEvaluation = 1;
  // The throw comes after discreteEvaluation was raised and skips the line that lowers it, so the
  // caller has to clean up.
  if (failDae) throwStreamPrint(threadData, "model failed");
  // Flipping the boolean on each call keeps it different from its pre value, so the iteration
  // cannot settle.
  if (toggle) data->timePoints[0]->booleanVars[0] = !data->timePoints[0]->booleanVars[0];
  data->simulationInfo->discreteEvaluation = 0;
  return 0;
}

class EventIteration : public ::testing::Test {
 protected:
  EventIteration() : rt(counts(), callbacks()) {
    rt.init(&bound.threadData);
    // The globals outlive a single test, so each fixture starts by resetting the counter and both
    // switches.
    daeCalls = 0;
    toggle = failDae = false;
  }
  static Counts counts() {
    Counts c;
    c.nBoolean = 1;
    c.nRelations = 1;
    return c;
  }
  static ModelCallbacks callbacks() {
    ModelCallbacks table{};
    table.function_updateRelations = updateRelations;
    table.functionDAE = functionDAE;
    return table;
  }
  BoundThread bound;
  TestRuntime rt;
};
}  // namespace

// The relation that updateRelations sets causes no second evaluation, because it has reached
// relationsPre before the iteration decides whether to go on.
TEST_F(EventIteration, StableSystemNeedsOneEvaluation) {
  updateDiscreteSystem(&rt.data, &bound.threadData);
  EXPECT_EQ(daeCalls, 1);
  EXPECT_EQ(updateRelationsFlag, 1);
  EXPECT_EQ(rt.simulationInfo.storedRelations, rt.simulationInfo.relations);
  EXPECT_EQ(rt.simulationInfo.relationsPre, rt.simulationInfo.relations);
  EXPECT_EQ(rt.simulationInfo.updateDiscreteSystemCalls, 1);
}

TEST_F(EventIteration, OneChangeIteratesOnceMore) {
  rt.now().booleanVars[0] = 1;  // differs from its pre value
  // The first evaluation is followed by a check that finds 1 against the pre value 0. The pre
  // value is then brought up to date, and the check after the second evaluation finds nothing.
  updateDiscreteSystem(&rt.data, &bound.threadData);
  EXPECT_EQ(daeCalls, 2);
  EXPECT_EQ(rt.simulationInfo.booleanVarsPre[0], 1);
}

TEST_F(EventIteration, ToggleHitsTheLimitAfter22Evaluations) {
  MessageRecorder recorder;
  toggle = true;
  EXPECT_TRUE(bound.unwinds([&] { updateDiscreteSystem(&rt.data, &bound.threadData); }));
  // One first evaluation and 21 repeats make 22: the limit of 20 still allows the 20th repeat and
  // stops the iteration at the 21st.
  EXPECT_EQ(daeCalls, 22);
  EXPECT_EQ(recorder.last(),
            "Simulation terminated due to too many, i.e. 20, event iterations.\nThis could either indicate an "
            "inconsistent system or an undersized limit of event iterations.\nThe limit of event iterations can be "
            "specified using the runtime flag '\xE2\x80\x93mei=<value>'.");
}

// The iteration must undo its own flags when the model throws, or later evaluations would run as
// if still in a discrete or initial phase. The errorStage has to come back as the caller set it.
TEST_F(EventIteration, AnErrorLeavesThePhaseFlagsClean) {
  MessageRecorder recorder;
  failDae = true;
  rt.simulationInfo.initializing = 1;
  bound.threadData.errorStage = ERROR_SIMULATION;
  EXPECT_TRUE(bound.unwinds([&] { updateDiscreteSystem(&rt.data, &bound.threadData); }));
  EXPECT_EQ(rt.simulationInfo.discreteEvaluation, 0);
  EXPECT_EQ(rt.simulationInfo.initializing, 0);
  EXPECT_EQ(bound.threadData.errorStage, ERROR_SIMULATION);
}

