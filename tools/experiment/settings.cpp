/*
 * Merges the user's settings with the model description's defaults into one checked set of driver
 * options, and resolves the names and values of variables. setUpExperiment() settles the interface
 * first, because the defaults for interval and step depend on it, then times, tolerance,
 * references, recorded columns and logging. The lookups take a name to its ScalarVariable, and
 * parseStartValue() takes that variable and a text to a start value. Input that does not fit is
 * reported as an ExperimentError.
 */
#include "experiment/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace zarnivo::sim {
namespace {

ExperimentError unsupportedVariable(const ScalarVariable& v) {
  return ExperimentError("variable '" + v.name + "' is " + v.unsupported + ", which the tools do not support");
}

// Edits (insertions, deletions, changes, swaps of neighbours) that turn one name into the other,
// letter case ignored.
std::size_t editDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
  // first row and column compare with an empty text, so they simply count characters.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      // Two swapped neighbours count as one edit: for ab and ba, d[2][2] falls from 2 to d[0][0] +
      // 1 = 1.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// "unknown variable 'v.V' in --set (did you mean 'V.V'?)": the names among those `eligible` that
// are closest to `name`, when they are close enough to be a slip (letter case, a letter or two).
ExperimentError unknownVariable(const ModelDescription& md, const std::string& name, std::string_view context,
                                bool (*eligible)(const ScalarVariable&)) {
  const std::size_t limit = std::max<std::size_t>(1, name.size() / 4);
  std::size_t best = limit + 1;
  std::vector<std::string> closest;
  for (const ScalarVariable& v : md.variables) {
    if (!eligible(v)) continue;
    const std::size_t distance = editDistance(name, v.name);
    if (distance > best) continue;
    // A closer name drops those collected so far and an equally close one joins them, so `closest`
    // holds only names at the distance `best`.
    if (distance < best) closest.clear();
    best = distance;
    closest.push_back(v.name);
  }
  std::string message = "unknown variable '" + name + "' " + std::string(context);
  if (!closest.empty() && closest.size() <= 3) {
    message += " (did you mean ";
    for (std::size_t i = 0; i < closest.size(); ++i)
      message += (i == 0 ? "" : i + 1 == closest.size() ? " or " : ", ") + ("'" + closest[i] + "'");
    message += "?)";
  }
  return ExperimentError(message);
}

bool recordable(const ScalarVariable& v) { return v.type != VariableType::String && v.unsupported.empty(); }
bool settable(const ScalarVariable& v) { return v.settableBeforeInitialization() && v.unsupported.empty(); }
bool usable(const ScalarVariable& v) { return v.unsupported.empty(); }

// An explicit list keeps the user's order and repetitions, and an empty one records no variables.
// Without a list the states are taken or, when the unit lists none, its outputs.
std::vector<VariableRef> recordedVariables(const ModelDescription& md, const ExperimentSettings& settings) {
  std::vector<VariableRef> refs;
  if (settings.record) {
    for (const std::string& name : *settings.record) {
      const ScalarVariable* v = md.find(name);
      if (v == nullptr) throw unknownVariable(md, name, std::string("in ") + settings.names.record, recordable);
      if (!v->unsupported.empty()) throw unsupportedVariable(*v);
      if (v->type == VariableType::String) throw ExperimentError("String variable '" + name + "' cannot be recorded");
      refs.push_back(v->ref());
    }
    return refs;
  }
  for (std::size_t index : md.states) refs.push_back(md.variables[index].ref());
  if (refs.empty())
    for (const ScalarVariable& v : md.variables)
      if (v.causality == "output" && v.type != VariableType::String && v.unsupported.empty()) refs.push_back(v.ref());
  return refs;
}

// With no choice made, only the declared warning, error and fatal categories are switched on, and
// debug logging stays off if there are none. "none" leaves `o` as it came, "all" sets both
// switches with an empty list, and names are passed on in the order given.
void configureLogging(const ModelDescription& md, const ExperimentSettings& settings, SimulationOptions& o) {
  auto declared = [&md](const std::string& name) {
    return std::find(md.logCategories.begin(), md.logCategories.end(), name) != md.logCategories.end();
  };
  if (!settings.logCategories) {
    // By default the unit reports its warnings and errors, so that a failing call explains itself.
    for (const char* name : {"logStatusWarning", "logStatusError", "logStatusFatal"})
      if (declared(name)) o.logCategories.emplace_back(name);
    o.setDebugLogging = !o.logCategories.empty();
    return;
  }
  const auto& given = *settings.logCategories;
  if (given.size() == 1 && given[0] == "none") return;
  o.instantiateLoggingOn = true;
  o.setDebugLogging = true;
  if (given.size() == 1 && given[0] == "all") return;  // empty list: every category
  for (const std::string& name : given) {
    // A unit that declares no categories gives nothing to check against, so the names pass
    // unchecked.
    if (!md.logCategories.empty() && !declared(name)) {
      std::string known;
      for (const auto& c : md.logCategories) known += (known.empty() ? "" : ", ") + c;
      throw ExperimentError("unknown log category '" + name + "' (the unit declares: " + known + ")");
    }
    o.logCategories.push_back(name);
  }
}

}  // namespace

