// The part of an instance's state that the runtime holds: everything in its RuntimeData (and the
// ThreadData's error stage) that decides what the instance computes next. The FMI fronts add
// their own fields around it (fmi/fmu_state.cpp).
#pragma once

#include "runtime/runtime_data.h"
#include "runtime/state_archive.h"

// Lists every field once for `archive` (see runtime/state_archive.h): the model's counts first,
// so bytes of a model with other sizes are refused before any value is read.
void describeRuntimeState(StateArchive& archive, RuntimeData* data, ThreadData* threadData);
