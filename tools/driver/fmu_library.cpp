/*
 * Loads an FMU binary, looks up its FMI 2.0 or 3.0 functions by name and keeps them with the
 * library handle in a move-only owner that closes the library again. The version given at opening
 * selects which function table is filled; the other stays all null. A symbol that is not found is
 * no error at that point. The caller asks missingFunctions first, then versionMismatch, and only
 * then makes an instance, which is the order Session's constructor keeps.
 */
#include "driver/fmu_library.h"

#include <cstring>
#include <utility>

#include "driver/fmi2_instance.h"
#include "driver/fmi3_instance.h"
#include "driver/shared_library.h"

namespace zarnivo::sim {

LoadedUnit LoadedUnit::open(const std::string& path, FmiVersion version) {
  std::string why;
  void* handle = openSharedLibrary(path, why);
  if (handle == nullptr) throw LoadError("cannot load '" + path + "': " + why);
  // The handle goes into the unit before anything else, so that the destructor closes the library
  // if a later statement throws.
  LoadedUnit unit;
  unit.handle_ = handle;
  unit.version_ = version;
  unit.path_ = path;
  if (version == FmiVersion::Fmi2) {
// One list entry gives member, type and symbol: fmi2DoStep sets fmi2_.fmi2DoStep to the symbol
// "fmi2DoStep", cast to fmi2DoStepTYPE*. A null result is kept for missingFunctions to report.
#define ZARNIVO_FMI2_RESOLVE(name) \
  unit.fmi2_.name = reinterpret_cast<name##TYPE*>(findSymbol(handle, #name));
    FMI2_FUNCTION_LIST(ZARNIVO_FMI2_RESOLVE)
#undef ZARNIVO_FMI2_RESOLVE
  } else {
#define ZARNIVO_FMI3_RESOLVE(name) \
  unit.fmi3_.name = reinterpret_cast<name##TYPE*>(findSymbol(handle, #name));
    FMI3_FUNCTION_LIST(ZARNIVO_FMI3_RESOLVE)
#undef ZARNIVO_FMI3_RESOLVE
  }
  return unit;
}

// Leaves the source with a null handle, so its destructor closes nothing, and with cleared tables,
// so it keeps no pointers into a library it no longer owns.
LoadedUnit::LoadedUnit(LoadedUnit&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      version_(other.version_),
      path_(std::move(other.path_)),
      fmi2_(std::exchange(other.fmi2_, Fmi2Functions{})),
      fmi3_(std::exchange(other.fmi3_, Fmi3Functions{})) {}

LoadedUnit& LoadedUnit::operator=(LoadedUnit&& other) noexcept {
  if (this != &other) {
    // The library held so far must be closed before its handle is overwritten, or it would stay
    // loaded. The self-assignment test keeps this from closing the library that is about to be
    // kept.
    if (handle_ != nullptr) closeSharedLibrary(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    version_ = other.version_;
    path_ = std::move(other.path_);
    fmi2_ = std::exchange(other.fmi2_, Fmi2Functions{});
    fmi3_ = std::exchange(other.fmi3_, Fmi3Functions{});
  }
  return *this;
}

LoadedUnit::~LoadedUnit() {
  if (handle_ != nullptr) closeSharedLibrary(handle_);
}

std::vector<std::string> LoadedUnit::missingFunctions(InterfaceKind kind, bool directionalDerivatives) const {
  std::vector<std::string> missing;
  auto need = [&missing](const void* fn, const char* name) {
    if (fn == nullptr) missing.emplace_back(name);
  };
  const bool me = kind == InterfaceKind::ModelExchange;
// Both branches call their table f, so one macro serves the two struct types. It expands to a
// single statement with its own semicolon and can be the body of an if without braces.
#define ZARNIVO_NEED(f, name) need(reinterpret_cast<const void*>(f.name), #name);
  if (version_ == FmiVersion::Fmi2) {
    const Fmi2Functions& f = fmi2_;
    // Functions every driver calls.
    ZARNIVO_NEED(f, fmi2GetVersion)
    ZARNIVO_NEED(f, fmi2SetDebugLogging)
    ZARNIVO_NEED(f, fmi2Instantiate)
    ZARNIVO_NEED(f, fmi2FreeInstance)
    ZARNIVO_NEED(f, fmi2SetupExperiment)
    ZARNIVO_NEED(f, fmi2EnterInitializationMode)
    ZARNIVO_NEED(f, fmi2ExitInitializationMode)
    ZARNIVO_NEED(f, fmi2Terminate)
    ZARNIVO_NEED(f, fmi2GetReal)
    ZARNIVO_NEED(f, fmi2GetInteger)
    ZARNIVO_NEED(f, fmi2GetBoolean)
    ZARNIVO_NEED(f, fmi2SetReal)
    ZARNIVO_NEED(f, fmi2SetInteger)
    ZARNIVO_NEED(f, fmi2SetBoolean)
    ZARNIVO_NEED(f, fmi2SetString)
    if (me) {
      ZARNIVO_NEED(f, fmi2EnterEventMode)
      ZARNIVO_NEED(f, fmi2NewDiscreteStates)
      ZARNIVO_NEED(f, fmi2EnterContinuousTimeMode)
      ZARNIVO_NEED(f, fmi2CompletedIntegratorStep)
      ZARNIVO_NEED(f, fmi2SetTime)
      ZARNIVO_NEED(f, fmi2SetContinuousStates)
      ZARNIVO_NEED(f, fmi2GetDerivatives)
      ZARNIVO_NEED(f, fmi2GetEventIndicators)
      ZARNIVO_NEED(f, fmi2GetContinuousStates)
      ZARNIVO_NEED(f, fmi2GetNominalsOfContinuousStates)
      if (directionalDerivatives) ZARNIVO_NEED(f, fmi2GetDirectionalDerivative)
    } else {
      ZARNIVO_NEED(f, fmi2DoStep)
    }
  } else {
    const Fmi3Functions& f = fmi3_;
    ZARNIVO_NEED(f, fmi3GetVersion)
    ZARNIVO_NEED(f, fmi3SetDebugLogging)
    if (me) {
      // FMI 3.0 has a separate instantiate function for each interface kind, whereas
      // fmi2Instantiate takes the kind as an argument.
      ZARNIVO_NEED(f, fmi3InstantiateModelExchange)
    } else {
      ZARNIVO_NEED(f, fmi3InstantiateCoSimulation)
    }
    ZARNIVO_NEED(f, fmi3FreeInstance)
    ZARNIVO_NEED(f, fmi3EnterInitializationMode)
    ZARNIVO_NEED(f, fmi3ExitInitializationMode)
    ZARNIVO_NEED(f, fmi3Terminate)
    ZARNIVO_NEED(f, fmi3GetFloat64)
    ZARNIVO_NEED(f, fmi3GetInt32)
    ZARNIVO_NEED(f, fmi3GetBoolean)
    ZARNIVO_NEED(f, fmi3SetFloat64)
    ZARNIVO_NEED(f, fmi3SetInt32)
    ZARNIVO_NEED(f, fmi3SetBoolean)
    ZARNIVO_NEED(f, fmi3SetString)
    if (me) {
      ZARNIVO_NEED(f, fmi3EnterEventMode)
      ZARNIVO_NEED(f, fmi3UpdateDiscreteStates)
      ZARNIVO_NEED(f, fmi3EnterContinuousTimeMode)
      ZARNIVO_NEED(f, fmi3CompletedIntegratorStep)
      ZARNIVO_NEED(f, fmi3SetTime)
      ZARNIVO_NEED(f, fmi3SetContinuousStates)
      ZARNIVO_NEED(f, fmi3GetContinuousStateDerivatives)
      ZARNIVO_NEED(f, fmi3GetEventIndicators)
      ZARNIVO_NEED(f, fmi3GetContinuousStates)
      ZARNIVO_NEED(f, fmi3GetNominalsOfContinuousStates)
      if (directionalDerivatives) ZARNIVO_NEED(f, fmi3GetDirectionalDerivative)
    } else {
      ZARNIVO_NEED(f, fmi3DoStep)
    }
  }
#undef ZARNIVO_NEED
  return missing;
}

// Calls through the resolved pointer without a null test, so missingFunctions must have come back
// empty before. A null version string counts as a mismatch and is shown as "(null)".
std::string LoadedUnit::versionMismatch() const {
  // FMI 2.0 binaries report "2.0"; FMI 3.0 ones "3.0" for every 3.0.x release.
  const char* reported = version_ == FmiVersion::Fmi2 ? fmi2_.fmi2GetVersion() : fmi3_.fmi3GetVersion();
  const char* expected = version_ == FmiVersion::Fmi2 ? "2.0" : "3.0";
  if (reported != nullptr && std::strcmp(reported, expected) == 0) return {};
  return std::string("the binary reports FMI version '") + (reported != nullptr ? reported : "(null)") +
         "', expected '" + expected + "'";
}

std::unique_ptr<UnitInstance> LoadedUnit::newInstance(InterfaceKind kind) const {
  return version_ == FmiVersion::Fmi2 ? newFmi2Instance(fmi2_, kind) : newFmi3Instance(fmi3_, kind);
}

}  // namespace zarnivo::sim
