// modelDescription.xml: the rules the schema cannot check.
#include <gtest/gtest.h>

#include <algorithm>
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

// Parsed on first use and then shared by the tests, which only read it.
const Description& description() {
  static const Description d(ZARNIVO_MD_FILE);
  return d;
}

// Reads numbers separated by white space and stops at the end or at the first item that is no
// integer: "1 3" gives 1 and 3, an empty text an empty list.
std::vector<int> indexList(const char* text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (int i; in >> i;) out.push_back(i);
  return out;
}

// Returns the positions in document order, so comparisons with it check the order as well. They
// count from 1 in the variable list and are not value references. A missing section gives an empty
// list.
std::vector<int> unknowns(const char* section) {
  std::vector<int> out;
  for (pugi::xml_node u : description().root.child("ModelStructure").child(section).children("Unknown"))
    out.push_back(u.attribute("index").as_int());
  return out;
}

// The initial attribute with the format's default for an absent one ("" where none applies).
std::string effectiveInitial(const Variable& v) {
  // A written attribute wins over the defaults. Without one, a fixed parameter such as L.L becomes
  // "exact", while R.T, a fixed calculatedParameter, falls through to "calculated".
  if (!v.initial.empty()) return v.initial;
  if (v.causality == "input" || v.causality == "independent") return "";
  if (v.variability == "constant" || v.causality == "parameter") return "exact";
  return "calculated";
}

// Judges the effective initial, so an omitted attribute is treated as its default. Each causality
// has its own branch, and one that matches none of them is refused at the end.
bool legalCombination(const Variable& v) {
  const std::string& c = v.causality;
  const std::string& var = v.variability;
  const std::string init = effectiveInitial(v);
  const bool timeVarying = var == "discrete" || var == "continuous";
  const bool param = var == "fixed" || var == "tunable";
  // Stands before the causality branches because it holds for all of them: Integer and Boolean
  // values can change only at events.
  if (var == "continuous" && v.type != "Real") return false;
  if (c == "parameter") return param && init == "exact";
  if (c == "calculatedParameter") return param && (init == "calculated" || init == "approx");
  // An input gets its value from outside, so an explicit initial is illegal. The empty string from
  // effectiveInitial stands for a correctly absent one.
  if (c == "input") return timeVarying && init.empty();
  if (c == "independent") return var == "continuous" && init.empty();
  if (c == "output" || c == "local") {
    if (var == "constant") return init == "exact";
    // A fixed or tunable value may be local but not an output, and it has to be computed: with
    // "exact" it would have to be a parameter.
    if (param) return c == "local" && (init == "calculated" || init == "approx");
    return timeVarying && (init == "calculated" || init == "exact" || init == "approx");
  }
  return false;
}

TEST(ModelDescription, IdentityCapabilitiesAndExperiment) {
  const pugi::xml_node root = description().root;
  EXPECT_STREQ(root.attribute("fmiVersion").value(), "2.0");
  EXPECT_STREQ(root.attribute("modelName").value(), "Zarnivo");
  EXPECT_STREQ(root.attribute("guid").value(), kZarnivoGuidText);
  EXPECT_EQ(root.attribute("numberOfEventIndicators").as_int(), 15);

  for (const char* kind : {"ModelExchange", "CoSimulation"}) {
    const pugi::xml_node k = root.child(kind);
    ASSERT_TRUE(k) << kind;
    EXPECT_STREQ(k.attribute("modelIdentifier").value(), "Zarnivo") << kind;
    // What the unit really offers: many instances, FMU states with serialization, directional
    // derivatives.
    EXPECT_FALSE(k.attribute("canBeInstantiatedOnlyOncePerProcess").as_bool(true)) << kind;
    EXPECT_TRUE(k.attribute("canGetAndSetFMUstate").as_bool(false)) << kind;
    EXPECT_TRUE(k.attribute("canSerializeFMUstate").as_bool(false)) << kind;
    EXPECT_TRUE(k.attribute("providesDirectionalDerivative").as_bool(false)) << kind;
    EXPECT_FALSE(k.attribute("canNotUseMemoryManagementFunctions").as_bool(true)) << kind;
  }
  EXPECT_TRUE(root.child("CoSimulation").attribute("canHandleVariableCommunicationStepSize").as_bool());
  // The fallback is true, so the description must state false explicitly; an absent attribute
  // fails.
  EXPECT_FALSE(root.child("ModelExchange").attribute("completedIntegratorStepNotNeeded").as_bool(true));

  const pugi::xml_node e = root.child("DefaultExperiment");
  // Zero is also what as_double() gives for an absent attribute, so -1 is used to tell the two
  // apart. The values below are not zero and need no such fallback.
  EXPECT_EQ(e.attribute("startTime").as_double(-1), 0.0);
  // Exact comparison works here because the text and the literal are rounded to the same double.
  EXPECT_EQ(e.attribute("stopTime").as_double(), 0.001);
  EXPECT_EQ(e.attribute("tolerance").as_double(), 1e-12);
  EXPECT_EQ(e.attribute("stepSize").as_double(), 5e-07);
}

