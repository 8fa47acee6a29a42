// The driver on the toy bouncing ball, whose event times are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/model_description.h"
#include "driver/session.h"
#include "driver/simulation.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

// Simulates a ball falling from h = 1 through both driver paths, model exchange and co-simulation,
// and compares the trajectories with formulas that need no integrator. The constants give impact
// times and speeds, and each fixture instance pairs a model description with a freshly opened unit
// and default options. Tests adjust those options, run a simulation, then pick rows by kind and
// look up columns by name. Failing runs are examined through the exception, which carries the
// partial result, and in one test also through the captured log.
constexpr double g = 9.81;
constexpr double e = 0.7;
// Setting 1 - g t^2 / 2 to zero gives t1 ≈ 0.4515.
const double t1 = std::sqrt(2.0 / g);       // first impact from h = 1, v = 0
const double v1 = e * g * t1;               // speed after it
// The second flight lasts 2 * 3.1006 / 9.81 ≈ 0.6321, so t2 ≈ 1.0837. The next flight is shorter
// by the factor e (0.4425), which puts a third impact near 1.526, just past the default stop time
// 1.5. Changing g, e or the stop time therefore changes the event counts expected below.
const double t2 = t1 + 2.0 * v1 / g;        // second impact

// Height of the ball in free flight after the first bounce (t1 <= t <= t2).
double heightAfterFirstBounce(double t) { return v1 * (t - t1) - 0.5 * g * (t - t1) * (t - t1); }

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    md_ = readModelDescription(TOYBALL_MD_PATH);
    options_.guid = md_.guid;
    options_.startTime = 0.0;
    options_.stopTime = 1.5;
    options_.outputInterval = 0.01;
    options_.tolerance = 1e-8;
    options_.numberOfStates = md_.states.size();
    options_.numberOfEventIndicators = md_.numberOfEventIndicators;
    // Keep h first: StartValuesReachTheUnit reads column 0 directly instead of looking it up.
    for (const char* name : {"h", "v", "bounces", "resting"}) options_.recorded.push_back(md_.find(name)->ref());
    // The lambda writes into this fixture, and building std::string copies lets log_ own its text
    // after the callback returns.
    options_.logger = [this](const LogMessage& m) { log_.push_back(std::string(m.category) + ": " + std::string(m.text)); };
  }
  // Appends without replacing an earlier entry of the same name. The argument's C++ type selects
  // the variant alternative and has to match the variable: 2.0 suits a Real, whereas an int is
  // refused.
  void set(const std::string& name, std::variant<double, int, bool, std::string> value) {
    options_.startValues.push_back(StartValue{md_.find(name)->ref(), std::move(value)});
  }

  ModelDescription md_;
  SimulationOptions options_;
  std::vector<std::string> log_;
  // Tests that loop over several runs reuse this one unit, so they also depend on a finished or
  // failed run leaving it ready for the next.
  LoadedUnit unit_ = LoadedUnit::open(TOYBALL_SO_PATH);
};

// Indices come back in ascending order, so element 0 belongs to the earliest event.
std::vector<std::size_t> rowsOfKind(const Trajectory& t, RowKind kind) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < t.rows(); ++i)
    if (t.kind[i] == kind) rows.push_back(i);
  return rows;
}

