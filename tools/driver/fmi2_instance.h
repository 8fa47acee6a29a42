// An instance of an FMI 2.0 unit behind the drivers' interface.
#pragma once

#include <memory>

#include "driver/fmu_library.h"

namespace zarnivo::sim {

std::unique_ptr<UnitInstance> newFmi2Instance(const Fmi2Functions& functions, InterfaceKind kind);

}  // namespace zarnivo::sim
