// zarnivo.Instance and zarnivo.State. An Instance owns one component of a unit loaded once per
// archive (the package's cache hands in the opened archive). Every call runs with the GIL released
// and the component locked, so Python threads may share an instance; what the unit logs during a
// call is kept and handed to the Python logger when the call has returned. The Python side checks
// what it knows for sure (a closed instance, the calling sequence it drove, a state of another unit)
// before calling the unit, so that misuse leaves the instance as it was; everything else the unit
// decides, and a refused call raises with the unit's own reason.
#include "python/instance.h"

#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "driver/session.h"
#include "experiment/opened_fmu.h"
#include "experiment/settings.h"
#include "experiment/unit_messages.h"
#include "sweep/unit_output.h"

namespace py = pybind11;

namespace zarnivo::sim::python {
namespace {

// Raised as zarnivo.InstanceError: a call the instance cannot take now; nothing was changed.
class InstanceMisuse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised as zarnivo.SimulationError: the unit refused a call (the message carries its reason).
class UnitRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised as zarnivo.StepDiscarded: fmi2DoStep answered fmi2Discard; the unit stands at `time`.
class StepDiscard : public std::runtime_error {
 public:
  StepDiscard(const std::string& message, double time, bool terminated)
      : std::runtime_error(message), time(time), terminated(terminated) {}
  double time;
  bool terminated;
};

py::handle instanceErrorType, stepDiscardedType, simulationErrorType;  // set by defineInstance

// The shortest text that reads back as the same double.
std::string exact(double value) {
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// How far the calling sequence got, as far as this side drove it. A state restored from bytes
// comes from anywhere: after it the unit alone decides which calls it takes.
enum class Phase { Instantiated, Initialized, Terminated, Unknown };

using Value = std::variant<double, int, bool, std::string>;

struct HeldMessage {
  std::string instanceName;
  Status status;
  std::string category, text;
};

// The component and what belongs to it: its FMU states and what its calls reported. Shared by
// the Instance and the states it made; `mutex` is held for every call into the unit.
struct Component {
  std::shared_ptr<const OpenedFmu> fmu;
  Experiment experiment;  // the session refers to its options: a Component never moves
  const LoadedUnit* binary = nullptr;
  bool keepMessages = false;
  std::unique_ptr<detail::Session> session;  // null once closed
  bool fatal = false;

  std::mutex mutex;
  std::vector<HeldMessage> messages;  // of the call under way, when kept
  std::string problem;                // the unit's last message of status fmi2Discard or worse
  std::map<std::uint64_t, FmuState> states;
  std::uint64_t nextState = 1;
  Phase phase = Phase::Instantiated;
  std::optional<double> time;

  const ModelDescription& md() const { return fmu->modelDescription(); }
  UnitInstance& unit() const { return session->unit(); }
  bool coSimulation() const { return !experiment.modelExchange; }
  const char* kind() const { return coSimulation() ? "cs" : "me"; }

  void log(const LogMessage& m) {
    if (m.status >= Status::Discard) problem.assign(m.text);
    if (keepMessages)
      messages.push_back({std::string(m.instanceName), m.status, std::string(m.category), std::string(m.text)});
  }

  // Before every call: the instance can take one, and the last call's reasons are forgotten.
  void begin() {
    if (!session) throw InstanceMisuse("the instance is closed");
    if (fatal) throw InstanceMisuse("the unit reported fmi2Fatal: the instance can only be closed");
    problem.clear();
    unit_output::forget();
  }

  void check(Status status, Call call) {
    if (status == Status::OK || status == Status::Warning) return;
    if (status == Status::Fatal) fatal = true;
    try {
      session->check(status, call, time.value_or(experiment.options.startTime));  // marks a fatal status, throws
    } catch (const SimulationError& error) {
      throw UnitRefusal(unit_output::withUnitReason(error.what(), problem, md()));
    }
  }

  // The unit behind the FMU-state calls.
  UnitInstance& stateful() const {
    if (!unit().providesStates()) throw InstanceMisuse("the unit does not provide FMU states");
    return unit();
  }

  std::uint64_t adopt(FmuState state) {
    states[nextState] = state;
    return nextState++;
  }

  void release(std::uint64_t id) {
    auto found = states.find(id);
    if (found == states.end()) return;
    if (session && !fatal && unit().providesStates()) unit().freeState(found->second);
    states.erase(found);
  }

  // The states go with the instance; after fmi2Fatal the unit may not be called at all.
  void close() {
    if (!session) return;
    while (!states.empty()) release(states.begin()->first);
    session.reset();  // fmi2FreeInstance
  }
};

// A saved state of an instance (fmi2FMUstate). It can be set into any instance of the same unit
// and kind; it is freed when it is collected or when the instance that made it is closed.
class State {
 public:
  State(std::shared_ptr<Component> owner, std::uint64_t id, Phase phase, std::optional<double> time)
      : owner_(std::move(owner)), id_(id), phase_(phase), time_(time) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Called with the GIL held; no call into the unit waits for the GIL, so taking the lock is safe.
  ~State() {
    std::lock_guard lock(owner_->mutex);
    owner_->release(id_);
  }

  Component& owner() const { return *owner_; }
  std::optional<double> time() const { return time_; }
  Phase phase() const { return phase_; }
  void update(Phase phase, std::optional<double> time) {
    phase_ = phase;
    time_ = time;
  }

  // The live FMU state, for a call on `target` (whose lock is held, as is the owner's).
  FmuState handle(const Component& target) const {
    if (!owner_->session) throw InstanceMisuse("the state was freed when its instance was closed");
    auto found = owner_->states.find(id_);
    if (found == owner_->states.end()) throw InstanceMisuse("the state was freed");
    if (owner_->binary != target.binary)
      throw InstanceMisuse("the state belongs to another unit ('" + owner_->fmu->path() + "')");
    if (owner_->coSimulation() != target.coSimulation())
      throw InstanceMisuse(std::string("a state of an instance of kind '") + owner_->kind() +
                           "' does not fit an instance of kind '" + target.kind() + "'");
    return found->second;
  }

  std::string repr() const {
    return std::string("<zarnivo.State of a '") + owner_->kind() + "' instance, t = " +
           (time_ ? exact(*time_) : std::string("unknown")) + ">";
  }

 private:
  std::shared_ptr<Component> owner_;
  std::uint64_t id_;
  Phase phase_;
  std::optional<double> time_;
};

const char* typeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// A Python value as a value of the variable's type: TypeError for another kind of value,
// ExperimentError (ValueError) for one the type cannot hold.
Value toValue(const ScalarVariable& v, py::handle value) {
  PyObject* o = value.ptr();
  const bool isBool = PyBool_Check(o) || std::string_view(typeName(value)) == "numpy.bool_";
  auto wrongType = [&](const char* expected) {
    return py::type_error(std::string(variableTypeName(v.type)) + " variable '" + v.name + "' takes " + expected +
                          " (got " + typeName(value) + ")");
  };
  auto invalid = [&]() {
    return ExperimentError("invalid value '" + py::str(value).cast<std::string>() + "' for " +
                           variableTypeName(v.type) + " variable '" + v.name + "'");
  };
  switch (v.type) {
    case VariableType::Real: {
      if (isBool || PyUnicode_Check(o) || PyBytes_Check(o)) throw wrongType("a number");
      const double x = PyFloat_AsDouble(o);  // floats, and whatever has __float__ or __index__
      if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw wrongType("a number");
      }
      if (!std::isfinite(x)) throw invalid();
      return x;
    }
    case VariableType::Integer: {
      if (isBool || !PyIndex_Check(o)) throw wrongType("a whole number");
      const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
      if (!index) throw py::error_already_set();
      int overflow = 0;
      const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      if (PyErr_Occurred()) throw py::error_already_set();
      if (overflow != 0 || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
        throw invalid();
      return static_cast<int>(x);
    }
    case VariableType::Boolean:
      if (!isBool) throw wrongType("True or False");
      return PyObject_IsTrue(o) == 1;
    case VariableType::String:
      if (!PyUnicode_Check(o)) throw wrongType("a str");
      return value.cast<std::string>();
  }
  return 0.0;
}

py::object toPython(const Value& value) {
  return std::visit([](const auto& x) -> py::object { return py::cast(x); }, value);
}

// The categories an instance logs unless told otherwise: what explains a refused call.
std::vector<std::string> defaultCategories(const ModelDescription& md) {
  std::vector<std::string> chosen;
  for (const char* name : {"logStatusWarning", "logStatusDiscard", "logStatusError", "logStatusFatal"})
    for (const std::string& declared : md.logCategories)
      if (declared == name) chosen.push_back(declared);
  if (chosen.empty()) chosen.push_back("all");  // a unit that declares none of them
  return chosen;
}

constexpr OptionNames kInstanceOptionNames{"kind=\"me\"", "kind=\"cs\"", "output_interval", "tolerance", "step",
                                           "record"};

class Instance {
 public:
  Instance(std::shared_ptr<OpenedFmu> fmu, const std::string& kind, std::optional<std::string> name,
           py::object logger, std::optional<std::vector<std::string>> categories)
      : logger_(std::move(logger)), core_(std::make_shared<Component>()) {
    if (kind != "cs" && kind != "me") throw ExperimentError("invalid kind '" + kind + "' (expected 'cs' or 'me')");
    if (!logger_.is_none() && !PyCallable_Check(logger_.ptr()))
      throw py::type_error(std::string("logger must be callable (got ") + typeName(logger_) + ")");
    Component& c = *core_;
    c.fmu = std::move(fmu);
    settings_.mode = kind;
    settings_.names = kInstanceOptionNames;
    settings_.logCategories = categories ? *categories : defaultCategories(c.md());
    c.experiment = setUpExperiment(c.md(), c.fmu->archive(), settings_);
    SimulationOptions& o = c.experiment.options;
    if (name) o.instanceName = *name;
    // fmi2SetDebugLogging follows at once; fmi2Instantiate logs everything only when that is asked
    // for (its errors it reports in any case).
    o.instantiateLoggingOn = o.setDebugLogging && o.logCategories.empty();
    o.logger = [&c](const LogMessage& m) { c.log(m); };
    // Printed on standard error when categories were asked for and no logger takes them.
    printMessages_ = logger_.is_none() && categories.has_value();
    c.keepMessages = !logger_.is_none() || printMessages_;
    unit_output::capture();

    std::exception_ptr failure;
    std::vector<HeldMessage> messages;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(c.mutex);
      try {
        c.binary = &c.fmu->binary(c.experiment.identifier);
        try {
          c.session = std::make_unique<detail::Session>(
              *c.binary, o, c.coSimulation() ? InterfaceKind::CoSimulation : InterfaceKind::ModelExchange);
        } catch (const detail::Failure& error) {
          throw UnitRefusal(unit_output::withUnitReason(error.what(), c.problem, c.md()));
        }
        if (o.setDebugLogging) c.check(c.unit().setDebugLogging(o.logCategories), Call::SetDebugLogging);
      } catch (...) {
        failure = std::current_exception();
        c.close();
      }
      messages.swap(c.messages);
    }
    deliver(messages);
    if (failure) std::rethrow_exception(failure);
  }

  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() {
    std::lock_guard lock(core_->mutex);
    core_->close();
  }

  std::string kind() const { return core_->kind(); }
  std::string name() const { return core_->experiment.options.instanceName; }

  // Parameters and start values before initialize(); afterwards the unit decides what it takes.
  void set(const std::string& name, py::handle value) {
    const ScalarVariable& v = knownVariable(core_->md(), name, "in set()");
    Value converted = toValue(v, value);
    call([&](Component& c) {
      if (c.phase == Phase::Terminated) throw InstanceMisuse("set() after terminate()");
      if (c.phase == Phase::Instantiated) settableVariable(c.md(), name, "in set()");  // says why not
      const ValueReference vr = v.valueReference;
      UnitInstance& u = c.unit();
      switch (v.type) {
        case VariableType::Real: return c.check(u.setReal(&vr, 1, &std::get<double>(converted)), Call::SetReal);
        case VariableType::Integer:
          return c.check(u.setInteger(&vr, 1, &std::get<int>(converted)), Call::SetInteger);
        case VariableType::Boolean:
          return c.check(u.setBoolean(&vr, 1, &std::get<bool>(converted)), Call::SetBoolean);
        case VariableType::String: {
          const char* x = std::get<std::string>(converted).c_str();
          return c.check(u.setString(&vr, 1, &x), Call::SetString);
        }
      }
    });
  }

  void setMany(const py::dict& values) {
    for (auto [name, value] : values) {
      if (!PyUnicode_Check(name.ptr()))
        throw py::type_error(std::string("set() takes names as str (got ") + typeName(name) + ")");
      set(name.cast<std::string>(), value);
    }
  }

  // fmi2SetupExperiment and the initialization mode; unset values come from the DefaultExperiment,
  // but the stop time only when given (a master decides how far it steps).
  void initialize(std::optional<double> start, std::optional<double> stop, std::optional<double> tolerance) {
    ExperimentSettings s = settings_;
    s.start = start;
    s.tolerance = tolerance;
    const DefaultExperiment& de = core_->md().defaultExperiment;
    const double t0 = start.value_or(de.startTime.value_or(0.0));
    s.stop = stop ? *stop : t0 + 1.0;  // checked as given; none is defined unless given
    const SimulationOptions checked = setUpExperiment(core_->md(), core_->fmu->archive(), s).options;
    const bool toleranceDefined = tolerance.has_value() || de.tolerance.has_value();
    call([&](Component& c) {
      if (c.phase == Phase::Initialized) throw InstanceMisuse("initialize() was called already");
      if (c.phase == Phase::Terminated) throw InstanceMisuse("initialize() after terminate()");
      UnitInstance& u = c.unit();
      c.check(u.setupExperiment(toleranceDefined, checked.tolerance, t0,
                                stop ? std::optional<double>(checked.stopTime) : std::nullopt),
              Call::SetupExperiment);
      c.check(u.enterInitializationMode(), Call::EnterInitializationMode);
      c.check(u.exitInitializationMode(), Call::ExitInitializationMode);
      c.phase = Phase::Initialized;
      c.time = t0;
    });
  }

  // One communication step. fmi2Discard raises StepDiscarded with the time the unit reached.
  void doStep(double t, double h) {
    call([&](Component& c) {
      if (!c.coSimulation()) throw InstanceMisuse("do_step() is a co-simulation call; this instance is of kind 'me'");
      if (c.phase == Phase::Instantiated) throw InstanceMisuse("do_step() before initialize()");
      if (c.phase == Phase::Terminated) throw InstanceMisuse("do_step() after terminate()");
      StepOutcome outcome;
      const Status status = c.unit().doStep(t, h, outcome, /*mayRollBack=*/true);
      if (status <= Status::Discard) c.time = outcome.lastSuccessfulTime;
      if (status == Status::Discard) {
        const std::string step = std::string(c.session->name(Call::DoStep)) + " from t = " + exact(t) + " over h = " +
                                 exact(h);
        const std::string what = outcome.terminateSimulation
                                     ? step + ": the model asked to terminate at t = " + exact(*c.time)
                                     : step + " ended early at t = " + exact(*c.time);
        throw StepDiscard(unit_output::withUnitReason(what, c.problem, c.md()), *c.time, outcome.terminateSimulation);
      }
      c.check(status, Call::DoStep);
    });
  }

  void terminate() {
    call([](Component& c) {
      if (c.phase == Phase::Instantiated) throw InstanceMisuse("terminate() before initialize()");
      if (c.phase == Phase::Terminated) throw InstanceMisuse("terminate() was called already");
      c.check(c.unit().terminate(), Call::Terminate);
      c.phase = Phase::Terminated;
    });
  }

  // One value for a name, a list of values for a sequence of names.
  py::object get(const py::object& names) {
    const bool one = PyUnicode_Check(names.ptr());
    std::vector<const ScalarVariable*> variables;
    for (py::handle name : one ? py::list(py::make_tuple(names)) : py::list(names)) {
      if (!PyUnicode_Check(name.ptr()))
        throw py::type_error(std::string("get() takes a name or a sequence of names (got ") + typeName(name) + ")");
      variables.push_back(&knownVariable(core_->md(), name.cast<std::string>(), "in get()"));
    }
    std::vector<Value> values(variables.size());
    call([&](Component& c) {
      if (c.phase == Phase::Instantiated) throw InstanceMisuse("get() before initialize()");
      readValues(c, variables, values);
    });
    if (one) return toPython(values[0]);
    py::list out;
    for (const Value& v : values) out.append(toPython(v));
    return out;
  }

  std::optional<double> time() {
    std::lock_guard lock(core_->mutex);
    return core_->time;
  }

  // fmi2GetFMUstate: a new state, or the state `into` overwritten (its memory reused).
  std::shared_ptr<State> getState(const std::shared_ptr<State>& into) {
    std::shared_ptr<State> out = into;
    Phase phase = Phase::Unknown;
    std::optional<double> time;
    call(
        [&](Component& c) {
          FmuState handle = into ? into->handle(c) : nullptr;
          c.check(c.stateful().getState(handle), Call::GetFMUstate);
          phase = c.phase;
          time = c.time;
          if (!into) out = std::make_shared<State>(core_, c.adopt(handle), phase, time);
        },
        into ? &into->owner() : nullptr);
    if (into) into->update(phase, time);  // with the GIL, as every other use of the object
    return out;
  }

  void setState(const std::shared_ptr<State>& state) {
    if (!state) throw py::type_error("set_state() takes a zarnivo.State (got None)");
    call(
        [&](Component& c) {
          c.check(c.stateful().setState(state->handle(c)), Call::SetFMUstate);
          c.phase = state->phase();
          c.time = state->time();
          // A co-simulation unit says where the restored state stands.
          if (c.coSimulation() && c.phase != Phase::Instantiated) c.time = reachedTime(c, c.time.value_or(0.0));
        },
        &state->owner());
  }

  // The state's bytes (fmi2SerializeFMUstate); without a state, those of the instance as it is now.
  py::bytes serialize(const std::shared_ptr<State>& state) {
    std::string bytes;
    call(
        [&](Component& c) {
          UnitInstance& u = c.stateful();
          struct Temporary {  // a state taken here goes on every path
            Component& c;
            std::optional<std::uint64_t> id;
            ~Temporary() {
              if (id) c.release(*id);
            }
          } temporary{c, std::nullopt};
          FmuState handle = nullptr;
          if (state) {
            handle = state->handle(c);
          } else {
            c.check(u.getState(handle), Call::GetFMUstate);
            temporary.id = c.adopt(handle);
          }
          std::size_t size = 0;
          c.check(u.serializedStateSize(handle, size), Call::SerializedFMUstateSize);
          bytes.resize(size);
          c.check(u.serializeState(handle, reinterpret_cast<unsigned char*>(bytes.data()), size),
                  Call::SerializeFMUstate);
        },
        state ? &state->owner() : nullptr);
    return py::bytes(bytes);
  }

  // fmi2DeSerializeFMUstate: a new state of this instance from serialized bytes.
  std::shared_ptr<State> deserialize(const py::object& data) {
    if (!PyObject_CheckBuffer(data.ptr()) || PyUnicode_Check(data.ptr()))
      throw py::type_error(std::string("deserialize() takes bytes (got ") + typeName(data) + ")");
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    std::shared_ptr<State> out;
    call([&](Component& c) {
      FmuState handle = nullptr;
      c.check(c.stateful().deserializeState(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), handle),
              Call::DeSerializeFMUstate);
      out = std::make_shared<State>(core_, c.adopt(handle), Phase::Unknown, std::nullopt);
    });
    return out;
  }

