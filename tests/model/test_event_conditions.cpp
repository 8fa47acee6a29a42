// Event indicators, relations and their descriptions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "model/equations_fixture.h"

namespace {

using zarnivo_test::MessageRecorder;
using zarnivo_test::ModelInstance;

// Checks event detection at operating points set by hand: the signs of indicators, the relation
// values, the texts and equation lists describing them, and the handling of a zero period. The
// tests write time, variables, parameters and pre values straight into a ModelInstance and call
// the event functions without solving the equations first. Indicators come back as +1 or -1 in a
// separate array, while updated relations land in simulationInfo.relations. Comparisons with
// hysteresis take their reference from storedRelations, so it has to be set before a call whose
// result depends on a threshold.
class EventConditionsTest : public ::testing::Test {
 protected:
  RuntimeData* d() { return m.d(); }
  SimulationInfo& s() { return m.simulationInfo; }

  std::array<double, kNumZeroCrossings> indicators() {
    // Zero is neither of the two expected signs, so an entry left unwritten cannot pass for a
    // result.
    std::array<double, kNumZeroCrossings> gout{};
    // A fatal assertion would not compile here, since GoogleTest allows those only in functions
    // returning void.
    EXPECT_EQ(0, Zarnivo_function_ZeroCrossings(d(), m.td(), gout.data()));
    return gout;
  }
  // The period test compares against the pre value, so setting the current count alone would not
  // move indicator 11.
  void counter(int64_t preCount, int64_t count) {
    s().integerVarsPre[IV_trapezoidCurrent_signalSource_count] = preCount;
    iv(d(), IV_trapezoidCurrent_signalSource_count) = count;
  }

