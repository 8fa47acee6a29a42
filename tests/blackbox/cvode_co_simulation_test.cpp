// Co-simulation with the method "cvode" through the loaded library: CVODE integrates inside
// fmi2DoStep at the communication steps importers use, across events, reproducibly per instance.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/unit_loader.h"

namespace {

using blackbox::Api;
using blackbox::api;
using blackbox::CountingAllocator;
using blackbox::Instance;

// A co-simulation instance with CVODE and no logging except the given categories.
struct CvodeInstance : Instance {
  explicit CvodeInstance(std::vector<fmi2String> categories = {}) : Instance(fmi2CoSimulation, false, blackbox::cvodeResourcesUri()) {
    if (c != nullptr && !categories.empty()) {
      EXPECT_EQ(api().fmi2SetDebugLogging(c, fmi2True, categories.size(), categories.data()), fmi2OK);
    }
  }
  fmi2Status setUp(fmi2Boolean toleranceDefined = fmi2False, double tolerance = 0.0, double stopTime = 1e-3) {
    const Api& f = api();
    fmi2Status s = f.fmi2SetupExperiment(c, toleranceDefined, tolerance, 0.0, fmi2True, stopTime);
    if (s == fmi2OK) s = f.fmi2EnterInitializationMode(c);
    if (s == fmi2OK) s = f.fmi2ExitInitializationMode(c);
    return s;
  }
};

// The states and the source voltage after each of `steps` communication steps of size h (from
// step `first` on); empty when a step fails.
std::vector<double> trajectory(Instance& unit, double h, int steps, int first = 0) {
  const fmi2ValueReference vrs[4] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                     vrOf(RV_simpleTriac_thyristor1_vControl), vrOf(RV_V_v)};
  std::vector<double> values;
  for (int k = first; k < first + steps; ++k) {
    const double t = k * h;
    if (api().fmi2DoStep(unit.c, t, (k + 1) * h - t, fmi2True) != fmi2OK) {
      ADD_FAILURE() << "step " << k << " at t = " << t << "\n" << unit.log.dump();
      return {};
    }
    double v[4];
    EXPECT_EQ(api().fmi2GetReal(unit.c, vrs, 4, v), fmi2OK);
    values.insert(values.end(), v, v + 4);
  }
  return values;
}

// Events handled inside the steps: fmi2DoStep enters Event Mode once per step on its own.
size_t eventsWithin(const Instance& unit, int steps) { return unit.log.count("fmi2EnterEventMode") - steps; }

// 100 µs at 1 µs: the first gate pulse (at 20 µs) fires a thyristor, and the current turns the
// diodes over; every step that holds an event restarts the integrator.
constexpr double kStep = 1e-6;
constexpr int kSteps = 100;

TEST(CvodeCoSimulation, ResetAndRerunGiveTheSameResult) {
  CvodeInstance unit({"logEvents"});
  ASSERT_NE(unit.c, nullptr);
  ASSERT_EQ(unit.setUp(), fmi2OK) << unit.log.dump();
  unit.log.clear();
  const std::vector<double> first = trajectory(unit, kStep, kSteps);
  ASSERT_FALSE(first.empty());
  EXPECT_GE(eventsWithin(unit, kSteps), 2u) << "the run should cross events";
  EXPECT_GT(std::fabs(first[4 * 30]), 0.1) << "the thyristor conducts after the gate pulse";

  ASSERT_EQ(api().fmi2Reset(unit.c), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.setUp(), fmi2OK) << unit.log.dump();
  EXPECT_EQ(trajectory(unit, kStep, kSteps), first);

  CvodeInstance fresh;
  ASSERT_EQ(fresh.setUp(), fmi2OK);
  EXPECT_EQ(trajectory(fresh, kStep, kSteps), first);
}

