// Co-simulation through the loaded library: the settings file in the resources directory, the
// explicit Euler step, the stop time, and the refusals of fmi2DoStep. (The method "cvode" has
// its own file.)
#include <cmath>
#include <memory>
#include <optional>

#include "blackbox/euler_cycle.h"
#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::CountingAllocator;
using blackbox::Instance;
using blackbox::LogRecord;

// A resources directory with the info file and, optionally, a settings file: its text, or
// "<dir>" for a directory of that name.
std::unique_ptr<blackbox::TempResources> resourcesWith(const std::optional<std::string>& settings) {
  auto resources = std::make_unique<blackbox::TempResources>();
  if (settings && *settings == "<dir>") {
    resources->makeDirectory("Zarnivo_flags.json");
  } else if (settings) {
    resources->write("Zarnivo_flags.json", *settings);
  }
  return resources;
}

struct SettingsCase {
  const char* label;
  std::optional<std::string> settings;
  fmi2Status stepStatus;
  const char* instantiateMessage;  // expected with every category on; null: none
  const char* stepMessage;
};

TEST(CoSimulation, SettingsFileSelectsTheMethod) {
  const SettingsCase cases[] = {
      {"no file", std::nullopt, fmi2OK, "fmi2Instantiate: Using default simulation settings.", nullptr},
      {"euler, one line", std::string("{\"s\":\"euler\"}"), fmi2OK, "fmi2Instantiate: Found simulation settings",
       nullptr},
      {"empty file", std::string(""), fmi2OK, "fmi2Instantiate: Using default simulation settings.", nullptr},
      {"directory", std::string("<dir>"), fmi2OK, "fmi2Instantiate: Using default simulation settings.", nullptr},
      {"rungekutta", std::string("{\n\"s\":\"rungekutta\"\n}\n"), fmi2Fatal, "fmi2Instantiate: Unknown solver method.",
       "fmi2DoStep: Unknown solver method 3."},
      {"cvode", std::string("{\n  \"s\" : \"cvode\",\n  \"nls\" : \"hybrid\"\n}\n"), fmi2OK,
       "Initializing CVODE ODE Solver", nullptr},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    const auto resources = resourcesWith(testCase.settings);
    testing::internal::CaptureStdout();
    Instance unit(fmi2CoSimulation, true, resources->uri());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(unit.c, nullptr) << unit.log.dump();
    EXPECT_EQ(printed.find("##CVODE##"), std::string::npos) << printed;
    EXPECT_TRUE(unit.log.contains(testCase.instantiateMessage)) << unit.log.dump();
    EXPECT_TRUE(unit.log.contains("fmi2Instantiate: Trying to find simulation settings")) << unit.log.dump();
    ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
    testing::internal::CaptureStdout();
    const fmi2Status stepStatus = api().fmi2DoStep(unit.c, 0.0, 1e-5, fmi2True);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stepStatus, testCase.stepStatus) << unit.log.dump();
    if (testCase.stepMessage != nullptr) {
      const auto* message = unit.log.find(testCase.stepMessage);
      ASSERT_NE(message, nullptr) << unit.log.dump();
      EXPECT_EQ(message->category, "logStatusFatal");
      EXPECT_EQ(message->status, fmi2Fatal);
    }
    testing::internal::CaptureStdout();
    unit.release();
    testing::internal::GetCapturedStdout();
  }
}

TEST(CoSimulation, SettingsMessagesNeedLogAll) {
  const auto resources = resourcesWith(std::string("{\"s\":\"cvode\"}"));
  testing::internal::CaptureStdout();
  Instance unit(fmi2CoSimulation, false, resources->uri());
  testing::internal::GetCapturedStdout();
  ASSERT_NE(unit.c, nullptr);
  EXPECT_TRUE(unit.log.records.empty()) << unit.log.dump();
  ASSERT_EQ(unit.initialize(), fmi2OK);
  testing::internal::CaptureStdout();
  const fmi2Status stepStatus = api().fmi2DoStep(unit.c, 0.0, 1e-5, fmi2True);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stepStatus, fmi2OK);
  EXPECT_TRUE(unit.log.records.empty()) << unit.log.dump();
  testing::internal::CaptureStdout();
  unit.release();
  testing::internal::GetCapturedStdout();
}

TEST(CoSimulation, OneEulerStepFromZero) {
  const fmi2ValueReference vrs[6] = {0, 1, 2, 3, 4, 5};  // states, then their derivatives
  const fmi2ValueReference inductorCurrent = 0, sourceVoltage = vrOf(RV_V_v);
  // From the default start (everything at rest) to 1e-5: the source follows the time.
  {
    Instance unit(fmi2CoSimulation);
    ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
    ASSERT_EQ(api().fmi2DoStep(unit.c, 0.0, 1e-5, fmi2True), fmi2OK) << unit.log.dump();
    EXPECT_NEAR(unit.real(sourceVoltage), 30.0 * std::sin(2 * M_PI * 1e4 * 1e-5), 1e-9);
  }
  // With a start current the derivatives at 0 are not zero; a step short enough for explicit
  // Euler is x + h * der(x).
  Instance unit(fmi2CoSimulation);
  ASSERT_EQ(unit.setReal(inductorCurrent, 1e-3), fmi2OK);
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  double before[6], after[6];
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, before), fmi2OK) << unit.log.dump();
  ASSERT_NE(before[3], 0.0);
  const double h = blackbox::kStableEulerStep;
  ASSERT_EQ(api().fmi2DoStep(unit.c, 0.0, h, fmi2True), fmi2OK) << unit.log.dump();
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, after), fmi2OK);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(after[i], before[i] + h * before[3 + i]) << "state " << i;
}

