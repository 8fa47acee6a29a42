// The runtime record's set-up and release, and the start, pre and old value copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/data_struc.h"
#include "runtime/ring_buffer.h"
#include "runtime/string_values.h"
#include "support.h"

using namespace rt_test;

namespace {

// The model callbacks below are plain functions and cannot capture test state, so they report
// through these file-wide counters. The values outlive a test; one that reads them has to reset
// them first.
int nonlinearCalls = 0;
int nonlinearCount = 0;
int daeCalls = 0;

// Keeps the count it is given and marks the second record. It writes records[1] unconditionally,
// so the model must have at least two nonlinear systems, as smallModel() has.
int countNonlinear(int n, NonlinearSystemData* records) {
  ++nonlinearCalls;
  nonlinearCount = n;
  records[1].size = 4;
  return 0;
}
// Leaves 7 in the record it receives, so a test can see that the callback worked on the record
// kept in the simulation info and not on a temporary one.
int countDae(RuntimeData*, DaeModeData* record) {
  ++daeCalls;
  record->nResidualVars = 7;
  return 0;
}

// Counts for a model with a little of almost everything. Several counts differ (4 reals, 2
// integers, 3 strings, 1 Boolean), so an array sized from the wrong count shows up in the size
// checks. nParamInteger is not set here, which the printing test relies on.
Counts smallModel() {
  Counts c;
  c.nStates = 1;
  c.nReal = 4;
  c.nDiscreteReal = 1;
  c.nInteger = 2;
  c.nBoolean = 1;
  c.nString = 3;
  c.nParamReal = 2;
  c.nParamBoolean = 1;
  c.nParamString = 1;
  c.nZeroCrossings = 3;
  c.nRelations = 2;
  c.nMathEvents = 2;
  c.nSamples = 1;
  c.nDelays = 1;
  c.nNonLinear = 2;
  c.nJacobians = 1;
  return c;
}

// The braces set the remaining callback pointers to null, so a test using this table must not
// reach code that needs one of the others.
ModelCallbacks smallCallbacks() {
  ModelCallbacks table{};
  table.initialNonLinearSystem = countNonlinear;
  table.initializeDAEmodeData = countDae;
  return table;
}

// Has to run after init(), which gives the variable and parameter arrays their sizes; before that
// the indexing would run past empty vectors. The real starts become 1.5, 2.5, 3.5 and 4.5, which a
// double holds exactly, so the tests can compare with EXPECT_EQ.
void setStartValues(TestRuntime& rt) {
  ModelData& m = rt.modelData;
  for (int i = 0; i < 4; ++i) m.realVarsData[i].attribute.start = 1.5 + i;
  m.integerVarsData[0].attribute.start = -3;
  m.integerVarsData[1].attribute.start = 9;
  m.booleanVarsData[0].attribute.start = 1;
  // Two equal one-character texts and a longer one: the first pair is for the check on shared
  // string values, the third for ordinary text.
  m.stringVarsData[0].attribute.start = "a";
  m.stringVarsData[1].attribute.start = "a";
  m.stringVarsData[2].attribute.start = "longer text";
  // The fifth attribute entry is 1 here and 0 for L.L, and the last is the start value. The
  // printing test expects them back as fixed=true with start=10, and fixed=false with start=2e-06.
  m.realParameterData[0] = STATIC_REAL_DATA{{0, "R.R", "", kEmptyFileInfo}, {"Ohm", "", 0, 0, 1, 0, 1, 10.0}};
  m.realParameterData[1] = STATIC_REAL_DATA{{1, "L.L", "", kEmptyFileInfo}, {"H", "", 0, 0, 0, 0, 1, 2e-6}};
  // Here the order is the other way round: the 1 is printed as fixed=true and the 0 as
  // start=false.
  m.booleanParameterData[0] = STATIC_BOOLEAN_DATA{{2, "useHeat", "", kEmptyFileInfo}, {1, 0}};
  m.stringParameterData[0] = STATIC_STRING_DATA{{3, "label", "", kEmptyFileInfo}, {"triac"}};
}

}  // namespace

