// FMU state and its serialization: fmi2GetFMUstate, fmi2SetFMUstate, fmi2FreeFMUstate,
// fmi2SerializedFMUstateSize, fmi2SerializeFMUstate and fmi2DeSerializeFMUstate.
//
// A state is the instance's fields written by the state archive (runtime/state_archive.h): the
// instance's own (call-sequence mode, event information, experiment set-up), the runtime's
// (runtime/runtime_state.h) and, in co-simulation, the solver's. Setting a state checks the bytes
// against the instance first and changes nothing when they do not fit.
#include "fmi/fmu_state.h"

#include <new>
#include <string>
#include <string_view>

#include "fmi/call_sequence.h"
#include "fmi/co_simulation.h"
#include "fmi/fmi_logging.h"
#include "fmi/guarded_call.h"
#include "model/zarnivo_model.h"
#include "runtime/importer_memory.h"
#include "runtime/runtime_state.h"

// Turns an instance into a byte payload and back. One field walk serves the whole unit: the
// describe functions visit the same fields in the same order, and the archive passed in decides
// whether they are written, checked or read. Taking a state writes the payload into a tagged
// record that the importer holds as an opaque handle. Setting one walks the payload twice, first
// checking and then reading. Serializing wraps the payload in an envelope tied to the model GUID,
// and deserializing opens it and checks the payload before a record exists. A field added, removed
// or moved here changes the payload's layout for every pass.
void describeInstanceState(StateArchive& a, FmuInstance* c) {
  // The interface goes in as a plain value, so a read cannot switch the instance's type. It comes
  // first because the type decides below whether a solver section follows.
  a.size(static_cast<uint64_t>(c->type), "the interface (0: model exchange, 1: co-simulation)");
  const int mode = a.bounded(c->state, stateInstantiated, stateError, "the call-sequence state");
  // The range test alone is not enough: a number between stateInstantiated and stateError may
  // still name no state. The returned value is tested rather than c->state, because a checking
  // pass leaves the instance as it was.
  if (!a.failed() && std::string_view(stateToString(mode)) == "Unknown")
    a.fail("the call-sequence state", "has the value " + std::to_string(mode) + ", which is no state");
  a.field(c->eventInfo.newDiscreteStatesNeeded);
  a.field(c->eventInfo.terminateSimulation);
  a.field(c->eventInfo.nominalsOfContinuousStatesChanged);
  a.field(c->eventInfo.valuesOfContinuousStatesChanged);
  a.field(c->eventInfo.nextEventTimeDefined);
  a.field(c->eventInfo.nextEventTime);
  a.field(c->toleranceDefined);
  a.field(c->tolerance);
  a.field(c->startTime);
  a.field(c->stopTimeDefined);
  a.field(c->stopTime);
  a.field(c->needsUpdate);
  describeRuntimeState(a, c->runtimeData, c->threadData);
  // Model exchange payloads end with the runtime's part.
  if (c->type == fmi2CoSimulation) describeCoSimState(a, c->coSimSolver);
}

void describeCoSimState(StateArchive& a, CoSimSolverData* solver) {
  // Presence is stored as 1 or 0 ahead of the contents, so a payload taken with a solver record is
  // not applied to an instance without one, or the reverse.
  a.size(solver != nullptr ? 1 : 0, "the co-simulation solver record");
  // Without a record there is nothing more to describe, and after a failure the following entries
  // could not be relied on.
  if (a.failed() || solver == nullptr) return;
  a.size(static_cast<uint64_t>(solver->method), "the co-simulation method");
  a.field(solver->terminateRequested);
  a.size(solver->cvodeData != nullptr ? 1 : 0, "the CVODE integrator");
  // The integrator's own data is visited only when both sides agree that it exists.
  if (!a.failed() && solver->cvodeData != nullptr) cvode_solver_state(a, solver);
}

