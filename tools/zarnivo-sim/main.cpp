// zarnivo-sim: a command-line importer for FMI 2.0 units.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#include "zarnivo-sim/command_line.h"
#include "zarnivo-sim/output.h"

namespace zarnivo::sim::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int signal) {
  interrupted = 1;
  std::signal(signal, SIG_DFL);  // a second interrupt ends the process at once
}

class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string formatNumber(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

const char* statusLabel(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "OK";
    case fmi2Warning: return "Warning";
    case fmi2Discard: return "Discard";
    case fmi2Error: return "Error";
    case fmi2Fatal: return "Fatal";
    case fmi2Pending: return "Pending";
  }
  return "?";
}

StartValue startValue(const ModelDescription& md, const std::string& name, const std::string& text) {
  const ScalarVariable* v = md.find(name);
  if (v == nullptr) throw RunError("unknown variable '" + name + "' in --set");
  if (!v->settableBeforeInitialization())
    throw RunError("variable '" + name + "' cannot be set (causality " + v->causality + ", variability " +
                   v->variability + (v->initial.empty() ? "" : ", initial " + v->initial) + ")");
  StartValue s{v->ref(), 0.0};
  auto bad = [&]() {
    return RunError("invalid value '" + text + "' for " + variableTypeName(v->type) + " variable '" + name + "'");
  };
  switch (v->type) {
    case VariableType::Real: {
      auto x = parseReal(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::Integer: {
      auto x = parseInteger(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::Boolean: {
      auto x = parseBoolean(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::String: s.value = text; break;
  }
  return s;
}

std::vector<VariableRef> recordedVariables(const ModelDescription& md, const CommandLine& cl) {
  std::vector<VariableRef> refs;
  if (cl.record) {
    for (const std::string& name : *cl.record) {
      const ScalarVariable* v = md.find(name);
      if (v == nullptr) throw RunError("unknown variable '" + name + "' in --record");
      if (v->type == VariableType::String) throw RunError("String variable '" + name + "' cannot be recorded");
      refs.push_back(v->ref());
    }
    return refs;
  }
  for (std::size_t index : md.states) refs.push_back(md.variables[index].ref());
  if (refs.empty())
    for (const ScalarVariable& v : md.variables)
      if (v.causality == "output" && v.type != VariableType::String) refs.push_back(v.ref());
  return refs;
}

void configureLogging(const ModelDescription& md, const CommandLine& cl, SimulationOptions& o) {
  auto declared = [&md](const std::string& name) {
    return std::find(md.logCategories.begin(), md.logCategories.end(), name) != md.logCategories.end();
  };
  if (!cl.logCategories) {
    // By default the unit reports its warnings and errors, so that a failing call explains itself.
    for (const char* name : {"logStatusWarning", "logStatusError", "logStatusFatal"})
      if (declared(name)) o.logCategories.emplace_back(name);
    o.setDebugLogging = !o.logCategories.empty();
    return;
  }
  const auto& given = *cl.logCategories;
  if (given.size() == 1 && given[0] == "none") return;
  o.instantiateLoggingOn = true;
  o.setDebugLogging = true;
  if (given.size() == 1 && given[0] == "all") return;  // empty list: every category
  for (const std::string& name : given) {
    if (!md.logCategories.empty() && !declared(name)) {
      std::string known;
      for (const auto& c : md.logCategories) known += (known.empty() ? "" : ", ") + c;
      throw RunError("unknown log category '" + name + "' (the unit declares: " + known + ")");
    }
    o.logCategories.push_back(name);
  }
}

class Progress {
 public:
  explicit Progress(bool show, double start, double stop) : show_(show), start_(start), stop_(stop) {}
  bool operator()(double t) {
    if (interrupted) return false;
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

  const bool me = cl.mode ? *cl.mode == "me" : md.modelExchangeIdentifier.has_value();
  if (me && !md.modelExchangeIdentifier) throw RunError("the unit does not support model exchange (--mode me)");
  if (!me && !md.coSimulationIdentifier) throw RunError("the unit does not support co-simulation (--mode cs)");
  const std::string identifier = me ? *md.modelExchangeIdentifier : *md.coSimulationIdentifier;

  SimulationOptions o;
  const DefaultExperiment& de = md.defaultExperiment;
  o.instanceName = identifier;
  o.guid = md.guid;
  o.resourceLocation = fmu.resourceUri();
  o.startTime = cl.start.value_or(de.startTime.value_or(0.0));
  o.stopTime = cl.stop.value_or(de.stopTime.value_or(o.startTime + 1.0));
  if (!(o.stopTime > o.startTime))
    throw RunError("the stop time " + formatNumber(o.stopTime) + " must lie after the start time " +
                   formatNumber(o.startTime));
  o.outputInterval = cl.interval.value_or(de.stepSize.value_or((o.stopTime - o.startTime) / 500.0));
  if (!(o.outputInterval > 0.0)) throw RunError("the output interval must be positive");
  o.tolerance = cl.tolerance.value_or(de.tolerance.value_or(1e-6));
  if (!(o.tolerance > 0.0)) throw RunError("the tolerance must be positive");
  o.communicationStep = cl.step.value_or(o.outputInterval);
  if (!(o.communicationStep > 0.0)) throw RunError("the communication step must be positive");
  if (cl.step && me) std::fprintf(stderr, "zarnivo-sim: warning: --step applies to co-simulation only\n");
  o.numberOfStates = md.states.size();
  o.numberOfEventIndicators = md.numberOfEventIndicators;
  for (const auto& [name, value] : cl.sets) o.startValues.push_back(startValue(md, name, value));
  o.recorded = recordedVariables(md, cl);
  if (!cl.plotPath.empty() && o.recorded.empty()) throw RunError("nothing to plot: no variables are recorded");
  configureLogging(md, cl, o);

  const std::filesystem::path binary = fmu.binaryPath(identifier);
  LoadedUnit unit = LoadedUnit::open(binary.string());

  Progress progress(!cl.quiet && isatty(STDERR_FILENO), o.startTime, o.stopTime);
  o.progress = [&progress](double t) { return progress(t); };
  o.logger = [&progress](const LogMessage& m) {
    progress.clear();
    std::fprintf(stderr, "%.*s [%s] %.*s: %.*s\n", static_cast<int>(m.instanceName.size()), m.instanceName.data(),
                 statusLabel(m.status), static_cast<int>(m.category.size()), m.category.data(),
                 static_cast<int>(m.text.size()), m.text.data());
  };
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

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
      text += " in co-simulation (fmi2DoStep, communication step " + formatNumber(o.communicationStep) +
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
  cli::CommandLine cl;
  try {
    cl = cli::parseCommandLine(argc, argv);
  } catch (const cli::UsageError& error) {
    std::fprintf(stderr, "zarnivo-sim: error: %s (see zarnivo-sim --help)\n", error.what());
    return 2;
  }
  if (cl.help) {
    std::fputs(cli::usageText(), stdout);
    return 0;
  }
  try {
    return cli::run(cl);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "zarnivo-sim: error: %s\n", error.what());
    return 1;
  }
}
