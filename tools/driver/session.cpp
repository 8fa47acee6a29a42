#include "driver/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zarnivo::sim {

const char* variableTypeName(VariableType type) {
  switch (type) {
    case VariableType::Real: return "Real";
    case VariableType::Integer: return "Integer";
    case VariableType::Boolean: return "Boolean";
    case VariableType::String: return "String";
  }
  return "?";
}

const char* statusName(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "fmi2OK";
    case fmi2Warning: return "fmi2Warning";
    case fmi2Discard: return "fmi2Discard";
    case fmi2Error: return "fmi2Error";
    case fmi2Fatal: return "fmi2Fatal";
    case fmi2Pending: return "fmi2Pending";
  }
  return "unknown status";
}

std::size_t Trajectory::column(std::string_view name) const {
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variables[i].name == name) return i;
  return npos;
}

namespace {

std::string formatTime(double t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", t);
  return buffer;
}

// The logger handed to the unit. C code calls it: nothing may escape it.
extern "C" void driverLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                             fmi2String category, fmi2String message, ...) {
  const auto* handler = static_cast<const LogHandler*>(environment);
  if (handler == nullptr || !*handler || message == nullptr) return;
  try {
    char small[1024];
    va_list args;
    va_start(args, message);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, message, args);
    va_end(args);
    std::string large;
    std::string_view text;
    if (length < 0) {
      text = message;
    } else if (static_cast<std::size_t>(length) < sizeof small) {
      text = std::string_view(small, static_cast<std::size_t>(length));
    } else {
      large.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(large.data(), large.size(), message, copy);
      large.resize(static_cast<std::size_t>(length));
      text = large;
    }
    va_end(copy);
    (*handler)(LogMessage{instanceName != nullptr ? instanceName : "", status, category != nullptr ? category : "",
                          text});
  } catch (...) {
    // A logger that cannot log drops the message rather than unwinding through the unit.
  }
}

extern "C" void* driverAllocate(size_t count, size_t size) { return std::calloc(count, size); }
extern "C" void driverFree(void* object) { std::free(object); }

}  // namespace

namespace detail {

void validateOptions(const SimulationOptions& o) {
  auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(o.startTime) || !finite(o.stopTime)) throw Failure("start and stop time must be finite numbers");
  if (o.stopTime < o.startTime)
    throw Failure("stop time " + formatTime(o.stopTime) + " lies before start time " + formatTime(o.startTime));
  if (!finite(o.outputInterval)) throw Failure("output interval must be a finite number");
  if (o.toleranceDefined && !(o.tolerance > 0.0 && finite(o.tolerance)))
    throw Failure("tolerance must be a positive number");
  if (!finite(o.communicationStep)) throw Failure("communication step must be a finite number");
  for (const VariableRef& v : o.recorded)
    if (v.type == VariableType::String) throw Failure("String variable '" + v.name + "' cannot be recorded");
  for (const StartValue& s : o.startValues) {
    bool matches = false;
    switch (s.variable.type) {
      case VariableType::Real: matches = std::holds_alternative<double>(s.value); break;
      case VariableType::Integer: matches = std::holds_alternative<int>(s.value); break;
      case VariableType::Boolean: matches = std::holds_alternative<bool>(s.value); break;
      case VariableType::String: matches = std::holds_alternative<std::string>(s.value); break;
    }
    if (!matches) throw Failure("value given for '" + s.variable.name + "' does not match its type");
  }
}

namespace {

// x = digits * 10^exponent, from its shortest decimal form; false when that is not a short decimal.
bool decimalParts(double x, std::int64_t& digits, int& exponent) {
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  const char* e = std::find(text, end, 'e');
  if (e == end) return false;
  std::int64_t value = 0;
  int fractionDigits = 0;
  bool negative = false, fraction = false;
  for (const char* c = text; c != e; ++c) {
    if (*c == '-') negative = true;
    else if (*c == '.') fraction = true;
    else {
      value = value * 10 + (*c - '0');
      fractionDigits += fraction ? 1 : 0;
    }
  }
  int power = 0;
  if (std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, power).ec != std::errc()) return false;
  digits = negative ? -value : value;
  exponent = power - fractionDigits;
  return true;
}

constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

}  // namespace

TimeGrid::TimeGrid(double start, double step) : start_(start), step_(step) {
  std::int64_t a = 0, b = 0;
  int ea = 0, eb = 0;
  if (!decimalParts(start, a, ea) || !decimalParts(step, b, eb) || b <= 0) return;
  const int p = std::max({0, -ea, -eb});
  if (p > 22) return;  // 10^p is no longer exact
  auto scaled = [](std::int64_t value, int by, std::int64_t& out) {
    for (; by > 0; --by) {
      if (value > kExactIntegers / 10 || value < -kExactIntegers / 10) return false;
      value *= 10;
    }
    out = value;
    return value < kExactIntegers && value > -kExactIntegers;
  };
  if (!scaled(a, p + ea, a_) || !scaled(b, p + eb, b_)) return;
  scale_ = 1.0;
  for (int i = 0; i < p; ++i) scale_ *= 10.0;
  decimal_ = true;
}

