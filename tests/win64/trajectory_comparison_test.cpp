// The Windows binary's default experiment (written by the Windows test program under wine64)
// against the Linux binary's from the same archive: the same event instants, and at every output
// point values within 1e-9 of each variable's amplitude. The compilers and mathematics libraries
// differ, so the last bits do; an event whose indicator stays at its threshold may be followed by
// a second one at the same instant on one platform only, so events are compared as instants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "default_experiment.h"
#include "driver/fmu_library.h"
#include "experiment/csv.h"

namespace {

using zarnivo::sim::RowKind;
using zarnivo::sim::Trajectory;

const std::string kRunDir = ZARNIVO_WIN64_RUN_DIR;
const std::string kArchiveDir = kRunDir + "/archive ü x";

// Rows of a trajectory file: time, then the values.
std::vector<std::vector<double>> readRows(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::vector<double>> rows;
  const auto records = zarnivo::sim::parseCsv(text.str());
  for (size_t r = 1; r < records.size(); ++r) {
    std::vector<double> row;
    for (const std::string& field : records[r].fields) row.push_back(std::stod(field));
    rows.push_back(row);
  }
  return rows;
}

// Event instants: times at which two rows stand, those closer than `within` taken as one.
std::vector<double> eventInstants(const std::vector<double>& times, double within) {
  std::vector<double> instants;
  for (size_t i = 0; i + 1 < times.size(); ++i)
    if (times[i] == times[i + 1] && (instants.empty() || times[i] - instants.back() > within))
      instants.push_back(times[i]);
  return instants;
}

void compare(bool modelExchange, const char* file) {
  const zarnivo::sim::LoadedUnit unit =
      zarnivo::sim::LoadedUnit::open(kArchiveDir + "/binaries/linux64/Zarnivo.so");
  const auto options = crossplatform::defaultExperiment(crossplatform::fileUri(kArchiveDir + "/resources"));
  const Trajectory linux64 = (modelExchange ? zarnivo::sim::simulateModelExchange(unit, options)
                                            : zarnivo::sim::simulateCoSimulation(unit, options))
                                 .trajectory;
  const auto win64 = readRows(kRunDir + "/out/" + file);
  ASSERT_FALSE(win64.empty()) << "no trajectory from the Windows test program: " << file;
  const size_t width = linux64.variables.size();

  const double instant = 1e-9 * (options.stopTime - options.startTime);
  std::vector<double> windowsTimes;
  for (const auto& row : win64) windowsTimes.push_back(row[0]);
  const std::vector<double> linuxEvents = eventInstants(linux64.time, instant);
  const std::vector<double> windowsEvents = eventInstants(windowsTimes, instant);
  ASSERT_EQ(linuxEvents.size(), windowsEvents.size());
  // An indicator that leaves its threshold tangentially (a thyristor's firing command rising from
  // exactly zero) has a root that the last bits move by nanoseconds, with nothing after it
  // changed; every other event lands at the same instant.
  const double illConditioned = 1e-5 * (options.stopTime - options.startTime);
  double eventShift = 0;
  size_t shifted = 0;
  for (size_t k = 0; k < linuxEvents.size(); ++k) {
    const double shift = std::fabs(linuxEvents[k] - windowsEvents[k]);
    EXPECT_LE(shift, illConditioned) << "event " << k;
    shifted += shift > instant;
    eventShift = std::max(eventShift, shift);
  }
  EXPECT_LE(shifted, 2u) << "events whose instants differ by more than " << instant << " s";

  // Output points: the rows of the output grid, in order on both platforms.
  std::vector<double> amplitude(width, 0.0);
  for (size_t r = 0; r < linux64.rows(); ++r)
    for (size_t c = 0; c < width; ++c) amplitude[c] = std::max(amplitude[c], std::fabs(linux64.value(r, c)));
  std::vector<size_t> windowsOutputs;
  for (size_t r = 0; r < win64.size(); ++r) {
    const bool eventRow = (r > 0 && win64[r - 1][0] == win64[r][0]) || (r + 1 < win64.size() && win64[r + 1][0] == win64[r][0]);
    if (!eventRow) windowsOutputs.push_back(r);
  }
  std::vector<double> worst(width, 0.0);
  size_t w = 0, outputs = 0;
  for (size_t r = 0; r < linux64.rows(); ++r) {
    if (linux64.kind[r] != RowKind::Output) continue;
    ASSERT_LT(w, windowsOutputs.size()) << "the Windows run has fewer output points";
    const auto& row = win64[windowsOutputs[w++]];
    ++outputs;
    ASSERT_EQ(row.size(), width + 1);
    EXPECT_NEAR(row[0], linux64.time[r], instant) << "output point " << outputs;
    for (size_t c = 0; c < width; ++c) {
      const double difference = std::fabs(row[c + 1] - linux64.value(r, c)) / amplitude[c];
      worst[c] = std::max(worst[c], difference);
      EXPECT_LE(difference, 1e-9) << linux64.variables[c].name << " at t = " << linux64.time[r];
    }
  }
  EXPECT_EQ(w, windowsOutputs.size()) << "the Windows run has more output points";
  std::printf("%s: %zu event instants (linux64 %zu event rows, win64 %zu), largest event shift %.3g s; "
              "largest difference at %zu output points, relative to the amplitude:",
              file, linuxEvents.size(), linux64.rows() - outputs, win64.size() - windowsOutputs.size(), eventShift,
              outputs);
  for (size_t c = 0; c < width; ++c) std::printf(" %s %.3g", linux64.variables[c].name.c_str(), worst[c]);
  std::printf("\n");
}

TEST(Win64Trajectories, ModelExchangeMatchesLinux64) { compare(true, "win64-me.csv"); }
TEST(Win64Trajectories, CoSimulationMatchesLinux64) { compare(false, "win64-cs.csv"); }

}  // namespace
