// Instance lifecycle: instantiation with its checks and the runtime set-up chain, experiment
// set-up, initialization mode, termination, reset and release; and the functions the unit does
// not implement.
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "fmi/call_sequence.h"
#include "fmi/fmi_logging.h"
#include "fmi/fmu_instance.h"
#include "fmi/guarded_call.h"
#include "model/zarnivo_model.h"
#include "runtime/alloc.h"
#include "runtime/data_struc.h"
#include "runtime/events.h"
#include "runtime/importer_memory.h"
#include "runtime/initialization.h"
#include "runtime/log.h"
#include "runtime/state_set.h"
#include "solvers/nonlinear_solver.h"
#include "util/model_info_reader.h"
#include "util/resource_uri.h"

namespace {

// The copy comes from the importer's allocator and includes the terminating zero: for "abc" it
// asks for 4 elements of 1 byte. A failed allocation is returned as null and not reported, so
// callers test the result. `text` must not be null, as strlen reads it at once.
char* copyText(ImporterAllocate allocate, const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(allocate(size, sizeof(char)));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// The process-wide settings that every instantiation and reset installs (allocation interface,
// assertion hooks, the two runtime streams) are written under one lock and only when they
// differ: instances created on several threads at once never write what others are reading.
std::mutex processWideSettingsMutex;

// std::type_identity_t keeps the second parameter out of template deduction. T comes from the
// setting alone and the value converts to it, so a function can be passed for a function pointer.
template <class T>
void installProcessWide(T& setting, const std::type_identity_t<T>& value) {
  // Comparing bytes also works for structs without an operator==, but it has a meaning only for
  // trivially copyable types. Differing padding would merely cause one more write of an equal
  // value.
  static_assert(std::is_trivially_copyable_v<T>);
  std::lock_guard<std::mutex> lock(processWideSettingsMutex);
  if (std::memcmp(&setting, &value, sizeof(T)) != 0) setting = value;
}

// The stream flags belong to the process, so releasing an instance leaves them on for the others.
void activateRuntimeStreams() {
  installProcessWide(useStream[LOG_STDOUT], 1);
  installProcessWide(useStream[LOG_ASSERT], 1);
}

// The step of the set-up chain that ran last, for the report when the chain fails.
struct SetupTrace {
  // The text is not copied, so enter() needs strings that outlive the trace; buildRuntime passes
  // literals.
  const char* step = "";
  // Set just before modelInfoInit and cleared just after it. An error that unwinds out of the read
  // therefore leaves the path here, and describe() then picks the info-file message.
  std::string infoFile;

  // Starts a step: an error text from before it is not this step's reason.
  void enter(const char* name, ThreadData* threadData) {
    step = name;
    clearLastError(threadData);
  }

  // The importer's message about a failed set-up, after `prefix` (the function name), with the
  // text of the error that ended the step when it raised one.
  std::string describe(const char* prefix, const ThreadData* threadData) const {
    // Trailing newlines go first, so a text made of newlines alone counts as no reason. With
    // prefix "fmi2Reset", step "initializeNonlinearSystems" and no reason, the result is
    // "fmi2Reset: Could not set up the model (initializeNonlinearSystems failed)."; with a reason,
    // ": " and that text replace the final period.
    std::string reason = lastErrorText(threadData);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    const std::string text = infoFile.empty()
                                 ? std::string(prefix) + ": Could not set up the model (" + step + " failed)"
                                 : std::string(prefix) + ": Could not read the model info file " + infoFile;
    return reason.empty() ? text + "." : text + ": " + reason;
  }
};

// The runtime set-up chain, in its fixed order; runs inside a guarded call. False when a step
// reports failure (errors raised by a step unwind to the guard).
bool buildRuntime(FmuInstance* c, SetupTrace& trace) {
  RuntimeData* data = c->runtimeData;
  ThreadData* threadData = c->threadData;
  trace.enter("Zarnivo_setupDataStruc", threadData);
  Zarnivo_setupDataStruc(data, threadData);
  // The mark goes up after Zarnivo_setupDataStruc has returned and before initializeDataStruc
  // starts. If the first one fails, teardownRuntime returns at once; if the second fails part way,
  // deInitializeDataStruc still runs on what it left behind.
  c->setupProgress = setupDataStruc;
  trace.enter("initializeDataStruc", threadData);
  initializeDataStruc(data, threadData);
  trace.enter("setting the start values", threadData);
  setDefaultStartValues(c);
  setAllParamsToStart(data);
  setAllVarsToStart(data);
  trace.enter("read_input_fmu", threadData);
  // The callback is optional. A non-zero result ends the chain by returning false, without an
  // error being raised here, so the report may have only the step name to show.
  if (data->callbacks->read_input_fmu != nullptr &&
      data->callbacks->read_input_fmu(data->modelData, data->simulationInfo) != 0)
    return false;
  // Without a resources directory there is no info file.
  if (const char* infoFile = data->modelData->modelInfo.fileName) {
    trace.enter("modelInfoInit", threadData);
    trace.infoFile = infoFile;
    modelInfoInit(&data->modelData->modelInfo);
    trace.infoFile.clear();
  }
  // Raised before the systems are initialized, not after, so that a failure halfway still makes
  // teardownRuntime call freeNonlinearSystems.
  c->setupProgress = setupNonlinear;
  trace.enter("initializeNonlinearSystems", threadData);
  if (initializeNonlinearSystems(data, threadData) != 0) return false;
  trace.enter("initializeStateSetJacobians", threadData);
  initializeStateSetJacobians(data, threadData);
  c->setupProgress = setupComplete;
  // Clears the error text once more: a message left by a step that succeeded must not pass for the
  // reason of a later failure.
  trace.enter("", threadData);
  return true;
}

// The co-simulation solver record. A method that cannot be used is reported and left for
// fmi2DoStep to refuse; only exhausted memory ends the set-up (fmi2Fatal). `reported` tells
// whether the solver set-up has already sent the importer its message about that.
fmi2Status setUpSolver(FmuInstance* c, bool& reported) {
  reported = false;
  // For model exchange the pointer is set to null, which releaseInstance and fmi2Reset test before
  // they release a solver.
  if (c->type != fmi2CoSimulation) {
    c->coSimSolver = nullptr;
    return fmi2OK;
  }
  if (FMI2CS_initializeSolverData(c) != kSolverOutOfMemory) return fmi2OK;
  // The solver set-up's own message depends on the logStatusError category, so `reported` follows
  // that flag. When the category is off, the caller issues its own "Out of memory." message.
  reported = isCategoryLogged(c, category::logStatusError);
  return fmi2Fatal;
}

// Undoes as much of the set-up chain as ran; inside a guarded call.
void teardownRuntime(FmuInstance* c) {
  RuntimeData* data = c->runtimeData;
  ThreadData* threadData = c->threadData;
  // Progress is read and reset before anything is freed. If a destructor raises an error and
  // unwinds, a second teardown finds setupNone and returns instead of freeing the same arrays
  // again.
  const int progress = c->setupProgress;
  c->setupProgress = setupNone;
  if (progress < setupDataStruc) return;
  // External objects go first, while the runtime data handed to their destructors is still in
  // place.
  if (data->callbacks != nullptr && data->callbacks->callExternalObjectDestructors != nullptr)
    data->callbacks->callExternalObjectDestructors(data, threadData);
  // The comparisons need the progress values to ascend in chain order: a chain that stopped at
  // setupDataStruc skips this call, one that reached setupNonlinear or setupComplete makes it.
  if (progress >= setupNonlinear) freeNonlinearSystems(data, threadData);
  deInitializeDataStruc(data);
}

// Releases everything an instance holds, however far its construction got. Every record goes back
// through the importer's freeMemory; the instance's pool is released and no thread keeps a
// binding to its ThreadData.
void releaseInstance(FmuInstance* c, ImporterFree release) {
  if (c->threadData != nullptr) {
    // If one of these records is missing, the set-up chain never started and there is nothing to
    // tear down. The guard's result is dropped on purpose of the release: an error in a destructor
    // does not keep the remaining records from being returned.
    if (c->runtimeData != nullptr && c->runtimeData->modelData != nullptr &&
        c->runtimeData->simulationInfo != nullptr)
      guardedCall(c, "fmi2FreeInstance", [c] {
        teardownRuntime(c);
        return fmi2OK;
      });
    // The solver is released outside the guarded call, so the instance's ThreadData has to be
    // bound here. The binding ends with this block, before the pool and the ThreadData itself go.
    ScopedThreadBinding binding(c->threadData);
    if (c->coSimSolver != nullptr) FMI2CS_deInitializeSolverData(c);
  }
  if (c->directionalJacobian != nullptr) importerDelete(release, c->directionalJacobian);
  c->hasDirectionalJacobian = 0;
  if (RuntimeData* data = c->runtimeData) {
    if (data->modelData != nullptr && data->modelData->resourcesDir != nullptr) {
      // This text came from copyText, so it goes back through freeMemory directly, and before the
      // ModelData record that holds its address.
      release(data->modelData->resourcesDir);
      data->modelData->resourcesDir = nullptr;
    }
    importerDelete(release, data->modelData);
    importerDelete(release, data->simulationInfo);
  }
  if (c->threadData != nullptr) {
    // The order matters: first no thread may reach this ThreadData any more, then its pool is
    // released through it, and the record goes last.
    unbindThreadData(c->threadData);
    releaseMemoryPool(c->threadData);
    importerDelete(release, c->threadData);
  }
  importerDelete(release, c->runtimeData);
  if (c->instanceName != nullptr) release(c->instanceName);
  if (c->GUID != nullptr) release(c->GUID);
  // `release` is a separate parameter, so it still works once the callback record is gone. The
  // instance itself comes last because the lines above read its members.
  importerDelete(release, c->functions);
  importerDelete(release, c);
}

}  // namespace

// The platform name that the standard FMI type header uses; an importer compares it with its own
// to learn that both sides agree on the basic types.
FMI2_EXPORT const char* fmi2GetTypesPlatform(void) { return "default"; }

FMI2_EXPORT const char* fmi2GetVersion(void) { return "2.0"; }

// Calls the importer's logger directly, without the category flags of an instance, which may not
// exist yet. It picks up `functions` and `instanceName` from the surrounding function, so it works
// only where both are in scope and the logger is not null. The operand of sizeof is not evaluated,
// so the arguments are evaluated once, by the logger call.
#define INSTANTIATE_ERROR(...)                                                                          \
  ((void)sizeof(fmiLogFormatCheck(__VA_ARGS__)),                                                    \
   functions->logger(functions->componentEnvironment, textOrNull(instanceName), fmi2Error, "error",   \
                     __VA_ARGS__))

FMI2_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                                          fmi2Boolean visible, fmi2Boolean loggingOn) {
  const bool threadKey = ensureThreadKey();
  ThreadData* callerThreadData = boundThreadData();
  if (functions == nullptr || functions->logger == nullptr) return nullptr;
  if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
    INSTANTIATE_ERROR("fmi2Instantiate: Missing callback function.");
    return nullptr;
  }
  // Every call binds the instance to the calling thread through the thread key: without one, an
  // error in the model could not be caught.
  if (!threadKey) {
    INSTANTIATE_ERROR("fmi2Instantiate: No thread-local storage key could be created (the process has used up its keys).");
    return nullptr;
  }
  if (callerThreadData == nullptr) installProcessWide(krc_alloc_interface, krc_alloc_interface_pooled);
  if (instanceName == nullptr || instanceName[0] == '\0') {
    INSTANTIATE_ERROR("fmi2Instantiate: Missing instance name.");
    return nullptr;
  }
  if (fmuGUID == nullptr || std::strcmp(fmuGUID, ZARNIVO_GUID) != 0) {
    INSTANTIATE_ERROR("fmi2Instantiate: Wrong GUID %s. Expected %s.", textOrNull(fmuGUID), ZARNIVO_GUID);
    return nullptr;
  }

  const ImporterAllocate allocate = functions->allocateMemory;
  const ImporterFree release = functions->freeMemory;
  FmuInstance* c = importerNew<FmuInstance>(allocate);
  if (c == nullptr) {
    INSTANTIATE_ERROR("fmi2Instantiate: Out of memory.");
    return nullptr;
  }
  c->instanceName = copyText(allocate, instanceName);
  c->GUID = copyText(allocate, fmuGUID);
  c->functions = importerNew<fmi2CallbackFunctions>(allocate, *functions);
  c->runtimeData = importerNew<RuntimeData>(allocate);
  if (c->runtimeData != nullptr) {
    c->runtimeData->modelData = importerNew<ModelData>(allocate);
    c->runtimeData->simulationInfo = importerNew<SimulationInfo>(allocate);
  }
  c->threadData = importerNew<ThreadData>(allocate);
  c->callerThreadData = callerThreadData;
  if (c->threadData != nullptr) c->threadData->fmuInstance = c;
  if (c->runtimeData == nullptr) {
    INSTANTIATE_ERROR("fmi2Instantiate: Could not initialize the global data structure file.");
    releaseInstance(c, release);
    return nullptr;
  }
  for (int& flag : c->logCategories) flag = loggingOn;
  if (c->instanceName == nullptr || c->GUID == nullptr || c->functions == nullptr ||
      c->runtimeData->modelData == nullptr || c->runtimeData->simulationInfo == nullptr ||
      c->threadData == nullptr) {
    INSTANTIATE_ERROR("fmi2Instantiate: Out of memory.");
    releaseInstance(c, release);
    return nullptr;
  }

  installProcessWide(krc_assert, krc_assert_fmi);
  installProcessWide(krc_assert_warning, krc_assert_fmi_warning);
  c->type = fmuType;
  c->componentEnvironment = functions->componentEnvironment;
  c->loggingOn = loggingOn;
  c->state = stateInstantiated;

  // Everything from here runs runtime code: guarded, with the new instance bound.
  SetupTrace trace;
  bool reported = false;
  // A failure is reported once, below, with the importer's "error" category.
  const fmi2Status status = guardedCall(c, nullptr, [c, allocate, fmuResourceLocation, &trace, &reported] {
    const char* resources =
        fmuResourceLocation != nullptr ? Korrin_parseFmuResourcePath(fmuResourceLocation) : nullptr;
    if (resources != nullptr) {
      c->runtimeData->modelData->resourcesDir = copyText(allocate, resources);
      if (c->runtimeData->modelData->resourcesDir == nullptr) return fmi2Fatal;
    } else {
      FMI_LOG(c, category::logStatusWarning, fmi2OK, "fmi2Instantiate: Ignoring unknown resource URI: %s",
              textOrNull(fmuResourceLocation));
    }
    activateRuntimeStreams();
    if (krc_alloc_interface.init != nullptr) krc_alloc_interface.init();

    if (!buildRuntime(c, trace)) return fmi2Error;
    c->hasDirectionalJacobian = 0;
    c->directionalJacobian = nullptr;
    RuntimeData* data = c->runtimeData;
    if (data->callbacks->initialDirectionalJacobian != nullptr) {
      c->directionalJacobian = importerNew<JacobianData>(allocate);
      if (c->directionalJacobian == nullptr) return fmi2Fatal;
      if (data->callbacks->initialDirectionalJacobian(data, c->threadData, c->directionalJacobian) == 0)
        c->hasDirectionalJacobian = 1;
      else
        importerDelete(c->functions->freeMemory, c->directionalJacobian);
    }
    c->needsUpdate = 1;
    return setUpSolver(c, reported);
  });
  if (status == fmi2OK) FMI_TRACE(c, "fmi2Instantiate: GUID=%s", fmuGUID);
  if (status != fmi2OK) {
    if (status == fmi2Fatal && !reported)
      INSTANTIATE_ERROR("fmi2Instantiate: Out of memory.");
    else if (status != fmi2Fatal)
      INSTANTIATE_ERROR("%s", trace.describe("fmi2Instantiate", c->threadData).c_str());
    releaseInstance(c, release);
    return nullptr;
  }
  return c;
}

