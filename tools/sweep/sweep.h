// A parameter study: one unit loaded once, its cases run on worker threads with an instance each,
// one summary row per case. Every case is a fresh instance, so results do not depend on the
// number of threads or on the order the cases run in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/model_description.h"
#include "driver/fmu_library.h"
#include "driver/simulation.h"
#include "experiment/opened_fmu.h"
#include "experiment/settings.h"
#include "sweep/cases.h"

namespace zarnivo::sim {

struct CaseOutcome {
  // "ok" or the error text (one line): the failure, the unit's last error message to the logger,
  // and its last message on standard output (which the unit may use for the details).
  std::string status = "ok";
  bool ok() const { return status == "ok"; }
  // Per recorded variable over every recorded row; empty when the case failed (a case whose
  // trajectory file could not be written keeps them, with the write error as its status).
  std::vector<double> final, minimum, maximum;
  std::uint64_t events = 0;
  std::uint64_t steps = 0;  // integrator steps (model exchange) or communication steps
  double wallSeconds = 0.0;
  std::shared_ptr<const SimulationResult> result;  // kept only when asked for
};

struct CaseRun {
  std::size_t caseNumber = 1;          // 1-based, names the trajectory file
  std::string trajectoryPath;          // empty: none; a failed case writes what it recorded
  bool keepResult = false;
  std::function<bool()> stopRequested;  // asked after every step; true stops the run
  LogHandler echo;                     // sees the unit's messages when set
};

struct SweepControl {
  std::size_t jobs = 1;
  std::string trajectoriesDir;   // empty: no trajectories
  std::size_t firstCaseNumber = 1;
  std::size_t totalCases = 0;    // for the width of trajectory file names; 0: the table's size
  // Sees the unit's messages with the case they belong to; called from the worker threads.
  std::function<void(std::size_t caseNumber, const LogMessage&)> echo;
  // Called on the calling thread about four times a second while cases run, and once at the end.
  std::function<void(std::size_t done, std::size_t failed)> report;
  std::atomic<bool> cancel{false};
};

class SweepRunner {
 public:
  // Sets up the experiment on an opened archive and loads its binary (once per archive).
  // Throws (FmuError, ExperimentError, LoadError) naming what is wrong.
  SweepRunner(std::shared_ptr<const OpenedFmu> fmu, const ExperimentSettings& settings);
  // The same on the archive at `fmuPath`, opened for this runner.
  SweepRunner(const std::string& fmuPath, const ExperimentSettings& settings);

  const ModelDescription& modelDescription() const { return fmu_->modelDescription(); }
  const Experiment& experiment() const { return experiment_; }
  const std::vector<VariableRef>& recorded() const { return experiment_.options.recorded; }

  // Never throws for a failing case: the failure is its status.
  CaseOutcome runCase(const std::vector<StartValue>& inputs, const CaseRun& run) const;
  // The outcomes in case order; cases left when `cancel` was set have the status "not run".
  std::vector<CaseOutcome> run(const CaseTable& cases, SweepControl& control) const;

 private:
  std::shared_ptr<const OpenedFmu> fmu_;
  Experiment experiment_;
  const LoadedUnit& unit_;
};

// "case-0007.csv": the case number padded to the digits of the case count (at least four).
std::string trajectoryFileName(std::size_t caseNumber, std::size_t caseCount);

// Column names of the summary: "case", the inputs, "status", "final(X)", "min(X)", "max(X)" per
// recorded variable X, "events", "steps", "wall_time".
std::vector<std::string> summaryHeader(const CaseTable& cases, const std::vector<VariableRef>& recorded);
// The summary as CSV (header and one row per case, numbers in their shortest exact form, the
// statistics of a failed case empty).
std::string summaryCsv(const CaseTable& cases, const std::vector<VariableRef>& recorded,
                       const std::vector<CaseOutcome>& outcomes, std::size_t firstCaseNumber = 1);

}  // namespace zarnivo::sim
