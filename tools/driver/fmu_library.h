// A loaded FMI 2.0 binary: the shared library opened (driver/shared_library.h) and the interface functions
// resolved from it by name.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "fmi2/fmi2_abi.h"

namespace zarnivo::sim {

// The interface functions of one binary; a function the library does not export stays null.
struct Fmi2Functions {
#define ZARNIVO_FMI2_MEMBER(name) name##TYPE* name = nullptr;
  FMI2_FUNCTION_LIST(ZARNIVO_FMI2_MEMBER)
#undef ZARNIVO_FMI2_MEMBER
};

enum class InterfaceKind { ModelExchange, CoSimulation };

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedUnit {
 public:
  // Opens the library at `path` and resolves every interface function it exports.
  // Throws LoadError when the library cannot be loaded.
  static LoadedUnit open(const std::string& path);

  LoadedUnit(LoadedUnit&& other) noexcept;
  LoadedUnit& operator=(LoadedUnit&& other) noexcept;
  LoadedUnit(const LoadedUnit&) = delete;
  LoadedUnit& operator=(const LoadedUnit&) = delete;
  ~LoadedUnit();

  const Fmi2Functions& api() const { return functions_; }
  const std::string& path() const { return path_; }

  // Names of the functions a driver of the given kind needs that the binary does not export.
  std::vector<std::string> missingFunctions(InterfaceKind kind) const;

 private:
  LoadedUnit() = default;
  void* handle_ = nullptr;
  std::string path_;
  Fmi2Functions functions_;
};

}  // namespace zarnivo::sim