FMI2_EXPORT void fmi2FreeInstance(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  // Null is tested first, so freeing a null component does nothing and is not treated as a call in
  // the wrong state.
  if (c == nullptr || invalidState(c, FmiCall::FreeInstance)) return;
  FMI_TRACE(c, "fmi2FreeInstance");
  // The function pointer is read from the instance before the call that frees the instance;
  // `component` is invalid afterwards.
  releaseInstance(c, c->functions->freeMemory);
}

FMI2_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component component, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::SetupExperiment)) return fmi2Error;
  FMI_TRACE(c, "fmi2SetupExperiment: toleranceDefined=%d tolerance=%g startTime=%g stopTimeDefined=%d stopTime=%g",
            toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
  // The values are only stored here. fmi2EnterInitializationMode uses the tolerance and the start
  // time, and fmi2ExitInitializationMode uses the stop time for the samples.
  c->toleranceDefined = toleranceDefined;
  c->tolerance = tolerance;
  c->startTime = startTime;
  c->stopTimeDefined = stopTimeDefined;
  c->stopTime = stopTime;
  return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::EnterInitializationMode)) return fmi2Error;
  FMI_TRACE(c, "fmi2EnterInitializationMode...");
  return guardedCall(c, "fmi2EnterInitializationMode", [c] {
    RuntimeData* data = c->runtimeData;
    setZCtol(data, c->tolerance);
    setStartValues(c);
    copyStartValuestoInitValues(data);
    // The experiment's start time is the initial time: the initialization, and the samples,
    // clocks and delays it sets up, run there.
    data->simulationInfo->startTime = c->startTime;
    data->timePoints[0]->timeValue = c->startTime;
    // The initialization runs on the values now in place, whatever ran before.
    c->needsUpdate = 1;
    forgetSolvedPoints(data);
    c->state = stateInitializationMode;
    return fmi2OK;
  });
}

