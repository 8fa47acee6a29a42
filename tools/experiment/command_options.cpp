#include "experiment/command_options.h"

#include <csignal>

namespace zarnivo::sim {

std::vector<option> longOptions(const std::vector<option>& toolOptions) {
  std::vector<option> all = {
      {"mode", required_argument, nullptr, OptionMode},
      {"start", required_argument, nullptr, OptionStart},
      {"stop", required_argument, nullptr, OptionStop},
      {"interval", required_argument, nullptr, OptionInterval},
      {"tolerance", required_argument, nullptr, OptionTolerance},
      {"step", required_argument, nullptr, OptionStep},
      {"record", required_argument, nullptr, OptionRecord},
      {"log", required_argument, nullptr, OptionLog},
  };
  all.insert(all.end(), toolOptions.begin(), toolOptions.end());
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

double numberOption(const char* option, const char* text) {
  auto value = parseReal(text);
  if (!value) throw UsageError(std::string("invalid value '") + text + "' for " + option + " (expected a number)");
  return *value;
}

std::vector<std::string> nameListOption(const char* option, const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) throw UsageError(std::string("empty name in ") + option + " '" + text + "'");
    items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

bool parseExperimentOption(int code, const char* arg, ExperimentSettings& s) {
  switch (code) {
    case OptionMode:
      if (std::string(arg) != "me" && std::string(arg) != "cs")
        throw UsageError(std::string("invalid value '") + arg + "' for --mode (expected me or cs)");
      s.mode = arg;
      return true;
    case OptionStart: s.start = numberOption("--start", arg); return true;
    case OptionStop: s.stop = numberOption("--stop", arg); return true;
    case OptionInterval: s.interval = numberOption("--interval", arg); return true;
    case OptionTolerance: s.tolerance = numberOption("--tolerance", arg); return true;
    case OptionStep: s.step = numberOption("--step", arg); return true;
    case OptionRecord:
      if (!s.record) s.record.emplace();
      for (auto& name : nameListOption("--record", arg)) s.record->push_back(std::move(name));
      return true;
    case OptionLog:
      if (!s.logCategories) s.logCategories.emplace();
      for (auto& name : nameListOption("--log", arg)) s.logCategories->push_back(std::move(name));
      return true;
    default: return false;
  }
}

void optionError(int code, char** argv) {
  if (code == ':') throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
  throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
}

std::string fmuArgument(int argc, char** argv) {
  if (optind >= argc) throw UsageError("no FMU given");
  if (argc - optind > 1) throw UsageError(std::string("unexpected argument '") + argv[optind + 1] + "'");
  return argv[optind];
}

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int signal) {
  interrupted = 1;
  std::signal(signal, SIG_DFL);  // a second interrupt ends the process at once
}

}  // namespace

void catchInterrupts() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

bool interruptRequested() { return interrupted != 0; }

std::string logLine(const LogMessage& m) {
  return std::string(m.instanceName) + " [" + statusLabel(m.status) + "] " + std::string(m.category) + ": " +
         std::string(m.text);
}

const char* experimentOptionsHelp() {
  return R"(  --mode me|cs          model exchange (default when the unit offers it) or co-simulation
  --start T             start time (default: DefaultExperiment, else 0)
  --stop T              stop time (default: DefaultExperiment, else start + 1)
  --interval DT         output interval (default: DefaultExperiment stepSize, else (stop-start)/500)
  --tolerance TOL       relative tolerance (default: DefaultExperiment, else 1e-6)
  --step H              co-simulation communication step (default: DefaultExperiment stepSize, else
                        the output interval)
  --record NAME[,NAME...]
                        variables to record (repeatable; default: the states)
  --log CAT[,CAT...]    FMI log categories to enable; "all" enables every category, "none"
                        none (default: the unit's logStatusWarning/Error/Fatal categories)
)";
}

}  // namespace zarnivo::sim
