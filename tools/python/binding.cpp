// _zarnivo: the Python face of the sweep runner and of step-by-step instances (python/instance.h).
// The zarnivo package (zarnivo/__init__.py) builds its simulate(), sweep() and Instance on it; every
// run and every call into a unit happens with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "experiment/opened_fmu.h"
#include "experiment/settings.h"
#include "python/instance.h"
#include "sweep/cases.h"
#include "sweep/sweep.h"

namespace py = pybind11;

namespace zarnivo::sim::python {
namespace {

// Thrown by Runner::simulate() with the status text of a run that was not ok; the translator in
// the module block turns it into Python's SimulationError.
class SimulationFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Numbers the rows from 1, because prepare() passes the header as record 0: rows[0] becomes record
// 1.
std::vector<CsvRecord> records(const std::vector<std::vector<std::string>>& rows) {
  std::vector<CsvRecord> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(CsvRecord{i + 1, rows[i]});
  return out;
}

// Builds a NumPy array of n elements by calling `value` for 0 to n - 1. It creates a Python
// object, so the GIL must be held. The elements are copied, so the array may outlive the C++ data
// it was filled from.
template <typename T>
py::array_t<T> column(std::size_t n, const std::function<T(std::size_t)>& value) {
  py::array_t<T> a(static_cast<py::ssize_t>(n));
  auto view = a.template mutable_unchecked<1>();
  for (std::size_t i = 0; i < n; ++i) view(static_cast<py::ssize_t>(i)) = value(i);
  return a;
}

// The declared type of the input selects the variant alternative to read; std::get throws if a
// case holds another one. Strings become a Python list, the other types a NumPy array.
py::object inputColumn(const CaseTable& cases, std::size_t input) {
  const std::size_t n = cases.size();
  auto value = [&](std::size_t c) -> const auto& { return cases.cases[c][input].value; };
  switch (cases.inputs[input].type) {
    case VariableType::Real: return column<double>(n, [&](std::size_t c) { return std::get<double>(value(c)); });
    case VariableType::Integer:
      return column<std::int64_t>(n, [&](std::size_t c) { return std::get<int>(value(c)); });
    case VariableType::Boolean: return column<bool>(n, [&](std::size_t c) { return std::get<bool>(value(c)); });
    case VariableType::String: {
      py::list list;
      for (std::size_t c = 0; c < n; ++c) list.append(std::get<std::string>(value(c)));
      return list;
    }
  }
  // Reached only by a type other than the four handled above.
  return py::none();
}

// The summary as columns, named and ordered as summaryHeader() names them.
py::dict summaryColumns(const SweepRunner& runner, const CaseTable& cases, const std::vector<CaseOutcome>& outcomes,
                        std::size_t firstCase) {
  const std::vector<std::string> header = summaryHeader(cases, runner.recorded());
  // The input columns take their length from the cases, the others from the outcomes, so equal
  // lengths need one outcome per case.
  const std::size_t n = outcomes.size();
  py::dict columns;
  // k walks the header while the columns are filled, so both must keep one order: case number,
  // inputs, status, three columns per recorded variable, events, steps, wall time. Two inputs and
  // one recorded variable use 1 + 2 + 1 + 3 + 3 = 10 names. A column added on one side only would
  // shift the names after it.
  std::size_t k = 0;
  columns[py::str(header[k++])] =
      column<std::int64_t>(n, [&](std::size_t c) { return static_cast<std::int64_t>(firstCase + c); });
  for (std::size_t i = 0; i < cases.inputs.size(); ++i) columns[py::str(header[k++])] = inputColumn(cases, i);
  py::list status;
  for (const CaseOutcome& o : outcomes) status.append(o.status);
  columns[py::str(header[k++])] = status;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t v = 0; v < runner.recorded().size(); ++v) {
    for (auto member : {&CaseOutcome::final, &CaseOutcome::minimum, &CaseOutcome::maximum}) {
      columns[py::str(header[k++])] = column<double>(n, [&](std::size_t c) {
        const std::vector<double>& values = outcomes[c].*member;
        // An outcome may hold fewer values than there are recorded variables; the gaps become NaN
        // so that the column keeps its length.
        return v < values.size() ? values[v] : nan;
      });
    }
  }
  columns[py::str(header[k++])] =
      column<std::int64_t>(n, [&](std::size_t c) { return static_cast<std::int64_t>(outcomes[c].events); });
  columns[py::str(header[k++])] =
      column<std::int64_t>(n, [&](std::size_t c) { return static_cast<std::int64_t>(outcomes[c].steps); });
  columns[py::str(header[k++])] = column<double>(n, [&](std::size_t c) { return outcomes[c].wallSeconds; });
  return columns;
}

// Ctrl-C while a run goes on without the GIL: at most every 100 ms the waiting thread takes the
// GIL and lets Python run its signal handlers. Once one raised (KeyboardInterrupt), the run is
// asked to stop, and the error, still set on this thread, is raised when the run has returned.
class SignalWatch {
 public:
  // Must be called on the thread that started the run: a pending Python error belongs to one
  // thread, and run() and simulate() pick it up there. Python runs signal handlers on its main
  // thread only, so elsewhere this finds nothing.
  bool raised() {
    // Once an error is pending, Python is not entered again until the caller has raised it.
    if (raised_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(100);
    py::gil_scoped_acquire gil;
    raised_ = PyErr_CheckSignals() != 0;
    return raised_;
  }
  bool wasRaised() const { return raised_; }

 private:
  bool raised_ = false;
  std::chrono::steady_clock::time_point next_{};
};

using Unit = std::shared_ptr<OpenedFmu>;

// Keeps one SweepRunner, set up in the constructor, for sweeps and single runs alike. A case table
// comes from prepare() or readCases(), which check it against this unit's model description, and
// then goes to run() or simulate().
class Runner {
 public:
  Runner(Unit unit, std::optional<std::string> mode, std::optional<double> start, std::optional<double> stop,
         std::optional<double> tolerance, std::optional<double> interval, std::optional<double> step,
         std::optional<std::vector<std::string>> record) {
    ExperimentSettings s;
    if (mode && *mode != "me" && *mode != "cs")
      throw ExperimentError("invalid mode '" + *mode + "' (expected 'me' or 'cs')");
    s.mode = std::move(mode);
    s.start = start;
    s.stop = stop;
    s.tolerance = tolerance;
    s.interval = interval;
    s.step = step;
    s.record = std::move(record);
    s.names = kPythonOptionNames;
    // The arguments are plain C++ values by now, so the GIL is not needed while the runner is
    // built.
    py::gil_scoped_release release;
    runner_ = std::make_unique<SweepRunner>(std::move(unit), s);
  }

