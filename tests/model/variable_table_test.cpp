// The variable table as the table initializer writes it into ModelData.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>
#include <set>
#include <string>

#include "model/variable_table.h"
#include "model/zarnivo_model.h"

namespace {

// Checks the records that Zarnivo_read_input_fmu fills into ModelData and the run defaults it puts
// into SimulationInfo. SetUp runs the initializer before each fixture test, on a model and
// simulation info that belong to that test alone, so a test may change them freely. The AliasTable
// and VariableTable tests read the constant tables directly and need no initializer. Ids follow
// one order (real, integer, boolean, with variables before parameters in each type), so inserting
// a record shifts the numbers expected in several tests.
class TableInitializer : public ::testing::Test {
 protected:
  void SetUp() override { Zarnivo_read_input_fmu(&model, &sim); }

  ModelData model;
  SimulationInfo sim;
};

TEST_F(TableInitializer, WritesEveryRecordInIndexOrder) {
  // The sizes are asserted, not just expected, because the cases below index up to the last record
  // and would read past the end of a shorter array.
  ASSERT_EQ(model.realVarsData.size(), 41u);
  ASSERT_EQ(model.realParameterData.size(), 93u);
  ASSERT_EQ(model.integerVarsData.size(), 1u);
  ASSERT_EQ(model.integerParameterData.size(), 2u);
  ASSERT_EQ(model.booleanVarsData.size(), 3u);
  ASSERT_EQ(model.booleanParameterData.size(), 6u);

  struct Case {
    // Refers to the record inside the model, so a case is valid only while the model's arrays are
    // not resized.
    const VAR_INFO& info;
    int id;
    const char* name;
  };
  // The picks sit at the edges of the groups: 41 real variables take ids 1000 to 1040, so the
  // first real parameter has 1041 and the last of the 93 has 1133.
  const Case cases[] = {
      {model.realVarsData[0].info, 1000, "L.i"},
      {model.realVarsData[3].info, 1003, "der(L.i)"},
      {model.realVarsData[40].info, 1040, "trapezoidCurrent.signalSource.T_start"},
      {model.realParameterData[0].info, 1041, "L.L"},
      {model.realParameterData[92].info, 1133, "trapezoidCurrent.width"},
      {model.integerVarsData[0].info, 1134, "trapezoidCurrent.signalSource.count"},
      {model.integerParameterData[0].info, 1135, "trapezoidCurrent.nperiod"},
      {model.integerParameterData[1].info, 1136, "trapezoidCurrent.signalSource.nperiod"},
      {model.booleanVarsData[0].info, 1137, "$whenCondition1"},
      {model.booleanParameterData[0].info, 1140, "R.useHeatPort"},
      {model.booleanParameterData[5].info, 1145, "simpleTriac.useHeatPort"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.info.id, c.id) << c.name;
    EXPECT_STREQ(c.info.name, c.name);
    EXPECT_EQ(c.info.sourceInfo.readOnly, 0) << c.name;
  }
}

TEST_F(TableInitializer, IdsAreConsecutiveInTheGlobalOrder) {
  int expected = 1000;
  // Generic because the arrays hold different record types. The counter is captured by reference
  // and runs on from one array to the next, so the order of the calls below is part of what is
  // tested.
  auto check = [&](const auto& records) {
    for (const auto& r : records) EXPECT_EQ(r.info.id, expected++) << r.info.name;
  };
  check(model.realVarsData);
  check(model.realParameterData);
  check(model.integerVarsData);
  check(model.integerParameterData);
  check(model.booleanVarsData);
  check(model.booleanParameterData);
  // 41 + 93 + 1 + 2 + 3 + 6 = 146 records, so the counter must stop at 1146. This catches records
  // missing at the very end, which the comparisons in the loops cannot notice.
  EXPECT_EQ(expected, 1146);
}

TEST_F(TableInitializer, AttributesIncludingAbsentDefaults) {
  const RealAttributes& li = model.realVarsData[RV_L_i].attribute;
  EXPECT_STREQ(li.unit, "A");
  EXPECT_STREQ(li.displayUnit, "");
  EXPECT_EQ(li.min, -DBL_MAX);
  EXPECT_EQ(li.max, DBL_MAX);
  EXPECT_TRUE(li.fixed);
  // The flag tells a default nominal from a given one: without a nominal the value is still 1.0,
  // but useNominal stays unset.
  EXPECT_FALSE(li.useNominal);
  EXPECT_EQ(li.nominal, 1.0);
  EXPECT_EQ(li.start, 0.0);

  const STATIC_REAL_DATA& period = model.realParameterData[RP_trapezoidCurrent_period];
  // Compared exactly, so the tiny positive bound must not collapse to zero.
  EXPECT_EQ(period.attribute.min, 1e-60);
  EXPECT_EQ(period.attribute.start, 5e-05);
  EXPECT_EQ(model.realParameterData[RP_trapezoidCurrent_signalSource_period].attribute.min, 1e-60);
  EXPECT_STREQ(model.realParameterData[RP_V_phase].attribute.displayUnit, "deg");

  // Declaration position: the library root, the library-relative path, the source extension.
  const FILE_INFO& src = model.realVarsData[RV_L_i].info.sourceInfo;
  const std::string file = src.fileName;
  EXPECT_EQ(file.front(), '/');
  // The search text ends with the dot, so the file name must be complete while its extension is
  // left open. The root is only required to start with a slash.
  EXPECT_NE(file.find("/Electrical/Analog/Interfaces/OnePort."), std::string::npos) << file;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array<int, 4>{src.lineStart, src.colStart, src.lineEnd, src.colEnd}), (std::array<int, 4>{5, 3, 5, 53}));

  const IntegerAttributes& nperiod = model.integerParameterData[IP_trapezoidCurrent_nperiod].attribute;
  EXPECT_EQ(nperiod.start, -1);
  // The default minimum is the negated maximum, one above the smallest 32-bit integer.
  EXPECT_EQ(nperiod.min, -2147483647);
  EXPECT_EQ(nperiod.max, 2147483647);
  EXPECT_EQ(model.integerParameterData[IP_trapezoidCurrent_signalSource_nperiod].attribute.start, 0);

  for (const STATIC_BOOLEAN_DATA& b : model.booleanParameterData) {
    EXPECT_FALSE(b.attribute.start) << b.info.name;
    EXPECT_TRUE(b.attribute.fixed) << b.info.name;
  }
  // One boolean variable is fixed and the other is not, so an initializer writing the same flag
  // everywhere fails here.
  EXPECT_TRUE(model.booleanVarsData[BV_whenCondition1].attribute.fixed);
  EXPECT_FALSE(model.booleanVarsData[BV_simpleTriac_idealDiode_off].attribute.fixed);
}

