/*
 * Turns a command line into ExperimentSettings and CommonOptions, and provides the variable
 * listing, the interrupt flag and the message output around a run. The table from longOptions
 * makes getopt_long return codes; parseExperimentOption stores the shared ones and answers false
 * for others, which leaves a tool's own codes to its caller. fmuArgument starts at getopt's
 * optind, so it has to run after the option loop. Wrong usage throws UsageError, and a message
 * file that cannot be written throws OutputError.
 */
#include "experiment/command_options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "experiment/csv.h"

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
      {"jacobian", required_argument, nullptr, OptionJacobian},
      {"log-file", required_argument, nullptr, OptionLogFile},
      {"list", optional_argument, nullptr, OptionList},
  };
  all.insert(all.end(), toolOptions.begin(), toolOptions.end());
  // getopt_long reads the table up to an all-zero entry, so this one must stay last; options added
  // behind it would not be found.
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

double numberOption(const char* option, const char* text) {
  auto value = parseReal(text);
  if (!value) throw UsageError(std::string("invalid value '") + text + "' for " + option + " (expected a number)");
  return *value;
}

// Splits at commas and trims blanks and tabs: "a, b" gives "a" and "b". The text after the last
// comma counts as an item too, so "a,", "a,,b" and "" all throw.
std::vector<std::string> nameListOption(const char* option, const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For an item of blanks only, the search returns npos and everything is erased; below, npos +
    // 1 wraps to 0, which is harmless on the empty string.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item.empty()) throw UsageError(std::string("empty name in ") + option + " '" + text + "'");
    items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

namespace {

constexpr const char* kListWords[] = {"all", "parameters", "states", "inputs", "outputs"};

bool listWord(const std::string& word) {
  for (const char* w : kListWords)
    if (word == w) return true;
  return false;
}

}  // namespace

bool parseExperimentOption(int code, const char* arg, ExperimentSettings& s, CommonOptions& common) {
  switch (code) {
    case OptionList:
      // A bare --list arrives with a null arg. It is stored as an empty string, which still marks
      // the listing as requested and lets fmuArgument fill in the word.
      common.list = arg != nullptr ? arg : "";
      if (!common.list->empty() && !listWord(*common.list))
        throw UsageError(std::string("invalid value '") + arg +
                         "' for --list (expected all, parameters, states, inputs or outputs)");
      return true;
    case OptionLogFile:
      if (*arg == '\0') throw UsageError("empty file name for --log-file");
      common.logFile = arg;
      return true;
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
      // Repeated options add up: --record a,b --record c records a, b and c. Without the option
      // the list stays unset, which differs from a given one.
      if (!s.record) s.record.emplace();
      for (auto& name : nameListOption("--record", arg)) s.record->push_back(std::move(name));
      return true;
    case OptionJacobian:
      if (std::string(arg) != "directional" && std::string(arg) != "dq")
        throw UsageError(std::string("invalid value '") + arg + "' for --jacobian (expected directional or dq)");
      s.jacobian = arg;
      return true;
    case OptionLog:
      if (!s.logCategories) s.logCategories.emplace();
      for (auto& name : nameListOption("--log", arg)) s.logCategories->push_back(std::move(name));
      return true;
    default: return false;
  }
}

void optionError(int code, char** argv) {
  // getopt_long reports a missing value as ':' only when the option string begins with a colon.
  if (code == ':') throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
  throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
}

std::string fmuArgument(int argc, char** argv, CommonOptions& common) {
  // getopt_long takes an optional value only in the form --list=WHAT, so "--list states model.fmu"
  // leaves two operands. The first one that is a list word becomes the choice and the other is the
  // FMU, in either order. If neither is a list word, the second is reported as unexpected below.
  if (common.list && common.list->empty() && argc - optind == 2) {
    for (int i : {optind, optind + 1})
      if (listWord(argv[i])) {
        common.list = argv[i];
        return argv[i == optind ? optind + 1 : optind];
      }
  }
  if (optind >= argc) throw UsageError("no FMU given");
  if (argc - optind > 1) throw UsageError(std::string("unexpected argument '") + argv[optind + 1] + "'");
  return argv[optind];
}

void listVariables(const ModelDescription& md, const std::string& what, std::FILE* out) {
  std::vector<const ScalarVariable*> shown;
  if (what == "states") {
    // md.states holds indices into md.variables, so states appear in state order, not in the order
    // of the variables.
    for (std::size_t index : md.states) shown.push_back(&md.variables[index]);
  } else {
    // "all" and an empty word both end up with an empty causality, which lets every variable
    // through.
    const std::string causality = what == "parameters" ? "parameter"
                                  : what == "inputs"   ? "input"
                                  : what == "outputs"  ? "output"
                                                       : "";
    for (const ScalarVariable& v : md.variables)
      if (causality.empty() || v.causality == causality) shown.push_back(&v);
  }
  const std::vector<std::string> header = {"name", "causality", "variability", "start", "unit", "description"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const ScalarVariable* v : shown)
    rows.push_back({v->name, v->causality, v->variability, v->start.value_or(""), v->unit, v->description});
  std::vector<std::size_t> width(header.size(), 0);
  // The header is measured like any other row. The last column is left out because nothing follows
  // it, so long descriptions cause no padding.
  for (const auto& row : rows)
    for (std::size_t c = 0; c + 1 < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column width plus two: in a column 9 wide, "input" gets 9 - 5 + 2 = 6 spaces.
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    // A row without a description would otherwise end in the padding of the columns before it.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
  }
}

namespace {

// volatile sig_atomic_t is a type a signal handler may write while the interrupted code reads it.
// Nothing sets it back to 0.
volatile std::sig_atomic_t interrupted = 0;

// Only sets the flag, so a run has to poll interruptRequested() to stop. The default action
// returns just for the signal that arrived: after a SIGINT, a first SIGTERM still only sets the
// flag.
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

MessageSink::MessageSink(const std::string& path) : path_(path) {
  // Without a path no file is opened and write() goes to standard error.
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw OutputError("cannot write '" + path + "': " + std::strerror(errno));
}

MessageSink::~MessageSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void MessageSink::write(const std::string& line) {
  // The line and its newline go out in a single fputs, so that messages from several threads do
  // not mix within a line.
  const std::string text = line + "\n";
  std::fputs(text.c_str(), file_ != nullptr ? file_ : stderr);
  ++count_;
}

std::string MessageSink::summary() {
  if (file_ == nullptr) return "";
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier. The destructor ignores the result of fclose, so this is where such a loss
  // gets reported.
  if (std::fflush(file_) != 0 || std::ferror(file_))
    throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
  return " " + std::to_string(count_.load()) + " messages of the unit written to " + path_ + ".";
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
                        none (default: the unit's logStatusWarning/Error/Fatal categories);
                        logFmi2Call traces every call: millions of lines for one run
  --log-file FILE       write the unit's logger messages to FILE instead of standard error
  --list [WHAT]         list the unit's variables (name, causality, variability, start, unit,
                        description) and exit; WHAT: all (default), parameters, states,
                        inputs, outputs
  --jacobian directional|dq
                        model exchange: CVODE's Jacobian from the unit's directional derivatives
                        (default when the unit provides them) or by difference quotients
)";
}

}  // namespace zarnivo::sim