FMI2_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  // The next line writes through the instance, so null cannot be left to invalidState here.
  if (c == nullptr) return fmi2Error;
  c->threadData->errorStage = ERROR_SIMULATION;
  if (invalidState(c, FmiCall::ExitInitializationMode)) return fmi2Error;
  FMI_TRACE(c, "fmi2ExitInitializationMode...");
  // Set only when initialization() itself returns non-zero, which is the case that moves the
  // instance to stateError below.
  bool initializationFailed = false;
  const fmi2Status status = guardedCall(c, "fmi2EnterInitializationMode", [c, &initializationFailed] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    // A cleared needsUpdate means the initialization has already run in this mode, for instance
    // through updateIfNeeded in fmi2GetEventIndicators; it is not run twice.
    if (c->needsUpdate && initialization(data, threadData, "fmi", "", c->startTime) != 0) {
      initializationFailed = true;
      return fmi2Error;
    }
    // The samples are prepared from the initial time up to the stop time, or up to 100.0 when the
    // experiment defines none.
    initSample(data, threadData, data->timePoints[0]->timeValue, c->stopTimeDefined ? c->stopTime : 100.0);
    overwriteOldSimulationData(data);
    c->eventInfo.terminateSimulation = fmi2False;
    c->eventInfo.valuesOfContinuousStatesChanged = fmi2True;
    const double next = getNextSampleTimeFMU(data);
    fmi2Status result = fmi2OK;
    // -1.0 means that no sample is scheduled. Otherwise the next time is recorded and one event
    // update runs at once, whose status becomes the result.
    if (next == -1.0) {
      c->eventInfo.nextEventTimeDefined = fmi2False;
    } else {
      c->eventInfo.nextEventTimeDefined = fmi2True;
      c->eventInfo.nextEventTime = next;
      result = fmi2EventUpdate(c, &c->eventInfo);
    }
    if (result == fmi2OK) FMI_TRACE(c, "fmi2EnterInitializationMode: succeed");
    return result;
  });
  if (initializationFailed) {
    c->state = stateError;
    FMI_LOG(c, category::logFmi2Call, fmi2Error, "fmi2EnterInitializationMode: failed");
    return fmi2Error;
  }
  c->state = stateEventMode;
  FMI_TRACE(c, "fmi2ExitInitializationMode: succeed");
  return status;
}

