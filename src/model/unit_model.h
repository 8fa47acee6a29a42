// The Zarnivo model as the instance core sees it (runtime/fmu_instance.h): identity, set-up,
// start values, states, aliases and parameters. Both fronts instantiate on it.
#pragma once

#include "runtime/fmu_instance.h"

extern const UnitModel kZarnivoUnit;
