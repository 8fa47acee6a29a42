// FMU states on the instance core: the record a front hands out for a state, the description of
// an instance's state (its own fields, the runtime's, and the co-simulation solver's), and the
// operations both fronts' state functions run after their checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/fmu_instance.h"
#include "runtime/state_archive.h"

// What a front hands out as an FMU state (in the instance's record memory): the state's fields in
// the archive's byte coding. It belongs to no instance: it can be set into any instance of the
// unit of its kind.
struct FmuStateRecord {
  static constexpr uint64_t kLiveTag = 0x5441545356524e5aull;  // "ZRNVSTAT"
  uint64_t tag = kLiveTag;  // cleared when the record is released
  std::vector<unsigned char> payload;
};

// Every field of the instance's state, once, for `archive`.
void describeInstanceState(StateArchive& archive, FmuInstance* c);

// The record behind a front's state handle, or null (reported) when it is not a live state of this
// unit.
FmuStateRecord* liveStateRecord(FmuInstance* c, const char* functionName, void* state);
// Takes the instance's state into `record` (a new one when null; an earlier one is used again).
// fmiOK, or the failure (reported); a new record is released on failure.
FmiStatus takeState(FmuInstance* c, const char* functionName, FmuStateRecord*& record);
// Sets the instance to the state, after checking that it fits (nothing changes when it does not).
FmiStatus restoreState(FmuInstance* c, const char* functionName, const FmuStateRecord& record);
void releaseState(FmuInstance* c, FmuStateRecord*& record);
// Serialization: the size, the bytes (false, reported, when `size` is too small) and a new record
// from bytes (checked against the instance).
size_t serializedStateSize(const FmuInstance* c, const FmuStateRecord& record);
FmiStatus serializeState(FmuInstance* c, const char* functionName, const FmuStateRecord& record, unsigned char* bytes,
                         size_t size);
FmiStatus deserializeState(FmuInstance* c, const char* functionName, const unsigned char* bytes, size_t size,
                           FmuStateRecord*& record);
