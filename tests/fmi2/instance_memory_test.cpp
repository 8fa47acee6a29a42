// Texts an instance keeps across calls live with the instance, not in its memory pool: the
// collect step at the end of a call drops every pool block behind the newest one.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/recording_importer.h"
#include "fmi2/fmi2_front.h"
#include "model/zarnivo_model.h"
#include "base/alloc.h"
#include "base/runtime_data.h"
#include "util/model_info_reader.h"

#ifdef ZARNIVO_RESOURCES_DIR

namespace {

using testing_importer::Recorder;

TEST(InstanceMemory, InfoFileNameOutlivesTheCollectStepAndResetReadsTheFileAgain) {
  Recorder recorder;
  fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
  const std::string location = std::string("file://") + ZARNIVO_RESOURCES_DIR;
  FmuInstance* c = asInstance(
      fmi2Instantiate("unit", fmi2ModelExchange, ZARNIVO_GUID, location.c_str(), &functions, fmi2False, fmi2False));
  ASSERT_NE(c, nullptr) << recorder.dump();
  const std::string expected = std::string(ZARNIVO_RESOURCES_DIR) + "/Zarnivo_info.json";
  ModelInfo& info = c->runtimeData->modelData->modelInfo;
  ASSERT_STREQ(info.fileName, expected.c_str());

  // Grow the instance's pool past its first block, then collect as the end of a call does.
  {
    ScopedThreadBinding binding(c->threadData);
    ASSERT_NE(pool_malloc(1), nullptr);
    ASSERT_NE(pool_malloc(POOL_INITIAL_BLOCK_SIZE), nullptr);
    ASSERT_EQ(memoryPoolInfo(c->threadData).blocks, 2u);
    pool_free_extra_list();
    ASSERT_EQ(memoryPoolInfo(c->threadData).blocks, 1u);
  }
  EXPECT_STREQ(info.fileName, expected.c_str());

  ASSERT_EQ(fmi2Reset(c), fmi2OK) << recorder.dump();
  EXPECT_STREQ(info.fileName, expected.c_str());
  ASSERT_NE(info.equationInfo, nullptr);
  const EquationInfo system = modelInfoGetEquation(&info, 101);
  EXPECT_EQ(system.id, 101);
  EXPECT_GT(system.defineCount, 0);  // the tables come from the file, not the empty stand-in
  fmi2FreeInstance(c);
}

}  // namespace

#endif
