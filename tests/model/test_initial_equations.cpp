// Parameter bindings, the once-per-process parameter checks, the initial equations with system 44,
// and the equation table that the info file is generated from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/equation_table.h"
#include "model/equations_fixture.h"

namespace {

using zarnivo_test::AssertCall;
using zarnivo_test::AssertRecorder;
using zarnivo_test::MessageRecorder;
using zarnivo_test::ModelInstance;

// Each test builds its own ModelInstance, changes parameters or variables in place through the
// index accessors, runs one generated update function and compares the resulting values, or the
// messages and assertion calls captured by a recorder. Derived parameters change only when
// Zarnivo_updateBoundParameters runs, so every override comes before that call. The parameter
// checks keep state for the whole process, so those scenarios end in ChildReport::exit inside a
// child and pass their verdict back through the exit code. The equation table tests need no
// instance and compare static tables with each other.
TEST(ParameterBindings, DefaultsGiveTheBoundValues) {
  ModelInstance m;
  RuntimeData* d = m.d();
  EXPECT_DOUBLE_EQ(400.0 * 400.0 / (0.006 * 1.7), rp(d, RP_simpleTriac_thyristor_Roff));
  EXPECT_DOUBLE_EQ(400.0 * 400.0 / (0.006 * 1.7), rp(d, RP_simpleTriac_thyristor1_Roff));
  EXPECT_DOUBLE_EQ((1.7 - 0.7) / 25.0, rp(d, RP_simpleTriac_thyristor_Ron));
  EXPECT_DOUBLE_EQ((1.7 - 0.7) / 25.0, rp(d, RP_simpleTriac_thyristor1_Ron));
  // The sums are compared exactly, so they are written in the order of evaluation that must be
  // matched; floating-point addition is not associative, and another grouping could differ in the
  // last bit.
  EXPECT_EQ(1e-06 + 5e-06, rp(d, RP_trapezoidCurrent_signalSource_T_width));
  EXPECT_EQ(1e-06 + 5e-06 + 1e-06, rp(d, RP_trapezoidCurrent_signalSource_T_falling));
  EXPECT_EQ(300.15, rp(d, RP_R_T));
  EXPECT_EQ(300.15, rp(d, RP_R_T_heatPort));
  EXPECT_EQ(293.15, rp(d, RP_simpleTriac_thyristor1_T_heatPort));
  EXPECT_EQ(0.005, rp(d, RP_trapezoidCurrent_signalSource_amplitude));
  EXPECT_EQ(-1, ip(d, IP_trapezoidCurrent_signalSource_nperiod));
  EXPECT_EQ(30.0, rp(d, RP_V_signalSource_amplitude));
  EXPECT_EQ(1.5, rp(d, RP_simpleTriac_thyristor_Voff));
  EXPECT_EQ(5.0, rp(d, RP_simpleTriac_thyristor1_Von));
  EXPECT_EQ(10.0, rv(d, RV_R_R_actual));
}

TEST(ParameterBindings, BoundParametersAreRecomputedFromTheFreeOnes) {
  ModelInstance m;
  RuntimeData* d = m.d();
  rp(d, RP_simpleTriac_thyristor_VDRM) = 1.0;  // bound: overwritten
  rp(d, RP_simpleTriac_thyristor_Von) = 9.0;   // bound constant
  // This flag is bound as well: the update has to put it back to 0, whereas the writes that follow
  // go to free parameters and must survive and spread.
  bp(d, BP_simpleTriac_useHeatPort) = 1;
  ip(d, IP_trapezoidCurrent_nperiod) = 3;
  rp(d, RP_simpleTriac_VDRM) = 300.0;
  rp(d, RP_R_T_ref) = 250.0;
  rp(d, RP_R_alpha) = 0.5;
  Zarnivo_updateBoundParameters(d, m.td());
  EXPECT_EQ(300.0, rp(d, RP_simpleTriac_thyristor_VDRM));
  EXPECT_EQ(300.0, rp(d, RP_simpleTriac_thyristor1_VDRM));
  // With the new VDRM the quotient is 90000 / 0.0102, about 8.82e6, which shows that the copy was
  // refreshed before Roff was derived from it.
  EXPECT_DOUBLE_EQ(300.0 * 300.0 / (0.006 * 1.7), rp(d, RP_simpleTriac_thyristor_Roff));
  EXPECT_EQ(5.0, rp(d, RP_simpleTriac_thyristor_Von));
  EXPECT_EQ(0, bp(d, BP_simpleTriac_useHeatPort));
  EXPECT_EQ(3, ip(d, IP_trapezoidCurrent_signalSource_nperiod));
  EXPECT_EQ(250.0, rp(d, RP_R_T));
  EXPECT_EQ(10.0, rv(d, RV_R_R_actual)) << "R.T follows R.T_ref, so alpha has no effect";
}

TEST(ParameterBindings, ZeroDivisorOfABindingNamesIt) {
  ModelInstance m;
  MessageRecorder messages;
  // The zero reaches the divisor through the bound copy thyristor1.IH: 0 * 1.7 = 0, while the
  // dividend stays 400 * 400 = 160000, the two numbers quoted in the message.
  rp(m.d(), RP_simpleTriac_IH) = 0.0;
  EXPECT_TRUE(m.raises([&] { Zarnivo_updateBoundParameters(m.d(), m.td()); }));
  EXPECT_EQ(
      "division by zero at time 0, (a=160000) / (b=0), where divisor b expression is: "
      "simpleTriac.thyristor1.IH * simpleTriac.thyristor1.VTM",
      messages.last());
  EXPECT_EQ(std::vector<int>({145}), messages.messages().back().equationIndexes);
}

// The checks' flags are process-wide, so each scenario runs in a child process of its own; the
// child reports the first mismatch on standard error and exits with 1.
class ChildReport {
 public:
  // Both types need == between them and an output operator. The text is built only for the first
  // mismatch, and the scenario carries on afterwards, so callers must still guard any indexing
  // that depends on a compared size.
  template <class A, class B>
  void equal(const A& expected, const B& actual, const char* what) {
    if (ok_ && !(expected == actual)) {
      std::ostringstream out;
      out << what << ": expected [" << expected << "] got [" << actual << "]";
      fail(out.str());
    }
  }
  // The first failure wins; later ones are often just its consequences and would hide the cause.
  void fail(const std::string& text) {
    if (!ok_) return;
    ok_ = false;
    message_ = text;
  }
  // Ends the process with _exit, which runs no destructors or atexit handlers and flushes no stdio
  // buffers, hence the explicit flush before it.
  [[noreturn]] void exit() {
    if (!ok_) std::fprintf(stderr, "MISMATCH %s\n", message_.c_str());
    std::fflush(stderr);
    _exit(ok_ ? 0 : 1);
  }