TEST(CoSimulation, StopTimeExceededChangesNothing) {
  const fmi2ValueReference inductorCurrent = 0, sourceVoltage = vrOf(RV_V_v);
  Instance unit(fmi2CoSimulation);
  ASSERT_EQ(unit.setReal(inductorCurrent, 1e-3), fmi2OK);
  ASSERT_EQ(unit.initialize(1e-5), fmi2OK) << unit.log.dump();
  const fmi2ValueReference vrs[6] = {0, 1, 2, 3, 4, 5};
  double before[6], after[6];
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, before), fmi2OK);
  ASSERT_NE(before[3], 0.0);  // a step that integrated would move the current
  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, 2e-5, fmi2True), fmi2Error);
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, after), fmi2OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << "value " << i;
  EXPECT_EQ(unit.real(sourceVoltage), 0.0);  // still at time 0
  // A step from 0 that stays within the stop time works.
  const double h = blackbox::kStableEulerStep;
  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, h, fmi2True), fmi2OK) << unit.log.dump();
  EXPECT_NEAR(unit.real(sourceVoltage), 30.0 * std::sin(2 * M_PI * 1e4 * h), 1e-12);
}

TEST(CoSimulation, DoStepRefusesModelExchangeInstances) {
  Instance unit(fmi2ModelExchange);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, 1e-5, fmi2True), fmi2Error);
  EXPECT_TRUE(unit.log.contains("fmi2DoStep:")) << unit.log.dump();
}

TEST(CoSimulation, StepsReuseTheirWorkArrays) {
  Instance unit(fmi2CoSimulation, false);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  const double h = blackbox::kStableEulerStep;
  ASSERT_EQ(api().fmi2DoStep(unit.c, 0.0, h, fmi2True), fmi2OK) << unit.log.dump();
  const size_t allocations = CountingAllocator::get().allocations();
  for (int k = 1; k <= 20; ++k) ASSERT_EQ(api().fmi2DoStep(unit.c, k * h, h, fmi2True), fmi2OK) << unit.log.dump();
  EXPECT_EQ(CountingAllocator::get().allocations(), allocations);
}

// The built-in Euler method is the importer's model-exchange Euler cycle run inside the unit:
// with the same step through the same state event (a diode turning off as the source leaves
// zero), both give the same trajectory.
TEST(CoSimulation, StepsMatchTheModelExchangeEulerCycle) {
  const double h = blackbox::kStableEulerStep;
  const int steps = 5000;
  Instance reference;
  ASSERT_EQ(reference.initialize(), fmi2OK);
  ASSERT_EQ(reference.settleEvents(), fmi2OK);
  blackbox::EulerRun run;
  ASSERT_NO_FATAL_FAILURE(blackbox::runEulerCycle(reference, h, steps, run));
  ASSERT_GE(run.events, 1);

  Instance unit(fmi2CoSimulation, false);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  for (int k = 0; k < steps; ++k)
    ASSERT_EQ(api().fmi2DoStep(unit.c, k * h, h, fmi2True), fmi2OK) << "step " << k << "\n" << unit.log.dump();
  for (const fmi2ValueReference vr : {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                      vrOf(RV_simpleTriac_thyristor1_vControl), vrOf(RV_R_v), vrOf(RV_V_v)}) {
    const double expected = reference.real(vr);
    EXPECT_NEAR(unit.real(vr), expected, 1e-9 * std::fabs(expected) + 1e-300) << "vr " << vr;
  }
  EXPECT_LT(std::fabs(unit.real(vrOf(RV_L_i))), 1e-3);  // the triac blocks
}

// FMI 2.0 requires a positive communication step: the others are refused with a message and
// change nothing; the instance takes a proper step afterwards.
TEST(CoSimulation, DoStepRefusesStepSizesThatAreNotPositive) {
  Instance unit(fmi2CoSimulation, false);
  const fmi2String categories[] = {"logStatusError"};
  ASSERT_EQ(api().fmi2SetDebugLogging(unit.c, fmi2True, 1, categories), fmi2OK);
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  const fmi2ValueReference vrs[3] = {0, 1, 2};
  double before[3], after[3];
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 3, before), fmi2OK);
  for (const double h : {0.0, -0.0, -1e-6, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(h);
    unit.log.clear();
    EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, h, fmi2True), fmi2Error);
    const LogRecord* message = nullptr;
    for (const auto& r : unit.log.records)
      if (r.message.rfind("fmi2DoStep: Invalid communication step size", 0) == 0) message = &r;
    ASSERT_NE(message, nullptr) << unit.log.dump();
    EXPECT_EQ(message->status, fmi2Error);
    EXPECT_EQ(message->category, "logStatusError");
    ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 3, after), fmi2OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
  }
  EXPECT_EQ(api().fmi2DoStep(unit.c, 0.0, blackbox::kStableEulerStep, fmi2True), fmi2OK) << unit.log.dump();
}

}  // namespace
