/*
 * Turns the XML text of a model description into a ModelDescription and rejects what later code
 * could not rely on. readModelDescription loads the file, and parseModelDescription checks the
 * root and chooses the reader by fmiVersion. parseFmi2 then collects identifiers, defaults and
 * type units before the variables, and the derivative structure last, because each step looks up
 * what earlier ones stored. Variables stay in document order, and both lookup maps hold indices
 * into that list. Malformed content ends in an FmuError, so a caller never receives a half-filled
 * description.
 */
#include "archive/model_description.h"

#include "archive/model_description_xml.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zarnivo::sim {

// Accepts a value only when the whole text is one finite number: "1e-3" parses, while "1.5 s"
// leaves ptr short of the end and gives nullopt. from_chars ignores the locale, so the decimal
// point is a dot everywhere; it also reads "inf" and "nan", which the isfinite test turns away.
std::optional<double> parseReal(std::string_view text) {
  double value = 0.0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars does not take a leading plus
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole text must be a decimal integer that fits an int; "12.0", an empty text and an
// overflowing number all give nullopt.
std::optional<int> parseInteger(std::string_view text) {
  int value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

// The match is exact, so "True" or an empty text gives nullopt, and the caller decides what an
// absent value means.
std::optional<bool> parseBoolean(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

// The exclusions come first, so a constant with initial "exact" is still refused. Inputs are
// accepted before initial is looked at, because defaultInitial leaves it empty for them.
bool ScalarVariable::settableBeforeInitialization() const {
  // Structural parameters are set in configuration mode, which the tools do not enter.
  if (variability == "constant" || causality == "independent" || causality == "structuralParameter") return false;
  if (causality == "parameter" || causality == "input") return true;
  return initial == "exact" || initial == "approx";
}

// The pointer leads into the variables vector, so adding a variable afterwards may invalidate it.
const ScalarVariable* ModelDescription::find(std::string_view name) const {
  auto it = byName.find(std::string(name));
  return it == byName.end() ? nullptr : &variables[it->second];
}

namespace {

// Packs the type into the upper 32 bits and the reference into the lower 32, so equal references
// of different types stay apart: type value 1 with reference 5 gives 0x100000005.
// unsignedAttribute caps references at 0xffffffff, which keeps them out of the type's half.
std::uint64_t referenceKey(VariableType type, ValueReference valueReference) {
  return static_cast<std::uint64_t>(type) << 32 | valueReference;
}

}  // namespace

const ScalarVariable* ModelDescription::find(VariableType type, ValueReference valueReference) const {
  auto it = byReference.find(referenceKey(type, valueReference));
  return it == byReference.end() ? nullptr : &variables[it->second];
}

namespace detail {

// Throws on every call, and the checks below count on that: the code after a failed check runs
// only when the check passed.
void invalid(const std::string& what) { throw FmuError("modelDescription.xml: " + what); }

namespace {

bool isCIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

// An absent attribute gives nullopt, but one that is present and malformed, even empty, is an
// error.
std::optional<double> realAttribute(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  auto v = parseReal(a.value());
  if (!v) invalid(std::string("attribute ") + name + "=\"" + a.value() + "\" of <" + node.name() + "> is not a number");
  return v;
}

// Meant for attributes that must be there: a missing one reads as empty text and is rejected. A
// sign or a blank is rejected too, and the limit lets 4294967295 through but not 4294967296.
std::size_t unsignedAttribute(const pugi::xml_node& node, const char* name, const std::string& where) {
  std::string_view text = node.attribute(name).value();
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value > 0xffffffffULL)
    invalid(std::string("attribute ") + name + "=\"" + std::string(text) + "\" of " + where +
            " is not an unsigned integer");
  return static_cast<std::size_t>(value);
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed)
    if (value == a) return true;
  return false;
}

namespace {

// The initial attribute the standard implies when it is absent.
std::string defaultInitial(const std::string& causality, const std::string& variability) {
  // An empty result means that no initial applies. The order matters: a constant output reaches
  // the variability test and becomes "exact", while other outputs and locals become "calculated".
  if (causality == "parameter" || causality == "structuralParameter") return "exact";
  if (causality == "calculatedParameter") return "calculated";
  if (causality == "input" || causality == "independent") return "";
  if (variability == "constant") return "exact";  // output or local constants
  return "calculated";
}

// FMI 3.0's variability when it is absent (FMI 2.0's is continuous).
std::string defaultVariability(const std::string& causality, std::string_view typeName) {
  if (causality == "parameter" || causality == "calculatedParameter" || causality == "structuralParameter")
    return "fixed";
  return typeName == "Float64" || typeName == "Float32" ? "continuous" : "discrete";
}

}  // namespace

// The name is read first so that later errors can quote it. For FMI 3.0 the caller must have set
// v.typeName already, as the default variability depends on it. Causality and variability must be
// settled before initial, whose default is derived from both.
void readVariableAttributes(const pugi::xml_node& node, FmiVersion version, std::size_t position, ScalarVariable& v) {
  const bool fmi3 = version == FmiVersion::Fmi3;
  v.name = node.attribute("name").value();
  const std::string where = "variable \"" + v.name + "\"";
  if (v.name.empty())
    invalid(std::string(fmi3 ? "a variable" : "a ScalarVariable") + " has no name (position " +
            std::to_string(position) + ")");
  if (!node.attribute("valueReference")) invalid(where + " has no valueReference");
  v.valueReference = static_cast<ValueReference>(unsignedAttribute(node, "valueReference", where));
  v.description = node.attribute("description").value();
  if (node.attribute("causality")) v.causality = node.attribute("causality").value();
  if (!oneOf(v.causality, {"parameter", "calculatedParameter", "input", "output", "local", "independent"}) &&
      !(fmi3 && v.causality == "structuralParameter"))
    invalid(where + " has unknown causality \"" + v.causality + "\"");
  if (node.attribute("variability")) v.variability = node.attribute("variability").value();
  else if (fmi3) v.variability = defaultVariability(v.causality, v.typeName);
  if (!oneOf(v.variability, {"constant", "fixed", "tunable", "discrete", "continuous"}))
    invalid(where + " has unknown variability \"" + v.variability + "\"");
  if (node.attribute("initial")) {
    v.initial = node.attribute("initial").value();
    if (!oneOf(v.initial, {"exact", "approx", "calculated"}))
      invalid(where + " has unknown initial \"" + v.initial + "\"");
  } else {
    v.initial = defaultInitial(v.causality, v.variability);
  }
}

std::optional<std::string> identifier(const pugi::xml_node& root, const char* element) {
  pugi::xml_node node = root.child(element);
  if (!node) return std::nullopt;
  // The element's presence declares the interface, so a missing modelIdentifier here is an empty,
  // invalid identifier rather than nullopt.
  std::string id = node.attribute("modelIdentifier").value();
  if (!isCIdentifier(id))
    invalid(std::string("modelIdentifier \"") + id + "\" of <" + element + "> is not a valid C identifier");
  return id;
}

void readLogCategoriesAndDefaultExperiment(const pugi::xml_node& root, ModelDescription& md) {
  // pugixml returns null nodes for missing elements, and iterating those yields nothing, so an
  // absent LogCategories needs no test.
  for (pugi::xml_node category : root.child("LogCategories").children("Category"))
    md.logCategories.emplace_back(category.attribute("name").value());

  if (pugi::xml_node experiment = root.child("DefaultExperiment")) {
    md.defaultExperiment.startTime = realAttribute(experiment, "startTime");
    md.defaultExperiment.stopTime = realAttribute(experiment, "stopTime");
    md.defaultExperiment.tolerance = realAttribute(experiment, "tolerance");
    md.defaultExperiment.stepSize = realAttribute(experiment, "stepSize");
  }
}

// Both maps take the current size as the index, which is where push_back then puts the variable;
// appending first would shift every index by one.
void addVariable(ModelDescription& md, ScalarVariable v) {
  if (!md.byName.emplace(v.name, md.variables.size()).second) invalid("variable \"" + v.name + "\" is declared twice");
  // Variables may share a type and reference as aliases. emplace keeps the existing entry, so a
  // lookup by reference finds the first one declared.
  md.byReference.emplace(referenceKey(v.type, v.valueReference), md.variables.size());
  md.variables.push_back(std::move(v));
}

// A unit on the variable itself wins over that of its declared type; with neither, the result is
// empty.
std::string unitOf(const pugi::xml_node& typeNode, const std::unordered_map<std::string, std::string>& typeUnits) {
  if (pugi::xml_attribute unit = typeNode.attribute("unit")) return unit.value();
  auto declared = typeUnits.find(typeNode.attribute("declaredType").value());
  return declared != typeUnits.end() ? declared->second : std::string();
}

}  // namespace detail

namespace {

using namespace detail;

void parseFmi2(const pugi::xml_node& root, ModelDescription& md) {
  md.guid = root.attribute("guid").value();
  if (md.guid.empty()) invalid("the guid attribute is missing");
  md.modelExchangeIdentifier = identifier(root, "ModelExchange");
  md.coSimulationIdentifier = identifier(root, "CoSimulation");
  // An absent element or attribute reads as empty text, which parseBoolean refuses, so the flag
  // falls back to false.
  md.modelExchangeProvidesDirectionalDerivative =
      parseBoolean(root.child("ModelExchange").attribute("providesDirectionalDerivative").value()).value_or(false);
  if (!md.modelExchangeIdentifier && !md.coSimulationIdentifier)
    invalid("neither <ModelExchange> nor <CoSimulation> is declared");
  if (root.attribute("numberOfEventIndicators"))
    md.numberOfEventIndicators = unsignedAttribute(root, "numberOfEventIndicators", "<fmiModelDescription>");

  readLogCategoriesAndDefaultExperiment(root, md);

  // Units of the declared types, for variables that name a type instead of a unit.
  std::unordered_map<std::string, std::string> typeUnits;
  // Must run before the variables are read, since unitOf looks their declared types up here.
  for (pugi::xml_node type : root.child("TypeDefinitions").children("SimpleType"))
    if (pugi::xml_attribute unit = type.child("Real").attribute("unit"))
      typeUnits.emplace(type.attribute("name").value(), unit.value());

  for (pugi::xml_node sv : root.child("ModelVariables").children("ScalarVariable")) {
    ScalarVariable v;
    readVariableAttributes(sv, FmiVersion::Fmi2, md.variables.size() + 1, v);
    const std::string where = "variable \"" + v.name + "\"";
    pugi::xml_node typeNode;
    // Takes the first child element that is not Annotations as the type; comments and text between
    // the tags are skipped.
    for (pugi::xml_node child : sv.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "Annotations") == 0) continue;
      typeNode = child;
      break;
    }
    const std::string_view typeName = typeNode ? typeNode.name() : "";
    // Enumerations share the Integer type, and so its reference keys; typeName still tells the two
    // apart.
    if (typeName == "Real") v.type = VariableType::Real;
    else if (typeName == "Integer" || typeName == "Enumeration") v.type = VariableType::Integer;
    else if (typeName == "Boolean") v.type = VariableType::Boolean;
    else if (typeName == "String") v.type = VariableType::String;
    else invalid(where + " has no type element (Real, Integer, Boolean, String or Enumeration)");
    v.typeName = typeName;
    if (pugi::xml_attribute start = typeNode.attribute("start")) v.start = start.value();
    if (v.type == VariableType::Real) v.unit = unitOf(typeNode, typeUnits);
    if (v.type == VariableType::Real && typeNode.attribute("derivative"))
      v.derivative = unsignedAttribute(typeNode, "derivative", where);
    addVariable(md, std::move(v));
  }

  // Checked only after the whole list is read, because a derivative may name a state declared
  // further down. Indices in the XML count from 1, so 0 is invalid.
  for (const ScalarVariable& v : md.variables)
    if (v.derivative && (*v.derivative == 0 || *v.derivative > md.variables.size()))
      invalid("derivative=\"" + std::to_string(*v.derivative) + "\" of variable \"" + v.name +
              "\" is not the index of a variable");

  for (pugi::xml_node unknown : root.child("ModelStructure").child("Derivatives").children("Unknown")) {
    std::size_t index = unsignedAttribute(unknown, "index", "<Derivatives><Unknown>");
    if (index == 0 || index > md.variables.size())
      invalid("Derivatives: index " + std::to_string(index) + " is not the index of a variable");
    const ScalarVariable& derivative = md.variables[index - 1];
    if (!derivative.derivative)
      invalid("Derivatives: variable \"" + derivative.name + "\" has no derivative attribute");
    // The two lists run in parallel: entry k of derivatives is the derivative of entry k of
    // states, both counted from 0. An Unknown with index 5 whose variable has derivative="2"
    // appends 4 and 1. The loop above has ruled out 0, so the subtraction cannot wrap.
    md.derivatives.push_back(index - 1);
    md.states.push_back(*derivative.derivative - 1);
  }
}

}  // namespace

