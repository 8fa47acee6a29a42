// Options of zarnivo-sim.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "experiment/command_options.h"
#include "experiment/settings.h"

namespace zarnivo::sim::cli {

struct CommandLine {
  std::string fmuPath;
  ExperimentSettings experiment;
  CommonOptions common;
  std::vector<std::pair<std::string, std::string>> sets;  // --set name=value, in order
  std::string csvPath;
  std::string plotPath;
  bool quiet = false;
  bool help = false;
};

// Throws UsageError naming the offending option or value.
CommandLine parseCommandLine(int argc, char** argv);

const char* usageText();

}  // namespace zarnivo::sim::cli
