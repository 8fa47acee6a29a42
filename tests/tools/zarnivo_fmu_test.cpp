// The circuit unit itself, through the driver and zarnivo-sim: the default experiment must run to
// its end and give a physically right trajectory. Skipped until Zarnivo.fmu has been built.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/simulation.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

namespace fs = std::filesystem;

constexpr double kGateStart = 20e-6;   // first gate pulse of the trapezoid source
constexpr double kGatePeriod = 50e-6;  // gate period
constexpr double kSourcePeriod = 100e-6;
constexpr double kAmplitudeOverR = 3.0;  // 30 V / 10 Ohm

class ZarnivoFmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ZARNIVO_FMU_PATH)) GTEST_SKIP() << ZARNIVO_FMU_PATH << " is not built yet";
  }
};

// One model-exchange run of the default experiment, shared by the checks below.
struct DefaultRun {
  SimulationResult result;
  double stop = 0.0;
};

// The options of the default experiment, as zarnivo-sim derives them from the description.
SimulationOptions defaultOptions(const UnpackedFmu& fmu, const ModelDescription& md) {
  SimulationOptions o;
  o.instanceName = "Zarnivo";
  o.guid = md.guid;
  o.resourceLocation = fmu.resourceUri();
  o.startTime = md.defaultExperiment.startTime.value_or(0.0);
  o.stopTime = md.defaultExperiment.stopTime.value_or(1e-3);
  o.outputInterval = md.defaultExperiment.stepSize.value_or(5e-7);
  o.tolerance = md.defaultExperiment.tolerance.value_or(1e-6);
  o.numberOfStates = md.states.size();
  o.numberOfEventIndicators = md.numberOfEventIndicators;
  for (const char* name : {"L.i", "V.v", "trapezoidCurrent.i"}) o.recorded.push_back(md.find(name)->ref());
  o.logger = [](const LogMessage& m) {
    std::cerr << m.instanceName << " [" << statusLabel(m.status) << "] " << m.category << ": " << m.text << "\n";
  };
  o.setDebugLogging = true;
  o.logCategories = {"logStatusWarning", "logStatusError", "logStatusFatal"};
  return o;
}

const DefaultRun& defaultRun() {
  static DefaultRun run = [] {
    DefaultRun r;
    UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
    ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
    LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.modelExchangeIdentifier).string());
    const SimulationOptions o = defaultOptions(fmu, md);
    r.stop = o.stopTime;
    r.result = simulateModelExchange(unit, o);
    const SimulationStatistics& s = r.result.statistics;
    std::cout << "Zarnivo default experiment (model exchange): " << s.steps << " steps, " << s.rhsCalls
              << " RHS calls, " << s.events << " events (" << s.stateEvents << " state, " << s.timeEvents
              << " time, " << s.stepEvents << " step), " << s.eventIterations << " event iterations, "
              << s.jacobianEvaluations << " Jacobians, " << s.wallSeconds << " s wall time\n";
    return r;
  }();
  return run;
}

TEST_F(ZarnivoFmuTest, DescriptionHasTheCircuitsStatesAndIndicators) {
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  ASSERT_EQ(md.states.size(), 3u);
  EXPECT_EQ(md.variables[md.states[0]].name, "L.i");
  EXPECT_EQ(md.variables[md.states[1]].name, "simpleTriac.thyristor.vControl");
  EXPECT_EQ(md.variables[md.states[2]].name, "simpleTriac.thyristor1.vControl");
  EXPECT_EQ(md.numberOfEventIndicators, 15u);
  EXPECT_EQ(md.modelExchangeIdentifier.value_or(""), "Zarnivo");
  EXPECT_EQ(md.coSimulationIdentifier.value_or(""), "Zarnivo");
}