// Exactly the library's value-reference ranges, each reference once, names unique.
TEST(ModelDescription, ValueReferencesCoverTheLibraryRanges) {
  // Grouped by type because FMI 2.0 numbers each type separately: Real 0, Integer 0 and Boolean 0
  // are three different variables. Names, by contrast, must be unique over all types.
  std::map<std::string, std::vector<unsigned>> byType;
  std::set<std::string> names;
  for (const Variable& v : description().variables) {
    byType[v.type].push_back(v.vr);
    EXPECT_TRUE(names.insert(v.name).second) << "duplicate name " << v.name;
  }
  // One past the last reference, so 176 stands for Real references 0 to 175.
  const std::map<std::string, unsigned> ends = {{"Real", 176}, {"Integer", 3}, {"Boolean", 9}};
  // Has to come before the loop, where byType[type] would add an entry for a missing type and
  // change the size.
  EXPECT_EQ(byType.size(), ends.size()) << "only Real, Integer and Boolean variables";
  for (const auto& [type, end] : ends) {
    std::vector<unsigned> vrs = byType[type];
    std::sort(vrs.begin(), vrs.end());
    std::vector<unsigned> expected(end);
    for (unsigned i = 0; i < end; ++i) expected[i] = i;
    // Comparing the sorted list with 0, 1, 2 and so on finds gaps, repeats and strays together: 0,
    // 1, 1 differs from 0, 1, 2 just as 0, 2, 3 does.
    EXPECT_EQ(vrs, expected) << type;
  }
}

TEST(ModelDescription, RolesOfVariables) {
  // One expected row, looked up by type and reference, so a variable that moved to another
  // reference fails on its name.
  struct Case {
    const char* type;
    unsigned vr;
    const char* name;
    const char* causality;
    const char* variability;
    // The effective value, so a row says "calculated" even where the description leaves the
    // attribute out.
    const char* initial;
    const char* start;  // null: no start attribute
  };
  // The rows include both ends of each range: Real 0 and 175, Integer 0 and 2, Boolean 0 and 8.
  // Together they cover states, derivatives, parameters, calculated parameters and discrete
  // variables.
  const Case cases[] = {
      {"Real", 0, "L.i", "local", "continuous", "exact", "0"},
      {"Real", 1, "simpleTriac.thyristor.vControl", "local", "continuous", "calculated", nullptr},
      {"Real", 3, "der(L.i)", "local", "continuous", "calculated", nullptr},
      {"Real", 9, "R.R_actual", "local", "continuous", "calculated", nullptr},
      {"Real", 40, "trapezoidCurrent.signalSource.T_start", "local", "discrete", "calculated", nullptr},
      {"Real", 41, "L.L", "parameter", "fixed", "exact", "2e-06"},
      {"Real", 43, "R.T", "calculatedParameter", "fixed", "calculated", nullptr},
      {"Real", 133, "trapezoidCurrent.width", "parameter", "fixed", "exact", "5e-06"},
      {"Real", 134, "L.n.i", "local", "continuous", "calculated", nullptr},
      {"Real", 175, "trapezoidCurrent.signalSource.y", "local", "continuous", "calculated", nullptr},
      {"Integer", 0, "trapezoidCurrent.signalSource.count", "local", "discrete", "calculated", nullptr},
      {"Integer", 1, "trapezoidCurrent.nperiod", "parameter", "fixed", "exact", "-1"},
      {"Integer", 2, "trapezoidCurrent.signalSource.nperiod", "calculatedParameter", "fixed", "calculated", nullptr},
      {"Boolean", 0, "$whenCondition1", "local", "discrete", "calculated", nullptr},
      {"Boolean", 3, "R.useHeatPort", "calculatedParameter", "fixed", "calculated", nullptr},
      {"Boolean", 8, "simpleTriac.useHeatPort", "calculatedParameter", "fixed", "calculated", nullptr},
  };
  for (const Case& c : cases) {
    const Variable* v = description().find(c.type, c.vr);
    ASSERT_NE(v, nullptr) << c.type << " " << c.vr;
    EXPECT_EQ(v->name, c.name);
    EXPECT_EQ(v->causality, c.causality) << c.name;
    EXPECT_EQ(v->variability, c.variability) << c.name;
    EXPECT_EQ(effectiveInitial(*v), c.initial) << c.name;
    // Three outcomes are kept apart: a start that must be absent, one to compare, and one that is
    // missing. The last is reported without reading the empty optional.
    if (c.start == nullptr) {
      EXPECT_FALSE(v->start) << c.name;
    } else if (v->start) {
      // Compared as numbers, so "0" and "0.0" are equal.
      EXPECT_EQ(std::stod(*v->start), std::stod(c.start)) << c.name;
    } else {
      ADD_FAILURE() << c.name << " has no start";
    }
  }
}

