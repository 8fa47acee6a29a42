/*
 * Holds what a simulation driver needs around its integration loop: checks of the options, the
 * grid of output times, and a session that owns the unit instance and the result. The session's
 * constructor refuses bad options or an unsuitable binary with Failure before any trajectory
 * exists. After that, initialize, iterateEvents, record and terminate pass their status through
 * check, and errors leave as SimulationError together with the rows recorded so far. The result is
 * shared with that exception, so it outlives the session.
 */
#include "driver/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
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

const char* statusLabel(Status status) {
  switch (status) {
    case Status::OK: return "OK";
    case Status::Warning: return "Warning";
    case Status::Discard: return "Discard";
    case Status::Error: return "Error";
    case Status::Fatal: return "Fatal";
    case Status::Pending: return "Pending";
  }
  return "?";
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

}  // namespace

namespace detail {

void validateOptions(const SimulationOptions& o) {
  // A NaN would slip through the order comparisons below, so finiteness is tested first. An output
  // interval of zero or less is allowed and selects the default spacing.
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
    // The type declared for the variable decides which alternative the value must hold.
    // Session::initialize relies on this when it calls std::get by the same type.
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
  // Without a precision, to_chars writes the fewest digits that read back as the same double, at
  // most 17, so the value fits in 64 bits. Infinities and NaN have no 'e' in their text and are
  // refused below.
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
      // 0.125 is written as 1.25e-01: the digits give 125 with two after the point, and the
      // exponent is -1 - 2 = -3, so 125 * 10^-3.
      value = value * 10 + (*c - '0');
      fractionDigits += fraction ? 1 : 0;
    }
  }
  int power = 0;
  // from_chars does not accept a leading plus sign, so it is skipped.
  if (std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, power).ec != std::errc()) return false;
  digits = negative ? -value : value;
  exponent = power - fractionDigits;
  return true;
}

// Up to 2^53 every integer has an exact double.
constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

}  // namespace

