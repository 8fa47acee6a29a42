// Value access through the loaded library: the value-reference blocks and their ends, aliases,
// integer and boolean storage, strings, argument checks, traces and the start values.
#include <cmath>
#include <cstdlib>

#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::Instance;

// The alias table of the model, by alias value reference 134 upward: e >= 0 is the value of the
// real e, e < 0 the negated value of the real -e - 1.
constexpr int kAliasTable[42] = {-1, 0,  28, 0,  -1,  11, 0,  6,  0,  -1, 13, 0,  11, 11,  38,  -40, -17, 31, 16, -40, -21,
                                 20, -40, -1, 28, 13, 28, 13, 16, 31, 16, 13, 28, 20, 21, 20, -29, -39, -40, 38, 13,  38};

// An instance in Continuous-Time Mode at a time and states where most variables are non-zero.
void moveToBusyPoint(Instance& unit) {
  // The order matters: initialize() leaves the unit in Event Mode and settleEvents() moves it on
  // to Continuous-Time Mode, where the time and the states are then set. A failing ASSERT returns
  // from this helper only, so the calling test still runs its next line.
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
  const double x[3] = {1.25, 0.4, -0.3};
  ASSERT_EQ(api().fmi2SetTime(unit.c, 2.3e-5), fmi2OK);
  // Nothing is read back here; the first getter after these setters triggers the evaluation at the
  // new point.
  ASSERT_EQ(api().fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
}

// One probe at an edge of a value-reference block. `valid` tells whether the getter chosen by
// `type` must accept `vr`.
struct RangeCase {
  char type;  // 'r', 'i', 'b'
  fmi2ValueReference vr;
  bool valid;
};

// Reads one value of the type, as a double into `read` when given.
fmi2Status getOne(Instance& unit, char type, fmi2ValueReference vr, double* read = nullptr) {
  double real = 0;
  fmi2Integer integer = 0;
  fmi2Boolean boolean = 0;
  fmi2Status status = fmi2OK;
  switch (type) {
    case 'r': status = api().fmi2GetReal(unit.c, &vr, 1, &real); break;
    case 'i': status = api().fmi2GetInteger(unit.c, &vr, 1, &integer); real = integer; break;
    default: status = api().fmi2GetBoolean(unit.c, &vr, 1, &boolean); real = boolean; break;
  }
  if (read != nullptr) *read = real;
  return status;
}

// Must map the letters as getOne does, because the expected log message is built from this name.
const char* getterName(char type) {
  return type == 'r' ? "fmi2GetReal" : type == 'i' ? "fmi2GetInteger" : "fmi2GetBoolean";
}

TEST(Values, GetterRangeEndsOfEveryType) {
  // Reals run from 0 to 175: the 42 aliases start at 134, so the last is 134 + 41 = 175 and 176 is
  // the first refused. Integers end at 2 and booleans at 8. 0xffffffff is the largest 32-bit
  // reference.
  const RangeCase cases[] = {
      {'r', 0, true},   {'r', 40, true}, {'r', 41, true}, {'r', 133, true}, {'r', 134, true}, {'r', 175, true},
      {'r', 176, false}, {'r', 0xffffffffu, false}, {'i', 0, true}, {'i', 2, true}, {'i', 3, false},
      {'b', 0, true},   {'b', 8, true},  {'b', 9, false},
  };
  // Accepted reads can share one instance. A refused read leaves its instance in Error, so those
  // cases each build a new one below.
  Instance shared;
  ASSERT_EQ(shared.initialize(), fmi2OK) << shared.log.dump();
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(1, testCase.type) + std::to_string(testCase.vr));
    if (testCase.valid) {
      EXPECT_EQ(getOne(shared, testCase.type, testCase.vr), fmi2OK) << shared.log.dump();
      continue;
    }
    Instance unit;
    ASSERT_EQ(unit.initialize(), fmi2OK);
    // Drops the initialization messages, so the record found below comes from the refused read.
    unit.log.clear();
    EXPECT_EQ(getOne(unit, testCase.type, testCase.vr), fmi2Error);
    const std::string message =
        std::string(getterName(testCase.type)) + ": Illegal value reference " + std::to_string(testCase.vr) + ".";
    // ASSERT rather than EXPECT, because the next line dereferences the result of the same search.
    ASSERT_NE(unit.log.find(message), nullptr) << unit.log.dump();
    EXPECT_EQ(unit.log.find(message)->category, "logStatusError");
    EXPECT_EQ(api().fmi2EnterContinuousTimeMode(unit.c), fmi2Error);  // the instance is in Error now
  }
}

