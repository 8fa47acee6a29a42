// Model set-up: identity, sizes, the resource table and the function table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "model/empty_members.h"
#include "model/model_functions.h"
#include "model/variable_table.h"
#include "model/zarnivo_model.h"
#include "runtime/log.h"
#include "runtime/thread_data.h"

namespace {

// A runtime record with a bound ThreadData whose jump target catches errors raised by the model.
class SetupDataStruc : public ::testing::Test {
 protected:
  // binding_ is declared after thread, so it binds a constructed object and is released before
  // that object goes away. The pointers set here refer to sibling members and stay valid for the
  // whole test.
  SetupDataStruc() : binding_(&thread) {
    thread.globalJumpBuffer = &target;
    data.modelData = &model;
    data.simulationInfo = &sim;
  }

  // Runs body; true when it returned normally, false when it raised an error.
  template <class Body>
  bool runs(Body&& body) {
    return catchJump(target, body);
  }

  ThreadData thread;
  JumpTarget target;
  ModelData model;
  SimulationInfo sim;
  RuntimeData data;

 private:
  ScopedThreadBinding binding_;
};

TEST_F(SetupDataStruc, WritesIdentityAndInstallsTheTable) {
  char dir[] = "/tmp/unpacked/resources";
  // Must be set before the set-up runs, because the info file name is built from it: this
  // directory, a slash and Zarnivo_info.json.
  model.resourcesDir = dir;
  ASSERT_TRUE(runs([&] { Zarnivo_setupDataStruc(&data, &thread); }));

  EXPECT_EQ(data.callbacks, &Zarnivo_callback);
  EXPECT_EQ(thread.runtimeData, &data);
  EXPECT_STREQ(model.modelName, "Zarnivo");
  EXPECT_STREQ(model.modelFilePrefix, "Zarnivo");
  EXPECT_EQ(model.resultFileName, nullptr);
  // An assertion rather than an expectation, because the next check reads the first character.
  ASSERT_NE(model.modelDir, nullptr);
  EXPECT_EQ(model.modelDir[0], '/');
  EXPECT_STREQ(model.modelGUID, ZARNIVO_GUID);
  // 38 characters are the 36 of a GUID in text form plus two braces. The check stops the test
  // before index 37 is read from a shorter text.
  ASSERT_EQ(std::strlen(ZARNIVO_GUID), 38u);
  EXPECT_EQ(ZARNIVO_GUID[0], '{');
  EXPECT_EQ(ZARNIVO_GUID[37], '}');
  EXPECT_STREQ(model.modelInfo.fileName, "/tmp/unpacked/resources/Zarnivo_info.json");
  EXPECT_EQ(model.modelInfo.infoText, nullptr);
  EXPECT_EQ(model.modelInfo.nEquations, 217);
  EXPECT_EQ(model.modelInfo.nFunctions, 0);
  EXPECT_EQ(model.modelInfo.nProfileBlocks, 0);
}

TEST_F(SetupDataStruc, WritesEverySize) {
  ASSERT_TRUE(runs([&] { Zarnivo_setupDataStruc(&data, &thread); }));
  // The values are copied when the table is built, so it has to come after the set-up call. Using
  // long lets size fields of different integer types share one column.
  const struct {
    const char* name;
    long value;
    long expected;
  } sizes[] = {
      {"nStates", model.nStates, 3},
      {"nVariablesReal", model.nVariablesReal, 41},
      {"nDiscreteReal", model.nDiscreteReal, 1},
      {"nVariablesInteger", model.nVariablesInteger, 1},
      {"nVariablesBoolean", model.nVariablesBoolean, 3},
      {"nVariablesString", model.nVariablesString, 0},
      {"nParametersReal", model.nParametersReal, 93},
      {"nParametersInteger", model.nParametersInteger, 2},
      {"nParametersBoolean", model.nParametersBoolean, 6},
      {"nParametersString", model.nParametersString, 0},
      {"nInputVars", model.nInputVars, 0},
      {"nOutputVars", model.nOutputVars, 0},
      {"nZeroCrossings", model.nZeroCrossings, 15},
      {"nRelations", model.nRelations, 16},
      {"nMathEvents", model.nMathEvents, 1},
      {"nDelayExpressions", model.nDelayExpressions, 0},
      {"nExtObjs", model.nExtObjs, 0},
      {"nMixedSystems", model.nMixedSystems, 0},
      {"nLinearSystems", model.nLinearSystems, 0},
      {"nNonLinearSystems", model.nNonLinearSystems, 2},
      {"nStateSets", model.nStateSets, 0},
      {"nAliasReal", model.nAliasReal, 42},
      {"nAliasInteger", model.nAliasInteger, 0},
      {"nAliasBoolean", model.nAliasBoolean, 0},
      {"nAliasString", model.nAliasString, 0},
      {"nJacobians", model.nJacobians, 7},
      {"nSamples", model.nSamples, 0},
      {"nClocks", model.nClocks, 0},
      {"nSubClocks", model.nSubClocks, 0},
      {"nSensitivityVars", model.nSensitivityVars, 0},
      {"nSensitivityParamVars", model.nSensitivityParamVars, 0},
      {"nSetcVars", model.nSetcVars, 0},
      {"nDataReconVars", model.nDataReconVars, 0},
  };
  // Expectations let the loop go on, so one run names every size that is wrong.
  for (const auto& s : sizes) EXPECT_EQ(s.value, s.expected) << s.name;
}

// Without a resources directory there is no info file: no name is formatted from a null text.
TEST_F(SetupDataStruc, NoResourcesDirectoryMeansNoInfoFile) {
  model.resourcesDir = nullptr;
  ASSERT_TRUE(runs([&] { Zarnivo_setupDataStruc(&data, &thread); }));
  EXPECT_EQ(model.modelInfo.fileName, nullptr);
  // Only the file name depends on the directory; a size written as usual shows that the rest of
  // the set-up still ran.
  EXPECT_EQ(model.nVariablesReal, 41);
}

TEST_F(SetupDataStruc, NullRecordRaisesAnError) {
  std::string raised;
  // The hook must be a lambda without captures to convert to a function pointer, so it reaches the
  // local string through this static pointer.
  static std::string* sink;
  sink = &raised;
  auto saved = messageFunction;
  messageFunction = [](int, int, int, char* text, int, const int*) { *sink = text; };
  // The thread argument stays valid so that the error has a jump target. runs() returns even when
  // the body raised, so the next line is reached and the hook is restored before any check.
  const bool returned = runs([&] { Zarnivo_setupDataStruc(nullptr, &thread); });
  messageFunction = saved;
  EXPECT_FALSE(returned);
  EXPECT_EQ(raised, "Error while initialize Data");
}

// The resource table is a boxed array of three (package, directory) pairs sorted by name, each
// entry a boxed string: header 8 * length + 69, characters, terminator.
TEST(ResourceTable, IsABoxedArrayOfSortedPairs) {
  const char* handle = static_cast<const char*>(_KRC_LIT_RESOURCES);
  uint64_t header;
  // The handle points 3 bytes past the start of the boxed object, so the 8-byte header begins at
  // handle - 3. Copying with memcpy avoids reading through a misaligned or wrongly typed pointer.
  std::memcpy(&header, handle - 3, sizeof header);
  // The slot count sits above the low ten bits: three pairs make 6 slots, and 6 * 1024 + 1020 =
  // 7164.
  EXPECT_EQ(header, (6u << 10) + 1020u);
  const char* names[3];
  for (int slot = 0; slot < 6; ++slot) {
    const char* entry;
    // The slots follow the 8-byte header, so slot 0 is at handle - 3 + 8 = handle + 5 and slot 2
    // at handle + 21.
    std::memcpy(&entry, handle + 5 + 8 * slot, sizeof entry);
    uint64_t stringHeader;
    // Each entry is offset in the same way, with its header at entry - 3 and its characters from
    // entry + 5.
    std::memcpy(&stringHeader, entry - 3, sizeof stringHeader);
    const char* text = entry + 5;
    // 69 is 8 * 8 + 5, so the low three bits are 5 and the remaining bits hold length + 8. For
    // "Complex" the header is 8 * 7 + 69 = 125: 125 & 7 is 5, and (125 >> 3) - 8 is 7, its length.
    EXPECT_EQ(stringHeader & 7u, 5u);
    EXPECT_EQ((stringHeader >> 3) - 8, std::strlen(text)) << text;
    // Even slots hold package names and odd slots their directories. The name of a pair is stored
    // one pass before its directory is checked, so names[slot / 2] is already set for the failure
    // text.
    if (slot % 2 == 0) {
      names[slot / 2] = text;
    } else {
      EXPECT_EQ(text[0], '/') << "directory of " << names[slot / 2];
    }
  }
  EXPECT_STREQ(names[0], "Complex");
  EXPECT_STREQ(names[1], "Vexil");
  EXPECT_STREQ(names[2], "VexilServices");
}

TEST(FunctionTable, HasEveryMemberOfThisModel) {
  const ModelCallbacks& t = Zarnivo_callback;
  // The members expected to be null are listed one by one, so giving the model one of these
  // functions means changing this test too.
  EXPECT_EQ(t.performSimulation, nullptr);
  EXPECT_EQ(t.performQSSSimulation, nullptr);
  EXPECT_EQ(t.updateContinuousSystem, nullptr);
  EXPECT_EQ(t.initialLinearSystem, nullptr);
  EXPECT_EQ(t.initialMixedSystem, nullptr);
  EXPECT_EQ(t.initialEquation_lambda0, nullptr);
  EXPECT_EQ(t.initialDirectionalJacobian, &Zarnivo_initialDirectionalJacobian);
  EXPECT_EQ(t.directionalJacobianColumn, &Zarnivo_directionalJacobianColumn);
  EXPECT_EQ(t.homotopyMethod, 1);
  EXPECT_EQ(t.trailingInteger, -1);
  // Comparing whole arrays shows all five indices in a single failure. They run down from 6 for A
  // to 2 for F and stay below the nJacobians of 7 written by the set-up.
  EXPECT_EQ((std::array<int32_t, 5>{t.jacobianIndexA, t.jacobianIndexB, t.jacobianIndexC, t.jacobianIndexD,
                                     t.jacobianIndexF}),
            (std::array<int32_t, 5>{6, 5, 4, 3, 2}));
  EXPECT_EQ(t.read_input_fmu, &Zarnivo_read_input_fmu);
  EXPECT_EQ(t.initialAnalyticJacobianA, &Zarnivo_initialAnalyticJacobianA);
  EXPECT_EQ(t.callExternalObjectDestructors, &Zarnivo_callExternalObjectDestructors);

  // Casting to void* lets functions of different types share one array. Only presence is checked,
  // and a failure prints just the position, so member 0 means initialNonLinearSystem; adding an
  // entry in the middle shifts the later numbers.
  const void* const present[] = {
      (void*)t.initialNonLinearSystem, (void*)t.initializeStateSets, (void*)t.initializeDAEmodeData,
      (void*)t.functionODE, (void*)t.functionAlgebraics, (void*)t.functionDAE, (void*)t.functionLocalKnownVars,
      (void*)t.input_function, (void*)t.input_function_init, (void*)t.input_function_updateStartValues,
      (void*)t.data_function, (void*)t.output_function, (void*)t.setc_function, (void*)t.function_storeDelayed,
      (void*)t.updateBoundVariableAttributes, (void*)t.functionInitialEquations,
      (void*)t.functionRemovedInitialEquations, (void*)t.updateBoundParameters, (void*)t.checkForAsserts,
      (void*)t.function_ZeroCrossingsEquations, (void*)t.function_ZeroCrossings,
      (void*)t.function_updateRelations, (void*)t.zeroCrossingDescription, (void*)t.relationDescription,
      (void*)t.function_initSample, (void*)t.initialAnalyticJacobianB, (void*)t.initialAnalyticJacobianC,
      (void*)t.initialAnalyticJacobianD, (void*)t.initialAnalyticJacobianF, (void*)t.functionJacA_column,
      (void*)t.functionJacB_column, (void*)t.functionJacC_column, (void*)t.functionJacD_column,
      (void*)t.functionJacF_column, (void*)t.linear_model_frame, (void*)t.linear_model_datarecovery_frame,
      (void*)t.mayer, (void*)t.lagrange, (void*)t.pickUpBoundsForInputsInOptimization, (void*)t.setInputData,
      (void*)t.getTimeGrid, (void*)t.symbolicInlineSystem, (void*)t.function_initSynchronous,
      (void*)t.function_updateSynchronous, (void*)t.function_equationsSynchronous, (void*)t.inputNames,
      (void*)t.dataReconciliationInputNames,
  };
  for (size_t i = 0; i < std::size(present); ++i) EXPECT_NE(present[i], nullptr) << "member " << i;
}

// The derivative of state i has reference i + 3, so the two lists together cover references 0 to 5
// without a gap.
TEST(StateReferences, AreTheFirstSixReals) {
  EXPECT_EQ((std::array<unsigned, 3>{vrStates[0], vrStates[1], vrStates[2]}), (std::array<unsigned, 3>{0, 1, 2}));
  EXPECT_EQ((std::array<unsigned, 3>{vrStatesDerivatives[0], vrStatesDerivatives[1], vrStatesDerivatives[2]}),
            (std::array<unsigned, 3>{3, 4, 5}));
}

}  // namespace
