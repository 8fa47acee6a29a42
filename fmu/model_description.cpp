// modelDescription.xml from the model's variable table.
//
// Variables are listed in value-reference order: reals (variables, parameters, aliases), then
// integers, then booleans, so the index of a real is its value reference + 1.
#include <cfloat>
#include <charconv>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "description_parts.h"
#include "fmu_files.h"
#include "model/equation_table.h"
#include "model/variable_table.h"
#include "runtime/log_categories.h"

namespace fmu {

std::string formatReal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminator, so the end pointer it returns sets the length of the string.
  return std::string(buffer, result.ptr);
}

// Replaces the five characters XML reserves, in one pass over the input, so the ampersand of an
// inserted entity is not escaped again: "a<b" becomes "a&lt;b". The text must be non-null and
// terminated; an empty one gives an empty string.
std::string escape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

// The leading space lets calls be chained straight after an element name. The value is inserted as
// it is, so text that may hold reserved characters has to go through escape() first.
std::string attr(const char* name, const std::string& value) { return std::string(" ") + name + "=\"" + value + "\""; }

namespace {

// ---- Units ----

struct BaseUnit {
  // Exponents of the base units, filled by position in the table below, so reordering these fields
  // would silently change every unit.
  int kg, m, s, A, K, mol, cd, rad;
  double factor;
};

// A display value is factor * value + offset: 300 K with factor 1 and offset -273.15 is shown as
// 26.85 degC.
struct DisplayUnitDef {
  const char* name;
  double factor;
  double offset;
};

struct UnitDef {
  const char* name;
  BaseUnit base;
  std::vector<DisplayUnitDef> displayUnits;
};

// SI decomposition of every unit text the model uses. "km2.s-4.A-1.g" is read literally:
// (1000 m)^2 * s^-4 * A^-1 * (0.001 kg).
const std::vector<UnitDef>& knownUnits() {
  // Each row gives the exponents in the order kg, m, s, A, K, mol, cd, rad, then the factor, then
  // the display units. V is kg.m2.s-3.A-1, hence 1, 2, -3, -1. For the km2 row the factor is
  // 1000^2 * 0.001 = 1000. The order of the rows is also the order of the <Unit> elements.
  static const std::vector<UnitDef> units = {
      {"1", {0, 0, 0, 0, 0, 0, 0, 0, 1.0}, {}},
      {"1/K", {0, 0, 0, 0, -1, 0, 0, 0, 1.0}, {}},
      {"A", {0, 0, 0, 1, 0, 0, 0, 0, 1.0}, {}},
      {"H", {1, 2, -2, -2, 0, 0, 0, 0, 1.0}, {}},
      {"Hz", {0, 0, -1, 0, 0, 0, 0, 0, 1.0}, {}},
      {"K", {0, 0, 0, 0, 1, 0, 0, 0, 1.0}, {{"degC", 1.0, -273.15}}},
      {"Ohm", {1, 2, -3, -2, 0, 0, 0, 0, 1.0}, {}},
      {"S", {-1, -2, 3, 2, 0, 0, 0, 0, 1.0}, {}},
      {"V", {1, 2, -3, -1, 0, 0, 0, 0, 1.0}, {}},
      {"W", {1, 2, -3, 0, 0, 0, 0, 0, 1.0}, {}},
      {"km2.s-4.A-1.g", {1, 2, -4, -1, 0, 0, 0, 0, 1000.0}, {}},
      {"rad", {0, 0, 0, 0, 0, 0, 0, 1, 1.0}, {{"deg", 57.29577951308232, 0.0}}},
      {"s", {0, 0, 1, 0, 0, 0, 0, 0, 1.0}, {}},
      {"s-1.A", {0, 0, -1, 1, 0, 0, 0, 0, 1.0}, {}},
  };
  return units;
}

// Looks the unit up by its exact text. An unknown text throws, so a unit newly used in the model
// stops the generation until it has a row in the table. The reference stays valid because the
// table is static.
const UnitDef& unitDef(const char* name) {
  for (const UnitDef& u : knownUnits())
    if (std::string(u.name) == name) return u;
  throw std::runtime_error(std::string("no definition for unit \"") + name + "\"");
}

// An empty display unit means none and passes. Any other has to be listed under this very unit:
// "degC" is accepted for "K" but throws for "V".
void checkDisplayUnit(const char* unit, const char* displayUnit) {
  if (*displayUnit == '\0') return;
  for (const DisplayUnitDef& d : unitDef(unit).displayUnits)
    if (std::string(d.name) == displayUnit) return;
  throw std::runtime_error(std::string("no display unit \"") + displayUnit + "\" for unit \"" + unit + "\"");
}

}  // namespace

