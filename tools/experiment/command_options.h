// Command-line options of the experiment, shared by zarnivo-sim and zarnivo-sweep: one getopt
// table, one parser, one help text.
#pragma once

#include <getopt.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/model_description.h"
#include "experiment/settings.h"

namespace zarnivo::sim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// getopt codes of the options both tools take; a tool numbers its own options from FirstToolOption.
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
  OptionLogFile,
  OptionList,
  FirstToolOption
};

// What both tools take beside the experiment.
struct CommonOptions {
  std::optional<std::string> list;  // --list [WHAT]: the variables to show instead of running
  std::string logFile;              // --log-file FILE: the unit's messages go there
};

// The common options followed by `toolOptions` and the terminating entry.
std::vector<option> longOptions(const std::vector<option>& toolOptions);

// Applies a common option; false when `code` is not one. Throws UsageError for bad values.
bool parseExperimentOption(int code, const char* arg, ExperimentSettings& settings, CommonOptions& common);

// A number given to `option`; throws UsageError when it does not parse.
double numberOption(const char* option, const char* text);
// A comma-separated list of names given to `option`, blanks around each name dropped; throws
// UsageError for an empty name.
std::vector<std::string> nameListOption(const char* option, const std::string& text);

// The error for getopt's answer ':' (missing value) or '?' (unknown option).
[[noreturn]] void optionError(int code, char** argv);
// The one argument after the options, FILE.fmu; throws UsageError when there is none or more.
// With a bare --list, a second argument that names what to list is taken as its value
// ("--list parameters FILE.fmu").
std::string fmuArgument(int argc, char** argv, CommonOptions& common);

// Writes the variables --list asks for ("", "all", "parameters", "states", "inputs", "outputs"):
// name, causality, variability, start, unit and description, in aligned columns.
void listVariables(const ModelDescription& md, const std::string& what, std::FILE* out);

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

// Where the tools write the unit's logger messages: standard error, or the --log-file, opened
// (and so checked) before the run. One write per message: lines of several threads do not mix.
class MessageSink {
 public:
  explicit MessageSink(const std::string& path);  // "" for standard error; throws OutputError
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;
  ~MessageSink();
  void write(const std::string& line);
  bool toFile() const { return file_ != nullptr; }
  // " 2712345 messages of the unit written to FILE." for a log file, else ""; throws OutputError
  // when the file could not be written.
  std::string summary();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::atomic<std::uint64_t> count_{0};
};

// Help lines of the experiment options (each ends with a line break).
const char* experimentOptionsHelp();

}  // namespace zarnivo::sim
