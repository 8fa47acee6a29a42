// When the FMI calls evaluate the model's equations, observed on a real instance whose function
// table is replaced by a copy with counting members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/recording_importer.h"
#include "fmi2/fmi2_front.h"
#include "model/zarnivo_model.h"
#include "base/runtime_data.h"

namespace {

using testing_importer::Recorder;

std::vector<std::string> calls;
bool forward = true;  // run the real member after counting

int countedODE(RuntimeData* data, ThreadData* threadData) {
  calls.push_back("ODE");
  return forward ? Zarnivo_callback.functionODE(data, threadData) : 0;
}
int countedAlgebraics(RuntimeData* data, ThreadData* threadData) {
  calls.push_back("ALG");
  return forward ? Zarnivo_callback.functionAlgebraics(data, threadData) : 0;
}
int countedZeroCrossings(RuntimeData* data, ThreadData* threadData, double* gout) {
  calls.push_back("ZC");
  return forward ? Zarnivo_callback.function_ZeroCrossings(data, threadData, gout) : 0;
}

class Evaluation : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    forward = true;
    c_ = asInstance(fmi2Instantiate("unit", fmi2ModelExchange, ZARNIVO_GUID, nullptr, &functions_, fmi2False, fmi2False));
    ASSERT_NE(c_, nullptr) << recorder_.dump();
    counted_ = Zarnivo_callback;
    counted_.functionODE = countedODE;
    counted_.functionAlgebraics = countedAlgebraics;
    counted_.function_ZeroCrossings = countedZeroCrossings;
    c_->runtimeData->callbacks = &counted_;
  }
  void TearDown() override {
    if (c_ != nullptr) {
      c_->runtimeData->callbacks = &Zarnivo_callback;
      fmi2FreeInstance(c_);
    }
  }
  void toContinuousTime() {
    ASSERT_EQ(fmi2SetupExperiment(c_, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c_), fmi2OK) << recorder_.dump();
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi2NewDiscreteStates(c_, &info), fmi2OK);
    ASSERT_EQ(fmi2EnterContinuousTimeMode(c_), fmi2OK);
    calls.clear();
  }
  size_t count(const char* name) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), name)); }

  Recorder recorder_;
  fmi2CallbackFunctions functions_ = testing_importer::callbacksFor(&recorder_);
  FmuInstance* c_ = nullptr;
  ModelCallbacks counted_{};
};

TEST_F(Evaluation, GettersEvaluateOncePerChange) {
  toContinuousTime();
  const fmi2ValueReference vr = 7;  // L.v, computed by the equations
  double value = 0;
  ASSERT_EQ(fmi2SetTime(c_, 1e-6), fmi2OK);
  ASSERT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2OK);
  ASSERT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2OK);
  EXPECT_EQ(count("ODE"), 1u);

  calls.clear();
  double z[15];
  ASSERT_EQ(fmi2SetTime(c_, 2e-6), fmi2OK);
  ASSERT_EQ(fmi2GetEventIndicators(c_, z, 15), fmi2OK);
  ASSERT_EQ(fmi2GetEventIndicators(c_, z, 15), fmi2OK);
  EXPECT_EQ(count("ODE"), 1u);
  EXPECT_EQ(count("ZC"), 2u);
}

TEST_F(Evaluation, CompletedStepEvaluatesNewStatesBeforeTheAlgebraics) {
  toContinuousTime();
  const double x[3] = {0.5, 0.0, 0.0};
  ASSERT_EQ(fmi2SetTime(c_, 1e-6), fmi2OK);
  ASSERT_EQ(fmi2SetContinuousStates(c_, x, 3), fmi2OK);
  fmi2Boolean enter = fmi2True, terminate = fmi2True;
  ASSERT_EQ(fmi2CompletedIntegratorStep(c_, fmi2True, &enter, &terminate), fmi2OK) << recorder_.dump();
  EXPECT_EQ(calls, (std::vector<std::string>{"ODE", "ALG"}));
  EXPECT_FALSE(enter);
  EXPECT_FALSE(terminate);
  // Everything is now evaluated: a getter evaluates nothing more.
  calls.clear();
  const fmi2ValueReference vr = 7;
  double value = 0;
  ASSERT_EQ(fmi2GetReal(c_, &vr, 1, &value), fmi2OK);
  EXPECT_TRUE(calls.empty());

  // With derivatives read first (the usual order) the completed step adds no evaluation.
  ASSERT_EQ(fmi2SetTime(c_, 2e-6), fmi2OK);
  double dx[3];
  ASSERT_EQ(fmi2GetDerivatives(c_, dx, 3), fmi2OK);
  calls.clear();
  ASSERT_EQ(fmi2CompletedIntegratorStep(c_, fmi2True, &enter, &terminate), fmi2OK);
  EXPECT_EQ(calls, (std::vector<std::string>{"ALG"}));
}

TEST_F(Evaluation, IndicatorsBeforeInitializationLeaveItPending) {
  forward = false;  // the equations cannot be solved before initialization; only count them
  double z[15];
  ASSERT_EQ(fmi2GetEventIndicators(c_, z, 15), fmi2OK);  // Instantiated
  EXPECT_EQ(count("ODE"), 1u);
  EXPECT_EQ(c_->needsUpdate, 1);
  forward = true;
  ASSERT_EQ(fmi2EnterInitializationMode(c_), fmi2OK);
  EXPECT_EQ(c_->needsUpdate, 1);
  // In Initialization Mode the indicators come after the initialization, which is then done.
  ASSERT_EQ(fmi2GetEventIndicators(c_, z, 15), fmi2OK) << recorder_.dump();
  EXPECT_EQ(c_->needsUpdate, 0);
  const double amplitude = 45.0;
  const fmi2ValueReference vv = 41 + 6;  // V.V
  ASSERT_EQ(fmi2SetReal(c_, &vv, 1, &amplitude), fmi2OK);
  EXPECT_EQ(c_->needsUpdate, 1);  // the exit runs the initialization again
}

}  // namespace
