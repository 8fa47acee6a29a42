/*
 * Runs the cases of a parameter study in parallel against one loaded unit and formats the outcomes
 * as CSV. A runner is set up once; run() then starts workers that draw case indices from a shared
 * counter and hand them to runCase, which simulates, reduces the trajectory to final, minimum and
 * maximum values, and turns a failure into the outcome's status. The workers update progress
 * counts under a mutex while the calling thread waits and reports. The summary functions match
 * outcomes to the table's cases by position.
 */
#include "sweep/sweep.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "experiment/csv.h"
#include "sweep/unit_output.h"

namespace zarnivo::sim {
namespace {

// The status is one CSV field and one line of a report.
using unit_output::oneLine;

void summarize(const Trajectory& trajectory, CaseOutcome& outcome) {
  const std::size_t width = trajectory.variables.size();
  outcome.final.assign(width, 0.0);
  outcome.minimum.assign(width, 0.0);
  outcome.maximum.assign(width, 0.0);
  // A run without rows keeps zeros at full width, unlike a failed case, whose vectors stay empty.
  if (trajectory.rows() == 0) return;
  for (std::size_t col = 0; col < width; ++col) {
    // Seeding both from row 0 lets columns that never reach zero come out right: -3, -5, -4 gives
    // minimum -5, maximum -3 and final -4.
    double lo = trajectory.value(0, col), hi = lo;
    for (std::size_t row = 1; row < trajectory.rows(); ++row) {
      const double v = trajectory.value(row, col);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    outcome.final[col] = trajectory.value(trajectory.rows() - 1, col);
    outcome.minimum[col] = lo;
    outcome.maximum[col] = hi;
  }
}

void appendValue(std::string& line, const StartValue& value) {
  switch (value.variable.type) {
    case VariableType::Real: appendNumber(line, std::get<double>(value.value)); break;
    case VariableType::Integer: line += std::to_string(std::get<int>(value.value)); break;
    case VariableType::Boolean: line += std::get<bool>(value.value) ? "true" : "false"; break;
    case VariableType::String: line += csvField(std::get<std::string>(value.value)); break;
  }
}

}  // namespace

// The initializers build on each other, so the members must stay declared in this order: the
// experiment needs fmu_, as the parameter has been moved from, and unit_ needs
// experiment_.identifier.
SweepRunner::SweepRunner(std::shared_ptr<const OpenedFmu> fmu, const ExperimentSettings& settings)
    : fmu_(std::move(fmu)),
      experiment_(setUpExperiment(fmu_->modelDescription(), fmu_->archive(), settings)),
      unit_(fmu_->binary(experiment_.identifier)) {
  unit_output::capture();
}

SweepRunner::SweepRunner(const std::string& fmuPath, const ExperimentSettings& settings)
    : SweepRunner(OpenedFmu::open(fmuPath), settings) {}

CaseOutcome SweepRunner::runCase(const std::vector<StartValue>& inputs, const CaseRun& run) const {
  CaseOutcome outcome;
  SimulationOptions options = experiment_.options;
  options.startValues = inputs;
  std::string unitError;  // the unit's last error message explains a failing call
  // Keeps just the latest message of status Error or above, for the status text; echo gets the
  // messages of every level.
  options.logger = [&unitError, &run](const LogMessage& m) {
    if (m.status >= Status::Error) unitError.assign(m.text);
    if (run.echo) run.echo(m);
  };
  // The senses are opposite: progress returns false to stop, stopRequested returns true.
  if (run.stopRequested) options.progress = [&run](double) { return !run.stopRequested(); };
  unit_output::forget();

  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<const SimulationResult> result;
  try {
    auto done = std::make_shared<SimulationResult>(experiment_.modelExchange ? simulateModelExchange(unit_, options)
                                                                             : simulateCoSimulation(unit_, options));
    summarize(done->trajectory, outcome);
    result = std::move(done);
  } catch (const SimulationError& error) {
    outcome.status = error.what();
    // The partial result lets a failed case still report its events and steps and write its
    // trajectory. It is not summarized, so final, minimum and maximum remain empty.
    result = std::shared_ptr<const SimulationResult>(std::make_shared<SimulationResult>(error.partial()));
  } catch (const std::exception& error) {
    outcome.status = error.what();
  }
  outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!outcome.ok()) {
    outcome.status = unit_output::withUnitReason(outcome.status, unitError, fmu_->modelDescription());
    // ok() compares the text itself, so a failure whose status came back as "ok" would count as a
    // success.
    if (outcome.status.empty() || outcome.status == "ok") outcome.status = "failed";
  }
  if (result) {
    outcome.events = result->statistics.events;
    outcome.steps = result->statistics.steps;
    if (!run.trajectoryPath.empty() && result->trajectory.rows() > 0) {
      try {
        writeCsv(result->trajectory, run.trajectoryPath);
      } catch (const OutputError& error) {
        // A write error makes a successful case fail; after an earlier failure it is appended
        // behind "; ", so the first cause stays in front.
        outcome.status = oneLine(outcome.ok() ? error.what() : outcome.status + "; " + error.what());
      }
    }
    if (run.keepResult) outcome.result = std::move(result);
  }
  return outcome;
}

std::vector<CaseOutcome> SweepRunner::run(const CaseTable& cases, SweepControl& control) const {
  const std::size_t n = cases.size();
  CaseOutcome notRun;
  notRun.status = "not run";
  // Prefilled at full size, so cases that no worker starts keep "not run", and the vector never
  // reallocates while workers write to it.
  std::vector<CaseOutcome> outcomes(n, notRun);
  const std::size_t total = control.totalCases != 0 ? control.totalCases : n;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0, failed = 0, running = 0;

  auto work = [&]() {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      // Cancelling ends a worker before its next case; a case already running is stopped through
      // stopRequested.
      if (i >= n || control.cancel.load()) break;
      CaseRun run;
      run.caseNumber = control.firstCaseNumber + i;
      if (!control.trajectoriesDir.empty())
        run.trajectoryPath =
            (std::filesystem::path(control.trajectoriesDir) / trajectoryFileName(run.caseNumber, total)).string();
      run.stopRequested = [&control] { return control.cancel.load(); };
      if (control.echo)
        run.echo = [&control, number = run.caseNumber](const LogMessage& m) { control.echo(number, m); };
      // Written without the lock: fetch_add gives each index to one worker only, so no two threads
      // touch the same element.
      outcomes[i] = runCase(cases.cases[i], run);
      std::lock_guard lock(mutex);
      ++done;
      if (!outcomes[i].ok()) ++failed;
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    --running;
    changed.notify_all();
  };

  // At least one worker, even for zero jobs or an empty table, and no more workers than cases
  // otherwise.
  const std::size_t jobs = std::max<std::size_t>(1, std::min(control.jobs, n));
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex);
    // Set before any thread starts. Otherwise a quick worker could decrement it from zero, or the
    // wait loop below could see zero and end early.
    running = jobs;
  }
  workers.reserve(jobs);
  for (std::size_t j = 0; j < jobs; ++j) workers.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    while (running > 0) {
      changed.wait_for(lock, std::chrono::milliseconds(250));
      if (control.report) {
        const std::size_t d = done, f = failed;
        // Released during the callback so that a slow report doesn't hold up workers finishing a
        // case. A notification missed meanwhile does no harm, as the loop tests running again
        // under the lock.
        lock.unlock();
        control.report(d, f);
        lock.lock();
      }
    }
  }
  // Joining is still needed after running reaches zero, since the workers use this function's
  // locals; afterwards the counts can be read without the lock.
  for (auto& w : workers) w.join();
  if (control.report) control.report(done, failed);
  return outcomes;
}

