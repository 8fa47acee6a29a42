// zarnivo-sweep: runs the cases of a parameter study on worker threads and writes one summary row
// per case.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "experiment/command_options.h"
#include "experiment/csv.h"
#include "experiment/opened_fmu.h"
#include "experiment/unit_messages.h"
#include "sweep/cases.h"
#include "sweep/sweep.h"

namespace zarnivo::sim::sweep_cli {
namespace {

// For a study that cannot run or was interrupted, as opposed to a single failed case, which is
// just a row of the summary.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What parseCommandLine() hands to run(). casesPath and outPath are filled unless help or a
// variable listing was asked for; an empty trajectoriesDir means that no trajectories are written.
struct CommandLine {
  std::string fmuPath;
  ExperimentSettings experiment;
  CommonOptions common;
  std::string casesPath;
  std::string outPath;
  std::string trajectoriesDir;
  std::size_t jobs = 0;  // 0: the core count
  bool quiet = false;
  bool help = false;
};

const char* usageText() {
  // Built on the first call and kept, since callers receive a pointer into it.
  static const std::string text = std::string(R"help(Usage: zarnivo-sweep [OPTIONS] FILE.fmu --cases CASES.csv --out SUMMARY.csv

Runs a parameter study of an FMI 2.0 or FMI 3.0 unit: the unit is loaded once and every case
(one row of CASES.csv) is simulated by its own instance on one of N worker threads.

CASES.csv has a header of variable names (parameters or start values) and one row of values per
case. SUMMARY.csv gets one row per case, in input order: "case" (1, 2, ...), the inputs,
"status" ("ok" or the error text), "final(X)", "min(X)", "max(X)" per recorded variable X,
"events", "steps" (integrator or communication steps) and "wall_time" (seconds). It is written
whole at the end, never in part.

Options:
  --cases FILE          the cases (required)
  --out FILE            the summary (required)
  --jobs N              worker threads (default: the number of cores)
  --trajectories DIR    also write each case's recorded variables to DIR/case-NNNN.csv, as
                        zarnivo-sim --csv writes them
)help") + experimentOptionsHelp() +
                                  R"(                        (with --log the unit's messages are shown, marked with their case)
  --quiet               no progress display and no closing line
  --help                show this text

A failed case's status names the failing call and, when the unit gave one, its own last
message (to the logger, or on standard output, where the unit's own diagnostics go).

Exit status: 0 when the summary is written (failed cases are rows of it), 1 when the study
cannot run, 2 for invalid options.
)";
  return text.c_str();
}

// Starts where the shared option codes end, so that one switch can tell them all apart.
enum Option { Cases = FirstToolOption, Out, Jobs, Trajectories };

// Options may come in any order, so missing ones can be noticed only after the loop. Throws
// UsageError for a bad option or value.
CommandLine parseCommandLine(int argc, char** argv) {
  static const std::vector<option> options = longOptions({{"cases", required_argument, nullptr, Cases},
                                                          {"out", required_argument, nullptr, Out},
                                                          {"jobs", required_argument, nullptr, Jobs},
                                                          {"trajectories", required_argument, nullptr, Trajectories},
                                                          {"quiet", no_argument, nullptr, 'q'},
                                                          {"help", no_argument, nullptr, 'h'}});
  CommandLine cl;
  opterr = 0;
  optind = 1;
  for (;;) {
    // With the leading colon a missing argument is returned as ':' and an unknown option as '?';
    // optionError() gets either one.
    int c = getopt_long(argc, argv, ":qh", options.data(), nullptr);
    if (c == -1) break;
    const char* arg = optarg;
    if (parseExperimentOption(c, arg, cl.experiment, cl.common)) continue;
    switch (c) {
      case Cases:
      case Out:
      case Trajectories: {
        const char* name = c == Cases ? "--cases" : c == Out ? "--out" : "--trajectories";
        if (*arg == '\0') throw UsageError(std::string("empty file name for ") + name);
        (c == Cases ? cl.casesPath : c == Out ? cl.outPath : cl.trajectoriesDir) = arg;
        break;
      }
      case Jobs: {
        auto n = parseInteger(arg);
        // Zero is refused here because jobs == 0 stands for "not given" in run().
        if (!n || *n < 1) throw UsageError(std::string("invalid value '") + arg + "' for --jobs (expected a positive integer)");
        cl.jobs = static_cast<std::size_t>(*n);
        break;
      }
      case 'q': cl.quiet = true; break;
      case 'h': cl.help = true; break;
      default: optionError(c, argv);
    }
  }
  // The early returns go from least to most needed: help wants nothing, a listing wants only the
  // FMU, and a study wants the cases and the summary file too.
  if (cl.help) return cl;
  cl.fmuPath = fmuArgument(argc, argv, cl.common);
  if (cl.common.list) return cl;
  if (cl.casesPath.empty()) throw UsageError("no cases given (--cases CASES.csv)");
  if (cl.outPath.empty()) throw UsageError("no summary file given (--out SUMMARY.csv)");
  return cl;
}

// Coarser units for longer times: 45 gives "45 s", 180 gives "3 min" and 7200 gives "2.0 h".
std::string duration(double seconds) {
  char buffer[40];
  if (seconds < 100) std::snprintf(buffer, sizeof buffer, "%.0f s", seconds);
  else if (seconds < 6000) std::snprintf(buffer, sizeof buffer, "%.0f min", seconds / 60);
  else std::snprintf(buffer, sizeof buffer, "%.1f h", seconds / 3600);
  return buffer;
}

// "zarnivo-sweep: 12/32 cases (1 failed), 4.1 cases/s, 5 s left" on one terminal line.
class ProgressLine {
 public:
  ProgressLine(bool show, std::size_t total) : show_(show), total_(total) {}
  void update(std::size_t done, std::size_t failed) {
    if (!show_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    // Average since the start, used to estimate the rest: 12 of 32 cases in 3 s are 4 cases/s,
    // leaving 20 / 4 = 5 s. Before the first case is done there is no rate to show.
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    char line[160];
    // n is the length written so far, which is where the next part is appended.
    int n = std::snprintf(line, sizeof line, "zarnivo-sweep: %zu/%zu cases", done, total_);
    if (failed > 0) n += std::snprintf(line + n, sizeof line - n, " (%zu failed)", failed);
    if (done > 0)
      std::snprintf(line + n, sizeof line - n, ", %.3g cases/s, %s left", rate,
                    duration(static_cast<double>(total_ - done) / rate).c_str());
    // Pads to the widest line shown before, so that a shorter text leaves no old characters behind
    // it.
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), line);
    width_ = std::max(width_, std::string(line).size());
    std::fflush(stderr);
  }
  void clear() {
    if (show_ && width_ > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    // Nothing is on the terminal any more, so a second clear() prints nothing.
    width_ = 0;
  }

 private:
  bool show_;
  std::size_t total_;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// Reads and checks everything first, then runs the cases, and writes the summary only after the
// last one. The exit code does not depend on how many cases failed.
int run(const CommandLine& cl) {
  const std::shared_ptr<const OpenedFmu> fmu = OpenedFmu::open(cl.fmuPath);
  if (cl.common.list) {
    listVariables(fmu->modelDescription(), *cl.common.list, stdout);
    return 0;
  }
  // The runner settles the experiment shared by all cases, and its model description is then what
  // the case file is read against.
  const SweepRunner runner(fmu, cl.experiment);
  const CaseTable cases = readCaseFile(runner.modelDescription(), cl.casesPath);
  if (cl.experiment.step && runner.experiment().modelExchange)
    std::fprintf(stderr, "zarnivo-sweep: warning: --step applies to co-simulation only\n");
  // Every place is checked before any case runs.
  ReplacingFile summary(cl.outPath);
  MessageSink messages(cl.common.logFile);
  // A directory that already exists is no error for create_directories(), so results can go to one
  // used before.
  if (!cl.trajectoriesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cl.trajectoriesDir, ec);
    if (ec || !std::filesystem::is_directory(cl.trajectoriesDir))
      throw RunError("cannot create the directory '" + cl.trajectoriesDir + "'" + (ec ? ": " + ec.message() : ""));
  }

  SweepControl control;
  // hardware_concurrency() returns 0 when the number is unknown; one worker is used then.
  control.jobs = cl.jobs != 0 ? cl.jobs : std::max(1u, std::thread::hardware_concurrency());
  control.trajectoriesDir = cl.trajectoriesDir;
  ProgressLine progress(!cl.quiet && isatty(STDERR_FILENO), cases.size());
  // Interrupts are noticed here, so one takes effect at the next report. The flag is set even when
  // no progress line is shown, and it is read again after the run.
  control.report = [&](std::size_t done, std::size_t failed) {
    if (interruptRequested()) control.cancel = true;
    progress.update(done, failed);
  };
  // Messages of cases running at the same time mix in the output, so each gets its case number in
  // front, as in "case 7: ...".
  if (cl.experiment.logCategories) {
    control.echo = [&messages, &runner](std::size_t number, const LogMessage& m) {
      messages.write("case " + std::to_string(number) + ": " + logLine(m, runner.modelDescription()));
    };
  }
  // Installed only now, just before the part of the run that checks for interrupts.
  catchInterrupts();

  const auto began = std::chrono::steady_clock::now();
  const std::vector<CaseOutcome> outcomes = runner.run(cases, control);
  progress.clear();
  // Comes before commit(), so a cancelled study leaves no summary that could pass for a complete
  // one.
  if (control.cancel) throw RunError("interrupted: no summary written");
  summary.commit(summaryCsv(cases, runner.recorded(), outcomes));

  if (!cl.quiet) {
    std::size_t failed = 0;
    for (const CaseOutcome& o : outcomes) failed += o.ok() ? 0 : 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // There is never work for more threads than cases: with 16 jobs and 3 cases the line says 3
    // threads.
    std::printf("zarnivo-sweep: %zu cases (%zu ok, %zu failed) on %zu threads in %.3f s; summary written to %s.%s\n",
                outcomes.size(), outcomes.size() - failed, failed, std::min(control.jobs, outcomes.size()), wall,
                cl.outPath.c_str(), messages.summary().c_str());
  }
  // Failed cases are a result of the study and are told by their status, so they do not change the
  // exit code.
  return 0;
}

}  // namespace
}  // namespace zarnivo::sim::sweep_cli

// Only wires the three functions into toolMain(), the entry point zarnivo-sim uses in the same
// way.
int main(int argc, char** argv) {
  using namespace zarnivo::sim;
  return toolMain("zarnivo-sweep", argc, argv, &sweep_cli::parseCommandLine, &sweep_cli::usageText, &sweep_cli::run);
}