TEST(Values, SetterRangeEnds) {
  Instance unit;
  const double value = 1.0;
  for (const fmi2ValueReference vr : {176u, 177u, 178u}) {
    // Past the last alias but inside the setter's range: refused silently, state unchanged.
    EXPECT_EQ(api().fmi2SetReal(unit.c, &vr, 1, &value), fmi2Error);
    EXPECT_FALSE(unit.log.contains("Illegal value reference")) << unit.log.dump();
  }
  // Succeeds only if the three refusals above left the instance usable, which sets them apart from
  // the logged refusal of 179 below.
  EXPECT_EQ(unit.setReal(vrOf(RP_R_R), 12.0), fmi2OK);  // still Instantiated
  const fmi2ValueReference beyond = 179;
  EXPECT_EQ(api().fmi2SetReal(unit.c, &beyond, 1, &value), fmi2Error);
  EXPECT_NE(unit.log.find("fmi2SetReal: Illegal value reference 179."), nullptr);

  // New instances for integers and booleans keep the state left by one refused call out of the
  // next check.
  Instance integers;
  const fmi2ValueReference three = 3;
  const fmi2Integer one = 1;
  EXPECT_EQ(api().fmi2SetInteger(integers.c, &three, 1, &one), fmi2Error);
  EXPECT_NE(integers.log.find("fmi2SetInteger: Illegal value reference 3."), nullptr);
  Instance booleans;
  const fmi2ValueReference nine = 9;
  // `one` is an fmi2Integer, but its address fits here because FMI 2.0 defines both fmi2Integer
  // and fmi2Boolean as int.
  EXPECT_EQ(api().fmi2SetBoolean(booleans.c, &nine, 1, &one), fmi2Error);
  EXPECT_NE(booleans.log.find("fmi2SetBoolean: Illegal value reference 9."), nullptr);
}

TEST(Values, AliasesFollowTheirTargetsWithSign) {
  Instance unit;
  moveToBusyPoint(unit);
  fmi2ValueReference vrs[176];
  double values[176];
  for (unsigned i = 0; i < 176; ++i) vrs[i] = i;
  // One call reads all 176 reals, so aliases and targets come from the same evaluation and can be
  // compared exactly.
  ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 176, values), fmi2OK) << unit.log.dump();
  int nonZero = 0;
  for (int a = 0; a < 42; ++a) {
    const int e = kAliasTable[a];
    // The offset of one lets real 0 be negated too, as -0 would equal 0. For alias 149 (a = 15), e
    // is -40, so the expected value is -values[39].
    const double expected = e >= 0 ? values[e] : -values[-e - 1];
    EXPECT_EQ(values[134 + a], expected) << "alias " << 134 + a;
    nonZero += expected != 0.0;
  }
  EXPECT_GT(nonZero, 20);  // the comparison means something only for non-zero values

  // Writing a negated alias stores the negated value into its target.
  ASSERT_EQ(unit.setReal(134, 2.0), fmi2OK);
  EXPECT_EQ(unit.real(0), -2.0);
  EXPECT_EQ(unit.real(134), 2.0);
}

