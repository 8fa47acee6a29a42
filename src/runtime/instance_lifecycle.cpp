// The lifecycle of an instance on the instance core: creation with the runtime set-up chain,
// initialization mode, termination, reset and release.
#include "runtime/instance_lifecycle.h"

#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "base/alloc.h"
#include "base/importer_memory.h"
#include "base/log.h"
#include "runtime/co_simulation.h"
#include "runtime/data_struc.h"
#include "runtime/events.h"
#include "runtime/fmi_logging.h"
#include "runtime/guarded_call.h"
#include "runtime/initialization.h"
#include "runtime/instance_values.h"
#include "runtime/model_exchange.h"
#include "runtime/state_set.h"
#include "solvers/nonlinear_solver.h"
#include "util/model_info_reader.h"

namespace {

char* copyText(ImporterAllocate allocate, const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(allocate(size, sizeof(char)));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// The trailing slashes and backslashes go; a lone "/" stays.
void trimTrailingSeparators(char* path) {
  size_t length = std::strlen(path);
  while (length > 1 && (path[length - 1] == '/' || path[length - 1] == '\\')) path[--length] = '\0';
}

// The process-wide settings that every instantiation and reset installs (allocation interface,
// assertion hooks, the two runtime streams) are written under one lock and only when they
// differ: instances created on several threads at once never write what others are reading.
std::mutex processWideSettingsMutex;

template <class T>
void installProcessWide(T& setting, const std::type_identity_t<T>& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::lock_guard<std::mutex> lock(processWideSettingsMutex);
  if (std::memcmp(&setting, &value, sizeof(T)) != 0) setting = value;
}

void activateRuntimeStreams() {
  installProcessWide(useStream[LOG_STDOUT], 1);
  installProcessWide(useStream[LOG_ASSERT], 1);
}

// The step of the set-up chain that ran last, for the report when the chain fails.
struct SetupTrace {
  const char* step = "";
  std::string stepName;  // a step whose name is made, not a literal
  std::string infoFile;

  // Starts a step: an error text from before it is not this step's reason.
  void enter(const char* name, ThreadData* threadData) {
    step = name;
    clearLastError(threadData);
  }

  // The importer's message about a failed set-up, after `prefix` (the function name), with the
  // text of the error that ended the step when it raised one.
  std::string describe(const char* prefix, const ThreadData* threadData) const {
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
  trace.stepName = std::string(c->model->identifier) + "_setupDataStruc";
  trace.enter(trace.stepName.c_str(), threadData);
  c->model->setupDataStruc(data, threadData);
  c->setupProgress = setupDataStruc;
  trace.enter("initializeDataStruc", threadData);
  initializeDataStruc(data, threadData);
  trace.enter("setting the start values", threadData);
  setDefaultStartValues(c);
  setAllParamsToStart(data);
  setAllVarsToStart(data);
  trace.enter("read_input_fmu", threadData);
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
  c->setupProgress = setupNonlinear;
  trace.enter("initializeNonlinearSystems", threadData);
  if (initializeNonlinearSystems(data, threadData) != 0) return false;
  trace.enter("initializeStateSetJacobians", threadData);
  initializeStateSetJacobians(data, threadData);
  c->setupProgress = setupComplete;
  trace.enter("", threadData);
  return true;
}

// The co-simulation solver record. A method that cannot be used is reported and left for the
// step to refuse; only exhausted memory ends the set-up (fatal). `reported` tells whether the
// solver set-up has already sent the importer its message about that.
FmiStatus setUpSolver(FmuInstance* c, bool& reported) {
  reported = false;
  if (c->type != interfaceCoSimulation) {
    c->coSimSolver = nullptr;
    return fmiOK;
  }
  if (FMI2CS_initializeSolverData(c) != kSolverOutOfMemory) return fmiOK;
  reported = isCategoryLogged(c, category::logStatusError);
  return fmiFatal;
}

// Undoes as much of the set-up chain as ran; inside a guarded call.
void teardownRuntime(FmuInstance* c) {
  RuntimeData* data = c->runtimeData;
  ThreadData* threadData = c->threadData;
  const int progress = c->setupProgress;
  c->setupProgress = setupNone;
  if (progress < setupDataStruc) return;
  if (data->callbacks != nullptr && data->callbacks->callExternalObjectDestructors != nullptr)
    data->callbacks->callExternalObjectDestructors(data, threadData);
  if (progress >= setupNonlinear) freeNonlinearSystems(data, threadData);
  deInitializeDataStruc(data);
}

// Releases everything an instance holds, however far its construction got. Every record goes back
// through the instance's release; the instance's pool is released and no thread keeps a binding to
// its ThreadData.
void releaseRecords(FmuInstance* c) {
  const ImporterFree release = c->release;
  if (c->threadData != nullptr) {
    if (c->runtimeData != nullptr && c->runtimeData->modelData != nullptr &&
        c->runtimeData->simulationInfo != nullptr)
      guardedCall(c, namesOf(c).freeInstance, [c] {
        teardownRuntime(c);
        return fmiOK;
      });
    ScopedThreadBinding binding(c->threadData);
    if (c->coSimSolver != nullptr) FMI2CS_deInitializeSolverData(c);
  }
  if (c->directionalJacobian != nullptr) importerDelete(release, c->directionalJacobian);
  c->hasDirectionalJacobian = 0;
  if (RuntimeData* data = c->runtimeData) {
    if (data->modelData != nullptr && data->modelData->resourcesDir != nullptr) {
      release(data->modelData->resourcesDir);
      data->modelData->resourcesDir = nullptr;
    }
    importerDelete(release, data->modelData);
    importerDelete(release, data->simulationInfo);
  }
  if (c->threadData != nullptr) {
    unbindThreadData(c->threadData);
    releaseMemoryPool(c->threadData);
    importerDelete(release, c->threadData);
  }
  importerDelete(release, c->runtimeData);
  if (c->instanceName != nullptr) release(c->instanceName);
  if (c->GUID != nullptr) release(c->GUID);
  importerDelete(release, c);
}

}  // namespace

void installInstanceHooks() {
  installProcessWide(krc_assert, krc_assert_fmi);
  installProcessWide(krc_assert_warning, krc_assert_fmi_warning);
}

FmuInstance* createInstance(const InstanceRequest& request) {
  ensureThreadKey();
  ThreadData* callerThreadData = boundThreadData();
  if (callerThreadData == nullptr) installProcessWide(krc_alloc_interface, krc_alloc_interface_pooled);
  const char* instantiate = request.front->names.instantiate;
  const std::string outOfMemory = std::string(instantiate) + ": Out of memory.";
  const ImporterAllocate allocate = request.allocate;
  FmuInstance* c = importerNew<FmuInstance>(allocate);
  if (c == nullptr) {
    request.reportFailure(request, outOfMemory.c_str());
    return nullptr;
  }
  c->front = request.front;
  c->model = request.model;
  c->allocate = allocate;
  c->release = request.release;
  c->importerLogger = request.importerLogger;
  c->coSimulation = request.coSimulation;
  c->instanceName = copyText(allocate, request.instanceName);
  c->GUID = copyText(allocate, request.token);
  c->runtimeData = importerNew<RuntimeData>(allocate);
  if (c->runtimeData != nullptr) {
    c->runtimeData->modelData = importerNew<ModelData>(allocate);
    c->runtimeData->simulationInfo = importerNew<SimulationInfo>(allocate);
  }
  c->threadData = importerNew<ThreadData>(allocate);
  c->callerThreadData = callerThreadData;
  if (c->threadData != nullptr) c->threadData->fmuInstance = c;
  if (c->runtimeData == nullptr) {
    request.reportFailure(request,
                          (std::string(instantiate) + ": Could not initialize the global data structure file.").c_str());
    releaseRecords(c);
    return nullptr;
  }
  for (int& flag : c->logCategories) flag = request.loggingOn;
  if (c->instanceName == nullptr || c->GUID == nullptr || c->runtimeData->modelData == nullptr ||
      c->runtimeData->simulationInfo == nullptr || c->threadData == nullptr) {
    request.reportFailure(request, outOfMemory.c_str());
    releaseRecords(c);
    return nullptr;
  }

  installInstanceHooks();
  c->type = request.type;
  c->componentEnvironment = request.environment;
  c->loggingOn = request.loggingOn;
  c->state = stateInstantiated;

  // Everything from here runs runtime code: guarded, with the new instance bound.
  SetupTrace trace;
  bool reported = false;
  // A failure is reported once, below, through the front's report.
  const FmiStatus status = guardedCall(c, nullptr, [c, &request, &trace, &reported] {
    const char* location = request.resourceLocation;
    const char* resources = request.resolveResources(location);
    if (resources != nullptr) {
      char* directory = copyText(c->allocate, resources);
      if (directory == nullptr) return fmiFatal;
      if (request.trimSeparators) trimTrailingSeparators(directory);
      c->runtimeData->modelData->resourcesDir = directory;
    } else if (request.warnUnresolved) {
      FMI_LOG(c, category::logStatusWarning, fmiOK, "%s: Ignoring unknown resource URI: %s", namesOf(c).instantiate,
              textOrNull(location));
    }
    activateRuntimeStreams();
    if (krc_alloc_interface.init != nullptr) krc_alloc_interface.init();

    if (!buildRuntime(c, trace)) return fmiError;
    c->hasDirectionalJacobian = 0;
    c->directionalJacobian = nullptr;
    RuntimeData* data = c->runtimeData;
    if (data->callbacks->initialDirectionalJacobian != nullptr) {
      c->directionalJacobian = importerNew<JacobianData>(c->allocate);
      if (c->directionalJacobian == nullptr) return fmiFatal;
      if (data->callbacks->initialDirectionalJacobian(data, c->threadData, c->directionalJacobian) == 0)
        c->hasDirectionalJacobian = 1;
      else
        importerDelete(c->release, c->directionalJacobian);
    }
    c->needsUpdate = 1;
    return setUpSolver(c, reported);
  });
  if (status != fmiOK) {
    if (status == fmiFatal && !reported)
      request.reportFailure(request, outOfMemory.c_str());
    else if (status != fmiFatal)
      request.reportFailure(request, trace.describe(instantiate, c->threadData).c_str());
    releaseRecords(c);
    return nullptr;
  }
  return c;
}

void releaseInstance(FmuInstance* c) { releaseRecords(c); }

FmiStatus enterInitializationMode(FmuInstance* c) {
  return guardedCall(c, namesOf(c).enterInitializationMode, [c] {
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
    return fmiOK;
  });
}

FmiStatus exitInitializationMode(FmuInstance* c) {
  const char* enterName = namesOf(c).enterInitializationMode;
  bool initializationFailed = false;
  const FmiStatus status = guardedCall(c, enterName, [c, enterName, &initializationFailed] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    if (c->needsUpdate && initialization(data, threadData, "fmi", "", c->startTime) != 0) {
      initializationFailed = true;
      return fmiError;
    }
    initSample(data, threadData, data->timePoints[0]->timeValue, c->stopTimeDefined ? c->stopTime : 100.0);
    overwriteOldSimulationData(data);
    c->eventInfo.terminateSimulation = 0;
    c->eventInfo.valuesOfContinuousStatesChanged = 1;
    const double next = getNextSampleTimeFMU(data);
    FmiStatus result = fmiOK;
    if (next == -1.0) {
      c->eventInfo.nextEventTimeDefined = 0;
    } else {
      c->eventInfo.nextEventTimeDefined = 1;
      c->eventInfo.nextEventTime = next;
      result = eventUpdate(c, c->eventInfo);
    }
    if (result == fmiOK) FMI_TRACE(c, "%s: succeed", enterName);
    return result;
  });
  if (initializationFailed) {
    c->state = stateError;
    FMI_LOG(c, category::logCalls, fmiError, "%s: failed", enterName);
    return fmiError;
  }
  c->state = stateEventMode;
  FMI_TRACE(c, "%s: succeed", namesOf(c).exitInitializationMode);
  return status;
}

FmiStatus terminateInstance(FmuInstance* c) {
  return guardedCall(c, namesOf(c).terminate, [c] {
    c->state = stateTerminated;
    return fmiOK;
  });
}

FmiStatus resetInstance(FmuInstance* c) {
  const char* name = namesOf(c).reset;
  SetupTrace trace;
  bool reported = false;
  const FmiStatus status = guardedCall(c, nullptr, [c, &trace, &reported] {
    // The arrays of the old runtime are released whatever the state, terminated included.
    teardownRuntime(c);
    if (c->coSimSolver != nullptr) FMI2CS_deInitializeSolverData(c);
    activateRuntimeStreams();
    if (!buildRuntime(c, trace)) return fmiError;
    if (const FmiStatus solver = setUpSolver(c, reported); solver != fmiOK) return solver;
    c->needsUpdate = 1;
    c->state = stateInstantiated;
    return fmiOK;
  });
  if (status != fmiOK) {
    // Only a reset and the release are accepted until a reset succeeds.
    c->state = stateError;
    if (status == fmiFatal && !reported)
      FMI_LOG(c, category::logStatusFatal, fmiFatal, "%s: Out of memory.", name);
    else if (status != fmiFatal)
      FMI_LOG(c, category::logStatusError, fmiError, "%s", trace.describe(name, c->threadData).c_str());
  }
  return status;
}