  // Frees the states the instance made and the instance itself; later calls raise InstanceError.
  void close() {
    std::vector<HeldMessage> messages;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(core_->mutex);
      core_->close();
      messages.swap(core_->messages);
    }
    deliver(messages);
  }

  bool closed() {
    std::lock_guard lock(core_->mutex);
    return !core_->session;
  }

 private:
  // Runs `body` on the component with the GIL released and the lock held (the other component's
  // as well, for a state it made); its messages reach Python after the call, then its error.
  template <typename Body>
  void call(Body&& body, Component* other = nullptr) {
    Component& c = *core_;
    std::exception_ptr failure;
    std::vector<HeldMessage> messages;
    {
      py::gil_scoped_release release;
      std::unique_lock mine(c.mutex, std::defer_lock), theirs(other != nullptr ? other->mutex : c.mutex,
                                                               std::defer_lock);
      if (other != nullptr && other != &c) std::lock(mine, theirs);
      else mine.lock();
      try {
        c.begin();
        body(c);
      } catch (...) {
        failure = std::current_exception();
      }
      messages.swap(c.messages);
    }
    deliver(messages);
    if (failure) std::rethrow_exception(failure);
  }

  // Where a co-simulation unit stands, else `fallback`.
  static double reachedTime(Component& c, double fallback) {
    double time = fallback;
    return c.unit().lastSuccessfulTime(time) == Status::OK ? time : fallback;
  }