// Tries to write start and step as integers over a common power of ten, so that grid points do not
// pick up binary rounding. Start 0 and step 0.1 give a_ = 0, b_ = 1 and scale_ = 10. If that does
// not work, decimal_ stays false and point() computes in floating point.
TimeGrid::TimeGrid(double start, double step) : start_(start), step_(step) {
  std::int64_t a = 0, b = 0;
  int ea = 0, eb = 0;
  if (!decimalParts(start, a, ea) || !decimalParts(step, b, eb) || b <= 0) return;
  // The smallest power that makes both numbers whole, so neither p + ea nor p + eb is negative
  // below.
  const int p = std::max({0, -ea, -eb});
  if (p > 22) return;  // 10^p is no longer exact
  auto scaled = [](std::int64_t value, int by, std::int64_t& out) {
    for (; by > 0; --by) {
      // Tested before the multiplication, so the product cannot overflow.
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

// Numerator and divisor are exact here, so the division rounds just once: with step 0.1, point 3
// is 3 / 10 = 0.3, while 3 * 0.1 gives 0.30000000000000004. The test on k keeps a_ + k * b_ within
// 2^53; beyond it the plain formula takes over. Either way the point comes from k and not from the
// previous point, so errors do not add up.
double TimeGrid::point(std::uint64_t k) const {
  if (decimal_ && k <= static_cast<std::uint64_t>((kExactIntegers - std::abs(a_)) / b_))
    return static_cast<double>(a_ + static_cast<std::int64_t>(k) * b_) / scale_;
  return start_ + static_cast<double>(k) * step_;
}

namespace {

double outputInterval(double start, double stop, double interval) {
  if (interval > 0.0) return interval;
  // By default a run from 0 to 10 gets a point every 0.02.
  const double share = (stop - start) / 500.0;
  return share > 0.0 ? share : 1.0;  // start == stop: a single point
}

}  // namespace

OutputGrid::OutputGrid(double start, double stop, double interval)
    : start_(start), stop_(stop), interval_(outputInterval(start, stop, interval)), grid_(start_, interval_) {
  next_ = point(0);
}

// Points beyond the stop time also become the stop time, so the grid ends there even if the
// interval does not divide the span: 0 to 1 by 0.3 gives 0, 0.3, 0.6, 0.9 and 1.
double OutputGrid::point(std::size_t k) const {
  double t = grid_.point(k);
  // A last point within a millionth of an interval of the stop time is the stop time.
  if (t >= stop_ - 1e-6 * interval_) return stop_;
  return t;
}

// Skips all points up to the given time, so one call is enough after an event that covers an
// output point. The grid is done only once the stop time itself has been passed.
void OutputGrid::advancePast(double time, double tiny) {
  while (!done_ && next_ <= time + tiny) {
    if (next_ >= stop_) {
      done_ = true;
      break;
    }
    next_ = point(++k_);
  }
}

Session::Session(const LoadedUnit& unit, const SimulationOptions& options, InterfaceKind kind)
    : options_(options), started_(std::chrono::steady_clock::now()), result_(std::make_shared<SimulationResult>()) {
  // The order matters: versionMismatch calls into the binary through a pointer that
  // missingFunctions must have found present, and the instance is made only after both.
  validateOptions(options);
  auto missing = unit.missingFunctions(kind, options.directionalJacobian);
  if (!missing.empty()) {
    std::string list;
    for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw Failure("the binary '" + unit.path() + "' does not export " + list);
  }
  if (std::string problem = unit.versionMismatch(); !problem.empty()) throw Failure(problem);

  Trajectory& trajectory = result_->trajectory;
  trajectory.variables = options.recorded;
  // Sorts the recorded variables by type, so that record needs one call per type, and keeps the
  // column of each. Recording Real a, Boolean b, Real c gives real columns 0 and 2 and boolean
  // column 1.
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
  // A plain array, because std::vector<bool> packs its elements and has no bool pointer to hand to
  // getBoolean.
  booleanBuffer_ = std::make_unique<bool[]>(booleanRefs_.size());

  instance_ = unit.newInstance(kind);
  InstanceSettings settings;
  settings.instanceName = options.instanceName;
  settings.token = options.guid;
  settings.resourceLocation = options.resourceLocation;
  settings.loggingOn = options.instantiateLoggingOn;
  settings.logger = &options_.logger;
  if (!instance_->instantiate(settings))
    throw Failure(std::string(name(Call::Instantiate)) + " failed (returned no instance)");
}

Session::~Session() = default;

// Lets OK and Warning pass and throws for every other status, including Discard and Pending.
// Callers that can recover from a Discard must deal with it before calling this.
void Session::check(Status status, Call call, double time) {
  if (status == Status::OK || status == Status::Warning) return;
  // The FMI standard allows no further calls on an instance after Fatal, so it is abandoned before
  // the exception unwinds to its destructor.
  if (status == Status::Fatal) instance_->abandon();
  fail(std::string(name(call)) + " failed with " + instance_->statusName(status) + " at t = " + formatTime(time));
}

// Does not return. The final time is that of the last recorded row, or the start time if there is
// none.
void Session::fail(const std::string& message) {
  finishStatistics(result_->trajectory.time.empty() ? options_.startTime : result_->trajectory.time.back());
  throw SimulationError(message, result_);
}

void Session::finishStatistics(double finalTime) {
  result_->statistics.finalTime = finalTime;
  result_->statistics.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Start values have to be set before initialization mode is entered, so that the unit computes its
// initial state from them.
void Session::initialize() {
  const SimulationOptions& o = options_;
  UnitInstance& u = *instance_;
  const double t0 = o.startTime;
  if (o.setDebugLogging) check(u.setDebugLogging(o.logCategories), Call::SetDebugLogging, t0);
  check(u.setupExperiment(o.toleranceDefined, o.tolerance, o.startTime, o.stopTime), Call::SetupExperiment, t0);
  for (const StartValue& s : o.startValues) {
    const ValueReference vr = s.variable.valueReference;
    Status status = Status::OK;
    Call call = Call::SetReal;
    switch (s.variable.type) {
      case VariableType::Real: {
        const double v = std::get<double>(s.value);
        status = u.setReal(&vr, 1, &v);
        break;
      }
      case VariableType::Integer: {
        const int v = std::get<int>(s.value);
        status = u.setInteger(&vr, 1, &v);
        call = Call::SetInteger;
        break;
      }
      case VariableType::Boolean: {
        const bool v = std::get<bool>(s.value);
        status = u.setBoolean(&vr, 1, &v);
        call = Call::SetBoolean;
        break;
      }
      case VariableType::String: {
        const char* v = std::get<std::string>(s.value).c_str();
        status = u.setString(&vr, 1, &v);
        call = Call::SetString;
        break;
      }
    }
    // Handled here and not by check, so that the message can name the variable.
    if (status != Status::OK && status != Status::Warning) {
      if (status == Status::Fatal) u.abandon();
      fail(std::string(name(call)) + " of '" + s.variable.name + "' failed with " + u.statusName(status));
    }
  }
  check(u.enterInitializationMode(), Call::EnterInitializationMode, t0);
  check(u.exitInitializationMode(), Call::ExitInitializationMode, t0);
}

EventOutcome Session::iterateEvents(double time) {
  EventOutcome outcome;
  DiscreteStatesUpdate update;
  // Set to enter the loop, so the unit is updated at least once.
  update.discreteStatesNeedUpdate = true;
  std::size_t iterations = 0;
  while (update.discreteStatesNeedUpdate && !update.terminateSimulation) {
    // Compared before counting, so exactly maxEventIterations calls are allowed and the next one
    // fails.
    if (iterations++ == options_.maxEventIterations)
      fail("event iteration at t = " + formatTime(time) + " did not converge within " +
           std::to_string(options_.maxEventIterations) + " calls of " + name(Call::UpdateDiscreteStates));
    check(instance_->updateDiscreteStates(update), Call::UpdateDiscreteStates, time);
    ++result_->statistics.eventIterations;
    // The change flags are accumulated, because an early pass may change states or nominals and a
    // later one report no change. The values copied after the loop are those of the last call
    // alone.
    outcome.valuesOfContinuousStatesChanged |= update.valuesOfContinuousStatesChanged;
    outcome.nominalsOfContinuousStatesChanged |= update.nominalsOfContinuousStatesChanged;
  }
  outcome.terminateSimulation = update.terminateSimulation;
  outcome.nextEventTimeDefined = update.nextEventTimeDefined;
  outcome.nextEventTime = update.nextEventTime;
  return outcome;
}

void Session::terminate(double time) { check(instance_->terminate(), Call::Terminate, time); }

// Reads all values before touching the trajectory, so a failed call leaves no partial row behind.
void Session::record(double time, RowKind kind) {
  Trajectory& trajectory = result_->trajectory;
  UnitInstance& u = *instance_;
  if (!realRefs_.empty()) check(u.getReal(realRefs_.data(), realRefs_.size(), realBuffer_.data()), Call::GetReal, time);
  if (!integerRefs_.empty())
    check(u.getInteger(integerRefs_.data(), integerRefs_.size(), integerBuffer_.data()), Call::GetInteger, time);
  if (!booleanRefs_.empty())
    check(u.getBoolean(booleanRefs_.data(), booleanRefs_.size(), booleanBuffer_.get()), Call::GetBoolean, time);
  const std::size_t width = trajectory.variables.size();
  // Rows lie one after another in a flat array: with three variables the third row starts at index
  // 6. Integers are stored as doubles, booleans as 1.0 or 0.0.
  const std::size_t base = trajectory.values.size();
  trajectory.values.resize(base + width);
  for (std::size_t i = 0; i < realColumns_.size(); ++i) trajectory.values[base + realColumns_[i]] = realBuffer_[i];
  for (std::size_t i = 0; i < integerColumns_.size(); ++i)
    trajectory.values[base + integerColumns_[i]] = integerBuffer_[i];
  for (std::size_t i = 0; i < booleanColumns_.size(); ++i)
    trajectory.values[base + booleanColumns_[i]] = booleanBuffer_[i] ? 1.0 : 0.0;
  trajectory.time.push_back(time);
  trajectory.kind.push_back(kind);
}

}  // namespace detail
}  // namespace zarnivo::sim