ModelDescription parseModelDescription(std::string_view xml) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) invalid(std::string("not well-formed XML (") + parsed.description() + " at offset " +
                       std::to_string(parsed.offset) + ")");
  pugi::xml_node root = document.child("fmiModelDescription");
  if (!root) invalid("no <fmiModelDescription> root element");

  ModelDescription md;
  md.fmiVersion = root.attribute("fmiVersion").value();
  md.modelName = root.attribute("modelName").value();
  // FMI 2 must match exactly, while rfind with position 0 is a prefix test that admits any 3.x
  // text.
  if (md.fmiVersion == "2.0") {
    md.version = FmiVersion::Fmi2;
    parseFmi2(root, md);
  } else if (md.fmiVersion.rfind("3.", 0) == 0) {  // 3.0, 3.0.2, ...
    md.version = FmiVersion::Fmi3;
    parseFmi3(root, md);
  } else {
    throw FmuError("unsupported FMI version \"" + md.fmiVersion +
                   "\" in modelDescription.xml (expected \"2.0\" or \"3.0\")");
  }
  return md;
}

ModelDescription readModelDescription(const std::string& path) {
  // Binary mode hands the bytes over unchanged, leaving the encoding to the XML parser and keeping
  // the offsets in its errors true to the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FmuError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parseModelDescription(text.str());
}

}  // namespace zarnivo::sim
