// Entry points of the generated Zarnivo model that the runtime and the FMI layer call directly;
// everything else is reached through Zarnivo_callback.
#pragma once

#include "base/runtime_data.h"

// The unit's GUID: compared by fmi2Instantiate and written into modelDescription.xml.
extern const char* const ZARNIVO_GUID;

extern ModelCallbacks Zarnivo_callback;

void Zarnivo_setupDataStruc(RuntimeData* data, ThreadData* threadData);
int Zarnivo_read_input_fmu(ModelData* modelData, SimulationInfo* simulationInfo);

extern const unsigned int vrStates[3];
extern const unsigned int vrStatesDerivatives[3];