std::string formatNumber(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

Experiment setUpExperiment(const ModelDescription& md, const UnpackedFmu& fmu, const ExperimentSettings& s) {
  Experiment e;
  // Without a mode, model exchange is preferred when the unit offers it. Any mode other than "me"
  // means co-simulation.
  e.modelExchange = s.mode ? *s.mode == "me" : md.modelExchangeIdentifier.has_value();
  if (e.modelExchange && !md.modelExchangeIdentifier)
    throw ExperimentError(std::string("the unit does not support model exchange (") + s.names.modelExchange + ")");
  if (!e.modelExchange && !md.coSimulationIdentifier)
    throw ExperimentError(std::string("the unit does not support co-simulation (") + s.names.coSimulation + ")");
  // The two checks above guarantee that the identifier dereferenced here exists.
  e.identifier = e.modelExchange ? *md.modelExchangeIdentifier : *md.coSimulationIdentifier;
  e.version = md.version;
  if (!md.unsupportedFeature.empty())
    throw ExperimentError("the unit uses " + md.unsupportedFeature + ", which the tools do not support");

  SimulationOptions& o = e.options;
  const DefaultExperiment& de = md.defaultExperiment;
  o.instanceName = e.identifier;
  o.guid = md.guid;
  // FMI 2.0 takes the resource location as a URI, FMI 3.0 as a plain path.
  o.resourceLocation = md.version == FmiVersion::Fmi2 ? fmu.resourceUri() : fmu.resourcePath();
  // The user's value comes first, then the DefaultExperiment, then a fixed fallback. With only a
  // start of 5 given and no defaults, the stop time is 6.
  o.startTime = s.start.value_or(de.startTime.value_or(0.0));
  o.stopTime = s.stop.value_or(de.stopTime.value_or(o.startTime + 1.0));
  // Written as a negation so that NaN, for which the comparison is false, is rejected too. The
  // range checks below follow the same pattern.
  if (!(o.stopTime > o.startTime))
    throw ExperimentError("the stop time " + formatNumber(o.stopTime) + " must lie after the start time " +
                          formatNumber(o.startTime));
  // Without a default step size the span is cut into 500 parts: 0 to 10 s gives 0.02 s.
  const double defaultInterval = de.stepSize.value_or((o.stopTime - o.startTime) / 500.0);
  if (e.modelExchange) {
    o.outputInterval = s.interval.value_or(defaultInterval);
    o.communicationStep = s.step.value_or(de.stepSize.value_or(o.outputInterval));
  } else {
    // Co-simulation has values only at the communication points: a row every step by default, or
    // every n-th step for an output interval of n steps.
    o.communicationStep = s.step.value_or(de.stepSize.value_or(s.interval.value_or(defaultInterval)));
    o.outputInterval = s.interval.value_or(o.communicationStep);
  }
  if (!(o.outputInterval > 0.0)) throw ExperimentError("the output interval must be positive");
  if (!(o.communicationStep > 0.0)) throw ExperimentError("the communication step must be positive");
  if (!e.modelExchange) {
    // Decimal fractions are inexact in binary: 0.3 / 0.1 gives 2.9999999999999996, which the
    // relative tolerance accepts as 3, while 0.25 / 0.1 = 2.5 is refused.
    const double steps = o.outputInterval / o.communicationStep;
    if (!(std::round(steps) >= 1.0 && std::fabs(steps - std::round(steps)) <= 1e-9 * std::round(steps)))
      throw ExperimentError("in co-simulation the rows come at the communication points: the output interval " +
                            formatNumber(o.outputInterval) + " s (" + s.names.interval +
                            ") must be a multiple of the communication step " +
                            formatNumber(o.communicationStep) + " s (" + s.names.step + ")");
  }
  o.tolerance = s.tolerance.value_or(de.tolerance.value_or(1e-6));
  if (!(o.tolerance > 0.0 && o.tolerance < 1.0))
    throw ExperimentError("the relative tolerance " + formatNumber(o.tolerance) + " (" + s.names.tolerance +
                          ") must lie between 0 and 1, for example 1e-6");
  // Model exchange takes CVODE's Jacobian from the unit's directional derivatives when it offers
  // them, unless difference quotients are asked for.
  o.directionalJacobian = e.modelExchange && md.modelExchangeProvidesDirectionalDerivative &&
                          s.jacobian.value_or("directional") == "directional";
  // The description holds states and derivatives as positions in md.variables; the driver gets
  // their value references, in the same order.
  for (std::size_t i : md.states) o.stateReferences.push_back(md.variables[i].valueReference);
  for (std::size_t i : md.derivatives) o.derivativeReferences.push_back(md.variables[i].valueReference);
  o.numberOfStates = md.states.size();
  o.numberOfEventIndicators = md.numberOfEventIndicators;
  o.recorded = recordedVariables(md, s);
  configureLogging(md, s, o);
  return e;
}

// The checks run from unknown to unsupported to not settable, so the message gives the first
// reason that applies. Suggestions for an unknown name are limited to variables that would pass
// the later checks.
const ScalarVariable& settableVariable(const ModelDescription& md, const std::string& name, std::string_view context) {
  const ScalarVariable* v = md.find(name);
  if (v == nullptr) throw unknownVariable(md, name, context, settable);
  if (!v->unsupported.empty()) throw unsupportedVariable(*v);
  if (!v->settableBeforeInitialization())
    throw ExperimentError("variable '" + name + "' cannot be set (causality " + v->causality + ", variability " +
                          v->variability + (v->initial.empty() ? "" : ", initial " + v->initial) + ")");
  return *v;
}

// Unlike settableVariable(), this accepts variables that cannot be set, and suggests them too.
const ScalarVariable& knownVariable(const ModelDescription& md, const std::string& name, std::string_view context) {
  const ScalarVariable* v = md.find(name);
  if (v == nullptr) throw unknownVariable(md, name, context, usable);
  if (!v->unsupported.empty()) throw unsupportedVariable(*v);
  return *v;
}

// The variable's type, not the look of the text, chooses the parser: 1 is read as a number for a
// Real and kept as text for a String, where any text is valid.
StartValue parseStartValue(const ScalarVariable& v, const std::string& text) {
  StartValue s{v.ref(), 0.0};
  auto bad = [&]() {
    return ExperimentError("invalid value '" + text + "' for " + variableTypeName(v.type) + " variable '" + v.name +
                           "'");
  };
  switch (v.type) {
    case VariableType::Real: {
      auto x = parseReal(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::Integer: {
      auto x = parseInteger(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::Boolean: {
      auto x = parseBoolean(text);
      if (!x) throw bad();
      s.value = *x;
      break;
    }
    case VariableType::String: s.value = text; break;
  }
  return s;
}

}  // namespace zarnivo::sim