namespace {

// The record behind an fmi2FMUstate, or null (reported) when it is not a live state of this unit.
FmuStateRecord* stateRecord(FmuInstance* c, const char* functionName, fmi2FMUstate state) {
  auto* record = static_cast<FmuStateRecord*>(state);
  if (record != nullptr && record->tag == FmuStateRecord::kLiveTag) return record;
  FMI_LOG(c, category::logStatusError, fmi2Error, "%s: Invalid argument FMUstate: not a live FMU state of this unit.",
          functionName);
  return nullptr;
}

// The checks of a call on an existing state with one further output argument: call sequence,
// the two pointers, then the record itself; null (reported) when one fails.
const FmuStateRecord* checkedStateCall(FmuInstance* c, FmiCall call, fmi2FMUstate state, const char* argumentName,
                                       const void* argument) {
  const char* name = ruleOf(call).name;
  // The order matters: the call-sequence test comes first, and the null tests must precede
  // stateRecord, which would report a null state as one that is not live.
  if (invalidState(c, call) || nullPointer(c, name, "FMUstate", state) || nullPointer(c, name, argumentName, argument))
    return nullptr;
  FMI_TRACE(c, "%s", name);
  return stateRecord(c, name, state);
}

// Checks `payload` against the instance; the reason when it does not fit, empty when it does.
std::string misfit(FmuInstance* c, const unsigned char* payload, size_t size) {
  // Runs the same walk as a real restore, but with a checking archive, so the two cannot disagree
  // about the layout.
  StateArchive check = StateArchive::checker(payload, size);
  describeInstanceState(check, c);
  return check.complete() ? std::string() : check.error();
}

}  // namespace

// With *FMUstate null a new record is allocated; otherwise the record it points to is overwritten
// and the handle stays the same. On failure *FMUstate is not changed.
FMI2_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component component, fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetFMUstate).name;
  if (invalidState(c, FmiCall::GetFMUstate) || nullPointer(c, name, "FMUstate", FMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2GetFMUstate");
  FmuStateRecord* record = nullptr;
  if (*FMUstate != nullptr) {
    // An earlier state of this unit: its memory is used again.
    record = stateRecord(c, name, *FMUstate);
    if (record == nullptr) return fmi2Error;
  }
  // Noted before the guarded call, because the lambda fills in record and the two cases could not
  // be told apart afterwards.
  const bool fresh = record == nullptr;
  std::string error;
  // The record and the error text are captured by reference so that the clean-up below sees them
  // even when the lambda is left by an exception.
  const fmi2Status status = guardedCall(c, name, [c, &record, &error] {
    if (record == nullptr) record = importerNew<FmuStateRecord>(c->functions->allocateMemory);
    if (record == nullptr) throw std::bad_alloc();
    StateArchive write = StateArchive::writer(record->payload);
    describeInstanceState(write, c);
    if (!write.complete()) {
      error = write.error();
      return fmi2Error;
    }
    return fmi2OK;
  });
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmi2Error, "%s: The FMU state cannot be taken: %s.", name, error.c_str());
  if (status != fmi2OK) {
    // Only a record allocated by this call is released. A reused one still belongs to the
    // importer, whose handle keeps pointing to it.
    if (fresh && record != nullptr) {
      record->tag = 0;
      importerDelete(c->functions->freeMemory, record);
    }
    return status;
  }
  *FMUstate = record;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component component, fmi2FMUstate FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::SetFMUstate).name;
  if (invalidState(c, FmiCall::SetFMUstate) || nullPointer(c, name, "FMUstate", FMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2SetFMUstate");
  FmuStateRecord* record = stateRecord(c, name, FMUstate);
  if (record == nullptr) return fmi2Error;
  std::string error;
  const fmi2Status status = guardedCall(c, name, [c, record, &error] {
    // The full check has to finish before the first field is read, or a mismatch found late would
    // leave the instance half restored. For example, a co-simulation state (interface 1) given to
    // a model exchange instance (interface 0) is refused here.
    error = misfit(c, record->payload.data(), record->payload.size());
    if (!error.empty()) return fmi2Error;
    StateArchive read = StateArchive::reader(record->payload.data(), record->payload.size());
    describeInstanceState(read, c);
    // The reading pass can report an error of its own, so its result is tested as well.
    if (read.complete()) return fmi2OK;
    error = read.error();
    return fmi2Error;
  });
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmi2Error, "%s: The FMU state does not fit this instance: %s.", name,
            error.c_str());
  return status;
}