TEST_F(ZarnivoFmuTest, DefaultExperimentRunsToTheEndInModelExchange) {
  const DefaultRun& run = defaultRun();
  const Trajectory& tr = run.result.trajectory;
  ASSERT_GT(tr.rows(), 100u);
  EXPECT_EQ(tr.time.back(), run.stop);
  EXPECT_FALSE(run.result.statistics.terminatedByModel);
  for (std::size_t i = 1; i < tr.rows(); ++i) ASSERT_LE(tr.time[i - 1], tr.time[i]);
}

// CVODE with the unit's directional derivatives as its Jacobian follows the run with difference
// quotients, and needs fewer right-hand sides.
TEST_F(ZarnivoFmuTest, DirectionalJacobianFollowsTheDifferenceQuotientRun) {
  const DefaultRun& reference = defaultRun();
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  ASSERT_TRUE(md.modelExchangeProvidesDirectionalDerivative);
  LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.modelExchangeIdentifier).string());
  SimulationOptions o = defaultOptions(fmu, md);
  o.directionalJacobian = true;
  for (std::size_t i : md.states) o.stateReferences.push_back(md.variables[i].valueReference);
  for (std::size_t i : md.derivatives) o.derivativeReferences.push_back(md.variables[i].valueReference);
  const SimulationResult result = simulateModelExchange(unit, o);
  EXPECT_LT(result.statistics.rhsCalls, reference.result.statistics.rhsCalls);
  std::cout << "with directional derivatives: " << result.statistics.steps << " steps, " << result.statistics.rhsCalls
            << " RHS calls, " << result.statistics.jacobianEvaluations << " Jacobians\n";
  // At the output points both runs share (event rows aside), the inductor currents agree.
  const Trajectory& a = result.trajectory;
  const Trajectory& b = reference.result.trajectory;
  const std::size_t current = a.column("L.i");
  std::size_t j = 0, compared = 0;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    if (a.kind[i] != RowKind::Output) continue;
    while (j < b.rows() && (b.kind[j] != RowKind::Output || b.time[j] < a.time[i])) ++j;
    if (j == b.rows() || b.time[j] != a.time[i]) continue;
    EXPECT_NEAR(a.value(i, current), b.value(j, current), 1e-8) << "t = " << a.time[i];
    ++compared;
  }
  EXPECT_GT(compared, 1900u);
}

TEST_F(ZarnivoFmuTest, CurrentIsPhysicallyRight) {
  const DefaultRun& run = defaultRun();
  const Trajectory& tr = run.result.trajectory;
  const std::size_t i = tr.column("L.i"), v = tr.column("V.v");
  double maxBeforeGate = 0.0, maxOverall = 0.0;
  for (std::size_t r = 0; r < tr.rows(); ++r) {
    const double current = std::fabs(tr.value(r, i));
    ASSERT_TRUE(std::isfinite(current)) << "t = " << tr.time[r];
    maxOverall = std::max(maxOverall, current);
    if (tr.time[r] < kGateStart) maxBeforeGate = std::max(maxBeforeGate, current);
  }
  EXPECT_LT(maxBeforeGate, 1e-3) << "the triac conducts before the first gate pulse";
  EXPECT_LE(maxOverall, 1.02 * kAmplitudeOverR);

  // Each gate pulse fires the triac while the source voltage is large: the current reaches
  // nearly V/R within a few microseconds.
  int pulses = 0;
  for (double start = kGateStart; start < run.stop - 5e-6; start += kGatePeriod) {
    double peak = 0.0, voltage = 0.0;
    for (std::size_t r = 0; r < tr.rows(); ++r)
      if (tr.time[r] >= start && tr.time[r] <= start + 5e-6) {
        peak = std::max(peak, std::fabs(tr.value(r, i)));
        voltage = std::max(voltage, std::fabs(tr.value(r, v)));
      }
    if (voltage > 20.0) {
      EXPECT_GT(peak, 2.5) << "no conduction after the gate pulse at t = " << start;
      ++pulses;
    }
  }
  EXPECT_GE(pulses, 15);

  // The triac turns off where the current crosses zero with the source voltage, and stays off
  // until the next gate pulse.
  for (double zero = kSourcePeriod / 2; zero + kGateStart < run.stop; zero += kSourcePeriod / 2) {
    double offPeak = 0.0;
    for (std::size_t r = 0; r < tr.rows(); ++r)
      if (tr.time[r] >= zero + 3e-6 && tr.time[r] <= zero + kGateStart - 1e-6)
        offPeak = std::max(offPeak, std::fabs(tr.value(r, i)));
    EXPECT_LT(offPeak, 0.5) << "still conducting after the zero crossing at t = " << zero;
  }
}