  static void readValues(Component& c, const std::vector<const ScalarVariable*>& variables, std::vector<Value>& out) {
    UnitInstance& u = c.unit();
    for (std::size_t i = 0; i < variables.size(); ++i) {
      const ValueReference vr = variables[i]->valueReference;
      switch (variables[i]->type) {
        case VariableType::Real: {
          double x = 0;
          c.check(u.getReal(&vr, 1, &x), Call::GetReal);
          out[i] = x;
          break;
        }
        case VariableType::Integer: {
          int x = 0;
          c.check(u.getInteger(&vr, 1, &x), Call::GetInteger);
          out[i] = x;
          break;
        }
        case VariableType::Boolean: {
          bool x = false;
          c.check(u.getBoolean(&vr, 1, &x), Call::GetBoolean);
          out[i] = x;
          break;
        }
        case VariableType::String: {
          const char* x = nullptr;
          c.check(u.getString(&vr, 1, &x), Call::GetString);
          out[i] = std::string(x != nullptr ? x : "");
          break;
        }
      }
    }
  }

  // To the Python logger, or to standard error when categories were asked for without one.
  void deliver(const std::vector<HeldMessage>& messages) const {
    if (messages.empty()) return;
    const ModelDescription& md = core_->md();
    py::object write = printMessages_ ? py::module_::import("sys").attr("stderr").attr("write") : py::object();
    for (const HeldMessage& m : messages) {
      if (printMessages_) write(logLine(LogMessage{m.instanceName, m.status, m.category, m.text}, md) + "\n");
      else logger_(statusLabel(m.status), m.category, expandValueReferences(m.text, md));
    }
  }

