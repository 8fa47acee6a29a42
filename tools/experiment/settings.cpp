#include "experiment/settings.h"

#include <algorithm>
#include <cstdio>

namespace zarnivo::sim {
namespace {

ExperimentError unsupportedVariable(const ScalarVariable& v) {
  return ExperimentError("variable '" + v.name + "' is " + v.unsupported + ", which the tools do not support");
}

std::vector<VariableRef> recordedVariables(const ModelDescription& md, const ExperimentSettings& settings) {
  std::vector<VariableRef> refs;
  if (settings.record) {
    for (const std::string& name : *settings.record) {
      const ScalarVariable* v = md.find(name);
      if (v == nullptr) throw ExperimentError("unknown variable '" + name + "' in --record");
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
  e.modelExchange = s.mode ? *s.mode == "me" : md.modelExchangeIdentifier.has_value();
  if (e.modelExchange && !md.modelExchangeIdentifier)
    throw ExperimentError("the unit does not support model exchange (--mode me)");
  if (!e.modelExchange && !md.coSimulationIdentifier)
    throw ExperimentError("the unit does not support co-simulation (--mode cs)");
  e.identifier = e.modelExchange ? *md.modelExchangeIdentifier : *md.coSimulationIdentifier;
  e.version = md.version;
  if (!md.unsupportedFeature.empty())
    throw ExperimentError("the unit uses " + md.unsupportedFeature + ", which the tools do not support");

  SimulationOptions& o = e.options;
  const DefaultExperiment& de = md.defaultExperiment;
  o.instanceName = e.identifier;
  o.guid = md.guid;
  o.resourceLocation = md.version == FmiVersion::Fmi2 ? fmu.resourceUri() : fmu.resourcePath();
  o.startTime = s.start.value_or(de.startTime.value_or(0.0));
  o.stopTime = s.stop.value_or(de.stopTime.value_or(o.startTime + 1.0));
  if (!(o.stopTime > o.startTime))
    throw ExperimentError("the stop time " + formatNumber(o.stopTime) + " must lie after the start time " +
                          formatNumber(o.startTime));
  o.outputInterval = s.interval.value_or(de.stepSize.value_or((o.stopTime - o.startTime) / 500.0));
  if (!(o.outputInterval > 0.0)) throw ExperimentError("the output interval must be positive");
  o.tolerance = s.tolerance.value_or(de.tolerance.value_or(1e-6));
  if (!(o.tolerance > 0.0)) throw ExperimentError("the tolerance must be positive");
  o.communicationStep = s.step.value_or(de.stepSize.value_or(o.outputInterval));
  if (!(o.communicationStep > 0.0)) throw ExperimentError("the communication step must be positive");
  o.numberOfStates = md.states.size();
  o.numberOfEventIndicators = md.numberOfEventIndicators;
  o.recorded = recordedVariables(md, s);
  configureLogging(md, s, o);
  return e;
}

const ScalarVariable& settableVariable(const ModelDescription& md, const std::string& name, std::string_view context) {
  const ScalarVariable* v = md.find(name);
  if (v == nullptr) throw ExperimentError("unknown variable '" + name + "' " + std::string(context));
  if (!v->unsupported.empty()) throw unsupportedVariable(*v);
  if (!v->settableBeforeInitialization())
    throw ExperimentError("variable '" + name + "' cannot be set (causality " + v->causality + ", variability " +
                          v->variability + (v->initial.empty() ? "" : ", initial " + v->initial) + ")");
  return *v;
}

LoadedUnit loadBinary(const UnpackedFmu& fmu, const Experiment& experiment) {
  return LoadedUnit::open(fmu.binaryPath(experiment.identifier, experiment.version).string(), experiment.version);
}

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
