// fmi2Discard through the loaded library: where the torn system 101 has no solution at all (an
// inductor current whose thyristor voltage would overflow), the continuous-time calls answer
// fmi2Discard with a message on "logStatusDiscard" and the instance stays usable; event mode keeps
// fmi2Error.
#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::Instance;

// No finite thyristor voltage carries this current (both thyristors blocked or in breakdown).
constexpr double kUnsolvableCurrent = 1e306;

void toContinuousTime(Instance& unit) {
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
  unit.log.clear();
}

void setStates(Instance& unit, double time, const double (&x)[3]) {
  ASSERT_EQ(api().fmi2SetTime(unit.c, time), fmi2OK);
  ASSERT_EQ(api().fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
}

size_t discardReports(const Instance& unit) {
  size_t n = 0;
  for (const auto& r : unit.log.records) n += r.category == "logStatusDiscard" && r.status == fmi2Discard;
  return n;
}

TEST(Discard, UnsolvableSystemInContinuousTimeIsDiscardedAndTheInstanceStaysUsable) {
  Instance unit;
  toContinuousTime(unit);
  double x[3];
  ASSERT_EQ(api().fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
  const double t = 2e-6;
  setStates(unit, t, x);
  double before[3];
  ASSERT_EQ(api().fmi2GetDerivatives(unit.c, before, 3), fmi2OK) << unit.log.dump();

  const double wild[3] = {kUnsolvableCurrent, x[1], x[2]};
  setStates(unit, t, wild);
  double dx[3];
  EXPECT_EQ(api().fmi2GetDerivatives(unit.c, dx, 3), fmi2Discard);
  ASSERT_EQ(discardReports(unit), 1u) << unit.log.dump();
  EXPECT_TRUE(unit.log.contains("fmi2GetDerivatives: the nonlinear system 101 did not converge at time 2e-06"))
      << unit.log.dump();
  EXPECT_FALSE(unit.log.contains("terminated by an assertion")) << unit.log.dump();
  // needsUpdate stays set: every further call tries again and is discarded again.
  double z[15];
  EXPECT_EQ(api().fmi2GetEventIndicators(unit.c, z, 15), fmi2Discard);
  fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
  EXPECT_EQ(api().fmi2CompletedIntegratorStep(unit.c, fmi2True, &enterEventMode, &terminate), fmi2Discard);
  // A getter meets the same condition and gives the same answer.
  const fmi2ValueReference inductorVoltage = vrOf(RV_L_v);
  double v = -7.0;
  EXPECT_EQ(api().fmi2GetReal(unit.c, &inductorVoltage, 1, &v), fmi2Discard);
  EXPECT_EQ(v, -7.0);
  EXPECT_TRUE(unit.log.contains("fmi2GetReal: the nonlinear system 101 did not converge at time 2e-06"))
      << unit.log.dump();
  EXPECT_EQ(discardReports(unit), 4u) << unit.log.dump();

  // Still in Continuous-Time Mode, and the retry at the sensible state gives what it gave before:
  // the failed solves left neither iteration variables nor stored solutions behind.
  setStates(unit, t, x);
  ASSERT_EQ(api().fmi2GetDerivatives(unit.c, dx, 3), fmi2OK) << unit.log.dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dx[i], before[i]) << "derivative " << i;
  EXPECT_EQ(api().fmi2GetEventIndicators(unit.c, z, 15), fmi2OK);
  EXPECT_EQ(api().fmi2CompletedIntegratorStep(unit.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
  EXPECT_EQ(api().fmi2EnterEventMode(unit.c), fmi2OK);
}

TEST(Discard, EventModeKeepsTheError) {
  Instance unit;
  toContinuousTime(unit);
  double x[3];
  ASSERT_EQ(api().fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
  const double wild[3] = {kUnsolvableCurrent, x[1], x[2]};
  setStates(unit, 2e-6, wild);
  ASSERT_EQ(api().fmi2EnterEventMode(unit.c), fmi2OK);
  double z[15];
  EXPECT_EQ(api().fmi2GetEventIndicators(unit.c, z, 15), fmi2Error);
  EXPECT_EQ(discardReports(unit), 0u) << unit.log.dump();
  EXPECT_TRUE(unit.log.contains("fmi2GetEventIndicators: terminated by an assertion.")) << unit.log.dump();
}

}  // namespace