TEST_F(DriverTest, ModelExchangeLocatesBouncesAndRecordsBothSidesOfEachEvent) {
  SimulationResult r = simulateModelExchange(unit_, options_);
  const Trajectory& tr = r.trajectory;
  const std::size_t h = tr.column("h"), v = tr.column("v"), n = tr.column("bounces");
  auto before = rowsOfKind(tr, RowKind::BeforeEvent);
  auto after = rowsOfKind(tr, RowKind::AfterEvent);
  // ASSERT rather than EXPECT, because the code below indexes both vectors.
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NEAR(tr.time[before[0]], t1, 1e-7);
  EXPECT_NEAR(tr.time[before[1]], t2, 1e-7);
  for (int k = 0; k < 2; ++k) {
    // The pair shares its instant and follows directly; the bounce reverses and damps v.
    EXPECT_EQ(after[k], before[k] + 1);
    EXPECT_EQ(tr.time[after[k]], tr.time[before[k]]);
    EXPECT_LT(tr.value(before[k], v), 0.0);
    EXPECT_NEAR(tr.value(after[k], v), -e * tr.value(before[k], v), 1e-9);
    EXPECT_NEAR(tr.value(before[k], h), 0.0, 1e-7);
    EXPECT_EQ(tr.value(after[k], n), tr.value(before[k], n) + 1);
  }
  EXPECT_NEAR(tr.value(before[0], v), -g * t1, 1e-5);

  // Output rows sit on the grid, time never goes back, the last row is at the stop time.
  for (std::size_t i = 1; i < tr.rows(); ++i) EXPECT_LE(tr.time[i - 1], tr.time[i]);
  for (std::size_t i : rowsOfKind(tr, RowKind::Output)) {
    // Nearest grid index: a row at 0.37 gives k = 37, and a row off the grid by more than 1e-12
    // fails.
    double k = std::round(tr.time[i] / 0.01);
    EXPECT_NEAR(tr.time[i], k * 0.01, 1e-12);
    // The parabola holds only between the two impacts. The 1 ms margin keeps out rows so close to
    // an impact that a small error in the located time could put them on another flight.
    if (tr.time[i] > t1 + 1e-3 && tr.time[i] < t2 - 1e-3) {
      EXPECT_NEAR(tr.value(i, h), heightAfterFirstBounce(tr.time[i]), 1e-6) << "t = " << tr.time[i];
    }
  }
  EXPECT_EQ(tr.time.back(), 1.5);
  EXPECT_EQ(tr.kind.back(), RowKind::Output);

  const SimulationStatistics& s = r.statistics;
  EXPECT_EQ(s.events, 2u);
  EXPECT_EQ(s.stateEvents, 2u);
  EXPECT_EQ(s.timeEvents, 0u);
  EXPECT_GT(s.steps, 10u);
  EXPECT_GE(s.rhsCalls, s.steps);
  EXPECT_EQ(s.finalTime, 1.5);
  EXPECT_FALSE(s.terminatedByModel);
}

TEST_F(DriverTest, DiscardedEvaluationsAreRetriedWithSmallerStepsAndTheRunStaysRight) {
  // The unit refuses (fmi2Discard) points whose height moved more than 2 cm since the last
  // completed step: refused derivatives make CVODE retry shorter steps itself; refused event
  // indicators (CVODE cannot recover from a failed root function) restart it from the last
  // accepted step with a smaller largest step.
  struct Case {
    const char* parameter;
    bool restarts;
  };
  for (const Case& c : {Case{"maxJump", false}, Case{"maxJumpOfIndicators", true}}) {
    SCOPED_TRACE(c.parameter);
    // set() appends, so without this the second case would still carry the first case's limit.
    options_.startValues.clear();
    set(c.parameter, 0.02);
    SimulationResult r = simulateModelExchange(unit_, options_);
    const SimulationStatistics& s = r.statistics;
    EXPECT_GT(s.discardedCalls, 0u);
    // Checks both directions: refused indicators must cause a restart, and refused derivatives
    // must not.
    EXPECT_EQ(s.discardRestarts > 0, c.restarts) << s.discardRestarts;
    EXPECT_EQ(s.finalTime, 1.5);
    EXPECT_EQ(s.events, 2u);
    const Trajectory& tr = r.trajectory;
    auto before = rowsOfKind(tr, RowKind::BeforeEvent);
    ASSERT_EQ(before.size(), 2u);
    // A restart begins again with a first-order step, which costs a little of the accuracy.
    EXPECT_NEAR(tr.time[before[0]], t1, 1e-6);
    EXPECT_NEAR(tr.time[before[1]], t2, 1e-6);
    const std::size_t h = tr.column("h");
    for (std::size_t i : rowsOfKind(tr, RowKind::Output)) {
      if (tr.time[i] > t1 + 1e-3 && tr.time[i] < t2 - 1e-3) {
        EXPECT_NEAR(tr.value(i, h), heightAfterFirstBounce(tr.time[i]), 1e-6) << "t = " << tr.time[i];
      }
    }
  }
}

