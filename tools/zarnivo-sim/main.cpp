// zarnivo-sim: a command-line importer for FMI 2.0 and FMI 3.0 units.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#include "experiment/command_options.h"
#include "experiment/settings.h"
#include "zarnivo-sim/command_line.h"
#include "zarnivo-sim/output.h"

namespace zarnivo::sim::cli {
namespace {

class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Progress {
 public:
  explicit Progress(bool show, double start, double stop) : show_(show), start_(start), stop_(stop) {}
  bool operator()(double t) {
    if (interruptRequested()) return false;
    if (!show_) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - began_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200)) return true;
    last_ = now;
    double share = stop_ > start_ ? 100.0 * (t - start_) / (stop_ - start_) : 100.0;
    std::fprintf(stderr, "\rzarnivo-sim: t = %-12.6g (%5.1f %%)", t, share);
    std::fflush(stderr);
    shown_ = true;
    return true;
  }
  void clear() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 48, "");
    shown_ = false;
  }

 private:
  bool show_;
  double start_, stop_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

int run(const CommandLine& cl) {
  UnpackedFmu fmu = UnpackedFmu::unpack(cl.fmuPath);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fmu.modelDescriptionPath(), ec))
    throw RunError("the archive '" + cl.fmuPath + "' has no modelDescription.xml");
  const ModelDescription md = readModelDescription(fmu.modelDescriptionPath().string());

  Experiment experiment = setUpExperiment(md, fmu, cl.experiment);
  const bool me = experiment.modelExchange;
  const std::string& identifier = experiment.identifier;
  SimulationOptions& o = experiment.options;
  if (cl.experiment.step && me) std::fprintf(stderr, "zarnivo-sim: warning: --step applies to co-simulation only\n");
  for (const auto& [name, value] : cl.sets) o.startValues.push_back(parseStartValue(settableVariable(md, name, "in --set"), value));
  if (!cl.plotPath.empty() && o.recorded.empty()) throw RunError("nothing to plot: no variables are recorded");

  LoadedUnit unit = loadBinary(fmu, experiment);

  Progress progress(!cl.quiet && isatty(STDERR_FILENO), o.startTime, o.stopTime);
  o.progress = [&progress](double t) { return progress(t); };
  o.logger = [&progress](const LogMessage& m) {
    progress.clear();
    std::fprintf(stderr, "%s\n", logLine(m).c_str());
  };
  catchInterrupts();

  SimulationResult result;
  try {
    result = me ? simulateModelExchange(unit, o) : simulateCoSimulation(unit, o);
  } catch (const SimulationError& error) {
    progress.clear();
    const SimulationResult& partial = error.partial();
    if (!cl.csvPath.empty() && partial.trajectory.rows() > 0) {
      try {
        writeCsv(partial.trajectory, cl.csvPath);
        std::fprintf(stderr, "zarnivo-sim: results up to t = %g written to %s\n", partial.statistics.finalTime,
                     cl.csvPath.c_str());
      } catch (const OutputError&) {
      }
    }
    throw;
  }
  progress.clear();

  std::string outputs;
  if (!cl.csvPath.empty()) {
    writeCsv(result.trajectory, cl.csvPath);
    outputs += " " + std::to_string(result.trajectory.rows()) + " rows written to " + cl.csvPath + ".";
  }
  if (!cl.plotPath.empty()) {
    TemporaryDirectory scratch("zarnivo-sim-plot-");
    std::string data = cl.csvPath;
    if (data.empty()) {
      data = (scratch.path() / "result.csv").string();
      writeCsv(result.trajectory, data);
    }
    plotCsv(result.trajectory, data, cl.plotPath, (scratch.path() / "plot.gp").string());
    outputs += " Plot written to " + cl.plotPath + ".";
  }
  if (outputs.empty()) outputs = " No output file requested (--csv, --plot).";

  if (!cl.quiet) {
    const SimulationStatistics& s = result.statistics;
    std::string text = "zarnivo-sim: simulated " + (md.modelName.empty() ? identifier : md.modelName);
    if (me) {
      text += " in model exchange (CVODE BDF, tolerance " + formatNumber(o.tolerance) + ") from " +
              formatNumber(o.startTime) + " s to " + formatNumber(s.finalTime) + " s, output interval " +
              formatNumber(o.outputInterval) + " s: " + std::to_string(s.steps) + " integrator steps, " +
              std::to_string(s.events) + " events (" + std::to_string(s.stateEvents) + " state, " +
              std::to_string(s.timeEvents) + " time, " + std::to_string(s.stepEvents) + " step), " +
              std::to_string(s.rhsCalls) + " RHS calls, ";
      if (s.discardedCalls > 0)
        text += std::to_string(s.discardedCalls) + " evaluations discarded by the unit (" +
                std::to_string(s.discardRestarts) + " integrator restarts), ";
    } else {
      text += std::string(" in co-simulation (") + (experiment.version == FmiVersion::Fmi2 ? "fmi2DoStep" : "fmi3DoStep") +
              ", communication step " + formatNumber(o.communicationStep) +
              " s) from " + formatNumber(o.startTime) + " s to " + formatNumber(s.finalTime) +
              " s, output interval " + formatNumber(o.outputInterval) + " s: " + std::to_string(s.steps) +
              " communication steps, ";
    }
    char wall[40];
    std::snprintf(wall, sizeof wall, "%.3f", s.wallSeconds);
    text += std::string(wall) + " s wall time.";
    if (s.terminatedByModel) text += " The unit ended the simulation early.";
    text += outputs;
    std::printf("%s\n", text.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace zarnivo::sim::cli

int main(int argc, char** argv) {
  using namespace zarnivo::sim;
  return toolMain("zarnivo-sim", argc, argv, &cli::parseCommandLine, &cli::usageText, &cli::run);
}
