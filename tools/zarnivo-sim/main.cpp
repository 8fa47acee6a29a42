// zarnivo-sim: a command-line importer for FMI 2.0 and FMI 3.0 units.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#include "experiment/command_options.h"
#include "experiment/opened_fmu.h"
#include "experiment/settings.h"
#include "experiment/unit_messages.h"
#include "zarnivo-sim/command_line.h"
#include "zarnivo-sim/output.h"

namespace zarnivo::sim::cli {
namespace {

// For a run whose options parsed but which cannot do what they ask, such as plotting when nothing
// is recorded.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The simulation's progress callback: it draws a status line on standard error and also carries
// interrupts, since returning false is how it asks the simulation to stop. Whoever prints to the
// same terminal calls clear() first.
class Progress {
 public:
  explicit Progress(bool show, double start, double stop) : show_(show), start_(start), stop_(stop) {}
  bool operator()(double t) {
    // Tested before show_, so a quiet run can be interrupted too.
    if (interruptRequested()) return false;
    if (!show_) return true;
    auto now = std::chrono::steady_clock::now();
    // Runs shorter than half a second show nothing; after that the line is redrawn at most five
    // times a second, however small the steps are.
    if (now - began_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200)) return true;
    last_ = now;
    // From 0 to 10 s, t = 2.5 gives 25.0 %. An empty time span counts as complete, which avoids
    // dividing by zero.
    double share = stop_ > start_ ? 100.0 * (t - start_) / (stop_ - start_) : 100.0;
    std::fprintf(stderr, "\rzarnivo-sim: t = %-12.6g (%5.1f %%)", t, share);
    std::fflush(stderr);
    shown_ = true;
    return true;
  }
  void clear() {
    // The status line normally takes 39 columns (17 of fixed text, 12 for the time, 10 for the
    // share), so 48 blanks cover it.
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

// "Zarnivo: model exchange, 0 to 0.001 s, tolerance 1e-06; V.V=60"
std::string plotTitle(const ModelDescription& md, const Experiment& experiment, const CommandLine& cl) {
  const SimulationOptions& o = experiment.options;
  std::string title = (md.modelName.empty() ? experiment.identifier : md.modelName) + ": ";
  title += experiment.modelExchange ? "model exchange" : "co-simulation, step " + formatNumber(o.communicationStep) + " s";
  title += ", " + formatNumber(o.startTime) + " to " + formatNumber(o.stopTime) + " s, tolerance " +
           formatNumber(o.tolerance);
  // Two settings a=1 and b=2 are added as "; a=1, b=2".
  for (std::size_t i = 0; i < cl.sets.size(); ++i)
    title += (i == 0 ? "; " : ", ") + cl.sets[i].first + "=" + cl.sets[i].second;
  return title;
}

// Works in the order prepare, check, simulate, write: whatever can be refused from the options or
// output paths is refused before the possibly long simulation. Errors leave as exceptions; a
// normal return is 0.
int run(const CommandLine& cl) {
  const std::shared_ptr<const OpenedFmu> fmu = OpenedFmu::open(cl.fmuPath);
  const ModelDescription& md = fmu->modelDescription();
  // Listing needs only the model description, so it is done before an experiment is set up or a
  // binary is loaded.
  if (cl.common.list) {
    listVariables(md, *cl.common.list, stdout);
    return 0;
  }

  Experiment experiment = setUpExperiment(md, fmu->archive(), cl.experiment);
  const bool me = experiment.modelExchange;
  const std::string& identifier = experiment.identifier;
  // A reference into experiment, so the start values and callbacks added below are part of what
  // plotTitle() and the simulation see.
  SimulationOptions& o = experiment.options;
  if (cl.experiment.step && me) std::fprintf(stderr, "zarnivo-sim: warning: --step applies to co-simulation only\n");
  // Values are parsed by the type of the variable they name. A name given twice adds two entries,
  // in the order typed.
  for (const auto& [name, value] : cl.sets) o.startValues.push_back(parseStartValue(settableVariable(md, name, "in --set"), value));
  // plotCsv() would refuse this as well, but only once the simulation was over.
  if (!cl.plotPath.empty() && o.recorded.empty()) throw RunError("nothing to plot: no variables are recorded");
  // Every output place is checked before the run.
  for (const std::string* path : {&cl.csvPath, &cl.plotPath})
    if (!path->empty()) checkWritable(*path);
  MessageSink messages(cl.common.logFile);

  const LoadedUnit& unit = fmu->binary(identifier);

  // Without a terminal the carriage returns would only clutter a redirected error stream, so the
  // line is left out.
  Progress progress(!cl.quiet && isatty(STDERR_FILENO), o.startTime, o.stopTime);
  // Both callbacks refer to local objects of this function and must not be called after it
  // returns.
  o.progress = [&progress](double t) { return progress(t); };
  o.logger = [&progress, &messages, &md](const LogMessage& m) {
    // Wipes the status line so that the message does not start in the middle of it. Messages bound
    // for a log file do not touch the terminal, so the line can stay.
    if (!messages.toFile()) progress.clear();
    messages.write(logLine(m, md));
  };
  // From here on an interrupt is a request that Progress passes to the simulation, which still
  // lets the rows computed so far be saved.
  catchInterrupts();

  SimulationResult result;
  try {
    result = me ? simulateModelExchange(unit, o) : simulateCoSimulation(unit, o);
  } catch (const SimulationError& error) {
    progress.clear();
    const SimulationResult& partial = error.partial();
    // A failed run still leaves its rows in the CSV, provided there are any. An OutputError while
    // saving them is swallowed so that it cannot hide the reason for the failure.
    if (!cl.csvPath.empty() && partial.trajectory.rows() > 0) {
      try {
        writeCsv(partial.trajectory, cl.csvPath);
        std::fprintf(stderr, "zarnivo-sim: results up to t = %g written to %s\n", partial.statistics.finalTime,
                     cl.csvPath.c_str());
      } catch (const OutputError&) {
      }
    }
    // Rethrows the SimulationError, not an OutputError caught inside this handler.
    throw;
  }
  progress.clear();

  std::string outputs;
  if (!cl.csvPath.empty()) {
    writeCsv(result.trajectory, cl.csvPath);
    outputs += " " + std::to_string(result.trajectory.rows()) + " rows written to " + cl.csvPath + ".";
  }
  if (!cl.plotPath.empty()) {
    // Holds the plot script, and also the CSV when none was requested. It has to outlive the
    // plotCsv() call, because gnuplot reads both files from it.
    TemporaryDirectory scratch("zarnivo-sim-plot-");
    std::string data = cl.csvPath;
    if (data.empty()) {
      data = (scratch.path() / "result.csv").string();
      writeCsv(result.trajectory, data);
    }
    PlotLabels labels{plotTitle(md, experiment, cl), {}};
    // Units are matched to the curves by position, so they must follow the order of the
    // trajectory's variables.
    for (const VariableRef& v : o.recorded) labels.units.push_back(md.find(v.name)->unit);
    plotCsv(result.trajectory, data, cl.plotPath, labels, (scratch.path() / "plot.gp").string());
    outputs += " Plot written to " + cl.plotPath + ".";
  }
  if (outputs.empty()) outputs = " No output file requested (--csv, --plot).";
  outputs += messages.summary();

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
      // Mentioned only when the unit discarded something, to keep the usual summary short.
      if (s.discardedCalls > 0)
        text += std::to_string(s.discardedCalls) + " evaluations discarded by the unit (" +
                std::to_string(s.discardRestarts) + " integrator restarts), ";
    } else {
      // Output points per communication step, rounded because the quotient of two decimals may
      // miss the whole number: 0.3 / 0.1 is slightly below 3. An interval of 0.1 with a step of
      // 0.02 reads "every 5 steps (0.1 s)".
      const long every = std::lround(o.outputInterval / o.communicationStep);
      text += std::string(" in co-simulation (") + (experiment.version == FmiVersion::Fmi2 ? "fmi2DoStep" : "fmi3DoStep") +
              ", communication step " + formatNumber(o.communicationStep) +
              " s) from " + formatNumber(o.startTime) + " s to " + formatNumber(s.finalTime) + " s: " +
              std::to_string(s.steps) + " communication steps, a row " +
              (every == 1 ? std::string("every step")
                          : "every " + std::to_string(every) + " steps (" + formatNumber(o.outputInterval) + " s)") +
              ", ";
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
