// FMI 2.0 FMU state and its serialization: fmi2GetFMUstate, fmi2SetFMUstate, fmi2FreeFMUstate,
// fmi2SerializedFMUstateSize, fmi2SerializeFMUstate and fmi2DeSerializeFMUstate, with their checks,
// on the instance core's states (runtime/fmu_state.h).
#include "fmi2/call_sequence.h"
#include "fmi2/fmi2_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/fmu_state.h"

namespace {

// The checks of a call on an existing state with one further output argument: call sequence,
// the two pointers, then the record itself; null (reported) when one fails.
const FmuStateRecord* checkedStateCall(FmuInstance* c, FmiCall call, fmi2FMUstate state, const char* argumentName,
                                       const void* argument) {
  const char* name = ruleOf(call).name;
  // The order matters: the call sequence comes first, because the later checks report on c, and a
  // null state is refused before it reaches liveStateRecord. The first failure skips the rest, so
  // a call reports one problem at a time.
  if (invalidState(c, call) || nullPointer(c, name, "FMUstate", state) || nullPointer(c, name, argumentName, argument))
    return nullptr;
  FMI_TRACE(c, "%s", name);
  // The state is an opaque pointer from the importer. liveStateRecord turns it into a record or
  // returns null, and callers treat null as fmi2Error without a further message.
  return liveStateRecord(c, name, state);
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component component, fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetFMUstate).name;
  if (invalidState(c, FmiCall::GetFMUstate) || nullPointer(c, name, "FMUstate", FMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2GetFMUstate");
  FmuStateRecord* record = nullptr;
  // *FMUstate is read on entry, so the importer must set it to null before the first call; an
  // uninitialized handle would be taken for an earlier state. Null leaves record null, and
  // takeState then has to supply one.
  if (*FMUstate != nullptr) {
    // An earlier state of this unit: its memory is used again.
    record = liveStateRecord(c, name, *FMUstate);
    if (record == nullptr) return fmi2Error;
  }
  const FmiStatus status = takeState(c, name, record);
  // The handle is written on success alone; after a failed call the importer still holds the value
  // it passed in.
  if (status == fmiOK) *FMUstate = record;
  return toFmi2(status);
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component component, fmi2FMUstate FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::SetFMUstate).name;
  if (invalidState(c, FmiCall::SetFMUstate) || nullPointer(c, name, "FMUstate", FMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2SetFMUstate");
  // The record is read through a const pointer and the handle came by value, so restoring neither
  // frees the state nor clears the importer's handle. The importer still has to release it with
  // fmi2FreeFMUstate.
  const FmuStateRecord* record = liveStateRecord(c, name, FMUstate);
  if (record == nullptr) return fmi2Error;
  return toFmi2(restoreState(c, name, *record));
}

FMI2_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component component, fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::FreeFMUstate).name;
  if (invalidState(c, FmiCall::FreeFMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2FreeFMUstate");
  // Freeing nothing succeeds, whether the pointer or the handle behind it is null, but the
  // call-sequence check above applies even then.
  if (FMUstate == nullptr || *FMUstate == nullptr) return fmi2OK;
  // An unrecognized handle ends in fmi2Error and is left unchanged. After a release the importer's
  // variable is cleared, so freeing through it again takes the early fmi2OK return; other copies
  // of the handle keep the old value.
  FmuStateRecord* record = liveStateRecord(c, name, *FMUstate);
  if (record == nullptr) return fmi2Error;
  releaseState(c, record);
  *FMUstate = nullptr;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component component, fmi2FMUstate FMUstate, size_t* size) {
  FmuInstance* c = asInstance(component);
  const FmuStateRecord* record = checkedStateCall(c, FmiCall::SerializedFMUstateSize, FMUstate, "size", size);
  if (record == nullptr) return fmi2Error;
  *size = serializedStateSize(c, *record);
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component component, fmi2FMUstate FMUstate,
                                             fmi2Byte serializedState[], size_t size) {
  FmuInstance* c = asInstance(component);
  const FmuStateRecord* record =
      checkedStateCall(c, FmiCall::SerializeFMUstate, FMUstate, "serializedState", serializedState);
  if (record == nullptr) return fmi2Error;
  // The importer's size goes to serializeState unchecked, as the length of the importer's buffer;
  // fmi2SerializedFMUstateSize gives the size needed for the same record. The cast changes the
  // byte type and copies nothing.
  return toFmi2(serializeState(c, ruleOf(FmiCall::SerializeFMUstate).name, *record,
                               reinterpret_cast<unsigned char*>(serializedState), size));
}

FMI2_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component component, const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::DeSerializeFMUstate).name;
  if (invalidState(c, FmiCall::DeSerializeFMUstate) || nullPointer(c, name, "serializedState", serializedState) ||
      nullPointer(c, name, "FMUstate", FMUstate))
    return fmi2Error;
  FMI_TRACE(c, "fmi2DeSerializeFMUstate");
  // Unlike fmi2GetFMUstate, the handle's old value is not looked at: record starts as null and a
  // success overwrites *FMUstate. An importer that still holds a state there must free it first,
  // or it loses its handle to that state.
  FmuStateRecord* record = nullptr;
  const FmiStatus status =
      deserializeState(c, name, reinterpret_cast<const unsigned char*>(serializedState), size, record);
  if (status == fmiOK) *FMUstate = record;
  return toFmi2(status);
}