FMI2_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component component, fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::FreeFMUstate).name;
  if (invalidState(c, FmiCall::FreeFMUstate)) return fmi2Error;
  FMI_TRACE(c, "fmi2FreeFMUstate");
  // Nothing to free counts as success. As a successful free sets the handle to null, repeating the
  // call with the same variable is accepted.
  if (FMUstate == nullptr || *FMUstate == nullptr) return fmi2OK;
  FmuStateRecord* record = stateRecord(c, name, *FMUstate);
  if (record == nullptr) return fmi2Error;
  record->tag = 0;
  importerDelete(c->functions->freeMemory, record);
  *FMUstate = nullptr;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component component, fmi2FMUstate FMUstate, size_t* size) {
  FmuInstance* c = asInstance(component);
  const FmuStateRecord* record = checkedStateCall(c, FmiCall::SerializedFMUstateSize, FMUstate, "size", size);
  if (record == nullptr) return fmi2Error;
  *size = state_envelope::serializedSize(ZARNIVO_GUID, record->payload.size());
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component component, fmi2FMUstate FMUstate,
                                             fmi2Byte serializedState[], size_t size) {
  FmuInstance* c = asInstance(component);
  const FmuStateRecord* record =
      checkedStateCall(c, FmiCall::SerializeFMUstate, FMUstate, "serializedState", serializedState);
  if (record == nullptr) return fmi2Error;
  const char* name = ruleOf(FmiCall::SerializeFMUstate).name;
  auto* bytes = reinterpret_cast<unsigned char*>(serializedState);
  // The message below computes the needed size with the same function as
  // fmi2SerializedFMUstateSize, so both give the importer the same number.
  if (!state_envelope::write(ZARNIVO_GUID, record->payload, bytes, size)) {
    FMI_LOG(c, category::logStatusError, fmi2Error,
            "%s: The buffer of %zu bytes is too small: the serialized state takes %zu bytes.", name, size,
            state_envelope::serializedSize(ZARNIVO_GUID, record->payload.size()));
    return fmi2Error;
  }
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component component, const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate* FMUstate) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::DeSerializeFMUstate).name;
  if (invalidState(c, FmiCall::DeSerializeFMUstate) || nullPointer(c, name, "serializedState", serializedState) ||
      nullPointer(c, name, "FMUstate", FMUstate))
    return fmi2Error;
  FMI_TRACE(c, "fmi2DeSerializeFMUstate");
  const auto* bytes = reinterpret_cast<const unsigned char*>(serializedState);
  const unsigned char* payload = nullptr;
  size_t payloadSize = 0;
  std::string error;
  FmuStateRecord* record = nullptr;
  // The steps run from envelope to fit to allocation, so refused bytes never cost a record.
  const fmi2Status status = guardedCall(c, name, [&] {
    if (!state_envelope::open(ZARNIVO_GUID, bytes, size, payload, payloadSize, error)) return fmi2Error;
    error = misfit(c, payload, payloadSize);
    if (!error.empty()) return fmi2Error;
    record = importerNew<FmuStateRecord>(c->functions->allocateMemory);
    if (record == nullptr) throw std::bad_alloc();
    // Copies the bytes into the record, which therefore does not depend on the importer's buffer
    // after the call.
    record->payload.assign(payload, payload + payloadSize);
    return fmi2OK;
  });
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmi2Error, "%s: The serialized FMU state is refused: %s.", name,
            error.c_str());
  if (status != fmi2OK) {
    // A record exists here only if something failed after its allocation, such as the copy of the
    // payload.
    if (record != nullptr) {
      record->tag = 0;
      importerDelete(c->functions->freeMemory, record);
    }
    return status;
  }
  *FMUstate = record;
  return fmi2OK;
}
