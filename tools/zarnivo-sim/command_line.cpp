#include "zarnivo-sim/command_line.h"

#include <getopt.h>

#include "archive/model_description.h"

namespace zarnivo::sim::cli {

const char* usageText() {
  return R"(Usage: zarnivo-sim [OPTIONS] FILE.fmu

Simulates an FMI 2.0 unit: model exchange with CVODE (BDF, event location on the event
indicators) or co-simulation through fmi2DoStep.

Options:
  --mode me|cs          model exchange (default when the unit offers it) or co-simulation
  --start T             start time (default: DefaultExperiment, else 0)
  --stop T              stop time (default: DefaultExperiment, else start + 1)
  --interval DT         output interval (default: DefaultExperiment stepSize, else (stop-start)/500)
  --tolerance TOL       relative tolerance (default: DefaultExperiment, else 1e-6)
  --step H              co-simulation communication step (default: DefaultExperiment stepSize, else
                        the output interval)
  --set NAME=VALUE      set a parameter or start value before initialization (repeatable);
                        the value must parse as the variable's type (Real, Integer,
                        Boolean true/false/1/0, String)
  --record NAME[,NAME...]
                        variables to record (repeatable; default: the states)
  --log CAT[,CAT...]    FMI log categories to enable; "all" enables every category, "none"
                        none (default: the unit's logStatusWarning/Error/Fatal categories)
  --csv FILE            write the recorded variables as CSV: a header "time,NAME..." and one
                        row per output point; an event gives two rows at its instant (before
                        and after)
  --plot FILE.png       plot the recorded variables over time (needs gnuplot)
  --quiet               no progress display and no summary
  --help                show this text

Messages of the unit's logger are shown on standard error with their status and category.
Exit status: 0 on success, 1 when the simulation fails, 2 for invalid options.
)";
}

namespace {

double number(const char* option, const char* text) {
  auto value = parseReal(text);
  if (!value) throw UsageError(std::string("invalid value '") + text + "' for " + option + " (expected a number)");
  return *value;
}

std::vector<std::string> list(const char* option, const std::string& text) {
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

enum Option { Mode = 256, Start, Stop, Interval, Tolerance, Step, Set, Record, Log, Csv, Plot };

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  static const option options[] = {
      {"mode", required_argument, nullptr, Mode},         {"start", required_argument, nullptr, Start},
      {"stop", required_argument, nullptr, Stop},         {"interval", required_argument, nullptr, Interval},
      {"tolerance", required_argument, nullptr, Tolerance}, {"step", required_argument, nullptr, Step},
      {"set", required_argument, nullptr, Set},           {"record", required_argument, nullptr, Record},
      {"log", required_argument, nullptr, Log},           {"csv", required_argument, nullptr, Csv},
      {"plot", required_argument, nullptr, Plot},         {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},                {nullptr, 0, nullptr, 0}};
  CommandLine cl;
  opterr = 0;
  optind = 1;
  for (;;) {
    int c = getopt_long(argc, argv, ":qh", options, nullptr);
    if (c == -1) break;
    const char* arg = optarg;
    switch (c) {
      case Mode:
        if (std::string(arg) != "me" && std::string(arg) != "cs")
          throw UsageError(std::string("invalid value '") + arg + "' for --mode (expected me or cs)");
        cl.mode = arg;
        break;
      case Start: cl.start = number("--start", arg); break;
      case Stop: cl.stop = number("--stop", arg); break;
      case Interval: cl.interval = number("--interval", arg); break;
      case Tolerance: cl.tolerance = number("--tolerance", arg); break;
      case Step: cl.step = number("--step", arg); break;
      case Set: {
        std::string text = arg;
        std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0)
          throw UsageError("invalid --set '" + text + "' (expected NAME=VALUE)");
        cl.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        break;
      }
      case Record: {
        if (!cl.record) cl.record.emplace();
        for (auto& name : list("--record", arg)) cl.record->push_back(std::move(name));
        break;
      }
      case Log: {
        if (!cl.logCategories) cl.logCategories.emplace();
        for (auto& name : list("--log", arg)) cl.logCategories->push_back(std::move(name));
        break;
      }
      case Csv:
      case Plot:
        if (*arg == '\0') throw UsageError(std::string("empty file name for ") + (c == Csv ? "--csv" : "--plot"));
        (c == Csv ? cl.csvPath : cl.plotPath) = arg;
        break;
      case 'q': cl.quiet = true; break;
      case 'h': cl.help = true; break;
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (cl.help) return cl;
  if (optind >= argc) throw UsageError("no FMU given");
  if (argc - optind > 1) throw UsageError(std::string("unexpected argument '") + argv[optind + 1] + "'");
  cl.fmuPath = argv[optind];
  for (const char* p : {"--csv", "--plot"}) {
    const std::string& path = std::string(p) == "--csv" ? cl.csvPath : cl.plotPath;
    if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
      throw UsageError(std::string("the file name given to ") + p + " contains a line break");
  }
  return cl;
}

}  // namespace zarnivo::sim::cli