  py::object logger_;
  bool printMessages_ = false;
  ExperimentSettings settings_;
  std::shared_ptr<Component> core_;
};

}  // namespace

void defineInstance(py::module_& m, const py::object& simulationError) {
  simulationErrorType = simulationError.inc_ref();
  instanceErrorType = PyErr_NewExceptionWithDoc(
      "zarnivo.InstanceError",
      "A call the instance cannot take now (closed, not initialized, a state of another unit); nothing changed.",
      PyExc_RuntimeError, nullptr);
  stepDiscardedType = PyErr_NewExceptionWithDoc(
      "zarnivo.StepDiscarded",
      "fmi2DoStep answered fmi2Discard: `time` is where the unit stands, `terminated` whether the model asked "
      "to end. A master sets a saved state back and retries.",
      simulationError.ptr(), nullptr);
  m.attr("InstanceError") = instanceErrorType;
  m.attr("StepDiscarded") = stepDiscardedType;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const InstanceMisuse& e) {
      PyErr_SetString(instanceErrorType.ptr(), e.what());
    } catch (const UnitRefusal& e) {
      PyErr_SetString(simulationErrorType.ptr(), e.what());
    } catch (const StepDiscard& e) {
      py::object error = py::reinterpret_borrow<py::object>(stepDiscardedType)(e.what());
      error.attr("time") = e.time;
      error.attr("terminated") = e.terminated;
      PyErr_SetObject(stepDiscardedType.ptr(), error.ptr());
    }
  });

  py::class_<State, std::shared_ptr<State>>(m, "State", "A saved state of an instance (an fmi2FMUstate).")
      .def_property_readonly("time", &State::time, "The time the state stands at, None when unknown.")
      .def("__repr__", &State::repr);

  py::class_<Instance>(m, "Instance")
      .def(py::init<std::shared_ptr<OpenedFmu>, std::string, std::optional<std::string>, py::object,
                    std::optional<std::vector<std::string>>>(),
           py::arg("unit"), py::arg("kind") = "cs", py::arg("name") = py::none(), py::arg("logger") = py::none(),
           py::arg("log_categories") = py::none())
      .def_property_readonly("kind", &Instance::kind)
      .def_property_readonly("name", &Instance::name)
      .def_property_readonly("time", &Instance::time,
                             "The instance's time (None before initialize(), and in model exchange after a state "
                             "restored from bytes).")
      .def_property_readonly("closed", &Instance::closed)
      .def("set", &Instance::set, py::arg("name"), py::arg("value"),
           "Sets one variable by name: parameters and start values before initialize().")
      .def("set", &Instance::setMany, py::arg("values"), "Sets {name: value}, in order.")
      .def("initialize", &Instance::initialize, py::arg("start_time") = py::none(), py::arg("stop_time") = py::none(),
           py::arg("tolerance") = py::none(),
           "fmi2SetupExperiment and the initialization mode. Start time and tolerance default to the unit's "
           "DefaultExperiment; without stop_time no stop time is defined.")
      .def("do_step", &Instance::doStep, py::arg("t"), py::arg("h"),
           "One communication step from t over h. Raises StepDiscarded when the unit could not complete it, "
           "SimulationError when it refused it.")
      .def("terminate", &Instance::terminate)
      .def("get", &Instance::get, py::arg("names"), "The value of a name, or a list of values for a list of names.")
      .def("get_state", &Instance::getState, py::arg("into") = nullptr,
           "The instance's state as a zarnivo.State; `into` an existing state to overwrite.")
      .def("set_state", &Instance::setState, py::arg("state"),
           "Puts the instance into a saved state (of any instance of the same unit and kind).")
      .def("serialize", &Instance::serialize, py::arg("state") = nullptr,
           "The bytes of a state, or of the instance's current state.")
      .def("deserialize", &Instance::deserialize, py::arg("data"), "A zarnivo.State from serialized bytes.")
      .def("close", &Instance::close, "Frees the instance and the states it made (also on collection).")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Instance& self, const py::args&) { self.close(); });
}

}  // namespace zarnivo::sim::python