// Works in two passes: the first validates and collects the units of variables, parameters and
// aliases, the second walks the table and writes those collected. The output therefore has no
// duplicates and keeps the table order, whatever the order of use.
std::string unitDefinitions() {
  std::set<std::string> used;
  auto use = [&](const char* unit, const char* displayUnit) {
    if (*unit == '\0') return;
    // Called only for its exception: checkDisplayUnit returns before any lookup when the display
    // unit is empty, so an unknown unit would otherwise go unnoticed here.
    unitDef(unit);
    checkDisplayUnit(unit, displayUnit);
    used.insert(unit);
  };
  for (const RealVarRecord& v : kRealVars) use(v.unit, v.displayUnit);
  for (const RealVarRecord& v : kRealParams) use(v.unit, v.displayUnit);
  // Aliases are checked for their unit only, and aliasVariable() writes no display unit for them
  // either.
  for (const AliasEntry& a : kRealAliases) use(a.unit, "");

  std::string out = "  <UnitDefinitions>\n";
  for (const UnitDef& u : knownUnits()) {
    if (used.count(u.name) == 0) continue;
    out += "    <Unit" + attr("name", escape(u.name)) + ">\n      <BaseUnit";
    const BaseUnit& b = u.base;
    const std::pair<const char*, int> exps[] = {{"kg", b.kg}, {"m", b.m},     {"s", b.s},   {"A", b.A},
                                                {"K", b.K},   {"mol", b.mol}, {"cd", b.cd}, {"rad", b.rad}};
    // Zero exponents are left out, as zero is the default in the schema. V gives kg="1" m="2"
    // s="-3" A="-1", and the unit "1" gives a bare <BaseUnit/>.
    for (const auto& [name, e] : exps)
      if (e != 0) out += attr(name, std::to_string(e));
    if (b.factor != 1.0) out += attr("factor", formatReal(b.factor));
    out += "/>\n";
    for (const DisplayUnitDef& d : u.displayUnits) {
      out += "      <DisplayUnit" + attr("name", escape(d.name));
      if (d.factor != 1.0) out += attr("factor", formatReal(d.factor));
      if (d.offset != 0.0) out += attr("offset", formatReal(d.offset));
      out += "/>\n";
    }
    out += "    </Unit>\n";
  }
  out += "  </UnitDefinitions>\n";
  return out;
}

// ---- Variables ----

Classification classify(VarKind kind, bool fixed) {
  // The three texts are causality, variability and initial. The fixed flag matters for states
  // only: a fixed state starts from its given value ("exact"), any other is computed during
  // initialization.
  switch (kind) {
    case VarKind::State: return {"local", "continuous", fixed ? "exact" : "calculated"};
    case VarKind::Derivative:
    case VarKind::Algebraic: return {"local", "continuous", "calculated"};
    case VarKind::Discrete: return {"local", "discrete", "calculated"};
    case VarKind::FreeParameter: return {"parameter", "fixed", "exact"};
    case VarKind::BoundParameter: return {"calculatedParameter", "fixed", "calculated"};
  }
  // Reached only by a value that matches none of the cases above.
  throw std::logic_error("unknown variable kind");
}

// A start value is written unless the variable is "calculated", so fixed states and free
// parameters have one while derivatives and bound parameters have none.
bool hasStart(const Classification& c) { return std::string(c.initial) != "calculated"; }

std::string logCategories(const char* callTraceCategory) {
  std::string out = "  <LogCategories>\n";
  for (const char* category : categoryNames(callTraceCategory)) out += "    <Category" + attr("name", category) + "/>\n";
  out += "  </LogCategories>\n";
  return out;
}

