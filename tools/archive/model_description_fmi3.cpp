// modelDescription.xml of an FMI 3.0 unit: typed variable elements (Float64, Int32, ...) with
// their aliases, value references in place of indices, and the model structure's
// ContinuousStateDerivative and EventIndicator lists.
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/model_description_xml.h"

namespace zarnivo::sim::detail {
namespace {

// The variable elements of FMI 3.0 and the tools' type of each; the others cannot be set or recorded.
struct TypeElement {
  // Compared byte for byte with the XML element name, and used in the text that tells why a
  // variable is unsupported.
  const char* name;
  // For an unsupported element this is still used: Float32 counts as Real, so its unit and
  // derivative attribute are read like those of Float64.
  VariableType type;
  // False does not make the parser refuse the unit. The variable is kept, with the reason in its
  // unsupported text.
  bool supported;
};
constexpr TypeElement kTypeElements[] = {
    {"Float64", VariableType::Real, true},      {"Int32", VariableType::Integer, true},
    {"Boolean", VariableType::Boolean, true},   {"String", VariableType::String, true},
    {"Float32", VariableType::Real, false},     {"Int8", VariableType::Integer, false},
    {"UInt8", VariableType::Integer, false},    {"Int16", VariableType::Integer, false},
    {"UInt16", VariableType::Integer, false},   {"UInt32", VariableType::Integer, false},
    {"Int64", VariableType::Integer, false},    {"UInt64", VariableType::Integer, false},
    {"Enumeration", VariableType::Integer, false}, {"Binary", VariableType::String, false},
    {"Clock", VariableType::Boolean, false},
};

// Shared by readVariable, which stores it, and noteArray, which recognizes arrays by comparing
// against it. Both must use the same text.
constexpr const char* kArray = "an array";

// Exact, case-sensitive lookup. Null means the element is no variable element listed above, which
// parseFmi3 turns into an error.
const TypeElement* typeElement(const char* name) {
  for (const TypeElement& t : kTypeElements)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// Builds one variable from its element, without its aliases and without resolving its derivative,
// since the state it refers to may be declared further down.
ScalarVariable readVariable(const pugi::xml_node& node, const TypeElement& element, std::size_t position,
                            const std::unordered_map<std::string, std::string>& typeUnits) {
  ScalarVariable v;
  v.type = element.type;
  // Must be set before readVariableAttributes, which picks the default variability by typeName.
  v.typeName = element.name;
  readVariableAttributes(node, FmiVersion::Fmi3, position, v);
  // Strings and Binary carry their start value in a <Start> child, and only the first one is read.
  // The other types use a start attribute. When neither is present, start stays nullopt, which
  // differs from an empty text.
  if (v.type == VariableType::String) {
    if (pugi::xml_node start = node.child("Start")) v.start = start.attribute("value").value();
  } else if (pugi::xml_attribute start = node.attribute("start")) {
    v.start = start.value();
  }
  if (v.type == VariableType::Real) v.unit = unitOf(node, typeUnits);
  if (!element.supported) v.unsupported = std::string("of type ") + element.name;
  // Comes after the type check so that it wins: an array of Float32 is reported as "an array", the
  // text noteArray looks for.
  if (node.child("Dimension")) v.unsupported = kArray;
  return v;
}

}  // namespace

// Fills md in two stages. All variables and aliases are collected first, then derivatives and the
// model structure are resolved through value references, because a reference may point to a
// variable declared later.
void parseFmi3(const pugi::xml_node& root, ModelDescription& md) {
  md.guid = root.attribute("instantiationToken").value();
  if (md.guid.empty()) invalid("the instantiationToken attribute is missing");
  md.modelExchangeIdentifier = identifier(root, "ModelExchange");
  md.coSimulationIdentifier = identifier(root, "CoSimulation");
  // Without a <ModelExchange> element pugixml yields an empty text, which parseBoolean rejects, so
  // the result is false.
  md.modelExchangeProvidesDirectionalDerivative =
      parseBoolean(root.child("ModelExchange").attribute("providesDirectionalDerivatives").value()).value_or(false);
  if (!md.modelExchangeIdentifier && !md.coSimulationIdentifier) {
    if (root.child("ScheduledExecution"))
      invalid("the unit offers scheduled execution only, which the tools do not support "
              "(neither <ModelExchange> nor <CoSimulation> is declared)");
    invalid("neither <ModelExchange> nor <CoSimulation> is declared");
  }
  readLogCategoriesAndDefaultExperiment(root, md);

  // Units of the declared floating-point types, for variables that name a type instead of a unit.
  std::unordered_map<std::string, std::string> typeUnits;
  // The first type of a given name wins, as emplace leaves an existing entry alone. Types without
  // a unit are not entered.
  for (pugi::xml_node type : root.child("TypeDefinitions").children())
    if (pugi::xml_attribute unit = type.attribute("unit")) typeUnits.emplace(type.attribute("name").value(), unit.value());

  // The variable that declares each value reference (the first, should several share one) and
  // the value reference each derivative names.
  std::unordered_map<ValueReference, std::size_t> declaring;
  // Holds the variable's index, not a pointer, because md.variables still grows while this list is
  // filled.
  std::vector<std::pair<std::size_t, std::size_t>> derivativeOf;  // (variable, value reference)
  std::size_t position = 0;
  for (pugi::xml_node node : root.child("ModelVariables").children()) {
    // Text between the elements is skipped before counting, so position numbers variable elements
    // only. It differs from the index in md.variables once aliases are added: after a first
    // variable with two aliases, the second has position 2 but index 3.
    if (node.type() != pugi::node_element) continue;
    ++position;
    const TypeElement* element = typeElement(node.name());
    if (element == nullptr) invalid(std::string("unknown variable element <") + node.name() + "> in <ModelVariables>");
    ScalarVariable v = readVariable(node, *element, position, typeUnits);
    // md.variables.size() is the index the variable is about to get, so this must run before
    // addVariable.
    if (element->type == VariableType::Real && node.attribute("derivative"))
      derivativeOf.emplace_back(md.variables.size(), unsignedAttribute(node, "derivative", "variable \"" + v.name + "\""));
    // Only the first clock is named. Parsing goes on, leaving it to the user of md to refuse the
    // unit.
    if (std::strcmp(element->name, "Clock") == 0 && md.unsupportedFeature.empty())
      md.unsupportedFeature = "clocks (variable '" + v.name + "')";
    declaring.emplace(v.valueReference, md.variables.size());
    // Copied because v is moved away on the next line while the aliases still need its type, value
    // reference, start and unit.
    const ScalarVariable base = v;
    addVariable(md, std::move(v));
    for (pugi::xml_node alias : node.children("Alias")) {
      ScalarVariable a = base;
      a.name = alias.attribute("name").value();
      if (a.name.empty()) invalid("an alias of variable \"" + base.name + "\" has no name");
      a.description = alias.attribute("description").value();
      addVariable(md, std::move(a));
    }
  }

  // Gives the index of the declaring variable, never that of an alias, or null for an unknown
  // reference.
  auto byReference = [&](ValueReference vr) -> const std::size_t* {
    auto it = declaring.find(vr);
    return it == declaring.end() ? nullptr : &it->second;
  };
  for (const auto& [index, vr] : derivativeOf) {
    const std::size_t* state = byReference(static_cast<ValueReference>(vr));
    if (state == nullptr)
      invalid("derivative=\"" + std::to_string(vr) + "\" of variable \"" + md.variables[index].name +
              "\" is not the value reference of a variable");
    // Stored 1-based: a state at index 4 is kept as 5, and the model structure loop below
    // subtracts 1 again.
    md.variables[index].derivative = *state + 1;
  }

  const pugi::xml_node structure = root.child("ModelStructure");
  // Resolves the valueReference of a model structure element to a variable index, and does not
  // return when the reference is unknown.
  auto referenced = [&](const pugi::xml_node& node) -> std::size_t {
    const std::string element = node.name();
    const auto vr = static_cast<ValueReference>(unsignedAttribute(node, "valueReference", "<" + element + ">"));
    const std::size_t* index = byReference(vr);
    if (index == nullptr)
      invalid(element + ": value reference " + std::to_string(vr) + " is not the value reference of a variable");
    return *index;
  };
  // Keeps the first obstacle found, so a clock noted earlier is not overwritten. Arrays elsewhere
  // among the variables do not block the unit.
  auto noteArray = [&](std::size_t index, const char* among) {
    const ScalarVariable& v = md.variables[index];
    if (v.unsupported == kArray && md.unsupportedFeature.empty())
      md.unsupportedFeature = "array variable '" + v.name + "' among the " + among;
  };
  // The order of these elements defines the state order. Both lists are appended to together, so
  // states[i] and derivatives[i] belong to each other.
  for (pugi::xml_node node : structure.children("ContinuousStateDerivative")) {
    const std::size_t index = referenced(node);
    const ScalarVariable& derivative = md.variables[index];
    if (!derivative.derivative)
      invalid("ContinuousStateDerivative: variable \"" + derivative.name + "\" has no derivative attribute");
    md.derivatives.push_back(index);
    md.states.push_back(*derivative.derivative - 1);
    noteArray(index, "state derivatives");
    noteArray(md.states.back(), "continuous states");
  }
  for (pugi::xml_node node : structure.children("EventIndicator")) {
    // Resolving the reference also checks it, so an indicator that names no variable ends in an
    // error and is not counted.
    noteArray(referenced(node), "event indicators");
    ++md.numberOfEventIndicators;
  }
}

}  // namespace zarnivo::sim::detail
