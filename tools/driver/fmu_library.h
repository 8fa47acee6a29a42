// A loaded unit binary: the shared library opened (driver/shared_library.h), the interface functions
// of its FMI version resolved from it by name, and its instances made.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmi3/fmi3_abi.h"
#include "driver/unit_instance.h"
#include "fmi2/fmi2_abi.h"

namespace zarnivo::sim {

// The interface functions of one binary; a function the library does not export stays null.
struct Fmi2Functions {
#define ZARNIVO_FMI2_MEMBER(name) name##TYPE* name = nullptr;
  FMI2_FUNCTION_LIST(ZARNIVO_FMI2_MEMBER)
#undef ZARNIVO_FMI2_MEMBER
};

struct Fmi3Functions {
#define ZARNIVO_FMI3_MEMBER(name) name##TYPE* name = nullptr;
  FMI3_FUNCTION_LIST(ZARNIVO_FMI3_MEMBER)
#undef ZARNIVO_FMI3_MEMBER
};

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedUnit {
 public:
  // Opens the library at `path` and resolves every interface function of `version` it exports.
  // Throws LoadError when the library cannot be loaded.
  static LoadedUnit open(const std::string& path, FmiVersion version = FmiVersion::Fmi2);

  LoadedUnit(LoadedUnit&& other) noexcept;
  LoadedUnit& operator=(LoadedUnit&& other) noexcept;
  LoadedUnit(const LoadedUnit&) = delete;
  LoadedUnit& operator=(const LoadedUnit&) = delete;
  ~LoadedUnit();

  FmiVersion version() const { return version_; }
  // The functions of an FMI 2.0 binary (all null for FMI 3.0), and those of an FMI 3.0 one.
  const Fmi2Functions& api() const { return fmi2_; }
  const Fmi3Functions& fmi3Api() const { return fmi3_; }
  const std::string& path() const { return path_; }

  // Names of the functions a driver of the given kind (with the unit's directional derivatives, when
  // asked for) needs that the binary does not export.
  std::vector<std::string> missingFunctions(InterfaceKind kind, bool directionalDerivatives = false) const;
  // Empty when the version the binary reports is the one it was opened as, otherwise what is wrong.
  std::string versionMismatch() const;
  // An instance of the given kind, not yet instantiated in the unit. The unit must outlive it.
  std::unique_ptr<UnitInstance> newInstance(InterfaceKind kind) const;

 private:
  LoadedUnit() = default;
  void* handle_ = nullptr;
  FmiVersion version_ = FmiVersion::Fmi2;
  std::string path_;
  Fmi2Functions fmi2_;
  Fmi3Functions fmi3_;
};

}  // namespace zarnivo::sim
