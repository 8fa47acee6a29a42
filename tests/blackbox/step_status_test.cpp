// The co-simulation status functions through the loaded library: how far the last step got and
// whether the model asked to stop, fmi2Discard for what a synchronous unit cannot tell, and the
// master's retry after a step that got only part of the way.
#include <cmath>
#include <string>

#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::Instance;

struct CvodeUnit : Instance {
  CvodeUnit() : Instance(fmi2CoSimulation, true, blackbox::cvodeResourcesUri()) {}
};

TEST(StepStatus, AnswersWhatASynchronousUnitKnowsAndChangesNothing) {
  CvodeUnit unit;
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  for (int k = 0; k < 3; ++k) ASSERT_EQ(api().fmi2DoStep(unit.c, k * 1e-6, 1e-6, fmi2True), fmi2OK);

  fmi2Real time = 0;
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2LastSuccessfulTime, &time), fmi2OK);
  EXPECT_EQ(time, 3e-6);
  fmi2Boolean terminated = fmi2True;
  EXPECT_EQ(api().fmi2GetBooleanStatus(unit.c, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2False);

  // No asynchronous step, and no status of the other types: fmi2Discard, nothing written.
  fmi2Status status = fmi2Fatal;
  fmi2String text = "unchanged";
  fmi2Integer integer = 7;
  EXPECT_EQ(api().fmi2GetStatus(unit.c, fmi2DoStepStatus, &status), fmi2Discard);
  EXPECT_EQ(api().fmi2GetStringStatus(unit.c, fmi2PendingStatus, &text), fmi2Discard);
  EXPECT_EQ(api().fmi2GetIntegerStatus(unit.c, fmi2LastSuccessfulTime, &integer), fmi2Discard);
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2Terminated, &time), fmi2Discard);
  EXPECT_EQ(api().fmi2GetBooleanStatus(unit.c, fmi2DoStepStatus, &terminated), fmi2Discard);
  EXPECT_EQ(status, fmi2Fatal);
  EXPECT_EQ(std::string(text), "unchanged");
  EXPECT_EQ(integer, 7);
  EXPECT_TRUE(unit.log.contains("fmi2GetStatus: Status kind 0 is not available: the unit's steps are synchronous."))
      << unit.log.dump();
  EXPECT_FALSE(unit.log.contains("not allowed")) << unit.log.dump();
  // The instance goes on stepping.
  EXPECT_EQ(api().fmi2DoStep(unit.c, 3e-6, 1e-6, fmi2True), fmi2OK) << unit.log.dump();

  // A null output is an argument error.
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2LastSuccessfulTime, nullptr), fmi2Error);
  EXPECT_TRUE(unit.log.contains("fmi2GetRealStatus: Invalid argument value = NULL.")) << unit.log.dump();
}

TEST(StepStatus, APartialStepIsDiscardedAtTheLastGoodPointAndTheMasterCanRetry) {
  CvodeUnit unit;
  fmi2ValueReference amplitude = 0;
  for (const auto& v : blackbox::modelVariables())
    if (v.name == "V.V") amplitude = v.valueReference;
  // A source so large that no thyristor voltage carries the current once it flows.
  ASSERT_EQ(unit.setReal(amplitude, 1e50), fmi2OK);
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  // A state saved where the circuit was sound (here: of a healthy instance at the same point).
  CvodeUnit healthy;
  ASSERT_EQ(healthy.initialize(), fmi2OK);
  fmi2FMUstate saved = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(healthy.c, &saved), fmi2OK);
  unit.log.clear();

  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, 1e-6, fmi2False), fmi2Discard);
  EXPECT_TRUE(unit.log.contains("retry with a smaller step")) << unit.log.dump();
  fmi2Real reached = -1;
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2LastSuccessfulTime, &reached), fmi2OK);
  EXPECT_EQ(reached, 0.0);
  // The instance stands at that point and answers there.
  EXPECT_TRUE(std::isfinite(unit.real(vrOf(RV_L_i)))) << unit.log.dump();

  // The master sets the saved state back and retries.
  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, saved), fmi2OK) << unit.log.dump();
  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, 1e-6, fmi2False), fmi2OK) << unit.log.dump();
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2LastSuccessfulTime, &reached), fmi2OK);
  EXPECT_EQ(reached, 1e-6);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &saved), fmi2OK);
}

TEST(StepStatus, AModelExchangeInstanceHasNone) {
  Instance unit;
  fmi2Real time = 0;
  EXPECT_EQ(api().fmi2GetRealStatus(unit.c, fmi2LastSuccessfulTime, &time), fmi2Error);
  EXPECT_TRUE(unit.log.contains("fmi2GetRealStatus: Function not implemented.")) << unit.log.dump();
}

}  // namespace