  ModelInstance m;
};

TEST_F(EventConditionsTest, SourceIndicatorsOverTime) {
  // Defaults: V starts at 0; the trapezoid starts at 2e-5 with period 5e-5 and no last period.
  struct Case {
    double time;
    int64_t nperiod, preCount, count;
    double mathEventPre;
    // Expected signs of indicators 0, 7, 11 and 12, in that order.
    double v0, off7, counter11, integer12;
  };
  // Indicator 11 asks whether the integer quotient exceeds the pre count, indicator 12 whether it
  // differs from the stored event value. At 8e-5 the quotient is 6e-5 / 5e-5 = 1.2, so 1 against 0
  // raises both. At 3e-5 with count 1 it is 0.2, and 0 against 1 raises only indicator 12.
  const Case cases[] = {
      {-1e-6, -1, -1, -1, -1.0, +1, +1, -1, -1},  // before both sources start
      {1e-5, -1, -1, -1, -1.0, -1, +1, -1, -1},   // quotient -0.2: still period -1
      {2e-5, -1, -1, -1, -1.0, -1, -1, +1, +1},   // quotient 0: the counter must advance
      {3e-5, -1, 0, 0, 0.0, -1, -1, -1, -1},      // after that event
      {8e-5, -1, 0, 0, 0.0, -1, -1, +1, +1},      // next period
      {3e-5, 0, 0, 0, 0.0, -1, +1, -1, -1},       // no periods: the source is always off
      {3e-5, 2, 1, 1, 1.0, -1, -1, -1, +1},       // a period left
      {3e-5, 2, 2, 2, 2.0, -1, +1, -1, +1},       // periods used up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.time << ", nperiod " << c.nperiod);
    m.time() = c.time;
    ip(d(), IP_trapezoidCurrent_signalSource_nperiod) = c.nperiod;
    counter(c.preCount, c.count);
    s().mathEventsValuePre[0] = c.mathEventPre;
    const auto g = indicators();
    EXPECT_EQ(c.v0, g[0]);
    EXPECT_EQ(c.off7, g[7]);
    EXPECT_EQ(c.counter11, g[11]);
    EXPECT_EQ(c.integer12, g[12]);
  }
}

TEST_F(EventConditionsTest, TriacIndicatorsCombineTheirComparisons) {
  // Indicators 2 and 4 are true when either the anode current exceeds IH or the voltage exceeds
  // VDRM. vAK = 401 raises indicator 2 without current; thyristor1 sees the opposite sign, so -401
  // raises indicator 4. Indicators 13 and 14 compare the gate voltages with 0.65, which 0.5 and
  // 0.6 are below.
  struct Case {
    double anode, anode1, vAK, vGK, vGK1, s, s1;
    std::array<double, 6> expected;  // indicators 2, 4, 5, 6, 13, 14
  };
  // IH = 0.006 A, VDRM = 400 V.
  const Case cases[] = {
      {0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, {-1, -1, -1, -1, -1, -1}},
      {0.01, 0.0, 1.0, 0.5, 1.0, -1.0, 1.0, {+1, -1, +1, -1, +1, -1}},
      {0.0, 0.0, 401.0, 1.0, 0.6, 1.0, -1.0, {+1, -1, -1, +1, -1, +1}},
      {0.0, 0.01, -1.0, 1.0, 1.0, 1.0, 1.0, {-1, +1, -1, -1, -1, -1}},
      {0.0, 0.0, -401.0, 1.0, 1.0, 1.0, 1.0, {-1, +1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    rv(d(), RV_simpleTriac_thyristor_Anode_i) = c.anode;
    rv(d(), RV_simpleTriac_thyristor1_Anode_i) = c.anode1;
    rv(d(), RV_simpleTriac_thyristor_vAK) = c.vAK;
    rv(d(), RV_simpleTriac_thyristor_vGK) = c.vGK;
    rv(d(), RV_simpleTriac_thyristor1_vGK) = c.vGK1;
    rv(d(), RV_simpleTriac_idealDiode_s) = c.s;
    rv(d(), RV_simpleTriac_idealDiode1_s) = c.s1;
    const auto g = indicators();
    EXPECT_EQ(c.expected, (std::array<double, 6>{g[2], g[4], g[5], g[6], g[13], g[14]}));
  }
  // Control-voltage indicators: vContot above vControl.
  rv(d(), RV_simpleTriac_thyristor_vContot) = 2.0;
  rv(d(), RV_simpleTriac_thyristor1_vControl) = 1.0;
  const auto g = indicators();
  // Indicator 1 belongs to thyristor and 3 to thyristor1; opposite signs show that the two are not
  // swapped.
  EXPECT_EQ(+1.0, g[1]);
  EXPECT_EQ(-1.0, g[3]);
}

TEST_F(EventConditionsTest, IndicatorsKeepTheReferencedSideAtTheThresholdAndStoreNothing) {
  // Both quantities sit exactly on their thresholds, where a strict comparison is false, so the +1
  // below can come only from the stored reference.
  rv(d(), RV_simpleTriac_idealDiode_s) = 0.0;
  m.time() = 0.0;  // exactly V.signalSource.startTime
  // A relation is stored as 0 or 1, so the marker 7 exposes a write by the indicator function.
  for (int i = 0; i < kNumRelations; ++i) s().relations[i] = 7;
  s().storedRelations[0] = 1;
  s().storedRelations[7] = 1;
  auto g = indicators();
  EXPECT_EQ(+1.0, g[0]);
  EXPECT_EQ(+1.0, g[5]);
  s().storedRelations[0] = 0;
  s().storedRelations[7] = 0;
  g = indicators();
  EXPECT_EQ(-1.0, g[0]);
  EXPECT_EQ(-1.0, g[5]);
  EXPECT_EQ(std::vector<signed char>(kNumRelations, 7), s().relations);
}

TEST_F(EventConditionsTest, UpdateRelationsWithAndWithoutHysteresis) {
  m.time() = 2e-5;  // quotient 0
  counter(-1, -1);
  rv(d(), RV_simpleTriac_idealDiode_s) = 0.0;  // at the threshold of relation 7
  rv(d(), RV_simpleTriac_thyristor_vGK) = 0.5;
  rv(d(), RV_simpleTriac_thyristor1_vGK) = 0.8;
  rv(d(), RV_simpleTriac_thyristor_vContot) = 1.0;
  s().storedRelations[7] = 1;

  // The last argument selects the comparison: 1 applies hysteresis around the stored reference, 0
  // compares plainly.
  EXPECT_EQ(0, Zarnivo_function_updateRelations(d(), m.td(), 1));
  EXPECT_EQ(1, s().relations[7]) << "the true reference holds at the threshold";
  EXPECT_EQ(1, s().relations[1]);
  // The quotient is 0 and the pre count -1, so 0 > -1 holds.
  EXPECT_EQ(1, s().relations[13]);
  EXPECT_EQ(1, s().relations[14]);
  EXPECT_EQ(0, s().relations[15]);
  EXPECT_EQ(0, s().relations[9]) << "time == startTime is not before it";

  EXPECT_EQ(0, Zarnivo_function_updateRelations(d(), m.td(), 0));
  EXPECT_EQ(0, s().relations[7]) << "the plain comparison is strict";
  EXPECT_EQ(1, s().relations[13]);
  // With the count at 0 the same quotient gives 0 > 0, which is false.
  counter(0, 0);
  Zarnivo_function_updateRelations(d(), m.td(), 0);
  EXPECT_EQ(0, s().relations[13]);
}

TEST(EventDescriptions, TextsAndEquationListsAreStaticData) {
  int* first = nullptr;
  int* again = nullptr;
  for (int i = 0; i < kNumZeroCrossings; ++i) {
    const char* text = Zarnivo_zeroCrossingDescription(i, &first);
    // EXPECT_EQ on C strings compares addresses, so a second call must return the same storage and
    // not merely equal text.
    EXPECT_EQ(text, Zarnivo_zeroCrossingDescription(i, &again));
    EXPECT_EQ(first, again);
    ASSERT_NE(nullptr, first);
    // The first element is the list's length; the equation numbers start at index 1.
    EXPECT_EQ(1, first[0]);
  }
  // Indicators 5, 6 and 14 carry -1 in place of an equation number, and their lists still have
  // length 1.
  const int expectedLists[kNumZeroCrossings] = {67, 116, 114, 111, 109, -1, -1, 66, 66, 66, 66, 63, 63, 107, -1};
  for (int i = 0; i < kNumZeroCrossings; ++i) {
    int* list = nullptr;
    Zarnivo_zeroCrossingDescription(i, &list);
    EXPECT_EQ(expectedLists[i], list[1]) << "indicator " << i;
  }
  int* list = nullptr;
  EXPECT_STREQ("simpleTriac.idealDiode.s < 0.0", Zarnivo_zeroCrossingDescription(5, &list));
  EXPECT_STREQ("integer((time - trapezoidCurrent.signalSource.startTime) / trapezoidCurrent.signalSource.period, 0)",
               Zarnivo_zeroCrossingDescription(12, &list));
  EXPECT_STREQ("(-simpleTriac.thyristor.vAK) > simpleTriac.thyristor1.VDRM", Zarnivo_relationDescription(6));
  EXPECT_STREQ("simpleTriac.thyristor1.vGK < 0.65", Zarnivo_relationDescription(15));
  EXPECT_EQ(Zarnivo_relationDescription(3), Zarnivo_relationDescription(3));
}

TEST_F(EventConditionsTest, ZeroPeriodIsReportedAsDivisionByZero) {
  MessageRecorder messages;
  const int savedStdout = useStream[LOG_STDOUT];
  useStream[LOG_STDOUT] = 1;
  rp(d(), RP_trapezoidCurrent_signalSource_period) = 0.0;
  m.time() = 1e-5;
  std::array<double, kNumZeroCrossings> g{};
  EXPECT_TRUE(m.raises([&] { Zarnivo_function_ZeroCrossings(d(), m.td(), g.data()); }));
  EXPECT_EQ("division by zero", messages.last());
  // The error text comes last and the detailed report just before it. The size check keeps the
  // unsigned index size() - 2 from wrapping.
  ASSERT_GE(messages.messages().size(), 2u);
  const std::string& report = messages.messages()[messages.messages().size() - 2].text;
  EXPECT_EQ(0u, report.find("division by zero in partial equation: trapezoidCurrent.signalSource.period\n"));
  EXPECT_NE(std::string::npos, report.find("| [file] Zarnivo_05evt"));
  useStream[LOG_STDOUT] = savedStdout;

  // While a system is solved the report only warns and the indicators are still written.
  s().suppressDivisionErrors = 1;
  m.time() = 3e-5;
  // Clearing the array makes sure that g[11] comes from this second call.
  g.fill(0.0);
  EXPECT_FALSE(m.raises([&] { Zarnivo_function_ZeroCrossings(d(), m.td(), g.data()); }));
  // Time is now past the start at 2e-5, so the numerator is positive and the quotient over a zero
  // period exceeds the count.
  EXPECT_EQ(+1.0, g[11]);
}

}  // namespace
