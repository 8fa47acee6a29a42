// Dynamic state selection and delay buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/delay.h"
#include "runtime/ring_buffer.h"
#include "runtime/state_set.h"
#include "support.h"

using namespace rt_test;

// ---- pivoting ----

TEST(Pivot, EliminatesWithCompletePivoting) {
  // 2 x 3, column-major
  double m[] = {1.0, 4.0, 2.0, 5.0, 3.0, 6.5};
  // Both orders start as the identity. pivot records its row and column swaps here, so m[rows[i] +
  // 2 * cols[j]] addresses the permuted matrix.
  int64_t rows[] = {0, 1};
  int64_t cols[] = {0, 1, 2};
  ASSERT_EQ(pivot(m, 2, 3, rows, cols), 0);
  EXPECT_EQ(rows[0], 1);  // largest entry 6.5 at row 1, column 2
  EXPECT_EQ(cols[0], 2);
  EXPECT_EQ(m[0 + 2 * 2], 0.0);  // row 0 eliminated in the pivot column
}

TEST(Pivot, SingularOrNaNMatricesReportFailure) {
  double zero[] = {0.0, 0.0, 0.0, 0.0};
  int64_t rows[] = {0, 1};
  int64_t cols[] = {0, 1};
  // No entry of a zero matrix can serve as a pivot, so the search itself fails and -1 is returned.
  EXPECT_EQ(pivot(zero, 2, 2, rows, cols), -1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double nanOnly[] = {nan, 0.0};
  int64_t r1[] = {0};
  int64_t c2[] = {0, 1};
  EXPECT_EQ(pivot(nanOnly, 1, 2, r1, c2), -1);
  // A NaN pivot that survives the search never becomes a divisor.
  double nanPivot[] = {nan, 1.0, 1.0, 1.0};
  int64_t r2[] = {0, 1};
  int64_t c3[] = {0, 1};
  EXPECT_EQ(pivot(nanPivot, 2, 2, r2, c3), -1);
}

// ---- state selection on a set of two candidates and one state ----

namespace {

// The single row of the test Jacobian, one entry per candidate. Tests overwrite it to make one
// candidate look better or the matrix singular.
double jacobianValues[2] = {1.0, 1.0};
int initialJacobianResult = 0;

int columnFn(RuntimeData*, ThreadData*, JacobianData* jac, JacobianData*) {
  // One row times the seed vector: the seed (1, 0) yields jacobianValues[0], and (0, 1) yields
  // jacobianValues[1].
  jac->resultVars[0] = jac->seedVars[0] * jacobianValues[0] + jac->seedVars[1] * jacobianValues[1];
  return 0;
}
int initialJacobian(RuntimeData*, ThreadData*, JacobianData* jac) {
  jac->resize(2, 1, 0);
  // Each column has one entry, and both lie in row 0. They would add up in a shared call, so the
  // columns need different colours, and a full evaluation takes two calls.
  jac->sparsePattern.leadindex = {0, 1, 2};
  jac->sparsePattern.index = {0, 0};
  jac->sparsePattern.colorCols = {1, 2};
  jac->sparsePattern.numberOfNonZeros = 2;
  jac->sparsePattern.maxColors = 2;
  // A value other than 0 reports a failed set-up to the caller.
  return initialJacobianResult;
}
void initializeSets(int, StateSetData* sets, RuntimeData*) {
  StateSetData& set = sets[0];
  set.candidateCount = 2;
  set.selectCount = 1;
  set.unselectedCount = 1;
  // The 1 x 2 selection matrix starts at integer variable 0. Real variables 0 and 1 are the
  // candidates and 2 is the state, which matches the sizes in setModel.
  set.selectionMatrixIndex = 0;
  set.stateVars = {2};
  set.candidateVars = {0, 1};
  set.jacobianColumnFn = columnFn;
  set.initialJacobianFn = initialJacobian;
  set.jacIndex = 0;
}

Counts setModel() {
  Counts c;
  c.nReal = 3;
  c.nInteger = 2;
  c.nStateSets = 1;
  c.nJacobians = 1;
  return c;
}
ModelCallbacks setCallbacks() {
  ModelCallbacks table{};
  table.initializeStateSets = initializeSets;
  return table;
}

class StateSelection : public ::testing::Test {
 protected:
  StateSelection() : rt(setModel(), setCallbacks()) {
    // Reset before init, because FailingJacobianSetUpThrows leaves a 1 behind.
    initialJacobianResult = 0;
    rt.init(&bound.threadData);
    rt.modelData.realVarsData[0].info.name = "x0";
    rt.modelData.realVarsData[1].info.name = "x1";
    // Different values, so that a test can tell from the state which candidate was copied into it.
    rt.now().realVars[0] = 10.0;
    rt.now().realVars[1] = 20.0;
  }
  StateSetData& set() { return rt.simulationInfo.stateSetData[0]; }
  int64_t matrix(int candidate) { return rt.now().integerVars[candidate]; }
  // Declared before rt, so it is constructed first and destroyed last; rt.init receives its thread
  // data.
  BoundThread bound;
  TestRuntime rt;
};

}  // namespace

TEST_F(StateSelection, InitialPivotingSelectsTheFirstCandidates) {
  EXPECT_EQ(set().rowOrder, (std::vector<int64_t>{0}));
  // The order lists the unselected candidate first and the selected one after it. {1, 0} therefore
  // selects candidate 0, and the matrix becomes [1, 0].
  EXPECT_EQ(set().columnOrder, (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(matrix(0), 1);
  EXPECT_EQ(matrix(1), 0);
}

TEST_F(StateSelection, OnlyAClearlyBetterCandidateSwitches) {
  // The limit is 1.125 x 1.1 = 1.2375. At 1.2 candidate 0 is larger than candidate 1 but not by
  // enough; 2.0 below is.
  jacobianValues[0] = 1.2;  // below 1.125 x 1.1: the current pivot stays
  jacobianValues[1] = 1.1;
  EXPECT_EQ(stateSelection(&rt.data, &bound.threadData, true, true), 0);
  EXPECT_EQ(matrix(0), 1);

  jacobianValues[0] = 2.0;  // clearly larger: candidate 0 becomes the unselected one
  // With the last argument false the call only reports that a switch is due: it returns 1, and the
  // orders and the matrix keep their values.
  EXPECT_EQ(stateSelection(&rt.data, &bound.threadData, true, false), 1);
  EXPECT_EQ(set().columnOrder, (std::vector<int64_t>{1, 0}));  // not switched: orders restored
  EXPECT_EQ(matrix(0), 1);

  MessageRecorder recorder{LOG_DSS};
  // The same Jacobian again, now with switching allowed. Candidate 1 becomes the selected one, the
  // matrix turns into [0, 1], and real variable 2 takes over 20.0.
  EXPECT_EQ(stateSelection(&rt.data, &bound.threadData, true, true), 1);
  EXPECT_EQ(set().columnOrder, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(matrix(0), 0);
  EXPECT_EQ(matrix(1), 1);
  EXPECT_EQ(rt.now().realVars[2], 20.0);  // the state took the value of x1
  EXPECT_TRUE(recorder.contains("select x1"));
  EXPECT_TRUE(recorder.contains("Select 1 states from 2 candidates."));
}

TEST_F(StateSelection, SingularJacobianThrowsOnlyWhenReported) {
  jacobianValues[0] = jacobianValues[1] = 0.0;
  // With the third argument false a singular Jacobian is tolerated: the result is 0 and the old
  // selection stays.
  EXPECT_EQ(stateSelection(&rt.data, &bound.threadData, false, true), 0);
  EXPECT_EQ(matrix(0), 1);
  MessageRecorder recorder;
  EXPECT_TRUE(bound.unwinds([&] { stateSelection(&rt.data, &bound.threadData, true, true); }));
  EXPECT_EQ(recorder.last(),
            "Error, singular Jacobian for dynamic state selection at time 0.000000\nUse -lv LOG_DSS_JAC to get the "
            "Jacobian");
  // The other entry is still 0, so the search meets only a NaN and a zero and finds no pivot.
  jacobianValues[0] = std::nan("");
  EXPECT_TRUE(bound.unwinds([&] { stateSelection(&rt.data, &bound.threadData, true, true); }));
}

TEST_F(StateSelection, FailingJacobianSetUpThrows) {
  MessageRecorder recorder;
  initialJacobianResult = 1;
  // The fixture has already set the Jacobians up once. This calls the set-up again directly, now
  // with the failing result code.
  EXPECT_TRUE(bound.unwinds([&] { initializeStateSetJacobians(&rt.data, &bound.threadData); }));
  EXPECT_EQ(recorder.last(), "can not initialze Jacobians for dynamic state selection");
}

TEST(StateSelectionNone, NoSetsNoChangeNoOutput) {
  BoundThread bound;
  TestRuntime rt(Counts{});
  rt.init(&bound.threadData);
  // Both streams are on, so the empty recorder shows that nothing is printed without sets, not
  // that output was disabled.
  MessageRecorder recorder{LOG_DSS, LOG_DSS_JAC};
  EXPECT_EQ(stateSelection(&rt.data, &bound.threadData, true, true), 0);
  EXPECT_TRUE(recorder.messages().empty());
}

// ---- delay buffers ----

namespace {
class Delays : public ::testing::Test {
 protected:
  Delays() : rt(counts()) { rt.init(&bound.threadData); }
  // Static, because it is called in the constructor's initializer list to build rt.
  static Counts counts() {
    Counts c;
    c.nReal = 1;
    c.nDelays = 1;
    return c;
  }
  RingBuffer* ring() { return rt.simulationInfo.delayRings[0].get(); }
  // Each ring item begins with its time as a double; index 0 is the oldest item.
  double timeAt(int i) { return static_cast<double*>(getRingData(ring(), i))[0]; }
  void storeHistory() {
    // Each value is ten times its time, so interpolated results can be checked by hand. The steps
    // are 0.5 apart and the delay is 1.0.
    for (double t : {0.0, 0.5, 1.0, 1.5, 2.0}) storeDelayedExpression(&rt.data, &bound.threadData, 0, 10 * t, t, 1.0, 1.0);
  }
  BoundThread bound;
  TestRuntime rt;
};
}  // namespace

// After the store at 2.0 the window begins at 1.0. The item at 0.0 is dropped, but 0.5 stays as
// the nearest one below the window, leaving 0.5, 1.0, 1.5 and 2.0.
TEST_F(Delays, StoringTrimsToTheDelayWindowKeepingTheLowerNeighbour) {
  storeHistory();
  ASSERT_EQ(ringBufferLength(ring()), 4);
  EXPECT_EQ(timeAt(0), 0.5);
  EXPECT_EQ(timeAt(3), 2.0);
}

TEST_F(Delays, ReadsExactInterpolatedAndCurrentValues) {
  storeHistory();
  MessageRecorder recorder{LOG_EVENTS_V};
  EXPECT_EQ(delayImpl(&rt.data, &bound.threadData, 0, 99.0, 2.0, 1.0), 10.0);  // exact match at 1.0
  EXPECT_TRUE(recorder.contains("delayImpl: Exact match at 1 = 10"));
  // 2.25 - 1.0 = 1.25 lies midway between the items (1.0, 10) and (1.5, 15), which gives 12.5.
  EXPECT_DOUBLE_EQ(delayImpl(&rt.data, &bound.threadData, 0, 99.0, 2.25, 1.0), 12.5);  // halfway 1.0 .. 1.5
  EXPECT_EQ(delayImpl(&rt.data, &bound.threadData, 0, 42.0, 3.0, 0.0), 42.0);  // later than every item
  // 2.5 - 0.25 = 2.25 is later than the newest item (2.0, 20). The current value 30 at 2.5 serves
  // as the upper point, giving 25.
  EXPECT_DOUBLE_EQ(delayImpl(&rt.data, &bound.threadData, 0, 30.0, 2.5, 0.25), 25.0);  // between newest and now
  // findTime returns the last item not later than the time: 1.5, at index 2. A time before the
  // whole history yields index 0.
  EXPECT_EQ(findTime(1.75, ring()), 2);
  EXPECT_EQ(findTime(0.1, ring()), 0);
}

TEST_F(Delays, StartOfHistoryAndEmptyHistory) {
  MessageRecorder recorder{LOG_EVENTS};
  rt.simulationInfo.delayStartTime = 1.0;
  EXPECT_EQ(delayImpl(&rt.data, &bound.threadData, 0, 7.0, 1.0, 0.5), 7.0);  // not after the start
  EXPECT_EQ(delayImpl(&rt.data, &bound.threadData, 0, 8.0, 1.2, 0.5), 8.0);  // empty history
  EXPECT_EQ(recorder.last(), "delayImpl: Missing initial value, using argument value 8 instead.");
  storeDelayedExpression(&rt.data, &bound.threadData, 0, 3.0, 1.0, 0.5, 0.5);
  storeDelayedExpression(&rt.data, &bound.threadData, 0, 4.0, 1.1, 0.5, 0.5);
  // 1.3 - 0.5 = 0.8 lies before the start time 1.0, so the oldest stored value, 3.0, is returned
  // and not the argument 9.0.
  EXPECT_EQ(delayImpl(&rt.data, &bound.threadData, 0, 9.0, 1.3, 0.5), 3.0);  // within delay of the start
}

TEST_F(Delays, InvalidRequestsThrow) {
  MessageRecorder recorder;
  rt.simulationInfo.delayStartTime = 1.0;
  // There is one delay, so index 1 is the first invalid number. The null thread data makes the
  // throw use the bound record.
  EXPECT_TRUE(bound.unwinds([&] { storeDelayedExpression(&rt.data, nullptr, 1, 0.0, 2.0, 0.0, 1.0); }));
  EXPECT_EQ(recorder.last(), "storeDelayedExpression: invalid expression number 1");
  EXPECT_TRUE(bound.unwinds([&] { storeDelayedExpression(&rt.data, nullptr, 0, 0.0, 0.5, 0.0, 1.0); }));
  EXPECT_EQ(recorder.last(), "storeDelayedExpression: time is smaller than starting time. Value ignored");
  EXPECT_TRUE(bound.unwinds([&] { delayImpl(&rt.data, nullptr, -1, 0.0, 2.0, 0.0); }));
  EXPECT_EQ(recorder.last(), "invalid exprNumber = -1");
  EXPECT_TRUE(bound.unwinds([&] { delayImpl(&rt.data, nullptr, 0, 0.0, 2.0, -0.5); }));
  EXPECT_EQ(recorder.last(), "Negative delay requested -0.5");
  // A store exactly at the start time is accepted. It fills the history, so the NaN request below
  // is not answered by the case for an empty one.
  storeDelayedExpression(&rt.data, nullptr, 0, 1.0, 1.0, 0.0, 1.0);
  // NaN is not less than 0, so a plain sign check lets it pass. It is rejected with a message of
  // its own.
  EXPECT_TRUE(bound.unwinds([&] { delayImpl(&rt.data, nullptr, 0, 0.0, 2.0, std::nan("")); }));
  EXPECT_EQ(recorder.last(), "Negative delay requested: delayTime = nan");
}
