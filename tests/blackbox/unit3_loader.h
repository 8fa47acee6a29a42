// The FMI 3.0 side of the loaded library: its functions resolved by name, a recording logMessage,
// and an instance wrapper for model exchange and co-simulation, the way an FMI 3.0 importer drives
// the unit.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/unit_loader.h"
#include "fmi3/fmi3_abi.h"

namespace blackbox {

// The FMI 3.0 references of the unit (unique over all variables).
inline constexpr fmi3ValueReference kVr3States[3] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                                    vrOf(RV_simpleTriac_thyristor1_vControl)};

struct Api3 {
#define BLACKBOX3_MEMBER(name) name##TYPE* name = nullptr;
  FMI3_FUNCTION_LIST(BLACKBOX3_MEMBER)
#undef BLACKBOX3_MEMBER
};

inline const Api3& api3() {
  static const Api3 loaded = [] {
    Api3 a;
    void* handle = api().handle;
#define BLACKBOX3_RESOLVE(name) a.name = reinterpret_cast<name##TYPE*>(dlsym(handle, #name));
    FMI3_FUNCTION_LIST(BLACKBOX3_RESOLVE)
#undef BLACKBOX3_RESOLVE
    return a;
  }();
  return loaded;
}

// FMI 3.0 hands the logger formatted messages; they are recorded like FMI 2.0's.
inline void recordingLogMessage(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                                fmi3String message) {
  if (environment == nullptr) return;
  static_cast<Recorder*>(environment)->records.push_back(
      {"", static_cast<fmi2Status>(status), category != nullptr ? category : "<null>", message != nullptr ? message : ""});
}

inline std::string resourcesPath() { return stageDir() + "/resources/"; }

struct Instance3Options {
  bool coSimulation = false;
  bool eventModeUsed = false;
  bool earlyReturnAllowed = false;
  bool loggingOn = true;
  std::string resources = resourcesPath();
};

class Instance3 {
 public:
  Recorder log;
  fmi3Instance c = nullptr;

  explicit Instance3(const Instance3Options& o = {}) {
    const Api3& f = api3();
    if (o.coSimulation)
      c = f.fmi3InstantiateCoSimulation("instance", kGuid, o.resources.c_str(), fmi3False, o.loggingOn,
                                        o.eventModeUsed, o.earlyReturnAllowed, nullptr, 0, &log,
                                        recordingLogMessage, nullptr);
    else
      c = f.fmi3InstantiateModelExchange("instance", kGuid, o.resources.c_str(), fmi3False, o.loggingOn, &log,
                                         recordingLogMessage);
  }
  ~Instance3() {
    if (c != nullptr) api3().fmi3FreeInstance(c);
  }
  Instance3(const Instance3&) = delete;
  Instance3& operator=(const Instance3&) = delete;

  // Initialization with the default experiment: Event Mode afterwards (Step Mode in co-simulation
  // without the importer's Event Mode).
  fmi3Status initialize(double stopTime = 1e-3) {
    fmi3Status s = api3().fmi3EnterInitializationMode(c, fmi3False, 0.0, 0.0, fmi3True, stopTime);
    if (s == fmi3OK) s = api3().fmi3ExitInitializationMode(c);
    return s;
  }
  // Discrete-state updates until nothing changes; the number of updates, or -1 on a failure.
  int updateDiscreteStates() {
    fmi3Boolean again = fmi3True, terminate = fmi3False, nominals = fmi3False, values = fmi3False, defined = fmi3False;
    fmi3Float64 next = 0;
    int updates = 0;
    while (again) {
      if (api3().fmi3UpdateDiscreteStates(c, &again, &terminate, &nominals, &values, &defined, &next) != fmi3OK ||
          ++updates > 100)
        return -1;
    }
    return updates;
  }
  double float64(fmi3ValueReference vr) {
    double value = 0;
    EXPECT_EQ(api3().fmi3GetFloat64(c, &vr, 1, &value, 1), fmi3OK) << "vr " << vr << "\n" << log.dump();
    return value;
  }
};

}  // namespace blackbox

namespace blackbox {

// The model-exchange calls the test importers make (blackbox/euler_cycle.h), on an FMI 3.0
// instance: each asserts success.
inline void meSetPoint(Instance3& unit, double t, const double* x) {
  ASSERT_EQ(api3().fmi3SetTime(unit.c, t), fmi3OK);
  ASSERT_EQ(api3().fmi3SetContinuousStates(unit.c, x, 3), fmi3OK);
}
inline void meDerivatives(Instance3& unit, double* dx) {
  ASSERT_EQ(api3().fmi3GetContinuousStateDerivatives(unit.c, dx, 3), fmi3OK) << unit.log.dump();
}
inline void meStates(Instance3& unit, double* x) { ASSERT_EQ(api3().fmi3GetContinuousStates(unit.c, x, 3), fmi3OK); }
inline void meIndicators(Instance3& unit, double* z) {
  ASSERT_EQ(api3().fmi3GetEventIndicators(unit.c, z, 15), fmi3OK) << unit.log.dump();
}
inline void meCompletedStep(Instance3& unit, bool& enterEventMode) {
  fmi3Boolean enter = fmi3True, terminate = fmi3True;
  ASSERT_EQ(api3().fmi3CompletedIntegratorStep(unit.c, fmi3True, &enter, &terminate), fmi3OK) << unit.log.dump();
  ASSERT_FALSE(terminate);
  enterEventMode = enter;
}
inline void meEventIteration(Instance3& unit) {
  ASSERT_EQ(api3().fmi3EnterEventMode(unit.c), fmi3OK);
  ASSERT_GT(unit.updateDiscreteStates(), 0) << unit.log.dump();
  ASSERT_EQ(api3().fmi3EnterContinuousTimeMode(unit.c), fmi3OK);
}

}  // namespace blackbox
