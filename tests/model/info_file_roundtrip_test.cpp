// The generated info file, read back with the runtime's reader, lists for every equation the
// variables the model's equation table says its block defines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/equation_table.h"
#include "model/variable_table.h"
#include "base/thread_data.h"
#include "util/model_info_reader.h"

#ifdef ZARNIVO_INFO_FILE

namespace {

TEST(GeneratedInfoFile, ReadsBackWithEveryDefinesList) {
  ThreadData thread;
  JumpTarget target;
  thread.globalJumpBuffer = &target;
  // The binding is declared last and so ends first, while thread and target still exist.
  ScopedThreadBinding binding(&thread);

  ModelInfo info;
  info.fileName = ZARNIVO_INFO_FILE;
  info.nEquations = kNumEquations;
  info.nFunctions = 0;
  // An error raised by the reader unwinds to target and makes catchJump return false; the test
  // then stops before it reads equationInfo.
  ASSERT_TRUE(catchJump(target, [&] { modelInfoInit(&info); })) << "the reader refused " << ZARNIVO_INFO_FILE;
  ASSERT_NE(info.equationInfo, nullptr);

  int withDefines = 0;
  for (int i = 0; i < kNumEquations; ++i) {
    const EquationInfo& read = info.equationInfo[i];
    EXPECT_EQ(read.id, i);
    const EquationTableEntry& table = zarnivoEquation(i);
    std::vector<std::string> expected;
    // When the table's entry for i carries another eqIndex, expected stays empty, so the info file
    // must list no variables for that equation.
    if (table.eqIndex == i) expected.assign(table.defines.begin(), table.defines.end());
    std::vector<std::string> got(read.defines, read.defines + read.defineCount);
    EXPECT_EQ(got, expected) << "equation " << i;
    withDefines += read.defineCount > 0;
  }
  // Guards against a hollow pass: if both sides were empty throughout, every comparison above
  // would succeed.
  EXPECT_GT(withDefines, 0);
  freeModelInfo(&info);
}

}  // namespace

#endif
