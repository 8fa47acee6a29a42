// Boolean storage seen from inside: every boolean the importer may still set is one the
// equations compute, so a getter would show their value, not the stored one.
#include <gtest/gtest.h>

#include "blackbox/recording_importer.h"
#include "fmi/fmu_instance.h"
#include "model/variable_table.h"
#include "model/zarnivo_model.h"

namespace {

using testing_importer::Recorder;

// Any non-zero fmi2Boolean is true, also one whose low byte is zero: a plain narrowing would
// store 256 as false.
TEST(ValueStorage, AnyNonZeroBooleanIsStoredAsTrue) {
  Recorder recorder;
  fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
  FmuInstance* c =
      asInstance(fmi2Instantiate("unit", fmi2ModelExchange, ZARNIVO_GUID, nullptr, &functions, fmi2False, fmi2False));
  ASSERT_NE(c, nullptr) << recorder.dump();
  const fmi2ValueReference off = vrOf(BV_simpleTriac_idealDiode_off);
  for (const fmi2Boolean written : {256, 1, 0, -1}) {
    ASSERT_EQ(fmi2SetBoolean(c, &off, 1, &written), fmi2OK) << recorder.dump();
    EXPECT_EQ(c->runtimeData->timePoints[0]->booleanVars[BV_simpleTriac_idealDiode_off], written != 0 ? 1 : 0)
        << written;
  }
  fmi2FreeInstance(c);
}

}  // namespace
