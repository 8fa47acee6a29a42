// An instance of an FMI 3.0 unit behind the drivers' interface. Co-simulation runs without event
// mode and without early return: the unit handles its events inside fmi3DoStep.
#pragma once

#include <memory>

#include "driver/fmu_library.h"

namespace zarnivo::sim {

std::unique_ptr<UnitInstance> newFmi3Instance(const Fmi3Functions& functions, InterfaceKind kind);

}  // namespace zarnivo::sim