  std::vector<std::string> recorded() const {
    std::vector<std::string> names;
    for (const VariableRef& v : runner_->recorded()) names.push_back(v.name);
    return names;
  }

  // The cases of a sweep ("case 3: ...") or, with one_run, the parameters of simulate().
  std::shared_ptr<CaseTable> prepare(const std::vector<std::string>& header,
                                     const std::vector<std::vector<std::string>>& rows, bool oneRun) const {
    const CaseSource source = oneRun ? CaseSource{"parameters", false, false} : CaseSource{"the cases", false, true};
    return std::make_shared<CaseTable>(
        makeCaseTable(runner_->modelDescription(), CsvRecord{0, header}, records(rows), source));
  }

  std::shared_ptr<CaseTable> readCases(const std::string& path) const {
    return std::make_shared<CaseTable>(readCaseFile(runner_->modelDescription(), path));
  }

  py::dict run(const CaseTable& cases, std::size_t jobs, std::size_t firstCase, std::size_t totalCases,
               const std::string& trajectories) const {
    SweepControl control;
    control.jobs = jobs;
    control.firstCaseNumber = firstCase;
    control.totalCases = totalCases;
    control.trajectoriesDir = trajectories;
    SignalWatch signals;
    // The progress numbers are ignored; the report only serves as a regular chance to look for
    // signals. A Ctrl-C is therefore noticed at the next report, which sets `cancel`. The lambda
    // refers to locals that outlive the run.
    control.report = [&](std::size_t, std::size_t) {
      if (signals.raised()) control.cancel = true;
    };
    std::vector<CaseOutcome> outcomes;
    {
      py::gil_scoped_release release;
      outcomes = runner_->run(cases, control);
    }
    if (signals.wasRaised()) {
      py::error_already_set interrupt;  // taken off the thread before Python is called again
      // The summary so far goes with the KeyboardInterrupt: zarnivo.sweep hands it on.
      interrupt.value().attr("_zarnivo_columns") = summaryColumns(*runner_, cases, outcomes, firstCase);
      throw interrupt;
    }
    return summaryColumns(*runner_, cases, outcomes, firstCase);
  }

