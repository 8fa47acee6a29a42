// The FMI 3.0 modelDescription.xml against the FMI 2.0 one (the same variable table) and the rules
// the schema cannot check.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_test_support.h"
#include "model/variable_table.h"

namespace {

using fmutest::Description;
using fmutest::Variable;

const Description& fmi2() {
  static const Description d(ZARNIVO_MD_FILE);
  return d;
}

// One variable of the FMI 3.0 description: its element, and the alias it is seen under when the
// name is an <Alias> of it.
struct Variable3 {
  // A light handle into the document owned by Description3. Copies are cheap, but they are valid
  // only while that document exists.
  pugi::xml_node node;
  std::string type;
  unsigned vr = 0;
  // An absent attribute reads as an empty string, which the tests use to check that one is
  // missing.
  std::string attribute(const char* name) const { return node.attribute(name).value(); }
};

struct Description3 {
  pugi::xml_document doc;
  pugi::xml_node root;
  // An alias name leads to a copy of its variable's entry, so attribute("name") there gives the
  // variable's own name and not the alias.
  std::map<std::string, Variable3> byName;  // variables and aliases
  // When a reference occurs twice the later variable replaces the earlier one; duplicateReferences
  // records that it happened.
  std::map<unsigned, Variable3> byReference;
  // From alias name to the reference of the variable that carries it. This tells an alias from a
  // variable's own name, which byName alone does not.
  std::map<std::string, unsigned> aliasTargets;
  int duplicateReferences = 0;

  // Reads the file and fills the maps in one pass. A file that cannot be parsed throws, so no test
  // goes on with an empty description.
  Description3() {
    const pugi::xml_parse_result parsed = doc.load_file(ZARNIVO_MD3_FILE);
    if (!parsed) throw std::runtime_error(std::string(ZARNIVO_MD3_FILE) + ": " + parsed.description());
    root = doc.child("fmiModelDescription");
    for (pugi::xml_node n : root.child("ModelVariables").children()) {
      const Variable3 v{n, n.name(), n.attribute("valueReference").as_uint()};
      // Must come before the insertion below, or each variable would be counted as its own
      // duplicate.
      duplicateReferences += byReference.count(v.vr) != 0;
      byReference[v.vr] = v;
      byName[v.attribute("name")] = v;
      for (pugi::xml_node alias : n.children("Alias")) {
        byName[alias.attribute("name").value()] = v;
        aliasTargets[alias.attribute("name").value()] = v.vr;
      }
    }
  }
  // Keeps document order, which the tests compare. A missing section gives an empty vector.
  std::vector<pugi::xml_node> structure(const char* element) const {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n : root.child("ModelStructure").children(element)) out.push_back(n);
    return out;
  }
};

// One object for all tests, so the node handles they take from it stay valid until the program
// ends.
const Description3& fmi3() {
  static const Description3 d;
  return d;
}

// Splits at white space and stops at the end or at the first item that does not convert: as
// unsigned, "0 3 7" gives three numbers, an empty text none.
template <class T>
std::vector<T> listOf(const char* text) {
  std::vector<T> out;
  std::istringstream in(text);
  for (T item; in >> item;) out.push_back(item);
  return out;
}

// Every variable of the FMI 2.0 description is in the FMI 3.0 one under its name, as the same
// variable: its reference (reals as they are, integers and booleans with their offset; an alias
// that is no negation shares its variable's), causality, variability, initial, unit and start.
TEST(ModelDescription3, TheVariablesOfTheFmi2Description) {
  const Description3& d3 = fmi3();
  std::map<unsigned, const AliasEntry*> aliases;
  for (const AliasEntry& a : kRealAliases) aliases[a.vr] = &a;
  // FMI 3.0 has one reference space for all types, while FMI 2.0 counts each type from 0. The
  // offsets keep them apart: Integer 2 is expected at kVr3IntegerBase + 2, Real 2 stays at 2.
  const std::map<std::string, std::pair<const char*, unsigned>> typeOf = {
      {"Real", {"Float64", 0}}, {"Integer", {"Int32", kVr3IntegerBase}}, {"Boolean", {"Boolean", kVr3BooleanBase}}};
  for (const Variable& v : fmi2().variables) {
    SCOPED_TRACE(v.name);
    const auto found = d3.byName.find(v.name);
    ASSERT_NE(found, d3.byName.end());
    const Variable3& v3 = found->second;
    const auto& [type, offset] = typeOf.at(v.type);
    EXPECT_EQ(v3.type, type);
    const auto alias = aliases.find(v.vr);
    // The type must be checked first, because aliases is keyed by Real references and an Integer
    // or Boolean may carry the same number. A negated alias has the opposite sign, so it remains a
    // variable of its own and takes the full comparison below.
    if (v.type == "Real" && alias != aliases.end() && !alias->second->negate) {
      EXPECT_EQ(d3.aliasTargets.count(v.name), 1u) << "an <Alias>";
      EXPECT_EQ(v3.vr, static_cast<unsigned>(alias->second->targetVr));
      // Here v3 is the target's entry, so the remaining attributes would describe the target and
      // not this name.
      continue;
    }
    EXPECT_EQ(v3.vr, v.vr + offset);
    EXPECT_EQ(v3.attribute("causality"), v.causality);
    EXPECT_EQ(v3.attribute("variability"), v.variability);
    EXPECT_EQ(v3.attribute("initial"), v.initial);
    EXPECT_EQ(v3.attribute("unit"), v.unit);
    // Start values are compared as text, so both files must also spell the number the same way.
    if (v.start)
      EXPECT_EQ(v3.attribute("start"), *v.start);
    else
      EXPECT_TRUE(v3.attribute("start").empty());
  }
}