TEST(CvodeCoSimulation, EightInstancesInEightThreadsGiveTheLoneResult) {
  CvodeInstance lone;
  ASSERT_EQ(lone.setUp(), fmi2OK);
  const std::vector<double> expected = trajectory(lone, kStep, kSteps);
  ASSERT_FALSE(expected.empty());
  lone.release();

  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<CvodeInstance>> units;
  for (int i = 0; i < kThreads; ++i) units.push_back(std::make_unique<CvodeInstance>());
  std::vector<fmi2Status> setUp(kThreads, fmi2Error);
  std::vector<std::vector<double>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      setUp[i] = units[i]->setUp();
      if (setUp[i] == fmi2OK) results[i] = trajectory(*units[i], kStep, kSteps);
    });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(setUp[i], fmi2OK) << "instance " << i;
    EXPECT_EQ(results[i], expected) << "instance " << i;
  }
}

// One communication step across the firing and the diode events ends where a hundred small steps
// end, within the integrator's tolerance.
TEST(CvodeCoSimulation, OneLongStepCrossesEvents) {
  CvodeInstance small;
  ASSERT_EQ(small.setUp(), fmi2OK);
  const std::vector<double> reference = trajectory(small, kStep, kSteps);
  ASSERT_FALSE(reference.empty());

  CvodeInstance unit({"logEvents"});
  ASSERT_EQ(unit.setUp(), fmi2OK);
  unit.log.clear();
  const std::vector<double> end = trajectory(unit, kSteps * kStep, 1);
  ASSERT_EQ(end.size(), 4u);
  EXPECT_GE(eventsWithin(unit, 1), 2u);
  const double* last = &reference[reference.size() - 4];
  EXPECT_NEAR(end[0], last[0], 1e-4 * 3.0) << "L.i";  // amplitude 3 A
  EXPECT_NEAR(end[3], last[3], 1e-9 * 30.0) << "V.v";   // the source: a function of time only
}

TEST(CvodeCoSimulation, SteadyStepsTakeNoImporterMemory) {
  CvodeInstance unit;
  ASSERT_EQ(unit.setUp(), fmi2OK);
  ASSERT_EQ(trajectory(unit, kStep, 40).size(), 160u);  // past the firing: steady conduction
  const size_t allocations = CountingAllocator::get().allocations();
  for (int k = 40; k < 60; ++k)
    ASSERT_EQ(api().fmi2DoStep(unit.c, k * kStep, kStep, fmi2True), fmi2OK) << unit.log.dump();
  EXPECT_EQ(CountingAllocator::get().allocations(), allocations);
}

// The relative tolerance is the experiment's when it defines one, otherwise the default 1e-6.
TEST(CvodeCoSimulation, ToleranceComesFromTheExperiment) {
  auto run = [](fmi2Boolean defined, double tolerance, Instance** keep = nullptr) {
    CvodeInstance unit({"logStatusWarning"});
    EXPECT_EQ(unit.setUp(defined, tolerance), fmi2OK);
    std::vector<double> values = trajectory(unit, kStep, 40);
    EXPECT_EQ(unit.log.contains("is not a relative tolerance"), !(tolerance > 0 && tolerance < 1) && defined)
        << unit.log.dump();
    return values;
  };
  const std::vector<double> byDefault = run(fmi2False, 1e-6);
  ASSERT_FALSE(byDefault.empty());
  EXPECT_EQ(run(fmi2True, 1e-6), byDefault);
  EXPECT_NE(run(fmi2True, 1e-9), byDefault);
  EXPECT_FALSE(run(fmi2True, 2.0).empty());  // refused with a warning: the default applies
}

// A master that accumulates t += h reaches the stop time only up to rounding: its last step is
// still accepted. A step clearly beyond it is not.
TEST(CvodeCoSimulation, AccumulatedStepsReachTheStopTime) {
  CvodeInstance unit;
  const double stop = 1e-5, h = 1e-7;
  ASSERT_EQ(unit.setUp(fmi2False, 0.0, stop), fmi2OK);
  double t = 0.0;
  for (int k = 0; k < 100; ++k, t += h) ASSERT_EQ(api().fmi2DoStep(unit.c, t, h, fmi2True), fmi2OK) << "step " << k;
  ASSERT_GT(t, stop);  // the rounding the margin is for
  EXPECT_EQ(api().fmi2DoStep(unit.c, t, h / 2, fmi2True), fmi2Error);
}