TEST_F(DriverTest, TimeEventHappensAtTheRequestedInstant) {
  set("kickEnabled", true);
  set("kickTime", 0.2);
  set("kickSpeed", 5.0);
  // Ends before the first impact at about 0.4515, leaving the kick as the only event.
  options_.stopTime = 0.3;
  SimulationResult r = simulateModelExchange(unit_, options_);
  const Trajectory& tr = r.trajectory;
  auto before = rowsOfKind(tr, RowKind::BeforeEvent);
  ASSERT_EQ(before.size(), 1u);
  const std::size_t v = tr.column("v");
  EXPECT_EQ(tr.time[before[0]], 0.2);
  EXPECT_NEAR(tr.value(before[0], v), -g * 0.2, 1e-7);
  // The row after the event holds -1.962 + 5 = 3.038.
  EXPECT_NEAR(tr.value(before[0] + 1, v), -g * 0.2 + 5.0, 1e-7);
  EXPECT_EQ(r.statistics.timeEvents, 1u);
  EXPECT_EQ(r.statistics.stateEvents, 0u);
  // The event replaces the output row of t = 0.2: no third row at that instant.
  int atKick = 0;
  // Each comparison adds 0 or 1, counting the rows at the kick.
  for (double t : tr.time) atKick += std::fabs(t - 0.2) < 1e-12;
  EXPECT_EQ(atKick, 2);
}

TEST_F(DriverTest, StartValuesReachTheUnit) {
  set("h", 2.0);
  set("e", 0.5);
  options_.stopTime = 0.2;
  SimulationResult r = simulateModelExchange(unit_, options_);
  EXPECT_DOUBLE_EQ(r.trajectory.value(0, r.trajectory.column("h")), 2.0);
  // Free fall for 0.2 s from 2.0 leaves 1.8038; the ground would be reached only after about 0.64
  // s.
  EXPECT_NEAR(r.trajectory.value(r.trajectory.rows() - 1, 0), 2.0 - 0.5 * g * 0.04, 1e-6);
}

TEST_F(DriverTest, CoSimulationFollowsTheFlight) {
  options_.communicationStep = 0.01;
  SimulationResult r = simulateCoSimulation(unit_, options_);
  const Trajectory& tr = r.trajectory;
  // 1.5 / 0.01 gives 150 communication steps, plus the row at the start time.
  ASSERT_EQ(tr.rows(), 151u);
  EXPECT_EQ(r.statistics.steps, 150u);
  EXPECT_EQ(tr.time.back(), 1.5);
  const std::size_t h = tr.column("h");
  for (std::size_t i = 0; i < tr.rows(); ++i) {
    double t = tr.time[i];
    // NAN marks times from t2 on, for which no formula is given here; the bounce count at the end
    // covers that stretch.
    double expected = t < t1 ? 1.0 - 0.5 * g * t * t : (t < t2 ? heightAfterFirstBounce(t) : NAN);
    if (!std::isnan(expected)) {
      EXPECT_NEAR(tr.value(i, h), expected, 1e-9) << "t = " << t;
    }
  }
  EXPECT_EQ(tr.value(tr.rows() - 1, tr.column("bounces")), 2.0);
}

TEST_F(DriverTest, FailingCallEndsTheRunWithItsNameAndTheUnitsMessage) {
  set("e", 2.0);
  for (auto run : {&simulateModelExchange, &simulateCoSimulation}) {
    // Each run must log exactly one message, so the first run's entry has to go.
    log_.clear();
    try {
      run(unit_, options_);
      FAIL() << "expected a SimulationError";
    } catch (const SimulationError& error) {
      EXPECT_STREQ(error.what(), "fmi2ExitInitializationMode failed with fmi2Error at t = 0");
      // Initialization fails before a first row is recorded.
      EXPECT_EQ(error.partial().trajectory.rows(), 0u);
    }
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "logStatusError: coefficient of restitution e = 2 lies outside [0, 1]");
  }
}

TEST_F(DriverTest, IntegratorFailureIsReportedWithTheTimeAndKeepsTheResultSoFar) {
  set("kickEnabled", true);
  set("kickTime", 0.2);
  set("kickSpeed", std::nan(""));  // the kick spoils the state: CVODE cannot continue
  try {
    simulateModelExchange(unit_, options_);
    FAIL() << "expected a SimulationError";
  } catch (const SimulationError& error) {
    // rfind with position 0 matches only at the start, making this a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(std::string(error.what()).rfind("CVODE failed at t = 0.2", 0), 0u) << error.what();
    EXPECT_EQ(error.partial().trajectory.time.back(), 0.2);
  }
}

TEST_F(DriverTest, ProgressHandlerCanStopTheRunAndKeepsWhatWasRecorded) {
  // Returning false requests the stop, here from the first reported time at or beyond 0.5.
  options_.progress = [](double t) { return t < 0.5; };
  try {
    simulateModelExchange(unit_, options_);
    FAIL() << "expected a SimulationError";
  } catch (const SimulationError& error) {
    EXPECT_NE(std::string(error.what()).find("interrupted"), std::string::npos);
    const Trajectory& tr = error.partial().trajectory;
    ASSERT_GT(tr.rows(), 40u);
    // The run may pass 0.5 by less than one output interval.
    EXPECT_LT(tr.time.back(), 0.51);
    // Only the impact at 0.4515 comes before the stop.
    EXPECT_EQ(rowsOfKind(tr, RowKind::BeforeEvent).size(), 1u);
  }
}