TEST(Values, IntegerStorage) {
  // A free parameter, set before initialization, keeps its value through it.
  Instance unit;
  const fmi2ValueReference nperiod = vrOf(IP_trapezoidCurrent_nperiod);
  const fmi2Integer minusFive = -5;
  ASSERT_EQ(api().fmi2SetInteger(unit.c, &nperiod, 1, &minusFive), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  fmi2Integer read = 0;
  ASSERT_EQ(api().fmi2GetInteger(unit.c, &nperiod, 1, &read), fmi2OK) << unit.log.dump();
  EXPECT_EQ(read, -5);
}

// The parameters are fixed: FMI 2.0 lets an importer set a free parameter before and during
// initialization only, and a calculated parameter (computed by the parameter bindings) never. A
// set the unit would ignore is refused with a message, changes nothing and leaves the instance
// usable; an allowed one takes effect.
struct ParameterCase {
  const char* name;
  char type;  // 'r', 'i', 'b'
  fmi2ValueReference vr;
  bool calculated;
};

double readOne(Instance& unit, char type, fmi2ValueReference vr) {
  double value = 0;
  EXPECT_EQ(getOne(unit, type, vr, &value), fmi2OK) << unit.log.dump();
  return value;
}

fmi2Status writeOne(Instance& unit, char type, fmi2ValueReference vr, double value) {
  const fmi2Integer integer = static_cast<fmi2Integer>(value);
  const fmi2Boolean boolean = value != 0.0 ? fmi2True : fmi2False;
  switch (type) {
    case 'r': return api().fmi2SetReal(unit.c, &vr, 1, &value);
    case 'i': return api().fmi2SetInteger(unit.c, &vr, 1, &integer);
    default: return api().fmi2SetBoolean(unit.c, &vr, 1, &boolean);
  }
}

const char* setterName(char type) {
  return type == 'r' ? "fmi2SetReal" : type == 'i' ? "fmi2SetInteger" : "fmi2SetBoolean";
}

// The start value modelDescription.xml gives a variable; 0 for one without.
double startOf(const std::string& name) {
  for (const auto& v : blackbox::modelVariables())
    if (v.name == name && !v.start.empty()) return v.start == "true" ? 1.0 : std::strtod(v.start.c_str(), nullptr);
  return 0.0;
}

// A value the set would change to: another real or integer, the other boolean.
double another(char type, double value) { return type == 'b' ? (value != 0.0 ? 0.0 : 1.0) : 2.0 * value + 3.0; }

void expectRefused(Instance& unit, const ParameterCase& p, const std::string& reason) {
  const double before = readOne(unit, p.type, p.vr);
  unit.log.clear();
  EXPECT_EQ(writeOne(unit, p.type, p.vr, another(p.type, before)), fmi2Error);
  const std::string message = std::string(setterName(p.type)) + ": " + p.name + reason;
  const auto* record = unit.log.find(message);
  ASSERT_NE(record, nullptr) << message << "\n" << unit.log.dump();
  EXPECT_EQ(record->category, "logStatusError");
  EXPECT_EQ(record->status, fmi2Error);
  EXPECT_EQ(readOne(unit, p.type, p.vr), before);
}

TEST(Values, ParametersAreSetOnlyWhereTheyTakeEffect) {
  const ParameterCase cases[] = {
      {"V.V", 'r', vrOf(RP_V_V), false},
      {"R.R", 'r', vrOf(RP_R_R), false},
      {"L.L", 'r', vrOf(RP_L_L), false},
      {"trapezoidCurrent.nperiod", 'i', vrOf(IP_trapezoidCurrent_nperiod), false},
      {"R.T", 'r', vrOf(RP_R_T), true},
      {"V.signalSource.amplitude", 'r', vrOf(RP_V_signalSource_amplitude), true},
      {"trapezoidCurrent.signalSource.nperiod", 'i', vrOf(IP_trapezoidCurrent_signalSource_nperiod), true},
      {"R.useHeatPort", 'b', vrOf(BP_R_useHeatPort), true},
  };
  const std::string fixed = " is a fixed parameter; it cannot be set after initialization.";
  const std::string calculated = " is a calculated parameter, computed from other parameters; it cannot be set.";
  for (const auto& p : cases) {
    for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
      SCOPED_TRACE(std::string(p.name) + (type == fmi2ModelExchange ? " (model exchange)" : " (co-simulation)"));
      Instance unit(type);
      ASSERT_EQ(api().fmi2SetupExperiment(unit.c, fmi2False, 0, 0, fmi2True, 1e-3), fmi2OK);
      // Before and during initialization a free parameter takes its value; a calculated one never.
      const double start = startOf(p.name);
      double expected = start;
      if (p.calculated) {
        EXPECT_EQ(writeOne(unit, p.type, p.vr, another(p.type, start)), fmi2Error);
        EXPECT_TRUE(unit.log.contains(std::string(setterName(p.type)) + ": " + p.name + calculated)) << unit.log.dump();
      } else {
        EXPECT_EQ(writeOne(unit, p.type, p.vr, another(p.type, start)), fmi2OK) << unit.log.dump();
      }
      ASSERT_EQ(api().fmi2EnterInitializationMode(unit.c), fmi2OK) << unit.log.dump();
      if (p.calculated) {
        expectRefused(unit, p, calculated);
        expected = readOne(unit, p.type, p.vr);
      } else {
        expected = another(p.type, another(p.type, start));
        EXPECT_EQ(writeOne(unit, p.type, p.vr, expected), fmi2OK) << unit.log.dump();
      }
      ASSERT_EQ(api().fmi2ExitInitializationMode(unit.c), fmi2OK) << unit.log.dump();
      EXPECT_EQ(readOne(unit, p.type, p.vr), expected);

      // After initialization nothing is set: in Event Mode, and where the instance integrates.
      expectRefused(unit, p, p.calculated ? calculated : fixed);
      if (type == fmi2ModelExchange) {
        ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
        // (Integers and booleans are not set in Continuous-Time Mode at all: the call sequence.)
        if (p.type == 'r') expectRefused(unit, p, p.calculated ? calculated : fixed);
        EXPECT_EQ(api().fmi2EnterEventMode(unit.c), fmi2OK) << unit.log.dump();  // not in Error
      } else {
        ASSERT_EQ(api().fmi2DoStep(unit.c, 0.0, 1e-7, fmi2True), fmi2OK) << unit.log.dump();
        expectRefused(unit, p, p.calculated ? calculated : fixed);
        EXPECT_EQ(api().fmi2DoStep(unit.c, 1e-7, 1e-7, fmi2True), fmi2OK) << unit.log.dump();
      }
    }
  }
}