// Collects what initialization computes, as a type letter plus a reference counted within that
// type. Callers convert the pair to their own numbering. The loops run reals, integers, booleans,
// and variables before parameters, which keeps the resulting indices ascending.
std::vector<TypedReference> initialUnknowns() {
  std::vector<TypedReference> out;
  for (const RealVarRecord& v : kRealVars) {
    // A state with fixed set is "exact" and therefore known, so only states without it are listed.
    const bool calculatedState = v.kind == VarKind::State && !hasStart(classify(v.kind, v.fixed));
    if (calculatedState || v.kind == VarKind::Derivative) out.push_back({'r', static_cast<unsigned>(v.index)});
  }
  for (int i = 0; i < kNumRealParams; ++i)
    if (kRealParams[i].kind == VarKind::BoundParameter) out.push_back({'r', vrOf(static_cast<RealParamIndex>(i))});
  for (int i = 0; i < kNumIntParams; ++i)
    if (kIntParams[i].kind == VarKind::BoundParameter) out.push_back({'i', vrOf(static_cast<IntParamIndex>(i))});
  for (int i = 0; i < kNumBoolParams; ++i)
    if (kBoolParams[i].kind == VarKind::BoundParameter) out.push_back({'b', vrOf(static_cast<BoolParamIndex>(i))});
  return out;
}

std::string defaultExperiment() {
  const ExperimentDefaults& e = kExperimentDefaults;
  return "  <DefaultExperiment" + attr("startTime", formatReal(e.startTime)) +
         attr("stopTime", formatReal(e.stopTime)) + attr("tolerance", formatReal(e.tolerance)) +
         attr("stepSize", formatReal(e.stepSize)) + "/>\n";
}

// The attributes both FMI versions share. The same identifier text is written under the attribute
// name the caller passes, "guid" for 2.0 and "instantiationToken" for 3.0.
std::string rootAttributes(const char* fmiVersion, const char* tokenAttribute) {
  return attr("fmiVersion", fmiVersion) + attr("modelName", escape(kModelName)) +
         attr(tokenAttribute, escape(kZarnivoGuidText)) +
         attr("description", "Triac circuit: sine source, resistor, inductor, triac with trapezoid gate current") +
         attr("generationTool", "Zarnivo FMU generator") + attr("variableNamingConvention", "flat");
}

