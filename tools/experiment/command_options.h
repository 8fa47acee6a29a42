// Command-line options of the experiment, shared by zarnivo-sim and zarnivo-sweep: one getopt
// table, one parser, one help text.
#pragma once

#include <getopt.h>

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

// A message of the unit as the tools show it: "INSTANCE [Status] category: text" (no line break).
std::string logLine(const LogMessage& message);

// Help lines of the experiment options (each ends with a line break).
const char* experimentOptionsHelp();

}  // namespace zarnivo::sim
