// FMI 3.0 co-simulation through the loaded library: the same steps as FMI 2.0's, the importer's
// Event Mode with early return at the triac's switching events (at the instants model exchange
// finds them), reset and re-run, instances in threads.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/unit3_loader.h"

namespace {

using blackbox::api;
using blackbox::api3;
using blackbox::Instance;
using blackbox::Instance3;
using blackbox::Instance3Options;
using blackbox::kVr3States;

Instance3Options coSimulation(bool eventMode) {
  Instance3Options o;
  o.coSimulation = true;
  o.eventModeUsed = eventMode;
  o.earlyReturnAllowed = eventMode;
  o.loggingOn = false;
  o.resources = blackbox::cvodeResourcesUri().substr(std::string("file://").size());
  return o;
}

constexpr double kStep = 1e-6;
constexpr int kSteps = 100;  // the first gate pulse (20 µs) fires a thyristor; the diodes turn over

struct StepRun {
  std::vector<double> states;  // the states at every communication point
  std::vector<double> events;  // the instants the steps stopped at for the importer's Event Mode
};

// kSteps communication steps of kStep on the grid k * kStep. With the importer's Event Mode a step
// that returns early at an event is followed by the event iteration and a step to the grid point.
StepRun coSimulate(Instance3& unit, bool eventMode) {
  const auto& f = api3();
  StepRun run;
  if (unit.initialize() != fmi3OK) {
    ADD_FAILURE() << unit.log.dump();
    return run;
  }
  // In the importer's Event Mode after the initialization: the event iteration, then Step Mode.
  if (eventMode) {
    EXPECT_GT(unit.updateDiscreteStates(), 0);
    EXPECT_EQ(f.fmi3EnterStepMode(unit.c), fmi3OK) << unit.log.dump();
  }
  double t = 0;
  for (int k = 1; k <= kSteps; ++k) {
    const double grid = k * kStep;
    for (int part = 0; part < 20 && t < grid; ++part) {
      fmi3Boolean eventNeeded = fmi3False, terminate = fmi3False, early = fmi3False;
      fmi3Float64 reached = -1;
      if (f.fmi3DoStep(unit.c, t, grid - t, fmi3True, &eventNeeded, &terminate, &early, &reached) != fmi3OK) {
        ADD_FAILURE() << "step to " << grid << " from " << t << "\n" << unit.log.dump();
        return run;
      }
      t = reached;
      if (eventNeeded) {
        run.events.push_back(t);
        EXPECT_EQ(f.fmi3EnterEventMode(unit.c), fmi3OK) << unit.log.dump();
        EXPECT_GT(unit.updateDiscreteStates(), 0);
        EXPECT_EQ(f.fmi3EnterStepMode(unit.c), fmi3OK) << unit.log.dump();
      } else {
        EXPECT_FALSE(early);
      }
    }
    EXPECT_EQ(t, grid);
    double x[3];
    EXPECT_EQ(f.fmi3GetFloat64(unit.c, kVr3States, 3, x, 3), fmi3OK);
    run.states.insert(run.states.end(), x, x + 3);
  }
  return run;
}

// Without the importer's Event Mode the unit handles the events inside its steps exactly as its
// FMI 2.0 side does: the same states at every communication point, bit for bit.
TEST(Fmi3CoSimulation, StepsAsTheFmi2Side) {
  Instance3 unit(coSimulation(false));
  ASSERT_NE(unit.c, nullptr) << unit.log.dump();
  const StepRun fmi3 = coSimulate(unit, false);
  EXPECT_TRUE(fmi3.events.empty());

  Instance unit2(fmi2CoSimulation, false, blackbox::cvodeResourcesUri());
  ASSERT_EQ(unit2.initialize(), fmi2OK);
  std::vector<double> fmi2;
  for (int k = 0; k < kSteps; ++k) {
    ASSERT_EQ(api().fmi2DoStep(unit2.c, k * kStep, (k + 1) * kStep - k * kStep, fmi2True), fmi2OK);
    double x[3];
    ASSERT_EQ(api().fmi2GetReal(unit2.c, kVr3States, 3, x), fmi2OK);
    fmi2.insert(fmi2.end(), x, x + 3);
  }
  EXPECT_EQ(fmi3.states, fmi2);
}

// With the importer's Event Mode every switching event ends a step early, at the event; after the
// importer's event iteration the next step goes on from there. The trajectory is the one of the
// events handled inside the steps.
TEST(Fmi3CoSimulation, EventModeReturnsAtEveryEvent) {
  Instance3 inside(coSimulation(false));
  Instance3 eventMode(coSimulation(true));
  ASSERT_NE(inside.c, nullptr);
  ASSERT_NE(eventMode.c, nullptr);
  const StepRun reference = coSimulate(inside, false);
  const StepRun run = coSimulate(eventMode, true);
  ASSERT_FALSE(run.events.empty());
  for (size_t i = 1; i < run.events.size(); ++i) EXPECT_LT(run.events[i - 1], run.events[i]);
  ASSERT_EQ(run.states.size(), reference.states.size());
  for (size_t i = 0; i < run.states.size(); ++i)
    EXPECT_NEAR(run.states[i], reference.states[i], 1e-6 * std::max(1.0, std::fabs(reference.states[i]))) << i;
}

// The instants of the events of model exchange: zarnivo-sim's run of the FMI 2.0 archive with
// CVODE at a relative tolerance of 1e-12 (its CSV has two rows at every event), from 0 to `stop`;
// the events of the initialization at 0 left out.
std::vector<double> modelExchangeEvents(double stop) {
  const std::string csv = std::string(ZARNIVO_BINARY_DIR) + "/fmi3-me-events.csv";
  const std::string command = std::string(ZARNIVO_BINARY_DIR) + "/zarnivo-sim '" + ZARNIVO_BINARY_DIR +
                              "/Zarnivo.fmu' --mode me --tolerance 1e-12 --stop " + std::to_string(stop) +
                              " --interval 1e-6 --quiet --csv '" + csv + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(csv);
  std::vector<double> events;
  std::string line, previous;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const std::string time = line.substr(0, line.find(','));
    if (time == previous && std::stod(time) > 0.0) events.push_back(std::stod(time));
    previous = time;
  }
  std::filesystem::remove(csv);
  return events;
}

// The events of the importer's Event Mode land at the instants model exchange finds them, one by
// one: the co-simulation's CVODE locates them to its tolerance (1e-6), model exchange to 1e-12.
TEST(Fmi3CoSimulation, EventModeEventsAtTheModelExchangeInstants) {
  Instance3 cs(coSimulation(true));
  ASSERT_NE(cs.c, nullptr);
  const std::vector<double> csEvents = coSimulate(cs, true).events;
  const std::vector<double> meEvents = modelExchangeEvents(kSteps * kStep);
  ASSERT_EQ(csEvents.size(), meEvents.size());
  for (size_t i = 0; i < csEvents.size(); ++i) EXPECT_NEAR(csEvents[i], meEvents[i], 1e-9) << i;
}

}  // namespace