TEST_F(ZarnivoFmuTest, EventsAreLocatedNotSteppedOver) {
  const DefaultRun& run = defaultRun();
  const Trajectory& tr = run.result.trajectory;
  std::vector<double> eventTimes;
  for (std::size_t r = 0; r < tr.rows(); ++r)
    if (tr.kind[r] == RowKind::BeforeEvent) {
      ASSERT_LT(r + 1, tr.rows());
      EXPECT_EQ(tr.kind[r + 1], RowKind::AfterEvent);
      EXPECT_EQ(tr.time[r + 1], tr.time[r]);
      eventTimes.push_back(tr.time[r]);
    }
  EXPECT_EQ(eventTimes.size(), run.result.statistics.events);
  // The gate source's period counter changes exactly at each pulse start: an event must sit there.
  for (double start = kGateStart; start < run.stop; start += kGatePeriod) {
    double nearest = HUGE_VAL;
    for (double t : eventTimes) nearest = std::min(nearest, std::fabs(t - start));
    EXPECT_LT(nearest, 1e-9) << "no event located at the gate pulse t = " << start;
  }
}

TEST_F(ZarnivoFmuTest, TwoInstancesOfOneLoadedArchiveRunSideBySide) {
  // Two instances of the same library on two threads; the short run frees its instance while
  // the long one is still integrating, which must not disturb it.
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.modelExchangeIdentifier).string());
  auto options = [&](const char* name, double stop) {
    SimulationOptions o;
    o.instanceName = name;
    o.guid = md.guid;
    o.resourceLocation = fmu.resourceUri();
    o.stopTime = stop;
    o.outputInterval = 5e-7;
    o.tolerance = md.defaultExperiment.tolerance.value_or(1e-6);
    o.numberOfStates = md.states.size();
    o.numberOfEventIndicators = md.numberOfEventIndicators;
    o.recorded.push_back(md.find("L.i")->ref());
    return o;
  };
  const SimulationOptions shortRun = options("first", 1e-4), longRun = options("second", 3e-4);
  const SimulationResult alone = simulateModelExchange(unit, longRun);
  SimulationResult first, second;
  std::string failureA, failureB;
  std::thread a([&] {
    try {
      first = simulateModelExchange(unit, shortRun);
    } catch (const std::exception& e) {
      failureA = e.what();
    }
  });
  std::thread b([&] {
    try {
      second = simulateModelExchange(unit, longRun);
    } catch (const std::exception& e) {
      failureB = e.what();
    }
  });
  a.join();
  b.join();
  ASSERT_EQ(failureA, "");
  ASSERT_EQ(failureB, "");
  EXPECT_EQ(first.trajectory.time.back(), 1e-4);
  ASSERT_EQ(second.trajectory.rows(), alone.trajectory.rows());
  EXPECT_EQ(second.trajectory.values, alone.trajectory.values);
}

