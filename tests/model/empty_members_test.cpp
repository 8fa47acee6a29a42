// State Jacobian A and the members for features the model does not use.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/empty_members.h"
#include "base/log.h"
#include "base/thread_data.h"

namespace {

// Null data and thread arguments are enough because the set-up only has to fill the JacobianData
// it is given. A return of 0 means the matrix is available, whereas the set-ups for B to F return
// 1.
TEST(JacobianA, IsADenseThreeByThreePatternWithoutValues) {
  JacobianData jac;
  ASSERT_EQ(Zarnivo_initialAnalyticJacobianA(nullptr, nullptr, &jac), 0);
  EXPECT_EQ(jac.sizeCols, 3u);
  EXPECT_EQ(jac.sizeRows, 3u);
  EXPECT_EQ(jac.sizeTmpVars, 0u);
  EXPECT_EQ(jac.seedVars, std::vector<double>(3, 0.0));
  EXPECT_EQ(jac.resultVars, std::vector<double>(3, 0.0));
  EXPECT_TRUE(jac.tmpVars.empty());
  const SparsePattern& p = jac.sparsePattern;
  EXPECT_EQ(p.leadindex, (std::vector<unsigned>{0, 3, 6, 9}));
  EXPECT_EQ(p.index, (std::vector<unsigned>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  // In a dense pattern any two columns share a row, so no two may have the same colour and be
  // evaluated together. Three columns need three colours, numbered from 1, which is why maxColors
  // is 3.
  EXPECT_EQ(p.colorCols, (std::vector<unsigned>{3, 2, 1}));
  EXPECT_EQ(p.numberOfNonZeros, 9u);
  EXPECT_EQ(p.maxColors, 3u);
  EXPECT_EQ(jac.constantEqnsFn, nullptr);

  // Column by column the runtime finds what set-up left in resultVars: zeros.
  for (int col = 0; col < 3; ++col) {
    // Clearing the seed on every pass leaves exactly one column selected; for col = 1 it becomes
    // {0, 1, 0}.
    jac.seedVars.assign(3, 0.0);
    jac.seedVars[col] = 1.0;
    EXPECT_EQ(Zarnivo_functionJacA_column(nullptr, nullptr, &jac, nullptr), 0);
    EXPECT_EQ(jac.resultVars, std::vector<double>(3, 0.0));
  }
}

TEST(JacobiansBToF, AreNotAvailableAndTouchNothing) {
  for (auto init : {Zarnivo_initialAnalyticJacobianB, Zarnivo_initialAnalyticJacobianC,
                    Zarnivo_initialAnalyticJacobianD, Zarnivo_initialAnalyticJacobianF}) {
    JacobianData jac;
    // 7 and 1.5 are marker values that set-up A would not produce, so a write by one of these
    // functions would show up in the checks below.
    jac.sizeCols = 7;
    jac.seedVars = {1.5};
    EXPECT_EQ(init(nullptr, nullptr, &jac), 1);
    EXPECT_EQ(jac.sizeCols, 7u);
    EXPECT_EQ(jac.seedVars, std::vector<double>{1.5});
    EXPECT_TRUE(jac.sparsePattern.empty());
  }
  // The Jacobian pointer is null here as well, so a column function has to return 0 without
  // reading through its arguments.
  for (auto column : {Zarnivo_functionJacB_column, Zarnivo_functionJacC_column, Zarnivo_functionJacD_column,
                      Zarnivo_functionJacF_column})
    EXPECT_EQ(column(nullptr, nullptr, nullptr, nullptr), 0);
}

// getline drops each newline and adds no empty line after a final one, so "a\nb\n" gives {a, b}
// and back() is the last line with text. Empty text gives an empty vector.
std::vector<std::string> lines(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LinearModelFrames, HaveTheirPlaceholdersAndNamedAliases) {
  // One row of expected counts per frame. Both frames alias the same 3 states; only the data
  // recovery frame adds z aliases, and its 34 must agree with the nz = 34 checked after the loop.
  const struct {
    const char* text;
    size_t placeholders;
    size_t stateAliases;
    size_t recoveryAliases;
  } frames[] = {
      {Zarnivo_linear_model_frame(), 6, 3, 0},
      {Zarnivo_linear_model_datarecovery_frame(), 9, 3, 34},
  };
  for (const auto& f : frames) {
    const std::string text = f.text;
    const auto l = lines(f.text);
    // Stops the test here because front() and back() are undefined on an empty vector.
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "model linearized_model \"Zarnivo\" ");
    EXPECT_EQ(l.back(), "end linearized_model;");
    // Checked on the whole text, since lines() has already removed the final newline.
    EXPECT_EQ(text.back(), '\n');
    // The two counts only agree if each percent sign starts a %s. An added "%%" in the first frame
    // would raise this count to 8 while the next stays at 6.
    EXPECT_EQ(count(text, "%"), f.placeholders) << "every % is a %s";
    EXPECT_EQ(count(text, "%s"), f.placeholders);
    EXPECT_EQ(count(text, "  Real 'x_"), f.stateAliases);
    EXPECT_EQ(count(text, "  Real 'z_"), f.recoveryAliases);
    EXPECT_NE(text.find("  Real 'x_simpleTriac.thyristor1.vControl' = x[3];\n"), std::string::npos);
    EXPECT_NE(text.find("der(x) = A * x + B * u;"), std::string::npos);
  }
  const std::string recovery = Zarnivo_linear_model_datarecovery_frame();
  EXPECT_NE(recovery.find("parameter Integer nz = 34 \"data recovery variables\";"), std::string::npos);
  EXPECT_NE(recovery.find("  Real 'z_L.n.v' = z[1];\n"), std::string::npos);
  // With z[1] above and z[34] here, both ends of the alias numbering are fixed, and the last index
  // matches nz.
  EXPECT_NE(recovery.find("  Real 'z_trapezoidCurrent.v' = z[34];\n"), std::string::npos);
  EXPECT_NE(recovery.find("z = Cz * x + Dz * u;"), std::string::npos);
}

// Entries that must never be reached end the running call with their message.
class RaisingEntries : public ::testing::Test {
 protected:
  // binding_ is declared after thread, so the thread record exists before it is bound and is still
  // alive when the binding is released.
  RaisingEntries() : binding_(&thread) {
    thread.globalJumpBuffer = &target;
    sink = &raised;
    saved_ = messageFunction;
    // messageFunction is a plain function pointer, which only a lambda without captures converts
    // to. The static sink therefore carries the address of this fixture's string.
    messageFunction = [](int, int, int, char* text, int, const int*) { *sink = text; };
  }
  // Putting the old hook back keeps later messages from being written through sink into a
  // destroyed string.
  ~RaisingEntries() override { messageFunction = saved_; }

  // Runs body with target as the place to unwind to. catchJump gives false when the body raised,
  // and by then the hook has stored the message; a body that returns normally fails the
  // expectation.
  template <class Body>
  std::string raisedBy(Body&& body) {
    // Without this, the message of an earlier call could satisfy the comparison for a later one
    // that logs nothing.
    raised.clear();
    EXPECT_FALSE(catchJump(target, body)) << "returned normally";
    return raised;
  }

  static inline std::string* sink = nullptr;
  std::string raised;
  ThreadData thread;
  JumpTarget target;

 private:
  ScopedThreadBinding binding_;
  decltype(messageFunction) saved_;
};

TEST_F(RaisingEntries, OptimisationAndClockedPartitions) {
  const std::string noGoal =
      "The model was not compiled with -g=Quandrel and the corresponding goal function. The optimization solver "
      "cannot be used.";
  EXPECT_EQ(raisedBy([] { Zarnivo_mayer(nullptr, nullptr, nullptr); }), noGoal);
  EXPECT_EQ(raisedBy([] { Zarnivo_lagrange(nullptr, nullptr, nullptr, nullptr); }), noGoal);
  EXPECT_EQ(raisedBy([] {
              Zarnivo_pickUpBoundsForInputsInOptimization(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr);
            }),
            noGoal);
  EXPECT_EQ(raisedBy([] { Zarnivo_setInputData(nullptr, 0); }), noGoal);
  EXPECT_EQ(raisedBy([] { Zarnivo_getTimeGrid(nullptr, nullptr, nullptr); }), noGoal);
  // The partition number is formatted into the message, so the 4 passed here, like the 7 below,
  // must reappear in the expected text.
  EXPECT_EQ(raisedBy([] { Zarnivo_function_updateSynchronous(nullptr, nullptr, 4); }),
            "Internal Error: unknown base partition 4");
  EXPECT_EQ(raisedBy([] { Zarnivo_function_equationsSynchronous(nullptr, nullptr, 7); }),
            "Internal Error: unknown sub partition 7");
}

TEST(EmptyMembers, ReportAbsentFeatures) {
  DaeModeData dae;
  // A preset 5 shows that the call reports -1 and leaves the record as it was.
  dae.nResidualVars = 5;
  EXPECT_EQ(Zarnivo_initializeDAEmodeData(nullptr, &dae), -1);
  EXPECT_EQ(dae.nResidualVars, 5);
  EXPECT_EQ(Zarnivo_symbolicInlineSystem(nullptr, nullptr), -1);
  EXPECT_EQ(Zarnivo_function_storeDelayed(nullptr, nullptr), 0);
  EXPECT_EQ(Zarnivo_function_initSynchronous(nullptr, nullptr), 0);
  Zarnivo_function_savePreSynchronous(nullptr, nullptr);
  Zarnivo_initializeStateSets(0, nullptr, nullptr);
}

// Reset and then free both release the external objects: the second call finds nothing.
TEST(EmptyMembers, ExternalObjectDestructorsRunTwiceWithoutHarm) {
  SimulationInfo sim;
  RuntimeData data;
  data.simulationInfo = &sim;
  // Two null entries give the vector a size and allocated storage, so the first call has something
  // to release.
  sim.extObjs.assign(2, nullptr);
  Zarnivo_callExternalObjectDestructors(&data, nullptr);
  EXPECT_TRUE(sim.extObjs.empty());
  // clear() alone would leave the capacity unchanged; a capacity of 0 shows that the storage
  // itself was given up.
  EXPECT_EQ(sim.extObjs.capacity(), 0u);
  Zarnivo_callExternalObjectDestructors(&data, nullptr);
  EXPECT_TRUE(sim.extObjs.empty());
}

}  // namespace