// Every variable has a legal causality/variability/initial combination, and a start value exactly
// where one is required.
TEST(ModelDescription, CombinationsAndStartValuesAreLegal) {
  for (const Variable& v : description().variables) {
    EXPECT_TRUE(legalCombination(v)) << v.name << ": " << v.causality << "/" << v.variability << "/" << v.initial;
    const std::string init = effectiveInitial(v);
    // The comparison below works both ways: L.L is exact and must have a start, while der(L.i) is
    // calculated and must not have one.
    const bool needsStart = v.causality == "input" || init == "exact" || init == "approx";
    EXPECT_EQ(v.start.has_value(), needsStart) << v.name;
  }
}

// Follows each derivative attribute to its state and collects both sides, then holds the
// Derivatives section against what was collected.
TEST(ModelDescription, DerivativesReferToTheirStates) {
  const Description& d = description();
  std::vector<int> withDerivative;
  std::set<int> states;
  for (const Variable& v : d.variables) {
    if (!v.derivative) continue;
    withDerivative.push_back(v.index);
    const int s = *v.derivative;
    // Both bounds are fatal because s is used as a position in the variable list just below.
    // Positions count from 1, so the list's size is itself a legal value.
    ASSERT_GE(s, 1) << v.name;
    ASSERT_LE(s, static_cast<int>(d.variables.size())) << v.name;
    const Variable& state = d.at(s);
    EXPECT_EQ(state.type, "Real") << v.name;
    EXPECT_EQ(state.variability, "continuous") << v.name;
    // A state that is a derivative itself would form a chain, which the naming rule and the fixed
    // set of states below do not expect.
    EXPECT_FALSE(state.derivative) << state.name << " is a derivative itself";
    EXPECT_EQ(v.name, "der(" + state.name + ")");
    // insert reports false when the state is already in the set, which means a second variable
    // claims to be its derivative.
    EXPECT_TRUE(states.insert(s).second) << "two derivatives of " << state.name;
  }
  // The states have to be the first three entries of the variable list.
  EXPECT_EQ(states, (std::set<int>{1, 2, 3}));

  // The Derivatives section lists exactly these, in index order, depending only on states.
  EXPECT_EQ(unknowns("Derivatives"), withDerivative);
  for (pugi::xml_node u : d.root.child("ModelStructure").child("Derivatives").children("Unknown")) {
    const std::vector<int> deps = indexList(u.attribute("dependencies").value());
    // The dependencies are positions too, so they can be looked up in states directly.
    for (int dep : deps) EXPECT_TRUE(states.count(dep)) << "derivative " << u.attribute("index").value();
    std::istringstream kinds(u.attribute("dependenciesKind").value());
    size_t nKinds = 0;
    // The loop checks each kind and counts it; the count must then equal the number of
    // dependencies, as the two lists are matched by position.
    for (std::string k; kinds >> k; ++nKinds) EXPECT_EQ(k, "dependent");
    EXPECT_EQ(nKinds, deps.size());
  }
}