TEST_F(ZarnivoFmuTest, ZarnivoSimWritesCsvAndPlotOfTheDefaultExperiment) {
  TemporaryDirectory dir("zarnivo-sim-fmu-test-");
  const std::string csv = (dir.path() / "zarnivo.csv").string();
  const std::string png = (dir.path() / "zarnivo.png").string();
  std::vector<std::string> args = {ZARNIVO_FMU_PATH, "--csv", csv, "--record", "L.i,V.v"};
  const bool plot = std::system("command -v gnuplot >/dev/null 2>&1") == 0;
  if (plot) args.insert(args.end(), {"--plot", png});
  auto r = testing::runSim(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::cout << r.out;
  auto table = testing::readCsv(csv);
  EXPECT_EQ(table.header, (std::vector<std::string>{"time", "L.i", "V.v"}));
  std::size_t eventRows = 0;
  for (std::size_t k = 1; k < table.rows.size(); ++k) {
    ASSERT_LE(table.rows[k - 1][0], table.rows[k][0]);
    eventRows += table.rows[k - 1][0] == table.rows[k][0];
    EXPECT_LE(std::fabs(table.rows[k][1]), 1.02 * kAmplitudeOverR);
  }
  EXPECT_GT(eventRows, 20u);
  EXPECT_NE(r.out.find("model exchange"), std::string::npos);
  if (plot) {
    EXPECT_EQ(testing::readFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

// The main job's CSV (zarnivo-sim's default experiment, the states) against a reference written
// by an earlier release: at every output point within 1e-8 of each variable's amplitude, and every
// event instant of the one within 1e-12 s of an event of the other (a root that leaves its
// threshold tangentially may move by nanoseconds: two such are allowed). Changes to the event
// handling and the solvers must not move the trajectory.
TEST_F(ZarnivoFmuTest, DefaultExperimentStaysOnTheReferenceTrajectory) {
  TemporaryDirectory dir("zarnivo-reference-test-");
  const std::string csv = (dir.path() / "zarnivo.csv").string();
  auto r = testing::runSim({ZARNIVO_FMU_PATH, "--csv", csv, "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto now = testing::readCsv(csv);
  const auto reference = testing::readCsv(std::string(ZARNIVO_CASES_DIR) + "/default-me-reference.csv");
  ASSERT_EQ(now.header, reference.header);
  const size_t width = now.header.size();
  auto outputs = [](const testing::Csv& t) {
    // Keyed by the time in femtoseconds: the two output grids may differ in the last bit.
    std::map<long long, const std::vector<double>*> rows;
    for (size_t k = 0; k < t.rows.size(); ++k) {
      const bool event = (k > 0 && t.rows[k - 1][0] == t.rows[k][0]) ||
                         (k + 1 < t.rows.size() && t.rows[k + 1][0] == t.rows[k][0]);
      if (!event) rows[std::llround(t.rows[k][0] * 1e15)] = &t.rows[k];
    }
    return rows;
  };
  auto events = [](const testing::Csv& t) {
    std::vector<double> instants;
    for (size_t k = 1; k < t.rows.size(); ++k)
      if (t.rows[k - 1][0] == t.rows[k][0]) instants.push_back(t.rows[k][0]);
    return instants;
  };
  std::vector<double> amplitude(width, 0.0);
  for (const auto& row : reference.rows)
    for (size_t c = 1; c < width; ++c) amplitude[c] = std::max(amplitude[c], std::fabs(row[c]));
  const auto a = outputs(reference), b = outputs(now);
  size_t compared = 0;
  for (const auto& [time, row] : a) {
    const auto other = b.find(time);
    if (other == b.end()) continue;
    ++compared;
    for (size_t c = 1; c < width; ++c)
      EXPECT_LE(std::fabs((*row)[c] - (*other->second)[c]), 1e-8 * amplitude[c]) << now.header[c] << " at " << time;
  }
  EXPECT_GT(compared, 1900u);
  auto unmatched = [](const std::vector<double>& from, const std::vector<double>& in) {
    size_t n = 0;
    for (double t : from) {
      const auto at = std::lower_bound(in.begin(), in.end(), t - 1e-12);
      n += at == in.end() || *at > t + 1e-12;
    }
    return n;
  };
  const auto eventsBefore = events(reference), eventsNow = events(now);
  EXPECT_LE(unmatched(eventsBefore, eventsNow), 2u);
  EXPECT_LE(unmatched(eventsNow, eventsBefore), 2u);
}

// Co-simulation of the default experiment through the driver, with the archive's settings (CVODE
// inside fmi2DoStep), at the communication steps importers use: every communication point lies
// in the tube of the model-exchange trajectory around it, one step either way (the communication
// grid sees an event up to one step late).
TEST_F(ZarnivoFmuTest, CoSimulationFollowsModelExchangeAtCommonSteps) {
  const Trajectory& reference = defaultRun().result.trajectory;
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.coSimulationIdentifier).string());
  for (const double h : {1e-6, 2.5e-7}) {
    SCOPED_TRACE(h);
    SimulationOptions o = defaultOptions(fmu, md);
    o.communicationStep = h;
    const SimulationResult cs = simulateCoSimulation(unit, o);
    const Trajectory& tr = cs.trajectory;
    EXPECT_EQ(cs.statistics.steps, static_cast<std::uint64_t>(std::llround((o.stopTime - o.startTime) / h)));
    ASSERT_EQ(tr.time.back(), o.stopTime);
    for (std::size_t column = 0; column < tr.variables.size(); ++column) {
      double amplitude = 0.0;
      for (std::size_t r = 0; r < reference.rows(); ++r) amplitude = std::max(amplitude, std::fabs(reference.value(r, column)));
      std::size_t from = 0, outside = 0;
      double worst = 0.0;
      for (std::size_t row = 0; row < tr.rows(); ++row) {
        const double t = tr.time[row];
        while (from < reference.rows() && reference.time[from] < t - h * (1 + 1e-9)) ++from;
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (std::size_t r = from; r < reference.rows() && reference.time[r] <= t + h * (1 + 1e-9); ++r) {
          low = std::min(low, reference.value(r, column));
          high = std::max(high, reference.value(r, column));
        }
        const double value = tr.value(row, column);
        ASSERT_TRUE(std::isfinite(value)) << "t = " << t;
        const double excursion = std::max({0.0, low - value, value - high}) / amplitude;
        worst = std::max(worst, excursion);
        outside += excursion > 1e-6;
      }
      EXPECT_EQ(outside, 0u) << tr.variables[column].name << ": worst excursion " << worst << " of the amplitude";
    }
  }
}

// Parameter cases whose gate voltage stands at its 0.65 V threshold at an event, within the
// rounding of the torn system's solution: the relation of the gate characteristic comes out on the
// other side at every event update. The run must still get through the event to its end.
struct ThresholdCase {
  const char* mode;
  double V, R;
};

TEST_F(ZarnivoFmuTest, EventsWithTheGateVoltageOnItsThresholdSettle) {
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.modelExchangeIdentifier).string());
  const ThresholdCase cases[] = {{"me", 30, 30}, {"me", 35, 27.5}, {"me", 20, 5}, {"cs", 10, 25}};
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " V.V=" + std::to_string(c.V) + " R.R=" + std::to_string(c.R));
    SimulationOptions o = defaultOptions(fmu, md);
    o.stopTime = 2e-4;
    o.startValues = {{md.find("V.V")->ref(), c.V}, {md.find("R.R")->ref(), c.R}};
    SimulationResult r;
    if (std::string(c.mode) == "me") {
      r = simulateModelExchange(unit, o);
    } else {
      o.tolerance = 1e-8;
      o.communicationStep = 1e-6;
      r = simulateCoSimulation(unit, o);
    }
    ASSERT_EQ(r.trajectory.time.back(), o.stopTime);
    const std::size_t i = r.trajectory.column("L.i");
    for (std::size_t row = 0; row < r.trajectory.rows(); ++row) {
      ASSERT_TRUE(std::isfinite(r.trajectory.value(row, i))) << "t = " << r.trajectory.time[row];
      ASSERT_LE(std::fabs(r.trajectory.value(row, i)), 1.01 * c.V / c.R) << "t = " << r.trajectory.time[row];
    }
  }
}

