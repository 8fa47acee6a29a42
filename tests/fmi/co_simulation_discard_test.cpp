// fmi2Discard inside a CVODE step: an evaluation the model refuses at a point CVODE has just
// reached (the event indicators at a new step point, the completed step at the accepted point)
// makes the step start again from the last accepted point with a smaller step, as a refused
// right-hand side does. The refusals are injected by a copy of the function table whose members
// fail like an unsolved torn system, a few times, after the first event of the run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blackbox/recording_importer.h"
#include "fmi/fmu_instance.h"
#include "model/variable_table.h"
#include "model/zarnivo_model.h"
#include "runtime/log.h"
#include "runtime/runtime_data.h"

#ifdef ZARNIVO_RESOURCES_DIR

namespace {

namespace fs = std::filesystem;
using testing_importer::Recorder;

enum class Refused { Nothing, EventIndicators, CompletedStep };

// What the refusing members do, process-wide (one instance at a time in this file).
struct Injection {
  Refused what = Refused::Nothing;
  bool insideStep = false;  // only evaluations inside fmi2DoStep are refused
  int left = 0;             // refusals still to come
  double from = 0.0;        // the first time at which an evaluation is refused
} injection;

void refuseLikeAnUnsolvedSystem(RuntimeData* data, ThreadData* threadData, Refused member) {
  if (injection.what != member || !injection.insideStep || injection.left == 0) return;
  if (data->timePoints[0]->timeValue < injection.from) return;
  --injection.left;
  data->simulationInfo->unsolvedSystem = 101;
  throwStreamPrint(threadData, "injected: system 101 unsolved at t = %.16g", data->timePoints[0]->timeValue);
}

int refusingZeroCrossings(RuntimeData* data, ThreadData* threadData, double* gout) {
  refuseLikeAnUnsolvedSystem(data, threadData, Refused::EventIndicators);
  return Zarnivo_callback.function_ZeroCrossings(data, threadData, gout);
}
int refusingAlgebraics(RuntimeData* data, ThreadData* threadData) {
  refuseLikeAnUnsolvedSystem(data, threadData, Refused::CompletedStep);
  return Zarnivo_callback.functionAlgebraics(data, threadData);
}

class CvodeDiscard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zarnivo-cs-discard-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::copy_file(fs::path(ZARNIVO_RESOURCES_DIR) / "Zarnivo_info.json", dir_ / "Zarnivo_info.json");
    std::ofstream(dir_ / "Zarnivo_flags.json") << "{\"s\":\"cvode\"}\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void TearDown() override { injection = Injection{}; }

  // L.i after each of 60 steps of 1 µs (the thyristor fires at 20 µs); empty when a step fails.
  std::vector<double> run(Refused what, int refusals) {
    Recorder recorder;
    fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
    const std::string location = "file://" + dir_.string();
    fmi2Component c =
        fmi2Instantiate("unit", fmi2CoSimulation, ZARNIVO_GUID, location.c_str(), &functions, fmi2False, fmi2False);
    EXPECT_NE(c, nullptr) << recorder.dump();
    if (c == nullptr) return {};
    ModelCallbacks refusing = Zarnivo_callback;
    refusing.function_ZeroCrossings = refusingZeroCrossings;
    refusing.functionAlgebraics = refusingAlgebraics;
    asInstance(c)->runtimeData->callbacks = &refusing;
    injection = Injection{what, false, refusals, 22e-6};

    std::vector<double> current;
    EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK) << recorder.dump();
    const fmi2ValueReference inductorCurrent = vrOf(RV_L_i);
    for (int k = 0; k < 60; ++k) {
      injection.insideStep = true;
      const fmi2Status status = fmi2DoStep(c, k * 1e-6, 1e-6, fmi2True);
      injection.insideStep = false;
      if (status != fmi2OK) {
        ADD_FAILURE() << "step " << k << "\n" << recorder.dump();
        current.clear();
        break;
      }
      double value = 0.0;
      EXPECT_EQ(fmi2GetReal(c, &inductorCurrent, 1, &value), fmi2OK);
      current.push_back(value);
    }
    refusalsMade_ = refusals - injection.left;
    asInstance(c)->runtimeData->callbacks = &Zarnivo_callback;
    fmi2FreeInstance(c);
    return current;
  }

  static fs::path dir_;
  int refusalsMade_ = 0;
};

fs::path CvodeDiscard::dir_;

TEST_F(CvodeDiscard, ARefusedEvaluationAtAPointCvodeReachedRestartsFromTheLastAcceptedPoint) {
  const std::vector<double> reference = run(Refused::Nothing, 0);
  ASSERT_EQ(reference.size(), 60u);
  ASSERT_GT(std::fabs(reference[30]), 0.1) << "the thyristor conducts after the gate pulse";
  for (const Refused what : {Refused::EventIndicators, Refused::CompletedStep}) {
    SCOPED_TRACE(what == Refused::EventIndicators ? "event indicators" : "completed step");
    const std::vector<double> current = run(what, 3);
    EXPECT_EQ(refusalsMade_, 3);
    ASSERT_EQ(current.size(), reference.size());
    for (size_t k = 0; k < current.size(); ++k)
      EXPECT_NEAR(current[k], reference[k], 1e-4 * 3.0) << "after step " << k;  // amplitude 3 A
  }
}

}  // namespace

#endif
