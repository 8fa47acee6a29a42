// modelDescription.xml of the FMI 3.0 archive, from the same variable table as the FMI 2.0 one.
//
// FMI 3.0 value references are unique over all variables (model/variable_table.h): Float64 keep
// the FMI 2.0 real references, time and the event indicators follow them, Int32 and Boolean are
// the FMI 2.0 references plus an offset. An alias that is no negation is an <Alias> of its
// variable and shares its value reference; FMI 3.0 has no negated aliases, so those stay variables
// of their own (computed, read-only) with their FMI 2.0 references.
#include <cfloat>
#include <string>
#include <vector>

#include "description_parts.h"
#include "fmu_files.h"
#include "model/equation_table.h"
#include "model/variable_table.h"

namespace fmu {

namespace {

unsigned integerReference(unsigned vr) { return kVr3IntegerBase + vr; }
unsigned booleanReference(unsigned vr) { return kVr3BooleanBase + vr; }
unsigned eventIndicatorReference(int i) { return kVr3EventIndicatorBase + static_cast<unsigned>(i); }

std::string variableOpen(const char* type, const char* name, unsigned vr, const char* description,
                         const Classification& c) {
  std::string out = std::string("    <") + type + attr("name", escape(name)) + attr("valueReference", std::to_string(vr));
  if (*description != '\0') out += attr("description", escape(description));
  out += attr("causality", c.causality) + attr("variability", c.variability);
  // An independent variable has no initial attribute.
  if (c.initial != nullptr) out += attr("initial", c.initial);
  return out;
}

// The aliases of real reference `vr` that are no negation, as <Alias> elements.
std::string aliasesOf(unsigned vr) {
  std::string out;
  for (const AliasEntry& a : kRealAliases) {
    if (a.negate || a.targetVr != static_cast<int>(vr)) continue;
    out += "      <Alias" + attr("name", escape(a.name));
    if (*a.description != '\0') out += attr("description", escape(a.description));
    out += "/>\n";
  }
  return out;
}

std::string closeWith(std::string open, const std::string& children, const char* type) {
  if (children.empty()) return open + "/>\n";
  return open + ">\n" + children + "    </" + type + ">\n";
}

std::string float64Variable(const RealVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = variableOpen("Float64", v.name, vr, v.description, c);
  if (*v.unit != '\0') out += attr("unit", escape(v.unit));
  if (*v.displayUnit != '\0') out += attr("displayUnit", escape(v.displayUnit));
  if (v.min != -DBL_MAX) out += attr("min", formatReal(v.min));
  if (v.max != DBL_MAX) out += attr("max", formatReal(v.max));
  if (v.useNominal) out += attr("nominal", formatReal(v.nominal));
  if (hasStart(c)) out += attr("start", formatReal(v.start));
  // Derivatives follow the states in the same order; FMI 3.0 names the state by its reference.
  if (v.kind == VarKind::Derivative) out += attr("derivative", std::to_string(v.index - kNumStates));
  return closeWith(out, aliasesOf(vr), "Float64");
}

std::string negatedAliasVariable(const AliasEntry& a) {
  const RealVarRecord& target = kRealVars[a.targetVr];
  // Computed from its variable: never a start value of its own.
  Classification c = classify(target.kind, false);
  c.initial = "calculated";
  std::string out = variableOpen("Float64", a.name, a.vr, a.description, c);
  if (*a.unit != '\0') out += attr("unit", escape(a.unit));
  return out + "/>\n";
}

std::string int32Variable(const IntVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = variableOpen("Int32", v.name, integerReference(vr), v.description, c);
  out += attr("min", std::to_string(v.min)) + attr("max", std::to_string(v.max));
  if (hasStart(c)) out += attr("start", std::to_string(v.start));
  return out + "/>\n";
}

std::string booleanVariable(const BoolVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = variableOpen("Boolean", v.name, booleanReference(vr), v.description, c);
  if (hasStart(c)) out += attr("start", v.start ? "true" : "false");
  return out + "/>\n";
}

std::string modelVariables() {
  std::string out = "  <ModelVariables>\n";
  out += variableOpen("Float64", "time", kVr3Time, "Simulation time", {"independent", "continuous", nullptr}) +
         attr("unit", "s") + "/>\n";
  for (int i = 0; i < kNumRealVars; ++i) out += float64Variable(kRealVars[i], vrOf(static_cast<RealVarIndex>(i)));
  for (int i = 0; i < kNumRealParams; ++i)
    out += float64Variable(kRealParams[i], vrOf(static_cast<RealParamIndex>(i)));
  for (const AliasEntry& a : kRealAliases)
    if (a.negate) out += negatedAliasVariable(a);
  for (int i = 0; i < kNumZeroCrossings; ++i) {
    const std::string name = "eventIndicator" + std::to_string(i + 1);
    out += variableOpen("Float64", name.c_str(), eventIndicatorReference(i),
                        "Event indicator: its sign changes at a state event", {"local", "continuous", "calculated"}) +
           "/>\n";
  }
  for (int i = 0; i < kNumIntVars; ++i) out += int32Variable(kIntVars[i], vrOf(static_cast<IntVarIndex>(i)));
  for (int i = 0; i < kNumIntParams; ++i) out += int32Variable(kIntParams[i], vrOf(static_cast<IntParamIndex>(i)));
  for (int i = 0; i < kNumBoolVars; ++i) out += booleanVariable(kBoolVars[i], vrOf(static_cast<BoolVarIndex>(i)));
  for (int i = 0; i < kNumBoolParams; ++i)
    out += booleanVariable(kBoolParams[i], vrOf(static_cast<BoolParamIndex>(i)));
  out += "  </ModelVariables>\n";
  return out;
}

// ---- Model structure ----

// The knowns of Continuous-Time and Event Mode besides the states: time, the parameters and the
// discrete-time variables. The derivatives and indicators are listed as depending on all of them
// (their dependence on these is not followed through the equations), with any kind.
std::vector<unsigned> otherKnowns() {
  std::vector<unsigned> knowns{kVr3Time};
  for (int i = 0; i < kNumRealVars; ++i)
    if (kRealVars[i].kind == VarKind::Discrete) knowns.push_back(vrOf(static_cast<RealVarIndex>(i)));
  for (int i = 0; i < kNumRealParams; ++i)
    if (kRealParams[i].kind == VarKind::FreeParameter) knowns.push_back(vrOf(static_cast<RealParamIndex>(i)));
  for (int i = 0; i < kNumIntVars; ++i) knowns.push_back(integerReference(vrOf(static_cast<IntVarIndex>(i))));
  for (int i = 0; i < kNumIntParams; ++i)
    if (kIntParams[i].kind == VarKind::FreeParameter)
      knowns.push_back(integerReference(vrOf(static_cast<IntParamIndex>(i))));
  for (int i = 0; i < kNumBoolVars; ++i) knowns.push_back(booleanReference(vrOf(static_cast<BoolVarIndex>(i))));
  for (int i = 0; i < kNumBoolParams; ++i)
    if (kBoolParams[i].kind == VarKind::FreeParameter)
      knowns.push_back(booleanReference(vrOf(static_cast<BoolParamIndex>(i))));
  return knowns;
}

// dependencies and dependenciesKind of an unknown: the states it depends on with their kinds,
// then the other knowns.
std::string dependencyAttributes(const std::array<DependencyKind, kNumStates>& onStates,
                                 const std::vector<unsigned>& others) {
  std::string deps, kinds;
  auto add = [&](unsigned vr, const char* kind) {
    if (!deps.empty()) deps += ' ', kinds += ' ';
    deps += std::to_string(vr);
    kinds += kind;
  };
  for (int j = 0; j < kNumStates; ++j)
    if (onStates[j] != DependencyKind::None) add(vrOf(static_cast<RealVarIndex>(j)), dependencyKindName(onStates[j]));
  for (unsigned vr : others) add(vr, "dependent");
  return attr("dependencies", deps) + attr("dependenciesKind", kinds);
}

std::string modelStructure() {
  const std::vector<unsigned> others = otherKnowns();
  std::string out = "  <ModelStructure>\n";
  const StateDerivativeDependencies derivatives = stateDerivativeDependencies();
  for (int i = 0; i < kNumStates; ++i)
    out += "    <ContinuousStateDerivative" + attr("valueReference", std::to_string(kNumStates + i)) +
           dependencyAttributes(derivatives[i], others) + "/>\n";

  // Initial unknowns: they may depend on every known (no dependency list).
  for (const TypedReference& r : initialUnknowns()) {
    const unsigned vr = r.type == 'r' ? r.vr : r.type == 'i' ? integerReference(r.vr) : booleanReference(r.vr);
    out += "    <InitialUnknown" + attr("valueReference", std::to_string(vr)) + "/>\n";
  }

  const EventIndicatorDependencies indicators = eventIndicatorDependencies();
  for (int i = 0; i < kNumZeroCrossings; ++i)
    out += "    <EventIndicator" + attr("valueReference", std::to_string(eventIndicatorReference(i))) +
           dependencyAttributes(indicators[i], others) + "/>\n";
  out += "  </ModelStructure>\n";
  return out;
}

}  // namespace

std::string modelDescriptionXml3() {
  const std::string id = escape(kModelIdentifier);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<fmiModelDescription" + rootAttributes("3.0", "instantiationToken") + ">\n";

  // Capabilities as the unit implements them: any number of instances, FMU states and their
  // serialization, directional derivatives (no adjoint ones); model exchange wants the completed
  // integrator steps; co-simulation accepts any communication step and, with the importer's Event
  // Mode and early return allowed, ends a step at the first event inside it.
  const std::string common = attr("modelIdentifier", id) + attr("needsExecutionTool", "false") +
                             attr("canBeInstantiatedOnlyOncePerProcess", "false") +
                             attr("canGetAndSetFMUState", "true") + attr("canSerializeFMUState", "true") +
                             attr("providesDirectionalDerivatives", "true") +
                             attr("providesAdjointDerivatives", "false") +
                             attr("providesPerElementDependencies", "false");
  out += "  <ModelExchange" + common + attr("needsCompletedIntegratorStep", "true") +
         attr("providesEvaluateDiscreteStates", "false") + "/>\n";
  out += "  <CoSimulation" + common + attr("canHandleVariableCommunicationStepSize", "true") +
         attr("maxOutputDerivativeOrder", "0") + attr("providesIntermediateUpdate", "false") +
         attr("mightReturnEarlyFromDoStep", "true") + attr("canReturnEarlyAfterIntermediateUpdate", "false") +
         attr("hasEventMode", "true") + attr("providesEvaluateDiscreteStates", "false") + "/>\n";

  out += unitDefinitions();
  out += logCategories("logFmi3Call");
  out += defaultExperiment();
  out += modelVariables();
  out += modelStructure();
  out += "</fmiModelDescription>\n";
  return out;
}

}  // namespace fmu