// Found in a parameter sweep at tolerance 1e-6: a gate voltage reaches 0.65 V and its relation
// switches at the event. The indicator must stay on the side the relation took (its hysteresis
// refers to the new value, and the event update does not move the solved torn system by a rounding
// step), so the run goes on instead of entering Event Mode at that instant until the chattering
// guard stops it.
TEST_F(ZarnivoFmuTest, AnIndicatorFlickeringAtItsThresholdAfterAnEventDoesNotStopTheRun) {
  UnpackedFmu fmu = UnpackedFmu::unpack(ZARNIVO_FMU_PATH);
  ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());
  LoadedUnit unit = LoadedUnit::open(fmu.binaryPath(*md.modelExchangeIdentifier).string());
  struct Case {
    double V, R, L, I;
  };
  const Case cases[] = {{76.5224, 28.8555, 1.63517e-05, 0.0167018}, {42.5532, 27.9567, 1.2964e-05, 0.0134081}};
  for (const Case& c : cases) {
    SCOPED_TRACE("V.V=" + std::to_string(c.V) + " R.R=" + std::to_string(c.R));
    SimulationOptions o = defaultOptions(fmu, md);
    o.tolerance = 1e-6;
    o.startValues = {{md.find("V.V")->ref(), c.V},
                     {md.find("R.R")->ref(), c.R},
                     {md.find("L.L")->ref(), c.L},
                     {md.find("V.f")->ref(), 5000.0},
                     {md.find("trapezoidCurrent.I")->ref(), c.I}};
    const SimulationResult r = simulateModelExchange(unit, o);
    EXPECT_EQ(r.trajectory.time.back(), o.stopTime);
    EXPECT_LT(r.statistics.events, 1000u);
  }
}