namespace {

// Position (1-based) of a variable in ModelVariables.
int indexOfReal(int vr) { return vr + 1; }
// Integer references start again at 0, so the number of reals is added: if kVrRealEnd were 10,
// integer 0 would have index 11.
int indexOfInteger(int vr) { return static_cast<int>(kVrRealEnd) + vr + 1; }
// Booleans come after both other types: with 10 reals and 4 integers, boolean 0 would have index
// 15.
int indexOfBoolean(int vr) { return static_cast<int>(kVrRealEnd + kVrIntEnd) + vr + 1; }

// Writes the opening tag including its ">", so the type element has to follow and
// kScalarVariableClose has to end it. The initial attribute is written unconditionally, so
// c.initial must not be null.
std::string scalarVariableOpen(const char* name, unsigned vr, const char* description, const Classification& c) {
  std::string out = "    <ScalarVariable" + attr("name", escape(name)) + attr("valueReference", std::to_string(vr));
  if (*description != '\0') out += attr("description", escape(description));
  out += attr("causality", c.causality) + attr("variability", c.variability) + attr("initial", c.initial) + ">\n";
  return out;
}

const char* const kScalarVariableClose = "    </ScalarVariable>\n";

std::string realVariable(const RealVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = "    <!-- Index " + std::to_string(indexOfReal(static_cast<int>(vr))) + " -->\n";
  out += scalarVariableOpen(v.name, vr, v.description, c);
  out += "      <Real";
  if (*v.unit != '\0') out += attr("unit", escape(v.unit));
  if (*v.displayUnit != '\0') out += attr("displayUnit", escape(v.displayUnit));
  // The extreme doubles stand for "no bound" and are left out of the file.
  if (v.min != -DBL_MAX) out += attr("min", formatReal(v.min));
  if (v.max != DBL_MAX) out += attr("max", formatReal(v.max));
  if (v.useNominal) out += attr("nominal", formatReal(v.nominal));
  if (hasStart(c)) out += attr("start", formatReal(v.start));
  // With 2 states, the derivative at index 3 belongs to state 3 - 2 = 1, which is written as
  // position 2.
  if (v.kind == VarKind::Derivative) {
    // Derivatives follow the states in the same order.
    out += attr("derivative", std::to_string(indexOfReal(v.index - kNumStates)));
  }
  out += "/>\n";
  out += kScalarVariableClose;
  return out;
}

std::string aliasVariable(const AliasEntry& a) {
  // The target reference indexes kRealVars directly, so it must be that of a variable, not of a
  // parameter or another alias.
  const RealVarRecord& target = kRealVars[a.targetVr];
  // An alias is computed from its target: never a start value of its own.
  Classification c = classify(target.kind, false);
  // Passing fixed as false already makes a state "calculated"; this line covers target kinds whose
  // initial is "exact" regardless of the flag.
  c.initial = "calculated";
  // The sign of a negated alias appears only in this XML comment; the element itself does not
  // carry it.
  std::string out = "    <!-- Index " + std::to_string(indexOfReal(static_cast<int>(a.vr))) + ": alias of " +
                    (a.negate ? "-" : "") + target.name + " -->\n";
  out += scalarVariableOpen(a.name, a.vr, a.description, c);
  out += "      <Real";
  if (*a.unit != '\0') out += attr("unit", escape(a.unit));
  out += "/>\n";
  out += kScalarVariableClose;
  return out;
}

std::string integerVariable(const IntVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = "    <!-- Index " + std::to_string(indexOfInteger(static_cast<int>(vr))) + " -->\n";
  out += scalarVariableOpen(v.name, vr, v.description, c);
  // Unlike reals, integers have no "unbounded" value that is skipped, so both limits are written
  // every time.
  out += "      <Integer" + attr("min", std::to_string(v.min)) + attr("max", std::to_string(v.max));
  if (hasStart(c)) out += attr("start", std::to_string(v.start));
  out += "/>\n";
  out += kScalarVariableClose;
  return out;
}

std::string booleanVariable(const BoolVarRecord& v, unsigned vr) {
  const Classification c = classify(v.kind, v.fixed);
  std::string out = "    <!-- Index " + std::to_string(indexOfBoolean(static_cast<int>(vr))) + " -->\n";
  out += scalarVariableOpen(v.name, vr, v.description, c);
  out += "      <Boolean";
  if (hasStart(c)) out += attr("start", v.start ? "true" : "false");
  out += "/>\n";
  out += kScalarVariableClose;
  return out;
}

// The order of these loops has to match indexOfReal(), indexOfInteger() and indexOfBoolean().
// ModelStructure and the derivative attribute refer to variables by position, so moving a loop
// would make them point at other variables.
std::string modelVariables() {
  std::string out = "  <ModelVariables>\n";
  for (int i = 0; i < kNumRealVars; ++i) out += realVariable(kRealVars[i], vrOf(static_cast<RealVarIndex>(i)));
  for (int i = 0; i < kNumRealParams; ++i) out += realVariable(kRealParams[i], vrOf(static_cast<RealParamIndex>(i)));
  for (const AliasEntry& a : kRealAliases) out += aliasVariable(a);
  for (int i = 0; i < kNumIntVars; ++i) out += integerVariable(kIntVars[i], vrOf(static_cast<IntVarIndex>(i)));
  for (int i = 0; i < kNumIntParams; ++i) out += integerVariable(kIntParams[i], vrOf(static_cast<IntParamIndex>(i)));
  for (int i = 0; i < kNumBoolVars; ++i) out += booleanVariable(kBoolVars[i], vrOf(static_cast<BoolVarIndex>(i)));
  for (int i = 0; i < kNumBoolParams; ++i)
    out += booleanVariable(kBoolParams[i], vrOf(static_cast<BoolParamIndex>(i)));
  out += "  </ModelVariables>\n";
  return out;
}

// ---- Model structure ----

std::string unknown(int index, const std::string& extra = "") {
  // The extra text has to be finished attributes, each with its leading space as attr() produces
  // them.
  return "      <Unknown" + attr("index", std::to_string(index)) + extra + "/>\n";
}

std::string modelStructure() {
  // Each derivative's dependencies on the states and their kinds, followed through the equations.
  const StateDerivativeDependencies dependencies = stateDerivativeDependencies();
  std::string out = "  <ModelStructure>\n    <Derivatives>\n";
  for (const RealVarRecord& v : kRealVars) {
    if (v.kind != VarKind::Derivative) continue;
    std::string deps, kinds;
    for (int j = 0; j < kNumStates; ++j) {
      // Rows are derivatives counted from 0, columns are states; subtracting kNumStates turns the
      // variable's index into its row.
      const DependencyKind kind = dependencies[v.index - kNumStates][j];
      if (kind == DependencyKind::None) continue;
      // Both lists grow together, so the n-th kind belongs to the n-th index. Testing one of them
      // for being empty is enough to place the separators.
      if (!deps.empty()) deps += ' ', kinds += ' ';
      deps += std::to_string(indexOfReal(j));
      kinds += dependencyKindName(kind);
    }
    // The attributes are written even when the lists are empty. An empty list says the derivative
    // depends on no state, whereas a missing one would mean it may depend on all knowns.
    out += unknown(indexOfReal(v.index), attr("dependencies", deps) + attr("dependenciesKind", kinds));
  }
  out += "    </Derivatives>\n";

  // Initial unknowns: states and derivatives computed by the initialization, and the calculated
  // parameters, in index order; they may depend on every known (no dependency list).
  out += "    <InitialUnknowns>\n";
  for (const TypedReference& r : initialUnknowns()) {
    const int vr = static_cast<int>(r.vr);
    // The references overlap between types, so the type letter decides which offset applies;
    // anything but 'r' and 'i' counts as boolean.
    out += unknown(r.type == 'r' ? indexOfReal(vr) : r.type == 'i' ? indexOfInteger(vr) : indexOfBoolean(vr));
  }
  out += "    </InitialUnknowns>\n  </ModelStructure>\n";
  return out;
}

}  // namespace