TEST(Values, StringsHaveNoStorage) {
  Instance unit;
  ASSERT_EQ(unit.initialize(), fmi2OK);
  const fmi2ValueReference vr[2] = {0, 7};
  // The markers show that the getter returns OK yet leaves the caller's pointers alone.
  fmi2String values[2] = {"untouched", "untouched"};
  EXPECT_EQ(api().fmi2GetString(unit.c, vr, 2, values), fmi2OK);
  EXPECT_STREQ(values[0], "untouched");
  EXPECT_EQ(api().fmi2SetString(unit.c, nullptr, 0, nullptr), fmi2OK);
  const fmi2String text[1] = {"x"};
  EXPECT_EQ(api().fmi2SetString(unit.c, vr, 1, text), fmi2Error);
  EXPECT_NE(unit.log.find("fmi2SetString: Illegal value reference 0."), nullptr) << unit.log.dump();
}

TEST(Values, EmptyAndNullArguments) {
  Instance unit;
  ASSERT_EQ(unit.initialize(), fmi2OK);
  // With a count of zero, null arrays are accepted; the same null `vr` with a count of one is an
  // error.
  EXPECT_EQ(api().fmi2GetReal(unit.c, nullptr, 0, nullptr), fmi2OK);
  double value = 0;
  EXPECT_EQ(api().fmi2GetReal(unit.c, nullptr, 1, &value), fmi2Error);
  EXPECT_NE(unit.log.find("fmi2GetReal: Invalid argument vr[] = NULL."), nullptr) << unit.log.dump();

  Instance other;
  ASSERT_EQ(other.initialize(), fmi2OK);
  const fmi2ValueReference vr = 0;
  EXPECT_EQ(api().fmi2SetReal(other.c, &vr, 1, nullptr), fmi2Error);
  EXPECT_NE(other.log.find("fmi2SetReal: Invalid argument value[] = NULL."), nullptr) << other.log.dump();
}

