// Set-up and release of every runtime array of an instance, and start/pre/old value copies.
#pragma once

#include "base/runtime_data.h"

// Declares the set-up, release, copying and printing of an instance's value arrays.
// initializeDataStruc must run first, because the copy functions rely on its sizes, and
// deInitializeDataStruc ends their use. restoreOldValues brings back what storeOldValues saved,
// while copyStartValuestoInitValues combines several of the other copies into one initial state.
void initializeDataStruc(RuntimeData* data, ThreadData* threadData);
void deInitializeDataStruc(RuntimeData* data);

void setAllParamsToStart(RuntimeData* data);
void setAllVarsToStart(RuntimeData* data);
void setAllStartToVars(RuntimeData* data);
void storePreValues(RuntimeData* data);
void storeOldValues(RuntimeData* data);
void restoreOldValues(RuntimeData* data);
void overwriteOldSimulationData(RuntimeData* data);
void restoreExtrapolationDataOld(RuntimeData* data);
void copyStartValuestoInitValues(RuntimeData* data);
void copyRingBufferSimulationData(RuntimeData* data, ThreadData* threadData, TimePoint** destData, RingBuffer* destRing);
void printParameters(RuntimeData* data, int stream);
void printAllVars(RuntimeData* data, int ringSegment, int stream);
void printSparseStructure(const SparsePattern* pattern, int sizeRows, int sizeCols, int stream, const char* name);