std::string trajectoryFileName(std::size_t caseNumber, std::size_t caseCount) {
  std::string digits = std::to_string(caseNumber);
  // Padding to a common width makes names sort in case order: case 7 of 12000 becomes
  // "case-00007.csv". A number already wider is left whole.
  const std::size_t width = std::max<std::size_t>(4, std::to_string(caseCount).size());
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "case-" + digits + ".csv";
}

std::vector<std::string> summaryHeader(const CaseTable& cases, const std::vector<VariableRef>& recorded) {
  std::vector<std::string> header = {"case"};
  for (const VariableRef& v : cases.inputs) header.push_back(v.name);
  header.emplace_back("status");
  for (const VariableRef& v : recorded)
    for (const char* what : {"final", "min", "max"}) header.push_back(std::string(what) + "(" + v.name + ")");
  for (const char* name : {"events", "steps", "wall_time"}) header.emplace_back(name);
  return header;
}

std::string summaryCsv(const CaseTable& cases, const std::vector<VariableRef>& recorded,
                       const std::vector<CaseOutcome>& outcomes, std::size_t firstCaseNumber) {
  std::string text;
  const std::vector<std::string> header = summaryHeader(cases, recorded);
  for (std::size_t i = 0; i < header.size(); ++i) text += (i ? "," : "") + csvField(header[i]);
  text += '\n';
  for (std::size_t c = 0; c < outcomes.size(); ++c) {
    const CaseOutcome& o = outcomes[c];
    text += std::to_string(firstCaseNumber + c);
    // Indexed by the outcome's position, so the table must hold at least as many cases as there
    // are outcomes; firstCaseNumber only shifts the printed number.
    for (const StartValue& value : cases.cases[c]) {
      text += ',';
      appendValue(text, value);
    }
    text += ',' + csvField(o.status);
    for (std::size_t v = 0; v < recorded.size(); ++v) {
      for (const std::vector<double>* column : {&o.final, &o.minimum, &o.maximum}) {
        text += ',';
        // The comma is written even when the value is absent, so a failed case has as many fields
        // as the header.
        if (v < column->size()) appendNumber(text, (*column)[v]);
      }
    }
    text += ',' + std::to_string(o.events) + ',' + std::to_string(o.steps) + ',';
    appendNumber(text, o.wallSeconds);
    text += '\n';
  }
  return text;
}

}  // namespace zarnivo::sim
