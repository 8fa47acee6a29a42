/*
 * Turns the arguments of zarnivo-sim into a CommandLine and supplies its help text. Each option is
 * offered first to parseExperimentOption(), which handles the shared ones, and only what it
 * declines reaches the switch here. Problems are thrown as UsageError before any file is opened
 * here, and the checks that need the whole command line follow the option loop.
 */
#include "zarnivo-sim/command_line.h"

#include <getopt.h>

#include "zarnivo-sim/output.h"

namespace zarnivo::sim::cli {

const char* usageText() {
  // Static, because the returned pointer refers to this string's own storage.
  static const std::string text = std::string(R"(Usage: zarnivo-sim [OPTIONS] FILE.fmu

Simulates an FMI 2.0 or FMI 3.0 unit (the archive's modelDescription.xml says which): model
exchange with CVODE (BDF, event location on the event indicators) or co-simulation through
fmi2DoStep / fmi3DoStep.

Options:
)") + experimentOptionsHelp() +
                                  R"(  --set NAME=VALUE      set a parameter or start value before initialization (repeatable);
                        the value must parse as the variable's type (Real, Integer,
                        Boolean true/false/1/0, String)
  --csv FILE            write the recorded variables as CSV: a header "time,NAME..." and one
                        row per output point; an event gives two rows at its instant (before
                        and after)
  --plot FILE           plot the recorded variables over time (needs gnuplot); the name's
                        extension gives the format: .png, .svg or .pdf
  --quiet               no progress display and no summary
  --help                show this text

Messages of the unit's logger are shown on standard error (or in the --log-file) with their
status and category; what the unit itself prints goes to standard output.
In co-simulation the rows come at the communication points (--step); --interval, when
given, must be a multiple of the step.
Exit status: 0 on success, 1 when the simulation fails, 2 for invalid options.
)";
  return text.c_str();
}

namespace {

// Numbering starts at FirstToolOption to keep these codes apart from those of the shared options.
enum Option { Set = FirstToolOption, Csv, Plot };

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  static const std::vector<option> options = longOptions({{"set", required_argument, nullptr, Set},
                                                          {"csv", required_argument, nullptr, Csv},
                                                          {"plot", required_argument, nullptr, Plot},
                                                          {"quiet", no_argument, nullptr, 'q'},
                                                          {"help", no_argument, nullptr, 'h'}});
  CommandLine cl;
  // getopt_long prints nothing itself; errors are left to optionError(), called from the switch.
  opterr = 0;
  optind = 1;
  for (;;) {
    // The leading colon makes a missing argument come back as ':' instead of '?', so the two
    // errors can be told apart.
    int c = getopt_long(argc, argv, ":qh", options.data(), nullptr);
    if (c == -1) break;
    const char* arg = optarg;
    if (parseExperimentOption(c, arg, cl.experiment, cl.common)) continue;
    switch (c) {
      case Set: {
        std::string text = arg;
        // Only the first '=' separates: "s=a=b" sets s to "a=b", and "s=" gives an empty value,
        // while "=5" has no name and is refused.
        std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0)
          throw UsageError("invalid --set '" + text + "' (expected NAME=VALUE)");
        cl.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        break;
      }
      case Csv:
      case Plot:
        if (*arg == '\0') throw UsageError(std::string("empty file name for ") + (c == Csv ? "--csv" : "--plot"));
        (c == Csv ? cl.csvPath : cl.plotPath) = arg;
        // Called only for its exception: an unsupported extension is refused now, not after a long
        // simulation.
        if (c == Plot) plotFormat(arg);
        break;
      case 'q': cl.quiet = true; break;
      case 'h': cl.help = true; break;
      default: optionError(c, argv);
    }
  }
  // Help needs no FMU argument, so it returns before fmuArgument() asks for one.
  if (cl.help) return cl;
  cl.fmuPath = fmuArgument(argc, argv, cl.common);
  // gnuplotString() turns control characters into blanks, so a path with a line break would name a
  // different file in the plot script.
  for (const char* p : {"--csv", "--plot"}) {
    const std::string& path = std::string(p) == "--csv" ? cl.csvPath : cl.plotPath;
    if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
      throw UsageError(std::string("the file name given to ") + p + " contains a line break");
  }
  return cl;
}

}  // namespace zarnivo::sim::cli
