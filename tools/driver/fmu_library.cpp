#include "driver/fmu_library.h"

#include <utility>

#include "driver/shared_library.h"

namespace zarnivo::sim {

LoadedUnit LoadedUnit::open(const std::string& path) {
  std::string why;
  void* handle = openSharedLibrary(path, why);
  if (handle == nullptr) throw LoadError("cannot load '" + path + "': " + why);
  LoadedUnit unit;
  unit.handle_ = handle;
  unit.path_ = path;
#define ZARNIVO_FMI2_RESOLVE(name) \
  unit.functions_.name = reinterpret_cast<name##TYPE*>(findSymbol(handle, #name));
  FMI2_FUNCTION_LIST(ZARNIVO_FMI2_RESOLVE)
#undef ZARNIVO_FMI2_RESOLVE
  return unit;
}

LoadedUnit::LoadedUnit(LoadedUnit&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      functions_(std::exchange(other.functions_, Fmi2Functions{})) {}

LoadedUnit& LoadedUnit::operator=(LoadedUnit&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) closeSharedLibrary(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    functions_ = std::exchange(other.functions_, Fmi2Functions{});
  }
  return *this;
}

LoadedUnit::~LoadedUnit() {
  if (handle_ != nullptr) closeSharedLibrary(handle_);
}

std::vector<std::string> LoadedUnit::missingFunctions(InterfaceKind kind) const {
  std::vector<std::string> missing;
  auto need = [&missing](const void* fn, const char* name) {
    if (fn == nullptr) missing.emplace_back(name);
  };
  const Fmi2Functions& f = functions_;
  // Functions every driver calls.
#define ZARNIVO_NEED(name) need(reinterpret_cast<const void*>(f.name), #name);
  ZARNIVO_NEED(fmi2GetVersion)
  ZARNIVO_NEED(fmi2SetDebugLogging)
  ZARNIVO_NEED(fmi2Instantiate)
  ZARNIVO_NEED(fmi2FreeInstance)
  ZARNIVO_NEED(fmi2SetupExperiment)
  ZARNIVO_NEED(fmi2EnterInitializationMode)
  ZARNIVO_NEED(fmi2ExitInitializationMode)
  ZARNIVO_NEED(fmi2Terminate)
  ZARNIVO_NEED(fmi2GetReal)
  ZARNIVO_NEED(fmi2GetInteger)
  ZARNIVO_NEED(fmi2GetBoolean)
  ZARNIVO_NEED(fmi2SetReal)
  ZARNIVO_NEED(fmi2SetInteger)
  ZARNIVO_NEED(fmi2SetBoolean)
  ZARNIVO_NEED(fmi2SetString)
  if (kind == InterfaceKind::ModelExchange) {
    ZARNIVO_NEED(fmi2EnterEventMode)
    ZARNIVO_NEED(fmi2NewDiscreteStates)
    ZARNIVO_NEED(fmi2EnterContinuousTimeMode)
    ZARNIVO_NEED(fmi2CompletedIntegratorStep)
    ZARNIVO_NEED(fmi2SetTime)
    ZARNIVO_NEED(fmi2SetContinuousStates)
    ZARNIVO_NEED(fmi2GetDerivatives)
    ZARNIVO_NEED(fmi2GetEventIndicators)
    ZARNIVO_NEED(fmi2GetContinuousStates)
    ZARNIVO_NEED(fmi2GetNominalsOfContinuousStates)
  } else {
    ZARNIVO_NEED(fmi2DoStep)
  }
#undef ZARNIVO_NEED
  return missing;
}

}  // namespace zarnivo::sim