TEST(Values, TraceTexts) {
  Instance unit;
  const fmi2ValueReference inductance = vrOf(RP_L_L);
  ASSERT_EQ(unit.setReal(inductance, 3e-6), fmi2OK);
  ASSERT_EQ(unit.initialize(), fmi2OK);
  EXPECT_EQ(unit.real(inductance), 3e-6);
  const fmi2ValueReference count = 0, off = vrOf(BV_simpleTriac_idealDiode_off);
  fmi2Integer integer = 0;
  fmi2Boolean boolean = 0;
  ASSERT_EQ(api().fmi2GetInteger(unit.c, &count, 1, &integer), fmi2OK);
  ASSERT_EQ(api().fmi2GetBoolean(unit.c, &off, 1, &boolean), fmi2OK);
  for (const std::string& line :
       {std::string("fmi2SetReal: nvr = 1"), std::string("fmi2SetReal: #r41# = 3e-06"),
        std::string("fmi2GetReal: #r41# = 3e-06"), "fmi2GetInteger: #i0# = " + std::to_string(integer),
        std::string("fmi2GetBoolean: #b1# = ") + (boolean ? "true" : "false")}) {
    const auto* record = unit.log.find(line);
    ASSERT_NE(record, nullptr) << line << "\n" << unit.log.dump();
    EXPECT_EQ(record->category, "logFmi2Call");
    EXPECT_EQ(record->status, fmi2OK);
  }
}

TEST(Values, StartValuesOfEveryVariableWithOne) {
  Instance unit;
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  int checked = 0;
  for (const auto& v : blackbox::modelVariables()) {
    // Variables without a start attribute have no reference value to compare with.
    if (v.start.empty()) continue;
    SCOPED_TRACE(v.name);
    ++checked;
    const fmi2ValueReference vr = v.valueReference;
    if (v.type == "Real") {
      // Compared without tolerance: the start text must parse to the very double the unit holds
      // after initialization.
      EXPECT_EQ(unit.real(vr), std::strtod(v.start.c_str(), nullptr));
    } else if (v.type == "Integer") {
      fmi2Integer value = 0;
      ASSERT_EQ(api().fmi2GetInteger(unit.c, &vr, 1, &value), fmi2OK);
      EXPECT_EQ(value, std::atoi(v.start.c_str()));
    } else if (v.type == "Boolean") {
      fmi2Boolean value = 0;
      ASSERT_EQ(api().fmi2GetBoolean(unit.c, &vr, 1, &value), fmi2OK);
      EXPECT_EQ(value, v.start == "true" ? fmi2True : fmi2False);
    }
  }
  // Guards against an empty pass: if the XML were missing or yielded no variables, the loop would
  // check nothing and still succeed.
  EXPECT_GE(checked, 39);
}

TEST(Values, FailedEvaluationLeavesValuesAndStaysPending) {
  // Before initialization the equations cannot be solved: the getter fails and writes nothing.
  Instance unit(fmi2CoSimulation);
  fmi2ValueReference vrs[2] = {0, 10};
  // -7.0 marks both slots, so a partial write before the failure would show.
  double values[2] = {-7.0, -7.0};
  EXPECT_EQ(api().fmi2GetReal(unit.c, vrs, 2, values), fmi2Error);
  EXPECT_EQ(values[0], -7.0);
  EXPECT_EQ(values[1], -7.0);
  EXPECT_EQ(unit.log.count("fmi2GetReal: terminated by an assertion."), 1u) << unit.log.dump();
  // The evaluation is still pending: the next getter tries again.
  EXPECT_EQ(api().fmi2GetReal(unit.c, vrs, 2, values), fmi2Error);
  // The log is not cleared in between, so a count of two means the second call attempted the
  // evaluation and failed again.
  EXPECT_EQ(unit.log.count("fmi2GetReal: terminated by an assertion."), 2u);
}

}  // namespace