TEST_F(TableInitializer, OnlyTheThirteenTemperaturesHaveANominal) {
  int count = 0;
  // Variables and parameters share one record type, so a list of pointers walks both arrays
  // without copying them.
  for (const auto* records : {&model.realVarsData, &model.realParameterData}) {
    for (const STATIC_REAL_DATA& r : *records) {
      if (!r.attribute.useNominal) {
        EXPECT_EQ(r.attribute.nominal, 1.0) << r.info.name;
        continue;
      }
      ++count;
      EXPECT_EQ(r.attribute.nominal, 300.0) << r.info.name;
      EXPECT_STREQ(r.attribute.unit, "K") << r.info.name;
      EXPECT_STREQ(r.attribute.displayUnit, "degC") << r.info.name;
      EXPECT_EQ(r.attribute.min, 0.0) << r.info.name;
    }
  }
  EXPECT_EQ(count, 13);
}

TEST_F(TableInitializer, ExperimentDefaults) {
  EXPECT_EQ(sim.startTime, 0.0);
  EXPECT_EQ(sim.stopTime, 0.001);
  EXPECT_EQ(sim.stepSize, 5e-07);
  EXPECT_EQ(sim.tolerance, 1e-12);
  EXPECT_STREQ(sim.solverMethod, "dassl");
  EXPECT_STREQ(sim.outputFormat, "mat");
  EXPECT_STREQ(sim.variableFilter, ".*");
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(sim.toolDirectory, nullptr);
  EXPECT_EQ(sim.toolDirectory[0], '/');
}

