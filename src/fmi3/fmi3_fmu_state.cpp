// FMI 3.0 FMU state and its serialization: fmi3GetFMUState, fmi3SetFMUState, fmi3FreeFMUState,
// fmi3SerializedFMUStateSize, fmi3SerializeFMUState and fmi3DeserializeFMUState, with their checks,
// on the instance core's states (runtime/fmu_state.h).
#include "fmi3/fmi3_call_sequence.h"
#include "fmi3/fmi3_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/fmu_state.h"

namespace {

// The checks of a call on an existing state with one further output argument: call sequence,
// the two pointers, then the record itself; null (reported) when one fails.
const FmuStateRecord* checkedStateCall(FmuInstance* c, const char* name, fmi3FMUState state, const char* argumentName,
                                       const void* argument) {
  // The || chain stops at the first check that fails, so the later ones and the trace below are
  // skipped. The sequence check comes first and the caller's own output argument last, under the
  // name given in argumentName.
  if (invalidState(c, Fmi3Call::FMUState, name) || nullPointer(c, name, "FMUState", state) ||
      nullPointer(c, name, argumentName, argument))
    return nullptr;
  FMI_TRACE(c, "%s", name);
  return liveStateRecord(c, name, state);
}

}  // namespace

// *FMUState is read as well as written: null asks for a new record, anything else is taken as an
// earlier handle to overwrite. The importer therefore has to set its variable to null before the
// first call.
FMI3_EXPORT fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3GetFMUState";
  if (invalidState(c, Fmi3Call::FMUState, name) || nullPointer(c, name, "FMUState", FMUState))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s", name);
  FmuStateRecord* record = nullptr;
  if (*FMUState != nullptr) {
    // An earlier state of this unit: its memory is used again.
    record = liveStateRecord(c, name, *FMUState);
    if (record == nullptr) return finish(c, fmiError);
  }
  // record goes in as null for a new state or as the checked old record. The handle is stored only
  // on fmiOK, so after a failure the importer's variable still holds what it held before.
  const FmiStatus status = takeState(c, name, record);
  if (status == fmiOK) *FMUState = record;
  return finish(c, status);
}

FMI3_EXPORT fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3SetFMUState";
  if (invalidState(c, Fmi3Call::FMUState, name) || nullPointer(c, name, "FMUState", FMUState))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s", name);
  // The handle comes from the importer as a bare pointer, so it is looked up before it is
  // dereferenced. A refused handle ends the call before restoreState touches the instance.
  const FmuStateRecord* record = liveStateRecord(c, name, FMUState);
  if (record == nullptr) return finish(c, fmiError);
  return finish(c, restoreState(c, name, *record));
}

FMI3_EXPORT fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3FreeFMUState";
  if (invalidState(c, Fmi3Call::FMUState, name)) return finish(c, fmiError);
  FMI_TRACE(c, "%s", name);
  // Having nothing to free counts as success. Since a successful release sets the variable to
  // null, a second call through the same variable ends here with fmi3OK and leaves the instance's
  // state alone.
  if (FMUState == nullptr || *FMUState == nullptr) return fmi3OK;
  FmuStateRecord* record = liveStateRecord(c, name, *FMUState);
  if (record == nullptr) return finish(c, fmiError);
  // Only the importer's variable passed in is cleared afterwards. Other copies of the handle keep
  // the old pointer and must not be used again.
  releaseState(c, record);
  *FMUState = nullptr;
  return fmi3OK;
}

// The importer calls this before fmi3SerializeFMUState to learn how large a buffer to provide for
// the same state.
FMI3_EXPORT fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
  FmuInstance* c = asInstance(instance);
  const FmuStateRecord* record = checkedStateCall(c, "fmi3SerializedFMUStateSize", FMUState, "size", size);
  if (record == nullptr) return finish(c, fmiError);
  *size = serializedStateSize(c, *record);
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState,
                                             fmi3Byte serializedState[], size_t size) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3SerializeFMUState";
  const FmuStateRecord* record = checkedStateCall(c, name, FMUState, "serializedState", serializedState);
  if (record == nullptr) return finish(c, fmiError);
  // The buffer's size travels with it into serializeState, which is the place where it can be
  // compared with what the record needs; nothing is checked about it here.
  return finish(c, serializeState(c, name, *record, serializedState, size));
}

// Unlike fmi3GetFMUState, this call does not read a handle already in *FMUState: the record starts
// as null, and on success the variable is overwritten.
FMI3_EXPORT fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size,
                                               fmi3FMUState* FMUState) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3DeserializeFMUState";
  if (invalidState(c, Fmi3Call::FMUState, name) || nullPointer(c, name, "serializedState", serializedState) ||
      nullPointer(c, name, "FMUState", FMUState))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s", name);
  FmuStateRecord* record = nullptr;
  const FmiStatus status = deserializeState(c, name, serializedState, size, record);
  if (status == fmiOK) *FMUState = record;
  return finish(c, status);
}