double TimeGrid::point(std::uint64_t k) const {
  if (decimal_ && k <= static_cast<std::uint64_t>((kExactIntegers - std::abs(a_)) / b_))
    return static_cast<double>(a_ + static_cast<std::int64_t>(k) * b_) / scale_;
  return start_ + static_cast<double>(k) * step_;
}

namespace {

double outputInterval(double start, double stop, double interval) {
  if (interval > 0.0) return interval;
  const double share = (stop - start) / 500.0;
  return share > 0.0 ? share : 1.0;  // start == stop: a single point
}

}  // namespace

OutputGrid::OutputGrid(double start, double stop, double interval)
    : start_(start), stop_(stop), interval_(outputInterval(start, stop, interval)), grid_(start_, interval_) {
  next_ = point(0);
}

double OutputGrid::point(std::size_t k) const {
  double t = grid_.point(k);
  // A last point within a millionth of an interval of the stop time is the stop time.
  if (t >= stop_ - 1e-6 * interval_) return stop_;
  return t;
}

void OutputGrid::advancePast(double time, double tiny) {
  while (!done_ && next_ <= time + tiny) {
    if (next_ >= stop_) {
      done_ = true;
      break;
    }
    next_ = point(++k_);
  }
}

Session::Session(const LoadedUnit& unit, const SimulationOptions& options, fmi2Type type)
    : f_(unit.api()), options_(options), started_(std::chrono::steady_clock::now()),
      result_(std::make_shared<SimulationResult>()) {
  validateOptions(options);
  auto missing = unit.missingFunctions(type == fmi2ModelExchange ? InterfaceKind::ModelExchange
                                                                  : InterfaceKind::CoSimulation);
  if (!missing.empty()) {
    std::string list;
    for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw Failure("the binary '" + unit.path() + "' does not export " + list);
  }
  const char* version = f_.fmi2GetVersion();
  if (version == nullptr || std::strcmp(version, "2.0") != 0)
    throw Failure(std::string("the binary reports FMI version '") + (version ? version : "(null)") +
                  "', expected '2.0'");

  Trajectory& trajectory = result_->trajectory;
  trajectory.variables = options.recorded;
  for (std::size_t i = 0; i < options.recorded.size(); ++i) {
    const VariableRef& v = options.recorded[i];
    switch (v.type) {
      case VariableType::Real: realRefs_.push_back(v.valueReference); realColumns_.push_back(i); break;
      case VariableType::Integer: integerRefs_.push_back(v.valueReference); integerColumns_.push_back(i); break;
      case VariableType::Boolean: booleanRefs_.push_back(v.valueReference); booleanColumns_.push_back(i); break;
      case VariableType::String: break;  // refused by validateOptions
    }
  }
  realBuffer_.resize(realRefs_.size());
  integerBuffer_.resize(integerRefs_.size());
  booleanBuffer_.resize(booleanRefs_.size());

  callbacks_.logger = driverLogger;
  callbacks_.allocateMemory = driverAllocate;
  callbacks_.freeMemory = driverFree;
  callbacks_.stepFinished = nullptr;
  callbacks_.componentEnvironment = const_cast<LogHandler*>(&options_.logger);

  component_ = f_.fmi2Instantiate(options.instanceName.c_str(), type, options.guid.c_str(),
                                  options.resourceLocation.c_str(), &callbacks_, fmi2False,
                                  options.instantiateLoggingOn ? fmi2True : fmi2False);
  if (component_ == nullptr) throw Failure("fmi2Instantiate failed (returned no instance)");
}

Session::~Session() {
  // After fmi2Fatal the standard forbids every further call, fmi2FreeInstance included.
  if (component_ != nullptr && !fatal_) f_.fmi2FreeInstance(component_);
}

void Session::check(fmi2Status status, const char* call, double time) {
  if (status == fmi2OK || status == fmi2Warning) return;
  if (status == fmi2Fatal) fatal_ = true;
  fail(std::string(call) + " failed with " + statusName(status) + " at t = " + formatTime(time));
}

void Session::fail(const std::string& message) {
  finishStatistics(result_->trajectory.time.empty() ? options_.startTime : result_->trajectory.time.back());
  throw SimulationError(message, result_);
}