  // Runs the first case only and returns its trajectory as a dict of arrays, "time" first. An
  // empty table makes at(0) throw std::out_of_range, which pybind11 raises as IndexError.
  py::dict simulate(const CaseTable& cases) const {
    CaseRun run;
    // The trajectory is read from outcome.result below, so the run has to keep it.
    run.keepResult = true;
    SignalWatch signals;
    run.stopRequested = [&signals] { return signals.raised(); };
    CaseOutcome outcome;
    {
      py::gil_scoped_release release;
      outcome = runner_->runCase(cases.cases.at(0), run);
    }
    // The interrupt comes before the status: with a Python error pending, that error has to be
    // raised, whatever the stopped run reports.
    if (signals.wasRaised()) throw py::error_already_set();
    if (!outcome.ok()) throw SimulationFailure(outcome.status);
    const Trajectory& t = outcome.result->trajectory;
    py::dict out;
    out["time"] = column<double>(t.rows(), [&](std::size_t r) { return t.time[r]; });
    for (std::size_t v = 0; v < t.variables.size(); ++v)
      out[py::str(t.variables[v].name)] = column<double>(t.rows(), [&](std::size_t r) { return t.value(r, v); });
    return out;
  }

 private:
  std::unique_ptr<SweepRunner> runner_;
};

}  // namespace
}  // namespace zarnivo::sim::python

PYBIND11_MODULE(_zarnivo, m) {
  using namespace zarnivo::sim;
  using python::Runner;
  m.doc() = "Simulation and parameter studies of FMI 2.0 and FMI 3.0 units (the core of the zarnivo package).";

  // Static, because the translator below is passed as a plain function pointer and cannot capture
  // it.
  static py::exception<python::SimulationFailure> simulationError(m, "SimulationError", PyExc_RuntimeError);
  // pybind11 tries the translator registered last first, so an exception type derived from another
  // one listed here has to be registered after it.
  py::register_exception<CaseError>(m, "CaseError", PyExc_ValueError);
  py::register_exception<ExperimentError>(m, "ExperimentError", PyExc_ValueError);
  py::register_exception<FmuError>(m, "FmuError", PyExc_RuntimeError);
  py::register_exception<LoadError>(m, "LoadError", PyExc_RuntimeError);
  py::register_exception<OutputError>(m, "OutputError", PyExc_OSError);
  // Any other exception leaves the rethrow uncaught and passes on to the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const python::SimulationFailure& e) {
      simulationError(e.what());
    }
  });

  // Needs simulationError to exist: StepDiscarded is derived from it, and refused instance calls
  // raise it, so one `except SimulationError` covers runs and instances.
  python::defineInstance(m, simulationError);

  m.def(
      "read_case_rows",
      [](const std::string& path) {
        std::vector<CsvRecord> records = readCaseRecords(path);
        std::vector<std::vector<std::string>> rows;
        // Starts at 1 because record 0 is the header; a file with a header alone gives an empty
        // list of rows.
        for (std::size_t i = 1; i < records.size(); ++i) rows.push_back(std::move(records[i].fields));
        return py::make_tuple(records[0].fields, rows);
      },
      py::arg("path"), "Header and rows (texts) of a case file, read as zarnivo-sweep reads it.");

  // Python sees only the length; the table itself is passed back to run() or simulate() as it is.
  py::class_<CaseTable, std::shared_ptr<CaseTable>>(m, "Cases").def("__len__", &CaseTable::size);

  py::class_<OpenedFmu, std::shared_ptr<OpenedFmu>>(m, "Unit")
      .def_property_readonly("path", &OpenedFmu::path);
  m.def(
      "open_unit",
      [](const std::string& path) {
        py::gil_scoped_release release;
        // The cast matches the holder type of the class "Unit", which is not const; Python can
        // still only read the path.
        return std::const_pointer_cast<OpenedFmu>(OpenedFmu::open(path));
      },
      py::arg("path"), "Unpacks an archive and reads its modelDescription.xml; its binaries load on first use.");

  // None arrives in the constructor as an empty optional. The five numbers share one type, so a
  // py::arg out of the constructor's order would still compile and set the wrong option.
  py::class_<Runner>(m, "Runner")
      .def(py::init<python::Unit, std::optional<std::string>, std::optional<double>, std::optional<double>,
                    std::optional<double>, std::optional<double>, std::optional<double>,
                    std::optional<std::vector<std::string>>>(),
           py::arg("unit"), py::arg("mode") = py::none(), py::arg("start_time") = py::none(),
           py::arg("stop_time") = py::none(), py::arg("tolerance") = py::none(),
           py::arg("output_interval") = py::none(), py::arg("step") = py::none(), py::arg("record") = py::none())
      .def_property_readonly("recorded", &Runner::recorded)
      .def("prepare", &Runner::prepare, py::arg("header"), py::arg("rows"), py::arg("one_run") = false)
      .def("read_cases", &Runner::readCases, py::arg("path"))
      .def("run", &Runner::run, py::arg("cases"), py::arg("jobs") = 1, py::arg("first_case") = 1,
           py::arg("total_cases") = 0, py::arg("trajectories") = "")
      .def("simulate", &Runner::simulate, py::arg("cases"));
}