// A value the importer sets between two steps restarts the integrator at the next step, whether
// or not a getter has evaluated the equations in between. The resistance in use enters the
// right-hand side but is neither a state nor a discrete variable: nothing but the set tells.
TEST(CvodeCoSimulation, AValueSetBetweenStepsRestartsTheIntegratorWithOrWithoutAGetter) {
  const fmi2ValueReference resistance = vrOf(RV_R_R_actual);
  auto run = [&](bool readBetween) {
    CvodeInstance unit;
    EXPECT_EQ(unit.setUp(fmi2True, 1e-4), fmi2OK) << unit.log.dump();
    std::vector<double> values = trajectory(unit, kStep, 25);
    EXPECT_EQ(unit.setReal(resistance, 15.0), fmi2OK) << unit.log.dump();
    if (readBetween) {
      EXPECT_EQ(unit.real(resistance), 15.0);
    }
    const std::vector<double> rest = trajectory(unit, kStep, 35, 25);
    values.insert(values.end(), rest.begin(), rest.end());
    return values;
  };
  const std::vector<double> reference = run(false);
  ASSERT_EQ(reference.size(), 4u * 60);
  EXPECT_EQ(run(true), reference);
}

std::string printed(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.16g", value);
  return text;
}

// fmi2DoStep continues from the instance's time: a communication point elsewhere is refused with a
// message and changes nothing, one a rounding error away (a master that adds up its steps) is taken.
void expectStepsFromTheInstancesTime(Instance& unit) {
  const fmi2String categories[] = {"logStatusError"};
  ASSERT_EQ(api().fmi2SetDebugLogging(unit.c, fmi2True, 1, categories), fmi2OK);
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  const double h = 3e-7;
  double t = 0.0;
  for (int k = 0; k < 10; ++k, t += h) {
    ASSERT_EQ(api().fmi2DoStep(unit.c, t, h, fmi2True), fmi2OK) << unit.log.dump();
  }
  const fmi2ValueReference vrs[3] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl), vrOf(RV_V_v)};
  double before[3], after[3];
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 3, before), fmi2OK);
  for (const double wrong : {0.0, t + h, t - h / 2}) {
    SCOPED_TRACE(wrong);
    unit.log.clear();
    EXPECT_EQ(api().fmi2DoStep(unit.c, wrong, h, fmi2True), fmi2Error);
    const auto* message = unit.log.find("fmi2DoStep: The communication point " + printed(wrong) +
                                        " is not the time of the instance, " + printed(t) + ".");
    ASSERT_NE(message, nullptr) << unit.log.dump();
    EXPECT_EQ(message->category, "logStatusError");
    ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 3, after), fmi2OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << "value " << i;
  }
  ASSERT_NE(10 * h, t);  // the rounding the margin is for
  EXPECT_EQ(api().fmi2DoStep(unit.c, 10 * h, h, fmi2True), fmi2OK) << unit.log.dump();
}

TEST(CvodeCoSimulation, DoStepStartsAtTheInstancesTime) {
  CvodeInstance cvode;
  expectStepsFromTheInstancesTime(cvode);
  Instance euler(fmi2CoSimulation, false);
  expectStepsFromTheInstancesTime(euler);
}

// Importer memory taken by an instance with its integrator comes back with it.
TEST(CvodeCoSimulation, InstantiateAndFreeReturnEveryBlock) {
  const size_t before = CountingAllocator::get().outstanding();
  for (int cycle = 0; cycle < 100; ++cycle) {
    CvodeInstance unit;
    ASSERT_NE(unit.c, nullptr);
    if (cycle % 10 == 0) {
      ASSERT_EQ(unit.setUp(), fmi2OK);
      ASSERT_EQ(api().fmi2DoStep(unit.c, 0.0, 3e-5, fmi2True), fmi2OK) << unit.log.dump();
    }
  }
  EXPECT_EQ(CountingAllocator::get().outstanding(), before);
}

}  // namespace
