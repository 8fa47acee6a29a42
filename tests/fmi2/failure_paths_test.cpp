// How the FMI calls end when the model fails or its indicators sit on zero, observed on a real
// instance whose function table is replaced by a copy with members that fail on request.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/recording_importer.h"
#include "fmi2/fmi2_front.h"
#include "model/zarnivo_model.h"
#include "base/log.h"
#include "base/runtime_data.h"

namespace {

using testing_importer::Recorder;

bool initializationFails = false;
bool eventEquationsThrow = false;
double indicatorAtStart = -1.0, indicatorLater = -1.0;  // every indicator, at time 0 and after

int removedInitialEquations(RuntimeData* data, ThreadData* threadData) {
  return initializationFails ? 1 : Zarnivo_callback.functionRemovedInitialEquations(data, threadData);
}
int eventEquations(RuntimeData* data, ThreadData* threadData) {
  if (eventEquationsThrow) throwStreamPrint(threadData, "event equations failed");
  return Zarnivo_callback.functionDAE(data, threadData);
}
int indicators(RuntimeData* data, ThreadData* threadData, double* gout) {
  const double value = data->timePoints[0]->timeValue == 0.0 ? indicatorAtStart : indicatorLater;
  for (long i = 0; i < data->modelData->nZeroCrossings; ++i) gout[i] = value;
  return 0;
}

class FailurePaths : public testing::Test {
 protected:
  void instantiate(fmi2Type type, bool fakeIndicators = false) {
    initializationFails = false;
    eventEquationsThrow = false;
    c_ = asInstance(fmi2Instantiate("unit", type, ZARNIVO_GUID, nullptr, &functions_, fmi2False, fmi2True));
    ASSERT_NE(c_, nullptr) << recorder_.dump();
    table_ = Zarnivo_callback;
    table_.functionRemovedInitialEquations = removedInitialEquations;
    table_.functionDAE = eventEquations;
    if (fakeIndicators) table_.function_ZeroCrossings = indicators;
    c_->runtimeData->callbacks = &table_;
    ASSERT_EQ(fmi2SetupExperiment(c_, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  }
  void TearDown() override {
    if (c_ != nullptr) {
      c_->runtimeData->callbacks = &Zarnivo_callback;
      fmi2FreeInstance(c_);
    }
  }
  const testing_importer::LogRecord* find(const std::string& message) const { return recorder_.find(message); }

  Recorder recorder_;
  fmi2CallbackFunctions functions_ = testing_importer::callbacksFor(&recorder_);
  FmuInstance* c_ = nullptr;
  ModelCallbacks table_{};
};

TEST_F(FailurePaths, FailedInitializationEndsTheExitInError) {
  instantiate(fmi2ModelExchange);
  ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
  initializationFails = true;
  EXPECT_EQ(fmi2ExitInitializationMode(c_), fmi2Error);
  const auto* failed = find("fmi2EnterInitializationMode: failed");
  ASSERT_NE(failed, nullptr) << recorder_.dump();
  EXPECT_EQ(failed->status, fmi2Error);
  EXPECT_EQ(failed->category, "logFmi2Call");
  EXPECT_EQ(find("fmi2ExitInitializationMode: succeed"), nullptr) << recorder_.dump();
  EXPECT_EQ(c_->state, stateError);
  // Error admits only the getters, reset and release.
  fmi2EventInfo info{};
  EXPECT_EQ(fmi2NewDiscreteStates(c_, &info), fmi2Error);
  EXPECT_EQ(fmi2Reset(c_), fmi2OK);
  EXPECT_EQ(c_->state, stateInstantiated);
}

TEST_F(FailurePaths, FailedGetterInInitializationModeLeavesTheInitializationPending) {
  instantiate(fmi2ModelExchange);
  ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
  initializationFails = true;
  const fmi2ValueReference vr = 7;
  double value = 0;
  EXPECT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2Error);
  EXPECT_NE(find("fmi2GetReal: initialization failed."), nullptr) << recorder_.dump();
  EXPECT_EQ(c_->needsUpdate, 1);
  EXPECT_EQ(c_->state, stateInitializationMode);
  // Once the initialization can succeed the next getter runs it.
  initializationFails = false;
  EXPECT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2OK) << recorder_.dump();
  EXPECT_EQ(c_->needsUpdate, 0);
  EXPECT_EQ(fmi2ExitInitializationMode(c_), fmi2OK) << recorder_.dump();
}

TEST_F(FailurePaths, EventUpdateAfterAnAssertionAsksForNewEvaluation) {
  instantiate(fmi2ModelExchange);
  ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
  ASSERT_EQ(fmi2ExitInitializationMode(c_), fmi2OK) << recorder_.dump();
  const fmi2ValueReference vr = 7;
  double value = 0;
  ASSERT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2OK);
  ASSERT_EQ(c_->needsUpdate, 0);
  eventEquationsThrow = true;
  testing::internal::CaptureStdout();  // the error is printed on the "assert" stream
  fmi2EventInfo info{};
  EXPECT_EQ(fmi2NewDiscreteStates(c_, &info), fmi2Error);
  testing::internal::GetCapturedStdout();
  const auto* message = find("fmi2EventUpdate: terminated by an assertion.");
  ASSERT_NE(message, nullptr) << recorder_.dump();
  EXPECT_EQ(message->status, fmi2Error);
  EXPECT_EQ(c_->needsUpdate, 1);
}

// A co-simulation step detects a state event only from a strict sign change of an indicator
// between the two ends of an internal step; an indicator exactly 0 at either end is none.
TEST_F(FailurePaths, IndicatorExactlyZeroAtAStepEndIsNoSignChange) {
  const struct {
    double atStart, later;
    bool event;
  } cases[] = {
      {-1.0, 0.0, false}, {0.0, 1.0, false}, {1.0, 0.0, false}, {0.0, 0.0, false},
      {-1.0, 1.0, true},  {1.0, -1.0, true}, {-1.0, -0.5, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::to_string(testCase.atStart) + " -> " + std::to_string(testCase.later));
    indicatorAtStart = testCase.atStart;
    indicatorLater = testCase.later;
    instantiate(fmi2CoSimulation, true);
    ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c_), fmi2OK) << recorder_.dump();
    recorder_.clear();
    ASSERT_EQ(fmi2DoStep(c_, 0.0, 1e-11, fmi2True), fmi2OK) << recorder_.dump();
    // The step always opens with one event iteration; a state event at its end adds another.
    EXPECT_EQ(recorder_.count("fmi2EnterEventMode"), testCase.event ? 2u : 1u) << recorder_.dump();
    c_->runtimeData->callbacks = &Zarnivo_callback;
    fmi2FreeInstance(c_);
    c_ = nullptr;
    recorder_.clear();
  }
}

}  // namespace
