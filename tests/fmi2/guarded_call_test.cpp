// The guarded call and the assertion bridge on a bare instance record: thread binding, jump
// slots, error stages and what reaches the importer's logger.
#include "runtime/guarded_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "blackbox/recording_importer.h"
#include "fmi2/fmi2_front.h"
#include "base/log.h"

namespace {

using testing_importer::Recorder;

// An FmuInstance and its ThreadData linked to each other by address, which is how an assertion
// that knows only the thread data finds the instance and its logger. Because of these links a
// Harness must stay where it was built. All categories start enabled, so a missing record means
// that nothing was sent, not that it was filtered.
struct Harness {
  Recorder recorder;
  fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
  char name[8] = "unit";
  ThreadData threadData;
  FmuInstance c;

  Harness() {
    ensureThreadKey();
    c.instanceName = name;
    attachFmi2Importer(&c, functions);
    c.threadData = &threadData;
    threadData.fmuInstance = &c;
    for (int& flag : c.logCategories) flag = 1;
  }
};

// A non-zero line makes the bridge put "model.mo:12: " before the text; the tests with kNoLine
// look for the bare text.
const FILE_INFO kAt12{"model.mo", 12, 1, 12, 20, 0};
const FILE_INFO kNoLine{"model.mo", 0, 0, 0, 0, 0};

TEST(GuardedCall, AssertionBecomesErrorAndEverythingIsRestored) {
  Harness h;
  ThreadData caller;
  // A second ThreadData is bound first, so the test can tell restoring the caller's binding from
  // merely clearing it.
  bindThreadData(&caller);
  ThreadData* boundInside = nullptr;
  const FmiStatus status = guardedCall(&h.c, "fmi2GetDerivatives", [&] {
    boundInside = boundThreadData();
    // The assertion jumps out of the lambda, so the return below is not reached; it gives the
    // lambda its FmiStatus return type.
    krc_assert_fmi(&h.threadData, kAt12, "x = %d", 3);
    return fmiOK;
  });
  EXPECT_EQ(status, fmiError);
  EXPECT_EQ(boundInside, &h.threadData);
  EXPECT_EQ(boundThreadData(), &caller);
  EXPECT_EQ(h.threadData.globalJumpBuffer, nullptr);
  EXPECT_EQ(h.threadData.simulationJumpBuffer, nullptr);
  // Order matters here: the assertion text is logged where it is raised, and the guard's own
  // message follows once the jump has landed.
  ASSERT_EQ(h.recorder.records.size(), 2u) << h.recorder.dump();
  EXPECT_EQ(h.recorder.records[0].message, "model.mo:12: x = 3");
  EXPECT_EQ(h.recorder.records[0].category, "logStatusError");
  EXPECT_EQ(h.recorder.records[0].status, fmi2Error);
  EXPECT_EQ(h.recorder.records[1].message, "fmi2GetDerivatives: terminated by an assertion.");
  EXPECT_EQ(h.recorder.records[1].category, "logFmi2Call");
  // caller lives on this test's stack, so the binding must be dropped before it goes out of scope
  // or the thread would keep a dangling pointer.
  bindThreadData(nullptr);
}

TEST(GuardedCall, NoCallerBindingIsRestoredToNone) {
  Harness h;
  bindThreadData(nullptr);
  EXPECT_EQ(guardedCall(&h.c, "f", [] { return fmiOK; }), fmiOK);
  EXPECT_EQ(boundThreadData(), nullptr);
}

TEST(GuardedCall, AssertionInsideSolverReachesTheSolversTarget) {
  Harness h;
  bool solverCaught = false;
  const FmiStatus status = guardedCall(&h.c, "fmi2GetDerivatives", [&] {
    // With the stage at ERROR_NONLINEARSOLVER the assertion must take simulationJumpBuffer, where
    // the solver's target sits, and not the guard's own target. The guarded call then carries on
    // and returns fmiOK, though the message is still logged.
    h.threadData.errorStage = ERROR_NONLINEARSOLVER;
    JumpTarget solverTarget;
    ScopedJumpSlot slot(h.threadData.simulationJumpBuffer, &solverTarget);
    // A null ThreadData means the bound one.
    solverCaught = !catchJump(solverTarget, [&] { krc_assert_fmi(nullptr, kNoLine, "inner"); });
    // The jump was caught inside the lambda, so the stage is put back by hand before the normal
    // return.
    h.threadData.errorStage = ERROR_SIMULATION;
    return fmiOK;
  });
  EXPECT_TRUE(solverCaught);
  EXPECT_EQ(status, fmiOK);
  ASSERT_NE(h.recorder.find("inner"), nullptr) << h.recorder.dump();
  EXPECT_EQ(h.recorder.find("inner")->category, "logStatusError");
}

TEST(GuardedCall, ErrorExitRestoresStageAndPhaseFlags) {
  Harness h;
  SimulationInfo info;
  RuntimeData data;
  data.simulationInfo = &info;
  h.c.runtimeData = &data;
  // The stage set here is the value expected after the failure; the lambda changes it and raises
  // three phase flags before throwing, so nothing in the lambda itself undoes them.
  h.threadData.errorStage = ERROR_SIMULATION;
  guardedCall(&h.c, "fmi2EventUpdate", [&] {
    h.threadData.errorStage = ERROR_NONLINEARSOLVER;
    info.initializing = 1;
    info.discreteEvaluation = 1;
    info.suppressDivisionErrors = 1;
    throwStreamPrint(&h.threadData, "%s", "failure");
    return fmiOK;
  });
  EXPECT_EQ(h.threadData.errorStage, ERROR_SIMULATION);
  EXPECT_EQ(info.initializing, 0);
  EXPECT_EQ(info.discreteEvaluation, 0);
  EXPECT_EQ(info.suppressDivisionErrors, 0);
}

TEST(GuardedCall, ExceptionsBecomeStatuses) {
  Harness h;
  // The explicit return type is needed because a body that only throws would be deduced as void.
  // An ordinary exception gives fmiError with its what() text, while bad_alloc gives fmiFatal
  // under logStatusFatal.
  EXPECT_EQ(guardedCall(&h.c, "f", []() -> FmiStatus { throw std::runtime_error("broken"); }), fmiError);
  EXPECT_NE(h.recorder.find("f: broken"), nullptr) << h.recorder.dump();
  EXPECT_EQ(guardedCall(&h.c, "g", []() -> FmiStatus { throw std::bad_alloc(); }), fmiFatal);
  ASSERT_NE(h.recorder.find("g: Out of memory."), nullptr);
  EXPECT_EQ(h.recorder.find("g: Out of memory.")->category, "logStatusFatal");
  // An unwind aimed at a target that is gone is still this call's error.
  JumpTarget stale;
  EXPECT_EQ(guardedCall(&h.c, "h", [&]() -> FmiStatus { jumpTo(&stale); }), fmiError);
  EXPECT_EQ(h.threadData.globalJumpBuffer, nullptr);
}

TEST(GuardedCall, NestedCallsRestoreTheOuterTarget) {
  Harness h;
  JumpTarget* outer = nullptr;
  const FmiStatus status = guardedCall(&h.c, "outer", [&] {
    // Remembers the outer call's jump target, to compare once the inner call has failed. If the
    // inner guard cleared the slot instead of restoring it, a later assertion in the outer call
    // would have no target.
    outer = h.threadData.globalJumpBuffer;
    EXPECT_EQ(guardedCall(&h.c, "inner", [&] {
                krc_assert_fmi(&h.threadData, kNoLine, "x");
                return fmiOK;
              }),
              fmiError);
    EXPECT_EQ(h.threadData.globalJumpBuffer, outer);
    // Depth is back to 1 here, as the inner call has ended through a jump and the outer one is
    // still running; it reaches 0 after the outer return.
    EXPECT_EQ(h.c.guardDepth, 1);
    return fmiOK;
  });
  EXPECT_EQ(status, fmiOK);
  EXPECT_EQ(h.c.guardDepth, 0);
}

TEST(AssertionBridge, LocationPrefixAndCategoryGating) {
  Harness h;
  for (int& flag : h.c.logCategories) flag = 0;
  // Category off: nothing is sent, the jump still ends the call.
  EXPECT_EQ(guardedCall(&h.c, "f", [&] {
              krc_assert_fmi(&h.threadData, kAt12, "quiet");
              return fmiOK;
            }),
            fmiError);
  EXPECT_TRUE(h.recorder.records.empty()) << h.recorder.dump();

  h.c.logCategories[category::logAll] = 1;  // logAll passes every category test
  guardedCall(&h.c, "f", [&] {
    // The warning function takes no ThreadData, so it finds the instance through the binding
    // guardedCall has made. It returns normally, which lets the second warning and the fmiOK
    // return run.
    krc_assert_fmi_warning(kNoLine, "warned %s", "here");
    krc_assert_fmi_warning(kAt12, "located");
    return fmiOK;
  });
  ASSERT_NE(h.recorder.find("warned here"), nullptr) << h.recorder.dump();
  EXPECT_EQ(h.recorder.find("warned here")->status, fmi2Warning);
  EXPECT_EQ(h.recorder.find("warned here")->category, "logStatusWarning");
  EXPECT_NE(h.recorder.find("model.mo:12: located"), nullptr);
}

TEST(AssertionBridge, WarningWithoutBoundInstanceIsDropped) {
  // Clears the binding explicitly, so the result does not depend on what an earlier test left on
  // this thread.
  bindThreadData(nullptr);
  krc_assert_fmi_warning(kNoLine, "nobody listens");  // must not crash
  SUCCEED();
}

}  // namespace
