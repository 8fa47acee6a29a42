// The event iteration inside fmi2DoStep is capped like the discrete-change iteration: a model
// that keeps changing its discrete states fails the step with a message instead of hanging it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "blackbox/recording_importer.h"
#include "fmi2/fmi2_front.h"
#include "model/zarnivo_model.h"
#include "runtime/event_iteration.h"

#ifdef ZARNIVO_RESOURCES_DIR

namespace {

namespace fs = std::filesystem;
using testing_importer::Recorder;

// The process-wide limit, lowered for one test and put back.
class EventIterationLimit {
 public:
  explicit EventIterationLimit(int limit) : saved_(maxEventIterations) { maxEventIterations = limit; }
  ~EventIterationLimit() { maxEventIterations = saved_; }

 private:
  int saved_;
};

TEST(CoSimulationEvents, AnEventIterationThatDoesNotSettleFailsTheStep) {
  char pattern[] = "/tmp/zarnivo-cs-events-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  fs::copy_file(fs::path(ZARNIVO_RESOURCES_DIR) / "Zarnivo_info.json", dir / "Zarnivo_info.json");
  for (const char* method : {"euler", "cvode"}) {
    SCOPED_TRACE(method);
    std::ofstream(dir / "Zarnivo_flags.json") << "{\"s\":\"" << method << "\"}\n";
    Recorder recorder;
    fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
    const std::string location = "file://" + dir.string();
    fmi2Component c =
        fmi2Instantiate("unit", fmi2CoSimulation, ZARNIVO_GUID, location.c_str(), &functions, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << recorder.dump();
    const fmi2String categories[] = {"logStatusError"};
    ASSERT_EQ(fmi2SetDebugLogging(c, fmi2True, 1, categories), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    {
      // The gate pulse at 20 µs switches relations, which takes more than one update to settle.
      const EventIterationLimit limit(0);
      EXPECT_EQ(fmi2DoStep(c, 0.0, 3e-5, fmi2True), fmi2Error);
    }
    bool reported = false;
    for (const auto& r : recorder.records)
      reported = reported || (r.message.find("fmi2DoStep: The event iteration at t = ") == 0 &&
                              r.message.find("did not settle within 0 iterations") != std::string::npos &&
                              r.status == fmi2Error && r.category == "logStatusError");
    EXPECT_TRUE(reported) << recorder.dump();
    fmi2FreeInstance(c);
  }
  fs::remove_all(dir);
}

}  // namespace

#endif