// References are unique over all variables; time is the one independent variable; the event
// indicators are continuous local Float64 variables; nothing else is there.
TEST(ModelDescription3, ReferencesTimeAndIndicatorVariables) {
  const Description3& d3 = fmi3();
  EXPECT_EQ(d3.duplicateReferences, 0);
  int independents = 0;
  for (const auto& [vr, v] : d3.byReference) independents += v.attribute("causality") == "independent";
  EXPECT_EQ(independents, 1);
  // A missing reference makes at() throw, which fails the test.
  const Variable3& time = d3.byReference.at(kVr3Time);
  EXPECT_EQ(time.attribute("name"), "time");
  EXPECT_EQ(time.attribute("variability"), "continuous");
  EXPECT_TRUE(time.attribute("start").empty());
  EXPECT_TRUE(time.attribute("initial").empty());

  size_t negatedAliases = 0;
  for (const AliasEntry& a : kRealAliases) negatedAliases += a.negate;
  const size_t fmi2Variables = fmi2().variables.size();
  // Starts from the FMI 2.0 variables, takes away the aliases that became <Alias> elements, and
  // adds time and the indicators. With 188 variables and 15 indicators that is 204 less the
  // non-negated aliases. The map holds distinct references, so the count relies on there being no
  // duplicates.
  EXPECT_EQ(d3.byReference.size(), fmi2Variables - (static_cast<size_t>(kNumRealAliases) - negatedAliases) + 1 + kNumZeroCrossings);
  for (int i = 0; i < kNumZeroCrossings; ++i) {
    const Variable3& z = d3.byReference.at(kVr3EventIndicatorBase + i);
    EXPECT_EQ(z.type, "Float64");
    EXPECT_EQ(z.attribute("causality"), "local");
    EXPECT_EQ(z.attribute("variability"), "continuous");
  }
}

