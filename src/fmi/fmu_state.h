// FMU states of the FMI 2.0 front: the record an fmi2FMUstate points to, and the description of
// an instance's state (its own fields, the runtime's, and the co-simulation solver's).
#pragma once

#include <cstdint>
#include <vector>

#include "fmi/fmu_instance.h"
#include "runtime/state_archive.h"

// What fmi2GetFMUstate hands out (importer memory): the state's fields in the archive's byte
// coding. It belongs to no instance: it can be set into any instance of the unit of its kind.
struct FmuStateRecord {
  static constexpr uint64_t kLiveTag = 0x5441545356524e5aull;  // "ZRNVSTAT"
  uint64_t tag = kLiveTag;  // cleared when the record is released
  std::vector<unsigned char> payload;
};

// Every field of the instance's state, once, for `archive`.
void describeInstanceState(StateArchive& archive, FmuInstance* c);
