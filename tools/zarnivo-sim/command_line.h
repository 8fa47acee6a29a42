// Options of zarnivo-sim.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zarnivo::sim::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::string fmuPath;
  std::optional<std::string> mode;  // "me" or "cs"
  std::optional<double> start, stop, interval, tolerance, step;
  std::vector<std::pair<std::string, std::string>> sets;  // --set name=value, in order
  std::optional<std::vector<std::string>> record;
  std::optional<std::vector<std::string>> logCategories;
  std::string csvPath;
  std::string plotPath;
  bool quiet = false;
  bool help = false;
};

// Throws UsageError naming the offending option or value.
CommandLine parseCommandLine(int argc, char** argv);

const char* usageText();

}  // namespace zarnivo::sim::cli