// A reset runs the initializer again: whatever was changed is the table's value afterwards.
TEST_F(TableInitializer, RunningAgainRestoresTheTable) {
  // The edits hit values stated by the table and also defaults such as min and useNominal. An
  // initializer that wrote only the stated attributes would leave those defaults changed.
  model.realParameterData[RP_R_R].attribute.start = 99.0;
  model.realParameterData[RP_R_R].attribute.useNominal = 1;
  model.realParameterData[RP_R_R].attribute.min = 5.0;
  model.realVarsData[RV_L_i].attribute.displayUnit = "mA";
  model.integerParameterData[IP_trapezoidCurrent_signalSource_nperiod].attribute.start = -1;
  model.booleanParameterData[BP_R_useHeatPort].attribute.start = 1;
  sim.stopTime = 7.0;
  sim.solverMethod = "euler";

  Zarnivo_read_input_fmu(&model, &sim);

  EXPECT_EQ(model.realParameterData[RP_R_R].attribute.start, 10.0);
  EXPECT_FALSE(model.realParameterData[RP_R_R].attribute.useNominal);
  EXPECT_EQ(model.realParameterData[RP_R_R].attribute.min, -DBL_MAX);
  EXPECT_STREQ(model.realVarsData[RV_L_i].attribute.displayUnit, "");
  EXPECT_EQ(model.integerParameterData[IP_trapezoidCurrent_signalSource_nperiod].attribute.start, 0);
  EXPECT_FALSE(model.booleanParameterData[BP_R_useHeatPort].attribute.start);
  EXPECT_EQ(sim.stopTime, 0.001);
  EXPECT_STREQ(sim.solverMethod, "dassl");
}

TEST(AliasTable, MatchesTheValueAccessEncoding) {
  // Negative and non-negative entries are mixed, so a wrong sign fails as well as a wrong index.
  // If kNumRealAliases grows, entries not listed here count as 0; if it shrinks, the list no
  // longer compiles.
  const int expected[kNumRealAliases] = {-1, 0,  28, 0,  -1, 11, 0,   6,   0,   -1, 13, 0,  11, 11,
                                         38, -40, -17, 31, 16, -40, -21, 20, -40, -1, 28, 13, 28, 13,
                                         16, 31, 16, 13, 28, 20, 21, 20, -29, -39, -40, 38, 13, 38};
  for (int i = 0; i < kNumRealAliases; ++i) {
    EXPECT_EQ(kRealAliasIndexes[i], expected[i]) << "alias value reference " << 134 + i;
    // Alias value references continue after the 41 real variables and 93 real parameters, so the
    // first alias has 134.
    EXPECT_EQ(kRealAliases[i].vr, 134u + i);
  }
}

TEST(AliasTable, NamesAreSortedAndDistinctFromVariables) {
  std::set<std::string> names;
  // Variables and parameters go in unchecked; only the alias inserts below test for a clash, with
  // these names or with an earlier alias.
  for (const RealVarRecord& v : kRealVars) names.insert(v.name);
  for (const RealVarRecord& v : kRealParams) names.insert(v.name);
  for (int i = 0; i < kNumRealAliases; ++i) {
    EXPECT_TRUE(names.insert(kRealAliases[i].name).second) << kRealAliases[i].name;
    if (i > 0) {
      // Strictly less in byte order, so two equal neighbours fail too.
      EXPECT_LT(std::strcmp(kRealAliases[i - 1].name, kRealAliases[i].name), 0) << kRealAliases[i].name;
    }
  }
  EXPECT_STREQ(kRealAliases[0].name, "L.n.i");
}

TEST(VariableTable, IndexConstantsNameTheirRecords) {
  EXPECT_STREQ(kRealVars[RV_simpleTriac_thyristor1_vControl].name, "simpleTriac.thyristor1.vControl");
  EXPECT_STREQ(kRealVars[RV_der_simpleTriac_thyristor_vControl].name, "der(simpleTriac.thyristor.vControl)");
  EXPECT_STREQ(kRealParams[RP_R_T_heatPort].name, "R.T_heatPort");
  EXPECT_STREQ(kBoolVars[BV_whenCondition1].name, "$whenCondition1");
  // Value references start again for each type and count variables before parameters: 41 + 0 here,
  // then 1 + 1 for the integer and 3 + 5 for the boolean.
  EXPECT_EQ(vrOf(RP_L_L), 41u);
  EXPECT_EQ(vrOf(IP_trapezoidCurrent_signalSource_nperiod), 2u);
  EXPECT_EQ(vrOf(BP_simpleTriac_useHeatPort), 8u);
  EXPECT_EQ(varInfoId(BP_simpleTriac_useHeatPort), 1145);
  // States first, then their derivatives in the same order, then 34 algebraic and 1 discrete.
  for (int i = 0; i < kNumStates; ++i) {
    EXPECT_EQ(kRealVars[i].kind, VarKind::State);
    // Compared as std::string, since comparing the bare character pointers would compare
    // addresses.
    EXPECT_EQ(std::string(kRealVars[i + kNumStates].name), std::string("der(") + kRealVars[i].name + ")");
  }
  for (int i = 2 * kNumStates; i < 40; ++i) EXPECT_EQ(kRealVars[i].kind, VarKind::Algebraic) << kRealVars[i].name;
  EXPECT_EQ(kRealVars[40].kind, VarKind::Discrete);
}

}  // namespace