// Works out both lists from the variables' own attributes and compares them with what
// ModelStructure declares, so a missing, surplus or misplaced entry fails.
TEST(ModelDescription, OutputsAndInitialUnknownsAreComplete) {
  const Description& d = description();
  std::vector<int> outputs, initialUnknowns;
  std::set<int> states;
  // Needs its own pass: the link is stored at the derivative, while the state may stand earlier in
  // the list. In a single pass such a state would not yet be recognised.
  for (const Variable& v : d.variables)
    if (v.derivative) states.insert(*v.derivative);
  for (const Variable& v : d.variables) {
    const std::string init = effectiveInitial(v);
    const bool computed = init == "approx" || init == "calculated";
    if (v.causality == "output") outputs.push_back(v.index);
    // Outputs, states and derivatives count only when their initial value is computed; calculated
    // parameters count regardless. L.i is a state but starts as "exact" and stays out, while
    // der(L.i) is "calculated" and goes in.
    if ((v.causality == "output" && computed) || v.causality == "calculatedParameter" ||
        ((states.count(v.index) || v.derivative) && computed))
      initialUnknowns.push_back(v.index);
  }
  EXPECT_EQ(unknowns("Outputs"), outputs);
  EXPECT_EQ(unknowns("InitialUnknowns"), initialUnknowns);
  // The list was built in variable order, so this also confirms that the variables' indices
  // ascend.
  EXPECT_TRUE(std::is_sorted(initialUnknowns.begin(), initialUnknowns.end()));
}

TEST(ModelDescription, UnitsAndLimits) {
  const Description& d = description();
  // From each unit name to its display units.
  std::map<std::string, std::set<std::string>> units;
  for (pugi::xml_node u : d.root.child("UnitDefinitions").children("Unit"))
    for (pugi::xml_node du : u.children("DisplayUnit")) units[u.attribute("name").value()].insert(du.attribute("name").value());
  // The loop above creates entries just for units that have a display unit. Indexing the map here
  // adds the others with an empty set, so that count finds them as declared.
  for (pugi::xml_node u : d.root.child("UnitDefinitions").children("Unit")) units[u.attribute("name").value()];

  int nominals = 0;
  for (const Variable& v : d.variables) {
    if (!v.unit.empty()) {
      EXPECT_TRUE(units.count(v.unit)) << v.name << ": unit " << v.unit;
    }
    if (!v.displayUnit.empty()) {
      // The display unit must belong to the variable's own unit; being declared under another one
      // is not enough.
      EXPECT_TRUE(units[v.unit].count(v.displayUnit)) << v.name << ": " << v.displayUnit;
    }
    // An attribute handle converts to false when the attribute is absent, so this selects the
    // variables that declare a nominal value. They must all be temperatures in K, shown in degC.
    if (v.typeNode.attribute("nominal")) {
      ++nominals;
      EXPECT_EQ(v.typeNode.attribute("nominal").as_double(), 300.0) << v.name;
      EXPECT_EQ(v.unit, "K") << v.name;
      EXPECT_EQ(v.displayUnit, "degC") << v.name;
      // An absent minimum reads as -1 and fails, as 0 would otherwise be taken for a declared
      // limit.
      EXPECT_EQ(v.typeNode.attribute("min").as_double(-1), 0.0) << v.name;
    }
  }
  // Fixes the number, so that a nominal value lost from one variable is noticed although the loop
  // would skip it.
  EXPECT_EQ(nominals, 13);
  // The limit is tiny but positive, so a period of zero lies outside the range.
  EXPECT_EQ(d.find("Real", 120)->typeNode.attribute("min").as_double(), 1e-60);  // trapezoidCurrent.period
  EXPECT_EQ(d.find("Real", 128)->typeNode.attribute("min").as_double(), 1e-60);
  EXPECT_FALSE(d.find("Real", 0)->typeNode.attribute("min")) << "no limits where none are declared";
}

}  // namespace