TEST_F(DriverTest, InvalidOptionsAreRefusedBeforeTheUnitIsTouched) {
  options_.stopTime = -1.0;
  EXPECT_THROW(simulateModelExchange(unit_, options_), SimulationError);
  // Each invalid setting is undone before the next is tried, so every throw has a single cause.
  options_.stopTime = 1.0;
  options_.recorded.push_back(md_.find("label")->ref());
  EXPECT_THROW(simulateModelExchange(unit_, options_), SimulationError);
  options_.recorded.pop_back();
  options_.startValues.push_back(StartValue{md_.find("h")->ref(), 3});  // an int for a Real
  EXPECT_THROW(simulateModelExchange(unit_, options_), SimulationError);
}

TEST(LoadedUnitTest, UnloadableLibraryIsALoadError) {
  try {
    // The fixture parses this same path as a model description, so the file exists and the failure
    // comes from its content, not from a missing path.
    LoadedUnit::open(TOYBALL_MD_PATH);  // not a shared object
    FAIL() << "expected a LoadError";
  } catch (const LoadError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot load"), std::string::npos);
  }
}

// Two indicators that cross 5 fs apart: the first event settles at once and changes no state, and
// the second crossing, right after the restart, is an event of its own (not merged into the first,
// not dropped as its repetition).
TEST(DriverEvents, ASecondIndicatorCrossingFemtosecondsAfterAQuietEventIsHandled) {
  LoadedUnit unit = LoadedUnit::open(TWOCROSSINGS_SO_PATH);
  SimulationOptions o;
  o.guid = "{2c0ae3d4-5b6f-4c81-9d27-e3f41a5b6c70}";
  o.stopTime = 4e-5;
  o.outputInterval = 1e-6;
  o.tolerance = 1e-10;
  o.numberOfStates = 1;
  o.numberOfEventIndicators = 2;
  o.recorded = {{"crossed0", VariableType::Integer, 0}, {"crossed1", VariableType::Integer, 1}};
  const SimulationResult r = simulateModelExchange(unit, o);
  const Trajectory& tr = r.trajectory;
  ASSERT_EQ(tr.time.back(), 4e-5);
  const std::size_t c0 = tr.column("crossed0"), c1 = tr.column("crossed1");
  EXPECT_EQ(tr.value(tr.rows() - 1, c0), 1.0);
  EXPECT_EQ(tr.value(tr.rows() - 1, c1), 1.0);
  // Each indicator's event comes at its own crossing, within CVODE's root tolerance.
  for (std::size_t i = 0; i < tr.rows(); ++i) {
    if (tr.kind[i] != RowKind::AfterEvent || i == 0) continue;
    if (tr.value(i, c1) == 1.0 && tr.value(i - 1, c1) == 0.0) EXPECT_NEAR(tr.time[i], 2e-5 + 5e-15, 1e-18);
    if (tr.value(i, c0) == 1.0 && tr.value(i - 1, c0) == 0.0) EXPECT_NEAR(tr.time[i], 2e-5, 1e-18);
  }
  EXPECT_GE(r.statistics.stateEvents, 2u);
}

}  // namespace
}  // namespace zarnivo::sim

namespace zarnivo::sim {
namespace {

TEST(TimeGrid, PointsAreTheDecimalsTheyStandFor) {
  struct Case {
    double start, step;
    std::uint64_t k;
    double expected;
  };
  const Case cases[] = {
      {0.0, 1e-6, 10, 1e-5},       // 10 * 1e-6 is 9.999999999999999e-06
      {0.1, 0.1, 2, 0.3},          // 0.1 + 2 * 0.1 is 0.30000000000000004
      {0.0, 2.5e-7, 4, 1e-6},
      {-1e-3, 1e-4, 30, 2e-3},
      {0.0, 1.0 / 3.0, 3, 1.0},    // not a short decimal: start + k * step
      {1e9, 1e-9, 5, 1e9 + 5 * 1e-9},  // too many digits for exact integers: start + k * step
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::TimeGrid(c.start, c.step).point(c.k), c.expected) << c.start << " + " << c.k << " * " << c.step;
}

}  // namespace
}  // namespace zarnivo::sim