TEST(DataStruc, EveryArrayIsSizedFromTheCountsAndZeroFilled) {
  BoundThread bound;
  // Other tests in this program run the same callbacks, so the counts of exactly one call below
  // hold only after this reset.
  nonlinearCalls = daeCalls = 0;
  TestRuntime rt(smallModel(), smallCallbacks());
  // Must be set before init(), because the next sample event is expected to begin at the start
  // time, 0.25.
  rt.simulationInfo.startTime = 0.25;
  rt.init(&bound.threadData);
  RuntimeData& d = rt.data;
  const SimulationInfo& s = rt.simulationInfo;

  ASSERT_EQ(ringBufferLength(d.timeRing.get()), 3);
  for (int k = 0; k < 3; ++k) {
    ASSERT_NE(d.timePoints[k], nullptr);
    EXPECT_EQ(d.timePoints[k]->timeValue, 0.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.timePoints[k]->realVars[i], 0.0);
  }
  // Equal zero contents would not reveal two time points sharing one array, so the addresses are
  // compared as well. With shared storage, writing the current values would also overwrite the
  // past ones.
  EXPECT_NE(d.timePoints[0]->realVars, d.timePoints[1]->realVars);
  EXPECT_NE(d.timePoints[1]->integerVars, d.timePoints[2]->integerVars);

  EXPECT_EQ(rt.modelData.realVarsData.size(), 4u);
  EXPECT_EQ(rt.modelData.stringParameterData.size(), 1u);
  // The zero-crossing index starts as the identity, 0 to n-1, and not as zeros like the value
  // arrays.
  EXPECT_EQ(s.zeroCrossingIndex, (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(s.mathEventsValuePre, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(s.relations.size(), 2u);
  EXPECT_EQ(s.storedRelations.size(), 2u);
  EXPECT_EQ(s.realVarsPre.size(), 4u);
  EXPECT_EQ(s.stringVarsOld.size(), 3u);
  EXPECT_EQ(s.nextSampleEvent, 0.25);
  EXPECT_EQ(s.nextSampleTimes.size(), 1u);
  // The settings from here to lambda have non-zero values after set-up. Code that picks a solver
  // by these numbers depends on them when no other choice is made.
  EXPECT_EQ(s.lsMethod, 6);
  EXPECT_EQ(s.lssMethod, 1);
  EXPECT_EQ(s.mixedMethod, 1);
  EXPECT_EQ(s.nlsMethod, 5);
  EXPECT_EQ(s.newtonStrategy, 2);
  EXPECT_EQ(s.nlsLinearSolver, 1);
  EXPECT_EQ(s.currentContext, 2);
  EXPECT_EQ(s.lambda, 1.0);
  // The callback runs once for the whole array and gets the number of systems, 2; it is not called
  // once per system.
  EXPECT_EQ(nonlinearCalls, 1);
  EXPECT_EQ(nonlinearCount, 2);
  // The size written by the callback is still there after init(), so set-up must not clear the
  // records once the callback has filled them.
  EXPECT_EQ(s.nonlinearSystemData[1].size, 4);
  EXPECT_EQ(daeCalls, 1);
  EXPECT_EQ(s.daeModeData.nResidualVars, 7);
  EXPECT_EQ(s.inlineData.algVars.size(), 1u);
  EXPECT_EQ(s.analyticJacobians.size(), 1u);
  ASSERT_EQ(s.delayRings.size(), 1u);
  EXPECT_EQ(s.delayRings[0]->bufferSize, 1024);
  EXPECT_EQ(s.delayRings[0]->itemSize, 16);
}

TEST(DataStruc, ReleaseAndRebuild) {
  BoundThread bound;
  TestRuntime rt(smallModel(), smallCallbacks());
  rt.init(&bound.threadData);
  // A mark that a real rebuild has to remove: if the old storage were reused without clearing, the
  // check after the second init() would read 5.0.
  rt.now().realVars[0] = 5.0;
  deInitializeDataStruc(&rt.data);
  // Release leaves null pointers and empty vectors behind, so the same record can go through
  // init() again.
  EXPECT_EQ(rt.data.timeRing, nullptr);
  EXPECT_EQ(rt.data.timePoints[0], nullptr);
  EXPECT_TRUE(rt.simulationInfo.realVarsPre.empty());
  EXPECT_TRUE(rt.simulationInfo.nonlinearSystemData.empty());
  EXPECT_TRUE(rt.modelData.realVarsData.empty());
  // A reset builds everything again from the counts.
  rt.init(&bound.threadData);
  EXPECT_EQ(rt.now().realVars[0], 0.0);
  EXPECT_EQ(rt.simulationInfo.nonlinearSystemData.size(), 2u);
}

TEST(StartValues, CopyStartValuesFillsAllTimePointsAndPreValues) {
  BoundThread bound;
  TestRuntime rt(smallModel(), smallCallbacks());
  rt.init(&bound.threadData);
  setStartValues(rt);
  // The time is set on the current time point before the copy. The loop below expects 2.5 in the
  // two older points too, so the copy spreads the current time along with the start values.
  rt.now().timeValue = 2.5;
  copyStartValuestoInitValues(&rt.data);

  const SimulationInfo& s = rt.simulationInfo;
  EXPECT_EQ(s.realParameter, (std::vector<double>{10.0, 2e-6}));
  // The start entry of useHeat is 0 while its fixed entry is 1, so reading the wrong one would
  // give 1 here.
  EXPECT_EQ(s.booleanParameter[0], 0);
  EXPECT_STREQ(runtimeStringText(s.stringParameter[0]), "triac");
  for (int k = 0; k < 3; ++k) {
    const TimePoint& p = *rt.data.timePoints[k];
    EXPECT_EQ(p.timeValue, 2.5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.realVars[i], 1.5 + i);
    EXPECT_EQ(p.integerVars[0], -3);
    EXPECT_EQ(p.integerVars[1], 9);
    EXPECT_EQ(p.booleanVars[0], 1);
    EXPECT_STREQ(runtimeStringText(p.stringVars[2]), "longer text");
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.realVarsPre[i], 1.5 + i);
  EXPECT_EQ(s.integerVarsPre[0], -3);
  // Equal one-character texts share one string value.
  EXPECT_EQ(rt.now().stringVars[0], rt.now().stringVars[1]);
  // Compares the string values themselves and not their texts: the pre array refers to the same
  // string as the current time point.
  EXPECT_EQ(s.stringVarsPre[2], rt.now().stringVars[2]);
}

TEST(StartValues, OldValuesExtrapolationRestoreAndStartFromVars) {
  BoundThread bound;
  TestRuntime rt(smallModel(), smallCallbacks());
  rt.init(&bound.threadData);
  setStartValues(rt);
  copyStartValuestoInitValues(&rt.data);

  // Round trip through the old values: time 1.0 is stored, time and realVars[3] are then
  // overwritten with 2.0 and -1.0, and the restore brings back 1.0 and the start value 1.5 + 3 =
  // 4.5.
  rt.now().timeValue = 1.0;
  storeOldValues(&rt.data);
  rt.now().timeValue = 2.0;
  rt.now().realVars[3] = -1.0;
  restoreOldValues(&rt.data);
  EXPECT_EQ(rt.now().timeValue, 1.0);
  EXPECT_EQ(rt.now().realVars[3], 4.5);

  // This restore takes its data from the previous time point and not from the stored old values,
  // so that point is given values found nowhere else.
  rt.data.timePoints[1]->timeValue = 0.5;
  rt.data.timePoints[1]->integerVars[1] = 42;
  restoreExtrapolationDataOld(&rt.data);
  EXPECT_EQ(rt.now().timeValue, 0.5);
  EXPECT_EQ(rt.now().integerVars[1], 42);

  // The reverse of copyStartValuestoInitValues: current values are written back into the start
  // attributes, for strings as text.
  rt.now().stringVars[2] = runtimeStringFromText(&rt.data, "changed");
  rt.now().realVars[0] = 8.0;
  setAllStartToVars(&rt.data);
  EXPECT_EQ(rt.modelData.realVarsData[0].attribute.start, 8.0);
  EXPECT_STREQ(rt.modelData.stringVarsData[2].attribute.start, "changed");
}

TEST(StartValues, CopyRingBufferNeedsEqualLengths) {
  BoundThread bound;
  MessageRecorder recorder;
  TestRuntime source(smallModel(), smallCallbacks());
  TestRuntime target(smallModel(), smallCallbacks());
  source.init(&bound.threadData);
  target.init(&bound.threadData);
  source.now().timeValue = 3.0;
  source.now().realVars[2] = 6.0;
  copyRingBufferSimulationData(&source.data, &bound.threadData, target.data.timePoints, target.data.timeRing.get());
  EXPECT_EQ(target.now().timeValue, 3.0);
  EXPECT_EQ(target.now().realVars[2], 6.0);

  // The ring is allocated for three time points but nothing is put into it here. The copy still
  // raises an error, so asking for the same size as the source does not make a ring a valid
  // target.
  auto shorter = allocRingBuffer(3, sizeof(TimePoint));
  EXPECT_TRUE(bound.unwinds([&] {
    copyRingBufferSimulationData(&source.data, &bound.threadData, target.data.timePoints, shorter.get());
  }));
  EXPECT_EQ(recorder.last(), "copy ring buffer failed, because of different sizes.");
}

TEST(StartValues, PrintParametersOnlyOnAnEnabledStreamAndOnlyNonEmptyBlocks) {
  BoundThread bound;
  TestRuntime rt(smallModel(), smallCallbacks());
  rt.init(&bound.threadData);
  setStartValues(rt);
  // The number after the equals sign is the current parameter value, so the parameters must first
  // be taken from their start attributes.
  setAllParamsToStart(&rt.data);
  MessageRecorder recorder;
  printParameters(&rt.data, LOG_INIT_V);
  EXPECT_TRUE(recorder.messages().empty());

  useStream[LOG_INIT_V] = 1;
  printParameters(&rt.data, LOG_INIT_V);
  std::vector<std::string> texts;
  for (const Message& m : recorder.messages()) texts.push_back(m.text);
  // Numbering starts at 1 within each block. There is no heading for integer parameters, because
  // the model has none and an empty block is left out together with its heading.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "parameter values",
                       "real parameters",
                       "[1] parameter Real R.R(start=10, fixed=true) = 10",
                       "[2] parameter Real L.L(start=2e-06, fixed=false) = 2e-06",
                       "boolean parameters",
                       "[1] parameter Boolean useHeat(start=false, fixed=true) = false",
                       "string parameters",
                       "[1] parameter String label(start=\"triac\") = \"triac\"",
                   }));
}
