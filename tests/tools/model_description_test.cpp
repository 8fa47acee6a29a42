// Reading modelDescription.xml and the value parsers zarnivo-sim type-checks --set with.
#include <gtest/gtest.h>

#include <string>

#include "archive/model_description.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

using testing::replaced;
using testing::toyModelDescription;

TEST(ModelDescriptionTest, ToyDescriptionGivesStatesTypesAndSettability) {
  ModelDescription md = parseModelDescription(toyModelDescription());
  EXPECT_EQ(md.guid, "{6f1c2d3e-0a4b-4c5d-9e8f-70a1b2c3d4e5}");
  // value_or makes a missing attribute fail the comparison: "" is not "ToyBall", and 0 is neither
  // 3.0 nor 0.01.
  EXPECT_EQ(md.modelExchangeIdentifier.value_or(""), "ToyBall");
  EXPECT_EQ(md.numberOfEventIndicators, 1u);
  EXPECT_EQ(md.defaultExperiment.stopTime.value_or(0), 3.0);
  EXPECT_EQ(md.defaultExperiment.stepSize.value_or(0), 0.01);
  ASSERT_EQ(md.states.size(), 2u);
  // states and derivatives hold positions in variables, in matching order: derivatives[1] is
  // der(v), the derivative of states[1], v.
  EXPECT_EQ(md.variables[md.states[0]].name, "h");
  EXPECT_EQ(md.variables[md.states[1]].name, "v");
  EXPECT_EQ(md.variables[md.derivatives[1]].name, "der(v)");
  EXPECT_EQ(md.find("bounces")->type, VariableType::Integer);
  EXPECT_EQ(md.find("resting")->type, VariableType::Boolean);
  EXPECT_EQ(md.find("label")->type, VariableType::String);
  // A value reference identifies an FMI 2.0 variable only together with its type: 0 is also the
  // reference of bounces and label.
  EXPECT_EQ(md.find("kickEnabled")->valueReference, 0u);

  struct Case { const char* name; bool settable; const char* initial; };
  for (const Case& c : {Case{"h", true, "exact"}, Case{"der(h)", false, "calculated"}, Case{"e", true, "exact"},
                        Case{"bounces", false, "calculated"}, Case{"time", false, ""}}) {
    const ScalarVariable* v = md.find(c.name);
    // find gives null for an unknown name, so the test must stop here before v is dereferenced.
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->settableBeforeInitialization(), c.settable) << c.name;
    EXPECT_EQ(v->initial, c.initial) << c.name;
  }
  EXPECT_EQ(md.find("nothing"), nullptr);
}

// Most cases edit one place of a description that otherwise parses, so the refusal comes from that
// edit alone. If the toy description loses the text to edit, replaced throws instead of letting a
// case run unedited.
TEST(ModelDescriptionTest, BrokenDescriptionsNameTheirFault) {
  const std::string md = toyModelDescription();
  struct Case { std::string xml; std::string message; };
  // Indices in the XML count from one: 3 is v, 4 is der(v), 5 is g. Moving the last derivative
  // from 4 to 5 therefore names a variable that is no derivative. The search text includes the
  // closing tag so that it hits this entry and not an equal one elsewhere.
  const Case cases[] = {
      {replaced(md, "fmiVersion=\"2.0\"", "fmiVersion=\"4.0\""), "unsupported FMI version \"4.0\""},
      {replaced(md, "fmiVersion=\"2.0\"", ""), "unsupported FMI version \"\""},
      {"<fmiModelDescription", "not well-formed XML"},
      {"<other/>", "no <fmiModelDescription> root element"},
      {replaced(md, "guid=\"{6f1c2d3e-0a4b-4c5d-9e8f-70a1b2c3d4e5}\"", ""), "guid attribute is missing"},
      {replaced(md, "<ModelExchange modelIdentifier=\"ToyBall\"", "<ModelExchange modelIdentifier=\"../../x\""),
       "modelIdentifier \"../../x\" of <ModelExchange> is not a valid C identifier"},
      {replaced(md, "derivative=\"3\"", "derivative=\"99\""), "derivative=\"99\" of variable \"der(v)\""},
      {replaced(md, "<Unknown index=\"4\"/>\n    </Derivatives>", "<Unknown index=\"5\"/>\n    </Derivatives>"),
       "variable \"g\" has no derivative attribute"},
      {replaced(md, "name=\"v\"", "name=\"h\""), "variable \"h\" is declared twice"},
      {replaced(md, "valueReference=\"4\"", "valueReference=\"-4\""), "valueReference=\"-4\""},
      {replaced(md, "causality=\"parameter\"", "causality=\"knob\""), "unknown causality \"knob\""},
      {replaced(md, "stopTime=\"3\"", "stopTime=\"soon\""), "stopTime=\"soon\""},
  };
  for (const Case& c : cases) testing::expectRefusedDescription(c.xml, c.message);
}

TEST(ValueParsingTest, WholeTextMustBeAValueOfTheType) {
  EXPECT_EQ(parseReal("1.5e-3"), 1.5e-3);
  EXPECT_EQ(parseReal("+2"), 2.0);
  EXPECT_EQ(parseReal("-0.25"), -0.25);
  // A number followed or preceded by anything else is refused, and so are the non-finite and
  // hexadecimal forms strtod would take. 1e999 exceeds the range of a double.
  for (const char* bad : {"", "abc", "1.5x", " 1", "1 ", "nan", "inf", "1e999", "0x10", "--1"})
    EXPECT_FALSE(parseReal(bad).has_value()) << bad;
  EXPECT_EQ(parseInteger("-42"), -42);
  EXPECT_EQ(parseInteger("+7"), 7);
  // 2147483648 is one more than the largest 32-bit signed integer.
  for (const char* bad : {"", "1.0", "2147483648", "12a", "x"}) EXPECT_FALSE(parseInteger(bad).has_value()) << bad;
  EXPECT_EQ(parseBoolean("true"), true);
  // An empty optional does not equal false, so a refused "0" would fail here.
  EXPECT_EQ(parseBoolean("0"), false);
  for (const char* bad : {"", "yes", "True", "2"}) EXPECT_FALSE(parseBoolean(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zarnivo::sim