// The states' derivatives in state order, each naming its state; the initial unknowns of the
// FMI 2.0 description; the 15 indicators in order; dependencies only on knowns, one kind each.
TEST(ModelDescription3, ModelStructure) {
  const Description3& d3 = fmi3();
  const std::vector<pugi::xml_node> derivatives = d3.structure("ContinuousStateDerivative");
  ASSERT_EQ(derivatives.size(), static_cast<size_t>(kNumStates));
  for (int i = 0; i < kNumStates; ++i) {
    const unsigned vr = derivatives[i].attribute("valueReference").as_uint();
    // The derivative attribute holds the state's value reference, and the states have references
    // from 0 in order. The third derivative must therefore read "2".
    EXPECT_EQ(d3.byReference.at(vr).attribute("derivative"), std::to_string(i)) << vr;
  }
  EXPECT_TRUE(d3.structure("Output").empty()) << "the unit declares no outputs";

  // The lists are compared by name because the formats identify unknowns differently, FMI 2.0 by
  // position in the variable list and FMI 3.0 by value reference. The order has to agree too.
  std::vector<std::string> initial2, initial3;
  for (pugi::xml_node u : fmi2().root.child("ModelStructure").child("InitialUnknowns").children("Unknown"))
    initial2.push_back(fmi2().at(u.attribute("index").as_int()).name);
  for (pugi::xml_node u : d3.structure("InitialUnknown"))
    initial3.push_back(d3.byReference.at(u.attribute("valueReference").as_uint()).attribute("name"));
  EXPECT_EQ(initial3, initial2);

  const std::vector<pugi::xml_node> indicators = d3.structure("EventIndicator");
  ASSERT_EQ(indicators.size(), static_cast<size_t>(kNumZeroCrossings));
  for (int i = 0; i < kNumZeroCrossings; ++i)
    EXPECT_EQ(indicators[i].attribute("valueReference").as_uint(), kVr3EventIndicatorBase + i);

  // Derivatives and indicators follow the same dependency rules, so one loop checks both.
  std::vector<pugi::xml_node> withDependencies = derivatives;
  withDependencies.insert(withDependencies.end(), indicators.begin(), indicators.end());
  for (pugi::xml_node u : withDependencies) {
    SCOPED_TRACE(u.attribute("valueReference").value());
    const std::vector<unsigned> deps = listOf<unsigned>(u.attribute("dependencies").value());
    // The two lists are matched by position, so a missing or surplus kind would shift the meaning
    // of the rest.
    EXPECT_EQ(listOf<std::string>(u.attribute("dependenciesKind").value()).size(), deps.size());
    for (unsigned vr : deps) {
      const Variable3& known = d3.byReference.at(vr);
      const std::string causality = known.attribute("causality");
      // States are recognised by their reference, as a continuous local variable would meet none
      // of the other conditions.
      const bool state = vr < static_cast<unsigned>(kNumStates);
      // A discrete variable counts as known because it keeps its value between events.
      EXPECT_TRUE(state || causality == "independent" || causality == "parameter" ||
                  known.attribute("variability") == "discrete")
          << vr << " is no known";
    }
  }
}

TEST(ModelDescription3, IdentityCapabilitiesCategoriesAndExperiment) {
  const pugi::xml_node root = fmi3().root;
  EXPECT_STREQ(root.attribute("fmiVersion").value(), "3.0");
  EXPECT_STREQ(root.attribute("modelName").value(), "Zarnivo");
  EXPECT_STREQ(root.attribute("instantiationToken").value(), kZarnivoGuidText);
  for (const char* kind : {"ModelExchange", "CoSimulation"}) {
    const pugi::xml_node k = root.child(kind);
    ASSERT_TRUE(k) << kind;
    EXPECT_STREQ(k.attribute("modelIdentifier").value(), "Zarnivo") << kind;
    // Where false is expected the fallback is true, so an absent attribute fails. Where true is
    // expected, the plain as_bool() falls back to false and does the same.
    EXPECT_FALSE(k.attribute("needsExecutionTool").as_bool(true)) << kind;
    EXPECT_FALSE(k.attribute("canBeInstantiatedOnlyOncePerProcess").as_bool(true)) << kind;
    EXPECT_TRUE(k.attribute("canGetAndSetFMUState").as_bool()) << kind;
    EXPECT_TRUE(k.attribute("canSerializeFMUState").as_bool()) << kind;
    EXPECT_TRUE(k.attribute("providesDirectionalDerivatives").as_bool()) << kind;
    EXPECT_FALSE(k.attribute("providesAdjointDerivatives").as_bool(true)) << kind;
  }
  const pugi::xml_node cs = root.child("CoSimulation");
  EXPECT_TRUE(cs.attribute("hasEventMode").as_bool());
  EXPECT_TRUE(cs.attribute("mightReturnEarlyFromDoStep").as_bool());
  EXPECT_FALSE(cs.attribute("providesIntermediateUpdate").as_bool(true));
  EXPECT_TRUE(root.child("ModelExchange").attribute("needsCompletedIntegratorStep").as_bool());

  // Sets, because the order of the categories does not matter.
  std::set<std::string> categories2, categories3;
  for (pugi::xml_node c : fmi2().root.child("LogCategories").children("Category"))
    categories2.insert(c.attribute("name").value());
  for (pugi::xml_node c : root.child("LogCategories").children("Category"))
    categories3.insert(c.attribute("name").value());
  // One category is named after the format version, so it is exchanged before comparing. If the
  // FMI 2.0 file lacked it, logFmi3Call would still be demanded.
  categories2.erase("logFmi2Call");
  categories2.insert("logFmi3Call");
  EXPECT_EQ(categories3, categories2);

  const pugi::xml_node e2 = fmi2().root.child("DefaultExperiment");
  const pugi::xml_node e3 = root.child("DefaultExperiment");
  for (const char* a : {"startTime", "stopTime", "tolerance", "stepSize"})
    EXPECT_STREQ(e3.attribute(a).value(), e2.attribute(a).value()) << a;
}

}  // namespace