// zarnivo-sim in co-simulation: the archive's settings and, by default, the DefaultExperiment's
// stepSize as the communication step.
TEST_F(ZarnivoFmuTest, ZarnivoSimCoSimulationStepsAtTheDefaultStepSize) {
  TemporaryDirectory dir("zarnivo-sim-fmu-test-");
  const std::string csv = (dir.path() / "cs.csv").string();
  const auto r = testing::runSim({ZARNIVO_FMU_PATH, "--mode", "cs", "--stop", "1e-4", "--record", "L.i", "--csv", csv});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("communication step 5e-07 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("200 communication steps"), std::string::npos) << r.out;
  const auto rows = testing::readCsv(csv).rows;
  ASSERT_EQ(rows.size(), 201u);
  // The communication points k * 5e-7 exactly as decimals give them (1e-05, not 9.999999999999999e-06).
  for (std::size_t k = 0; k < rows.size(); ++k) ASSERT_EQ(rows[k][0], static_cast<double>(k) / 2e6) << "row " << k;
  double peak = 0.0;
  for (const auto& row : rows) peak = std::max(peak, std::fabs(row[1]));
  EXPECT_GT(peak, 0.5 * kAmplitudeOverR) << "the triac fires at the gate pulses";
}

// The unit's call trace names its variables: "#r47#" in its messages is the value reference of
// V.V, which zarnivo-sim replaces by the name. The trace goes to the --log-file.
TEST_F(ZarnivoFmuTest, CallTraceNamesTheVariablesInTheLogFile) {
  TemporaryDirectory dir("zarnivo-sim-fmu-test-");
  const std::string log = (dir.path() / "calls.log").string();
  const auto r = testing::runSim(
      {ZARNIVO_FMU_PATH, "--stop", "1e-6", "--set", "V.V=60", "--log", "logFmi2Call", "--log-file", log});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = testing::readFile(log);
  EXPECT_NE(text.find("Zarnivo [OK] logFmi2Call: fmi2SetReal: V.V = 60\n"), std::string::npos);
  EXPECT_EQ(text.find("#r"), std::string::npos);
}

}  // namespace
}  // namespace zarnivo::sim
