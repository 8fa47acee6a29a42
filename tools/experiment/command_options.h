// Command-line options of the experiment, shared by zarnivo-sim and zarnivo-sweep: one getopt
// table, one parser, one help text.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "experiment/settings.h"

namespace zarnivo::sim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// getopt codes of the experiment options; a tool numbers its own options from FirstToolOption.
enum ExperimentOptionCode {
  OptionMode = 256,
  OptionStart,
  OptionStop,
  OptionInterval,
  OptionTolerance,
  OptionStep,
  OptionRecord,
  OptionLog,
  OptionJacobian,
  FirstToolOption
};

// The experiment options followed by `toolOptions` and the terminating entry.
std::vector<option> longOptions(const std::vector<option>& toolOptions);

// Applies an experiment option; false when `code` is not one. Throws UsageError for bad values.
bool parseExperimentOption(int code, const char* arg, ExperimentSettings& settings);

// A number given to `option`; throws UsageError when it does not parse.
double numberOption(const char* option, const char* text);
// A comma-separated list of names given to `option`; throws UsageError for an empty name.
std::vector<std::string> nameListOption(const char* option, const std::string& text);

// The error for getopt's answer ':' (missing value) or '?' (unknown option).
[[noreturn]] void optionError(int code, char** argv);
// The one argument after the options, FILE.fmu; throws UsageError when there is none or more.
std::string fmuArgument(int argc, char** argv);

// The frame of a tool's main(): bad options give "TOOL: error: ... (see TOOL --help)" and exit 2,
// --help prints the usage, a failing run gives "TOOL: error: ..." and exit 1.
template <typename CommandLine>
int toolMain(const char* tool, int argc, char** argv, CommandLine (*parse)(int, char**), const char* (*usage)(),
             int (*run)(const CommandLine&)) {
  CommandLine cl;
  try {
    cl = parse(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: error: %s (see %s --help)\n", tool, error.what(), tool);
    return 2;
  }
  if (cl.help) {
    std::fputs(usage(), stdout);
    return 0;
  }
  try {
    return run(cl);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: %s\n", tool, error.what());
    return 1;
  }
}

// SIGINT and SIGTERM set a flag the tools poll to stop a run; a second one ends the process.
void catchInterrupts();
bool interruptRequested();

// A message of the unit as the tools show it: "INSTANCE [Status] category: text" (no line break).
std::string logLine(const LogMessage& message);

// Help lines of the experiment options (each ends with a line break).
const char* experimentOptionsHelp();

}  // namespace zarnivo::sim
