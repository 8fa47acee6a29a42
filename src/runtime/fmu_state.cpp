// FMU states and their serialization on the instance core.
//
// A state is the instance's fields written by the state archive (runtime/state_archive.h): the
// instance's own (call-sequence mode, event information, experiment set-up), the runtime's
// (runtime/runtime_state.h) and, in co-simulation, the solver's. Setting a state checks the bytes
// against the instance first and changes nothing when they do not fit.
#include "runtime/fmu_state.h"

#include <new>
#include <string>

#include "base/importer_memory.h"
#include "runtime/co_simulation.h"
#include "runtime/fmi_logging.h"
#include "runtime/guarded_call.h"
#include "runtime/runtime_state.h"

// Writing, checking and reading all run this one description, so the order of the calls is the
// byte layout. A field added, dropped or moved here changes all three together, and payloads
// serialized before such a change no longer match. The interface kind comes first because the
// co-simulation part at the end exists for that kind only.
void describeInstanceState(StateArchive& a, FmuInstance* c) {
  a.size(static_cast<uint64_t>(c->type), "the interface (0: model exchange, 1: co-simulation)");
  // The range alone is not enough: a number between the two bounds for which stateName returns
  // null is refused as well. The test uses the returned mode rather than c->state.
  const int mode = a.bounded(c->state, stateInstantiated, stateError, "the call-sequence state");
  if (!a.failed() && c->front->stateName(mode) == nullptr)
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
  if (c->type == interfaceCoSimulation) describeCoSimState(a, c->coSimSolver);
}

void describeCoSimState(StateArchive& a, CoSimSolverData* solver) {
  // Presence is recorded as 1 or 0, so a state taken with a solver record does not pass for an
  // instance that has none. The early return below also keeps the later lines from dereferencing a
  // null solver.
  a.size(solver != nullptr ? 1 : 0, "the co-simulation solver record");
  if (a.failed() || solver == nullptr) return;
  a.size(static_cast<uint64_t>(solver->method), "the co-simulation method");
  a.field(solver->terminateRequested);
  a.size(solver->cvodeData != nullptr ? 1 : 0, "the CVODE integrator");
  if (!a.failed() && solver->cvodeData != nullptr) cvode_solver_state(a, solver);
}

namespace {

// Checks `payload` against the instance; the reason when it does not fit, empty when it does.
std::string misfit(FmuInstance* c, const unsigned char* payload, size_t size) {
  // A dry run of the full description over the payload. Both restoreState and deserializeState
  // need an empty result from it before they go on.
  StateArchive check = StateArchive::checker(payload, size);
  describeInstanceState(check, c);
  return check.complete() ? std::string() : check.error();
}

// Accepts null, so the failure paths can call it even when the record was never allocated.
void discard(FmuInstance* c, FmuStateRecord*& record) {
  if (record == nullptr) return;
  record->tag = 0;
  importerDelete(c->release, record);
}

}  // namespace

FmuStateRecord* liveStateRecord(FmuInstance* c, const char* functionName, void* state) {
  auto* record = static_cast<FmuStateRecord*>(state);
  if (record != nullptr && record->tag == FmuStateRecord::kLiveTag) return record;
  FMI_LOG(c, category::logStatusError, fmiError, "%s: Invalid argument FMUstate: not a live FMU state of this unit.",
          functionName);
  return nullptr;
}

FmiStatus takeState(FmuInstance* c, const char* name, FmuStateRecord*& record) {
  // Noted before the body runs, because target is no longer null afterwards. On failure only a
  // record made by this call is discarded; one passed in by the caller stays allocated.
  const bool fresh = record == nullptr;
  std::string error;
  FmuStateRecord* target = record;
  const FmiStatus status = guardedCall(c, name, [c, &target, &error] {
    if (target == nullptr) target = importerNew<FmuStateRecord>(c->allocate);
    // guardedCall turns this into fmiFatal with its own "Out of memory." report. The error text
    // stays empty, so the failure is not logged a second time below.
    if (target == nullptr) throw std::bad_alloc();
    StateArchive write = StateArchive::writer(target->payload);
    describeInstanceState(write, c);
    if (!write.complete()) {
      error = write.error();
      return fmiError;
    }
    return fmiOK;
  });
  // An archive failure leaves the body by a normal return, which guardedCall does not log, so the
  // report is made here.
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmiError, "%s: The FMU state cannot be taken: %s.", name, error.c_str());
  if (status != fmiOK) {
    if (fresh) discard(c, target);
    return status;
  }
  // The caller's pointer changes only on success; after a failed first take it is still null.
  record = target;
  return fmiOK;
}

FmiStatus restoreState(FmuInstance* c, const char* name, const FmuStateRecord& record) {
  std::string error;
  const FmiStatus status = guardedCall(c, name, [c, &record, &error] {
    // The whole payload is checked before the reader starts, since the reader overwrites the
    // instance field by field and a misfit found halfway would leave a mixture of two states.
    error = misfit(c, record.payload.data(), record.payload.size());
    if (!error.empty()) return fmiError;
    StateArchive read = StateArchive::reader(record.payload.data(), record.payload.size());
    describeInstanceState(read, c);
    if (read.complete()) return fmiOK;
    error = read.error();
    return fmiError;
  });
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmiError, "%s: The FMU state does not fit this instance: %s.", name,
            error.c_str());
  return status;
}

void releaseState(FmuInstance* c, FmuStateRecord*& record) { discard(c, record); }

size_t serializedStateSize(const FmuInstance* c, const FmuStateRecord& record) {
  return state_envelope::serializedSize(c->model->guid, record.payload.size());
}

FmiStatus serializeState(FmuInstance* c, const char* name, const FmuStateRecord& record, unsigned char* bytes,
                         size_t size) {
  // The model's guid goes into the envelope and is passed again to open in deserializeState, and
  // serializedStateSize counts it too.
  if (state_envelope::write(c->model->guid, record.payload, bytes, size)) return fmiOK;
  FMI_LOG(c, category::logStatusError, fmiError,
          "%s: The buffer of %zu bytes is too small: the serialized state takes %zu bytes.", name, size,
          serializedStateSize(c, record));
  return fmiError;
}

FmiStatus deserializeState(FmuInstance* c, const char* name, const unsigned char* bytes, size_t size,
                           FmuStateRecord*& record) {
  const unsigned char* payload = nullptr;
  size_t payloadSize = 0;
  std::string error;
  FmuStateRecord* made = nullptr;
  const FmiStatus status = guardedCall(c, name, [&] {
    if (!state_envelope::open(c->model->guid, bytes, size, payload, payloadSize, error)) return fmiError;
    error = misfit(c, payload, payloadSize);
    if (!error.empty()) return fmiError;
    // Allocated only after the envelope and the payload have both been accepted, so refused bytes
    // leave nothing to release.
    made = importerNew<FmuStateRecord>(c->allocate);
    if (made == nullptr) throw std::bad_alloc();
    // Copies the bytes, so the record does not depend on the importer's buffer after the call. If
    // the copy runs out of memory, made is already set and the discard below releases it.
    made->payload.assign(payload, payload + payloadSize);
    return fmiOK;
  });
  if (!error.empty())
    FMI_LOG(c, category::logStatusError, fmiError, "%s: The serialized FMU state is refused: %s.", name,
            error.c_str());
  if (status != fmiOK) {
    discard(c, made);
    return status;
  }
  record = made;
  return fmiOK;
}