void Session::finishStatistics(double finalTime) {
  result_->statistics.finalTime = finalTime;
  result_->statistics.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Session::initialize() {
  const SimulationOptions& o = options_;
  const double t0 = o.startTime;
  if (o.setDebugLogging) {
    std::vector<fmi2String> names;
    for (const auto& category : o.logCategories) names.push_back(category.c_str());
    check(f_.fmi2SetDebugLogging(component_, fmi2True, names.size(), names.empty() ? nullptr : names.data()),
          "fmi2SetDebugLogging", t0);
  }
  check(f_.fmi2SetupExperiment(component_, o.toleranceDefined ? fmi2True : fmi2False, o.tolerance, o.startTime,
                               fmi2True, o.stopTime),
        "fmi2SetupExperiment", t0);
  for (const StartValue& s : o.startValues) {
    const fmi2ValueReference vr = s.variable.valueReference;
    fmi2Status status = fmi2OK;
    const char* call = "";
    switch (s.variable.type) {
      case VariableType::Real: {
        const fmi2Real v = std::get<double>(s.value);
        status = f_.fmi2SetReal(component_, &vr, 1, &v);
        call = "fmi2SetReal";
        break;
      }
      case VariableType::Integer: {
        const fmi2Integer v = std::get<int>(s.value);
        status = f_.fmi2SetInteger(component_, &vr, 1, &v);
        call = "fmi2SetInteger";
        break;
      }
      case VariableType::Boolean: {
        const fmi2Boolean v = std::get<bool>(s.value) ? fmi2True : fmi2False;
        status = f_.fmi2SetBoolean(component_, &vr, 1, &v);
        call = "fmi2SetBoolean";
        break;
      }
      case VariableType::String: {
        const fmi2String v = std::get<std::string>(s.value).c_str();
        status = f_.fmi2SetString(component_, &vr, 1, &v);
        call = "fmi2SetString";
        break;
      }
    }
    if (status != fmi2OK && status != fmi2Warning) {
      if (status == fmi2Fatal) fatal_ = true;
      fail(std::string(call) + " of '" + s.variable.name + "' failed with " + statusName(status));
    }
  }
  check(f_.fmi2EnterInitializationMode(component_), "fmi2EnterInitializationMode", t0);
  check(f_.fmi2ExitInitializationMode(component_), "fmi2ExitInitializationMode", t0);
}

EventOutcome Session::iterateEvents(double time) {
  EventOutcome outcome;
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  std::size_t iterations = 0;
  while (info.newDiscreteStatesNeeded && !info.terminateSimulation) {
    if (iterations++ == options_.maxEventIterations)
      fail("event iteration at t = " + formatTime(time) + " did not converge within " +
           std::to_string(options_.maxEventIterations) + " calls of fmi2NewDiscreteStates");
    info = fmi2EventInfo{};
    check(f_.fmi2NewDiscreteStates(component_, &info), "fmi2NewDiscreteStates", time);
    ++result_->statistics.eventIterations;
    outcome.valuesOfContinuousStatesChanged |= info.valuesOfContinuousStatesChanged != fmi2False;
    outcome.nominalsOfContinuousStatesChanged |= info.nominalsOfContinuousStatesChanged != fmi2False;
  }
  outcome.terminateSimulation = info.terminateSimulation != fmi2False;
  outcome.nextEventTimeDefined = info.nextEventTimeDefined != fmi2False;
  outcome.nextEventTime = info.nextEventTime;
  return outcome;
}

void Session::terminate(double time) { check(f_.fmi2Terminate(component_), "fmi2Terminate", time); }

void Session::record(double time, RowKind kind) {
  Trajectory& trajectory = result_->trajectory;
  if (!realRefs_.empty())
    check(f_.fmi2GetReal(component_, realRefs_.data(), realRefs_.size(), realBuffer_.data()), "fmi2GetReal", time);
  if (!integerRefs_.empty())
    check(f_.fmi2GetInteger(component_, integerRefs_.data(), integerRefs_.size(), integerBuffer_.data()),
          "fmi2GetInteger", time);
  if (!booleanRefs_.empty())
    check(f_.fmi2GetBoolean(component_, booleanRefs_.data(), booleanRefs_.size(), booleanBuffer_.data()),
          "fmi2GetBoolean", time);
  const std::size_t width = trajectory.variables.size();
  const std::size_t base = trajectory.values.size();
  trajectory.values.resize(base + width);
  for (std::size_t i = 0; i < realColumns_.size(); ++i) trajectory.values[base + realColumns_[i]] = realBuffer_[i];
  for (std::size_t i = 0; i < integerColumns_.size(); ++i)
    trajectory.values[base + integerColumns_[i]] = integerBuffer_[i];
  for (std::size_t i = 0; i < booleanColumns_.size(); ++i)
    trajectory.values[base + booleanColumns_[i]] = booleanBuffer_[i] != fmi2False ? 1.0 : 0.0;
  trajectory.time.push_back(time);
  trajectory.kind.push_back(kind);
}

}  // namespace detail
}  // namespace zarnivo::sim