 private:
  bool ok_ = true;
  std::string message_;
};

void checkNegativeDeviceTemperatureReportsEachDerivedParameterOnce() {
  ChildReport report;
  ModelInstance m;
  AssertRecorder asserts(m.td());
  rp(m.d(), RP_simpleTriac_T) = -1.0;
  // Selects the "during initialization" wording expected in the assertion text below.
  m.simulationInfo.initializing = 1;
  Zarnivo_updateBoundParameters(m.d(), m.td());
  // A copy, because the recorder's list is cleared further down for the second round.
  const std::vector<AssertCall> calls = AssertRecorder::calls();

  // Each of these six equations makes two calls, the assertion text and then the constraint text,
  // giving 12. Call k belongs to entry k / 2, so k = 11 maps to entry 5, equation 193.
  const int expectedBlocks[] = {184, 185, 186, 187, 188, 193};
  report.equal(size_t{12}, calls.size(), "number of warnings");
  // The k / 2 < 6 bound keeps the lookup inside expectedBlocks if more than 12 warnings arrive.
  for (size_t k = 0; k < calls.size() && k / 2 < 6; ++k) {
    const AssertCall& c = calls[k];
    report.equal(std::string("warning"), c.hook, "hook");
    if (k % 2 == 1) report.equal(expectedBlocks[k / 2], c.equationIndexes.empty() ? 0 : c.equationIndexes[0], "block");
  }
  if (calls.size() >= 2) {
    report.equal(std::string("The following assertion has been violated during initialization at time 0.000000\n"
                             "simpleTriac.T >= 0.0"),
                 calls[0].text, "assertion text of 184");
    report.equal(std::string("Variable violating min constraint: 0.0 <= simpleTriac.T, has value: -1"), calls[1].text,
                 "constraint text of 184");
    report.equal(7, calls[0].info.lineStart, "line");
    report.equal(97, calls[1].info.colEnd, "column");
    if (std::strstr(calls[0].info.fileName, "Electrical/Analog/Interfaces/ConditionalHeatPort") == nullptr)
      report.fail(std::string("file of 184: ") + calls[0].info.fileName);
  }
  if (calls.size() >= 12) {
    report.equal(std::string("Variable violating min constraint: 0.0 <= simpleTriac.T_heatPort, has value: -1"),
                 calls[11].text, "constraint text of 193");
    report.equal(14, calls[11].info.lineStart, "line of 193");
  }

  // Neither this instance nor another one reports them again; other checks still report once.
  AssertRecorder::calls().clear();
  // The temperature of this instance is still -1, so only the remembered flags can keep this call
  // silent.
  Zarnivo_updateBoundParameters(m.d(), m.td());
  {
    ModelInstance other;
    rp(other.d(), RP_simpleTriac_T) = -5.0;
    // Below the 1e-60 minimum, and copied to a bound parameter: equations 203 and 204 report twice
    // each, which makes the four calls expected below. The -5 temperature adds none.
    rp(other.d(), RP_trapezoidCurrent_period) = 1e-70;
    Zarnivo_updateBoundParameters(other.d(), other.td());
  }
  const std::vector<AssertCall>& later = AssertRecorder::calls();
  report.equal(size_t{4}, later.size(), "warnings after the first report");
  if (later.size() == 4) {
    // No "during initialization" here, since the second instance never sets its initializing flag.
    report.equal(std::string("The following assertion has been violated at time 0.000000\n"
                             "trapezoidCurrent.period >= 1e-60"),
                 later[0].text, "assertion text of 203");
    report.equal(std::string("Variable violating min constraint: 1e-60 <= trapezoidCurrent.period, has value: 1e-70"),
                 later[1].text, "constraint text of 203");
    report.equal(204, later[3].equationIndexes.empty() ? 0 : later[3].equationIndexes[0], "bound copy 204");
  }
  report.exit();
}

TEST(ParameterChecks, ReportedOncePerProcessByTheFirstCheckThatSeesThem) {
  EXPECT_EXIT(checkNegativeDeviceTemperatureReportsEachDerivedParameterOnce(), ::testing::ExitedWithCode(0), "");
}

// The minimum itself is allowed: 0.0 against a bound of 0.0 and 1e-60 against 1e-60 must not warn,
// so the comparisons have to be inclusive.
TEST(ParameterChecks, FreeParametersAtTheirMinimumPassSilently) {
  EXPECT_EXIT(
      {
        ChildReport report;
        ModelInstance m;
        AssertRecorder asserts(m.td());
        rp(m.d(), RP_simpleTriac_T) = 0.0;
        rp(m.d(), RP_trapezoidCurrent_period) = 1e-60;
        rp(m.d(), RP_simpleTriac_idealDiode_Ron) = 0.0;
        Zarnivo_updateBoundParameters(m.d(), m.td());
        report.equal(size_t{0}, AssertRecorder::calls().size(), "warnings");
        report.exit();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EquationTable, TornSystemsDefineTheirIterationVariablesInPositionOrder) {
  const struct {
    int eq;
    const RealVarIndex* vars;
  } systems[] = {{44, kIterationVarsNLS44}, {101, kIterationVarsNLS101}};
  for (const auto& s : systems) {
    const EquationTableEntry& e = zarnivoEquation(s.eq);
    ASSERT_EQ(4u, e.defines.size()) << s.eq;
    // Position matters as well as membership, because solver vectors are matched to variables by
    // index alone.
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(kRealVars[s.vars[i]].name, e.defines[i]) << s.eq << " position " << i;
    EXPECT_STREQ("tornsystem", e.tag);
  }
}

TEST(EquationTable, DefinesNameModelVariablesAndCoverEveryRealVariable) {
  std::set<std::string> known;
  for (const RealVarRecord& v : kRealVars) known.insert(v.name);
  for (const RealVarRecord& v : kRealParams) known.insert(v.name);
  for (const IntVarRecord& v : kIntVars) known.insert(v.name);
  for (const IntVarRecord& v : kIntParams) known.insert(v.name);
  for (const BoolVarRecord& v : kBoolVars) known.insert(v.name);
  std::set<std::string> defined;
  const auto table = zarnivoEquationTable();
  ASSERT_EQ(static_cast<size_t>(kNumEquations), table.size());
  for (int i = 0; i < kNumEquations; ++i) {
    EXPECT_EQ(i, table[i].eqIndex);
    for (const char* name : table[i].defines) {
      std::string n = name;
      // rfind with position 0 is a prefix test. "$PRE." has five characters, so a pre value counts
      // as its variable.
      if (n.rfind("$PRE.", 0) == 0) n = n.substr(5);
      // Jacobian seeds and residuals are internal to the torn systems and appear in none of the
      // name tables.
      if (n.rfind("$pDERNLSJac", 0) == 0 || n.rfind("$res_NLSJac", 0) == 0) continue;
      EXPECT_EQ(1u, known.count(n)) << "equation " << i << " defines unknown " << name;
      defined.insert(n);
    }
  }
  for (const RealVarRecord& v : kRealVars) EXPECT_EQ(1u, defined.count(v.name)) << v.name << " is defined nowhere";
  EXPECT_EQ(0u, zarnivoEquation(0).defines.size());
  // Addresses are compared: index 217 must resolve to the very entry of equation 0, not to an
  // equal copy.
  EXPECT_EQ(&zarnivoEquation(0), &zarnivoEquation(217));
}

}  // namespace

namespace {

TEST(InitialEquations, DefaultsAtTimeZero) {
  zarnivo_test::ModelInstance m;
  RuntimeData* d = m.d();
  SimulationInfo& s = m.simulationInfo;
  s.initializing = 1;
  rv(d, RV_L_i) = 0.7;  // overwritten by the start value
  rv(d, RV_simpleTriac_thyristor_vControl) = 3.0;
  // Fatal on failure, since a raise would leave the equations half evaluated and the later
  // comparisons meaningless.
  ASSERT_FALSE(m.raises([&] { Zarnivo_functionInitialEquations(d, m.td()); }));
  EXPECT_EQ(0, s.discreteEvaluation);
  EXPECT_EQ(-1, iv(d, IV_trapezoidCurrent_signalSource_count));
  EXPECT_DOUBLE_EQ(-5e-5 + 2e-5, rv(d, RV_trapezoidCurrent_signalSource_T_start));
  // The pre arrays share the variables' indexes and must already hold the initial values, so that
  // a later comparison with pre sees no change.
  EXPECT_EQ(-1, s.integerVarsPre[IV_trapezoidCurrent_signalSource_count]);
  EXPECT_EQ(rv(d, RV_trapezoidCurrent_signalSource_T_start), s.realVarsPre[RV_trapezoidCurrent_signalSource_T_start]);
  EXPECT_EQ(0, bv(d, BV_whenCondition1));
  EXPECT_EQ(0.0, rv(d, RV_L_i));
  EXPECT_EQ(0.0, rv(d, RV_simpleTriac_thyristor_vControl));
  EXPECT_EQ(0.0, rv(d, RV_simpleTriac_thyristor1_vControl));
  EXPECT_EQ(0.0, rv(d, RV_V_v));
  EXPECT_EQ(0.0, rv(d, RV_trapezoidCurrent_i));
  // System 44 solved: its residuals vanish at the values it left, with nothing driving the triac.
  std::array<double, 4> x{}, r{};
  // Reading the solution back and evaluating the residual at that same point checks the solve
  // independently of the solver's own convergence test.
  getIterationVarsNLS44(d, x.data());
  ResidualContext context{d, m.td()};
  residualFunc44(&context, x.data(), r.data(), nullptr);
  for (double ri : r) EXPECT_NEAR(0.0, ri, 1e-9);
  EXPECT_NEAR(0.0, rv(d, RV_simpleTriac_thyristor_vAK), 1e-9);
  EXPECT_EQ(0.0, rv(d, RV_der_L_i));
  // Relations met on the way are stored as plain comparisons.
  EXPECT_EQ(0, s.relations[0]);
  EXPECT_EQ(1, s.relations[9]);
}

}  // namespace