FMI2_EXPORT fmi2Status fmi2Terminate(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::Terminate)) return fmi2Error;
  FMI_TRACE(c, "fmi2Terminate");
  return guardedCall(c, "fmi2Terminate", [c] {
    c->state = stateTerminated;
    return fmi2OK;
  });
}

// Rebuilds the runtime inside the existing instance, so the component pointer the importer holds
// stays valid. The old runtime and solver are taken down first, then the same chain as in
// fmi2Instantiate runs.
FMI2_EXPORT fmi2Status fmi2Reset(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::Reset)) return fmi2Error;
  FMI_TRACE(c, "fmi2Reset");
  SetupTrace trace;
  bool reported = false;
  const fmi2Status status = guardedCall(c, nullptr, [c, &trace, &reported] {
    // The arrays of the old runtime are released whatever the state, terminated included.
    teardownRuntime(c);
    // The old solver record must go before setUpSolver, which sets up a new one or, for model
    // exchange, overwrites the pointer with null.
    if (c->coSimSolver != nullptr) FMI2CS_deInitializeSolverData(c);
    activateRuntimeStreams();
    if (!buildRuntime(c, trace)) return fmi2Error;
    if (const fmi2Status solver = setUpSolver(c, reported); solver != fmi2OK) return solver;
    c->needsUpdate = 1;
    c->state = stateInstantiated;
    return fmi2OK;
  });
  if (status != fmi2OK) {
    // Only fmi2Reset and fmi2FreeInstance are accepted until a reset succeeds.
    c->state = stateError;
    // The same split as in fmi2Instantiate, but the instance exists here, so the messages go out
    // under its log categories.
    if (status == fmi2Fatal && !reported)
      FMI_LOG(c, category::logStatusFatal, fmi2Fatal, "fmi2Reset: Out of memory.");
    else if (status != fmi2Fatal)
      FMI_LOG(c, category::logStatusError, fmi2Error, "%s", trace.describe("fmi2Reset", c->threadData).c_str());
  }
  return status;
}

// ---- Functions the unit does not implement ----

#define FMI2_UNSUPPORTED(call)          \
  unsupportedFunction(asInstance(c), FmiCall::call); \
  return fmi2Error

FMI2_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], const fmi2Real value[]) {
  FMI2_UNSUPPORTED(SetRealInputDerivatives);
}
FMI2_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[], fmi2Real value[]) {
  FMI2_UNSUPPORTED(GetRealOutputDerivatives);
}
FMI2_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) { FMI2_UNSUPPORTED(CancelStep); }
