// FMI 2.0 lifecycle: instantiation with its checks, experiment set-up, initialization mode,
// termination, reset and release, the debug logging switches; and the functions the unit does not
// implement. The work runs on the instance core (runtime/instance_lifecycle.h).
#include <cstring>

#include "base/thread_data.h"
#include "fmi2/call_sequence.h"
#include "fmi2/fmi2_front.h"
#include "model/unit_model.h"
#include "runtime/fmi_logging.h"
#include "runtime/instance_lifecycle.h"
#include "util/resource_uri.h"

namespace {

// The importer's "error" category: instantiation failures are sent whatever the flags.
#define INSTANTIATE_ERROR(...) \
  functions->logger(functions->componentEnvironment, textOrNull(instanceName), fmi2Error, "error", __VA_ARGS__)

// createInstance receives this function through request.resolveResources. A null location skips
// the parser and gives null.
const char* resolveResourceUri(const char* location) {
  return location != nullptr ? Korrin_parseFmuResourcePath(location) : nullptr;
}

// The counterpart of INSTANTIATE_ERROR for failures inside createInstance. There is no instance to
// log through at that point, so the logger, environment and name come from the request.
void reportInstantiationFailure(const InstanceRequest& request, const char* message) {
  const auto logger = reinterpret_cast<fmi2CallbackLogger>(request.importerLogger);
  logger(request.environment, textOrNull(request.instanceName), fmi2Error, "error", "%s", message);
}

}  // namespace

FMI2_EXPORT const char* fmi2GetTypesPlatform(void) { return "default"; }

FMI2_EXPORT const char* fmi2GetVersion(void) { return "2.0"; }

FMI2_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component component, fmi2Boolean loggingOn, size_t nCategories,
                                           const fmi2String categories[]) {
  FmuInstance* c = asInstance(component);
  if (c == nullptr) return fmi2Error;
  // A null array is accepted when nCategories is 0. The call has no call-sequence check, just this
  // one and the null test on the instance.
  if (nCategories > 0 && categories == nullptr) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Invalid argument %s = NULL.", "fmi2SetDebugLogging",
            "categories[]");
    return fmi2Error;
  }
  // Comparing with fmi2False turns the importer's integer flag into a bool, so 2 switches logging
  // on just as 1 does.
  setDebugLogging(c, "fmi2SetDebugLogging", loggingOn != fmi2False, nCategories, categories);
  return fmi2OK;
}

FMI2_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                                          fmi2Boolean visible, fmi2Boolean loggingOn) {
  // The key is requested first, but its result is held back until the logger is known to exist,
  // since a failure could not be reported before that.
  const bool threadKey = ensureThreadKey();
  // INSTANTIATE_ERROR calls through functions->logger, so this test must come before its first
  // use. Without a logger the importer gets a null component and no message.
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
  // An empty name is refused like a null one. The macro passes the name through textOrNull because
  // this very check, and the two before it, can fail with a null name.
  if (instanceName == nullptr || instanceName[0] == '\0') {
    INSTANTIATE_ERROR("fmi2Instantiate: Missing instance name.");
    return nullptr;
  }
  const char* guid = kZarnivoUnit.guid;
  // The comparison is exact, character by character: "{ab}" does not match "{AB}", and braces or
  // spaces count too. The null test must stand first because strcmp may not be given a null
  // pointer.
  if (fmuGUID == nullptr || std::strcmp(fmuGUID, guid) != 0) {
    INSTANTIATE_ERROR("fmi2Instantiate: Wrong GUID %s. Expected %s.", textOrNull(fmuGUID), guid);
    return nullptr;
  }
  // The request carries what the core needs in neutral types, so createInstance does not depend on
  // the FMI 2.0 callback struct. From here on, failures are reported by request.reportFailure
  // instead of the macro.
  InstanceRequest request;
  request.front = &kFmi2Front;
  request.model = &kZarnivoUnit;
  request.instanceName = instanceName;
  request.token = fmuGUID;
  request.type = fmuType;
  request.resourceLocation = fmuResourceLocation;
  request.resolveResources = resolveResourceUri;
  request.allocate = functions->allocateMemory;
  request.release = functions->freeMemory;
  // The generic function type hides the FMI 2.0 signature from the core. deliver and
  // reportInstantiationFailure cast it back before calling; both must use the type it had here.
  request.importerLogger = reinterpret_cast<void (*)()>(functions->logger);
  request.environment = functions->componentEnvironment;
  request.loggingOn = loggingOn;
  request.reportFailure = reportInstantiationFailure;
  FmuInstance* c = createInstance(request);
  // A trace needs an instance to log through, so it is skipped when creation failed; the null is
  // then returned to the importer.
  if (c != nullptr) FMI_TRACE(c, "fmi2Instantiate: GUID=%s", fmuGUID);
  return c;
}

FMI2_EXPORT void fmi2FreeInstance(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  // The function returns no status, so a refused call just leaves the instance as it is, not
  // released.
  if (c == nullptr || invalidState(c, FmiCall::FreeInstance)) return;
  FMI_TRACE(c, "fmi2FreeInstance");
  // This has to come last: the trace above still uses c, which must not be touched after the
  // release.
  releaseInstance(c);
}

FMI2_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component component, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::SetupExperiment)) return fmi2Error;
  FMI_TRACE(c, "fmi2SetupExperiment: toleranceDefined=%d tolerance=%g startTime=%g stopTimeDefined=%d stopTime=%g",
            toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
  // The values are stored as given, without comparing them. stopTime and tolerance are copied even
  // when their flags are false, so code that reads them must look at stopTimeDefined and
  // toleranceDefined first.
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
  return toFmi2(enterInitializationMode(c));
}

FMI2_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  // This explicit null test is needed because the next line goes through c before invalidState has
  // seen it.
  if (c == nullptr) return fmi2Error;
  // The stage is set ahead of the work, so an error raised inside exitInitializationMode is
  // already handled under ERROR_SIMULATION.
  c->threadData->errorStage = ERROR_SIMULATION;
  if (invalidState(c, FmiCall::ExitInitializationMode)) return fmi2Error;
  FMI_TRACE(c, "fmi2ExitInitializationMode...");
  return toFmi2(exitInitializationMode(c));
}

FMI2_EXPORT fmi2Status fmi2Terminate(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::Terminate)) return fmi2Error;
  FMI_TRACE(c, "fmi2Terminate");
  return toFmi2(terminateInstance(c));
}

FMI2_EXPORT fmi2Status fmi2Reset(fmi2Component component) {
  FmuInstance* c = asInstance(component);
  if (invalidState(c, FmiCall::Reset)) return fmi2Error;
  FMI_TRACE(c, "fmi2Reset");
  // The component handle stays the same: the importer goes on with c after a reset and still has
  // to free it.
  return toFmi2(resetInstance(c));
}

// ---- Functions the unit does not implement ----

#define FMI2_UNSUPPORTED(call)                       \
  unsupportedFunction(asInstance(c), FmiCall::call); \
  return fmi2Error

FMI2_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], const fmi2Real value[]) {
  // The macro expands to two statements, a report and a return, and uses a parameter named c. It
  // therefore fits as a whole function body; under an if without braces the return would run
  // regardless.
  FMI2_UNSUPPORTED(SetRealInputDerivatives);
}
FMI2_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[], fmi2Real value[]) {
  FMI2_UNSUPPORTED(GetRealOutputDerivatives);
}
FMI2_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) { FMI2_UNSUPPORTED(CancelStep); }