std::string modelDescriptionXml() {
  const std::string id = escape(kModelIdentifier);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<fmiModelDescription" + rootAttributes("2.0", "guid") +
         attr("numberOfEventIndicators", std::to_string(kNumZeroCrossings)) + ">\n";

  // Capabilities as the unit implements them: any number of instances, memory from the importer,
  // FMU states and their serialization, directional derivatives; co-simulation accepts any
  // communication step.
  out += "  <ModelExchange" + attr("modelIdentifier", id) + attr("needsExecutionTool", "false") +
         attr("completedIntegratorStepNotNeeded", "false") + attr("canBeInstantiatedOnlyOncePerProcess", "false") +
         attr("canNotUseMemoryManagementFunctions", "false") + attr("canGetAndSetFMUstate", "true") +
         attr("canSerializeFMUstate", "true") + attr("providesDirectionalDerivative", "true") + "/>\n";
  out += "  <CoSimulation" + attr("modelIdentifier", id) + attr("needsExecutionTool", "false") +
         attr("canHandleVariableCommunicationStepSize", "true") + attr("canInterpolateInputs", "false") +
         attr("maxOutputDerivativeOrder", "0") + attr("canRunAsynchronuously", "false") +
         attr("canBeInstantiatedOnlyOncePerProcess", "false") + attr("canNotUseMemoryManagementFunctions", "false") +
         attr("canGetAndSetFMUstate", "true") + attr("canSerializeFMUstate", "true") +
         attr("providesDirectionalDerivative", "true") + "/>\n";

  out += unitDefinitions();
  out += logCategories("logFmi2Call");
  out += defaultExperiment();

  out += modelVariables();
  out += modelStructure();
  out += "</fmiModelDescription>\n";
  return out;
}

}  // namespace fmu
