// FMI 3.0 lifecycle: instantiation for model exchange and co-simulation with their checks,
// initialization mode with the experiment set-up, Event Mode, termination, reset and release, the
// debug logging switches; and the interface kinds and modes the unit does not offer. The work runs
// on the instance core (runtime/instance_lifecycle.h).
#include <cctype>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/thread_data.h"
#include "fmi3/fmi3_call_sequence.h"
#include "fmi3/fmi3_front.h"
#include "model/unit_model.h"
#include "runtime/fmi_logging.h"
#include "runtime/instance_lifecycle.h"
#include "runtime/model_exchange.h"

namespace {

// FMI 3.0 gives the resources as a directory path (with a trailing separator, which the core's
// copy drops).
const char* resourceDirectory(const char* path) { return path; }

// FMI 3.0 has no memory callbacks: the instance's records come from the unit's own allocator.
void* unitAllocate(size_t count, size_t size) { return zeroedArray(count, size); }

// Failures of an instantiation are reported whatever the logging switches: FMI 3.0 asks for the
// reason of a null instance.
void report(fmi3LogMessageCallback logMessage, fmi3InstanceEnvironment environment, const char* message) {
  // Without a callback the text is dropped, and the null instance is the importer's only sign of
  // the failure.
  if (logMessage != nullptr) logMessage(environment, fmi3Error, "logStatusError", message);
}

// Has the signature the core's request expects for reportFailure. It turns the generic logger
// pointer back into the FMI 3.0 callback type, so that failures inside createInstance reach the
// importer in the same way as those found in this file.
void reportInstantiationFailure(const InstanceRequest& request, const char* message) {
  report(reinterpret_cast<fmi3LogMessageCallback>(request.importerLogger), request.environment, message);
}

// An empty string counts as blank, since the loop never runs. A name of two spaces gives true,
// while " a" gives false at its second character. The text must not be null.
bool blank(const char* text) {
  // The cast to unsigned char is needed because std::isspace is defined only for EOF and unsigned
  // char values; a byte of a UTF-8 name above 127 would be negative where char is signed.
  for (const char* p = text; *p != '\0'; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Shared by both offered interfaces. The checks run in the order thread key, name, token, and the
// first failure reports its reason and returns null. Up to createInstance there is no instance to
// log on, so the messages go straight to the callback, each starting with functionName to show
// which export was called.
FmuInstance* instantiate(const char* functionName, const FrontDescription* front, int type, fmi3String instanceName,
                         fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean loggingOn,
                         fmi3InstanceEnvironment environment, fmi3LogMessageCallback logMessage,
                         CoSimulationOptions options) {
  // Every call binds the instance to the calling thread through the thread key: without one, an
  // error in the model could not be caught.
  if (!ensureThreadKey()) {
    // The temporary std::string lives until the end of this full expression, so the text is valid
    // while the callback runs but not after it returns.
    report(logMessage, environment,
           (std::string(functionName) +
            ": No thread-local storage key could be created (the process has used up its keys).")
               .c_str());
    return nullptr;
  }
  // The null test has to stand first, because blank reads through the pointer.
  if (instanceName == nullptr || blank(instanceName)) {
    report(logMessage, environment, (std::string(functionName) + ": Missing instance name.").c_str());
    return nullptr;
  }
  const char* token = kZarnivoUnit.guid;
  // The comparison is exact: another letter case or a stray space in the token is refused. As with
  // the name, null is tested before the string is read.
  if (instantiationToken == nullptr || std::strcmp(instantiationToken, token) != 0) {
    // A null token also reaches this branch, so it goes through textOrNull; appending a null char
    // pointer to a std::string is undefined.
    report(logMessage, environment,
           (std::string(functionName) + ": Wrong instantiation token " + textOrNull(instantiationToken) +
            ". Expected " + token + ".")
               .c_str());
    return nullptr;
  }
  // Everything the core needs to know about FMI 3.0 is gathered in this request, so createInstance
  // itself can serve more than one front. The strings are the importer's own pointers, handed on
  // as they came.
  InstanceRequest request;
  request.front = front;
  request.model = &kZarnivoUnit;
  request.instanceName = instanceName;
  request.token = instantiationToken;
  request.type = type;
  request.resourceLocation = resourcePath;
  request.resolveResources = resourceDirectory;
  request.trimSeparators = true;
  // No path is a unit without its resources: the defaults apply, quietly.
  request.warnUnresolved = false;
  // The two functions belong together: memory obtained through unitAllocate is given back through
  // systemFree. Changing one without the other would mix allocators.
  request.allocate = unitAllocate;
  request.release = systemFree;
  // The type is erased here because the core does not know the FMI 3.0 callback. deliver and
  // reportInstantiationFailure cast it back to exactly fmi3LogMessageCallback.
  request.importerLogger = reinterpret_cast<void (*)()>(logMessage);
  request.environment = environment;
  request.loggingOn = loggingOn;
  // For model exchange these are the default options, passed as empty braces.
  request.coSimulation = options;
  request.reportFailure = reportInstantiationFailure;
  FmuInstance* c = createInstance(request);
  // The trace needs an instance to log on, so it runs only after success. A null result is passed
  // on to the importer as it is.
  if (c != nullptr)
    FMI_TRACE(c, "%s: instantiationToken=%s resourcePath=%s", functionName, instantiationToken,
              textOrNull(resourcePath));
  return c;
}

}  // namespace

// The string is a literal with static storage, so the importer must not free it. No instance is
// needed for the call.
FMI3_EXPORT const char* fmi3GetVersion(void) { return "3.0"; }

FMI3_EXPORT fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                                           const fmi3String categories[]) {
  FmuInstance* c = asInstance(instance);
  // A null instance is answered directly, as there is nothing to log on or to change. No
  // call-sequence check follows, so this function itself refuses no state.
  if (c == nullptr) return fmi3Error;
  // The array is required only when it has elements: nCategories 0 with a null pointer goes
  // through, while nCategories 2 with a null pointer is an error that ends in finish.
  if (nCategories > 0 && nullPointer(c, "fmi3SetDebugLogging", "categories[]", categories))
    return finish(c, fmiError);
  setDebugLogging(c, "fmi3SetDebugLogging", loggingOn, nCategories, categories);
  return fmi3OK;
}

FMI3_EXPORT fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken,
                                                      fmi3String resourcePath, fmi3Boolean visible,
                                                      fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                                      fmi3LogMessageCallback logMessage) {
  // The visible argument is not handed on. The front and the interface type must match, since the
  // front carries the function name of this interface and the type steers the later mode
  // decisions.
  return instantiate("fmi3InstantiateModelExchange", &kFmi3ModelExchangeFront, interfaceModelExchange, instanceName,
                     instantiationToken, resourcePath, loggingOn, instanceEnvironment, logMessage, {});
}

FMI3_EXPORT fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken,
                                                     fmi3String resourcePath, fmi3Boolean visible,
                                                     fmi3Boolean loggingOn, fmi3Boolean eventModeUsed,
                                                     fmi3Boolean earlyReturnAllowed,
                                                     const fmi3ValueReference requiredIntermediateVariables[],
                                                     size_t nRequiredIntermediateVariables,
                                                     fmi3InstanceEnvironment instanceEnvironment,
                                                     fmi3LogMessageCallback logMessage,
                                                     fmi3IntermediateUpdateCallback intermediateUpdate) {
  const char* name = "fmi3InstantiateCoSimulation";
  // This check runs before those in instantiate, so a call that also has a wrong token gets this
  // message first. Only the count matters: the array of references is not read, and
  // intermediateUpdate is not stored.
  if (nRequiredIntermediateVariables > 0) {
    report(logMessage, instanceEnvironment,
           (std::string(name) + ": The unit has no intermediate variables (no intermediate update); "
                                "nRequiredIntermediateVariables must be 0.")
               .c_str());
    return nullptr;
  }
  CoSimulationOptions options;
  // The flag has effects long after instantiation: fmi3ExitInitializationMode reads it to choose
  // between Event Mode and Step Mode, and fmi3EnterEventMode refuses the call when it is false.
  options.eventModeUsed = eventModeUsed;
  options.earlyReturnAllowed = earlyReturnAllowed;
  return instantiate(name, &kFmi3CoSimulationFront, interfaceCoSimulation, instanceName, instantiationToken,
                     resourcePath, loggingOn, instanceEnvironment, logMessage, options);
}

FMI3_EXPORT fmi3Instance fmi3InstantiateScheduledExecution(fmi3String instanceName, fmi3String instantiationToken,
                                                           fmi3String resourcePath, fmi3Boolean visible,
                                                           fmi3Boolean loggingOn,
                                                           fmi3InstanceEnvironment instanceEnvironment,
                                                           fmi3LogMessageCallback logMessage,
                                                           fmi3ClockUpdateCallback clockUpdate,
                                                           fmi3LockPreemptionCallback lockPreemption,
                                                           fmi3UnlockPreemptionCallback unlockPreemption) {
  // The name and the token are not looked at, since the answer is null for any arguments. The
  // function name is written into the message because instantiate, which would add it, is not
  // used.
  report(logMessage, instanceEnvironment,
         "fmi3InstantiateScheduledExecution: The unit offers model exchange and co-simulation, not Scheduled "
         "Execution.");
  return nullptr;
}

FMI3_EXPORT void fmi3FreeInstance(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  // Releasing null is accepted quietly. There is no call-sequence check either, so an instance can
  // be released from any state, including after a fatal error.
  if (c == nullptr) return;
  // The trace has to come before the release, because c must not be used afterwards.
  FMI_TRACE(c, "fmi3FreeInstance");
  releaseInstance(c);
}

FMI3_EXPORT fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean toleranceDefined,
                                                   fmi3Float64 tolerance, fmi3Float64 startTime,
                                                   fmi3Boolean stopTimeDefined, fmi3Float64 stopTime) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3EnterInitializationMode";
  // The check comes before the assignments, so a refused call leaves the stored experiment as it
  // was.
  if (invalidState(c, Fmi3Call::EnterInitializationMode, name)) return finish(c, fmiError);
  FMI_TRACE(c, "%s: toleranceDefined=%d tolerance=%g startTime=%g stopTimeDefined=%d stopTime=%g", name,
            toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
  // The set-up is stored on the instance first, because enterInitializationMode receives nothing
  // but c. The tolerance and the stop time are stored even when their flags are false, so code
  // that reads them has to look at toleranceDefined and stopTimeDefined first.
  c->toleranceDefined = toleranceDefined;
  c->tolerance = tolerance;
  c->startTime = startTime;
  c->stopTimeDefined = stopTimeDefined;
  c->stopTime = stopTime;
  return finish(c, enterInitializationMode(c));
}

FMI3_EXPORT fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3ExitInitializationMode";
  // The null test cannot be left to invalidState here, as the next statement already reads
  // c->threadData.
  if (c == nullptr) return fmi3Error;
  // Set before the core's work, so that exitInitializationMode already runs under the simulation
  // stage.
  c->threadData->errorStage = ERROR_SIMULATION;
  if (invalidState(c, Fmi3Call::ExitInitializationMode, name)) return finish(c, fmiError);
  FMI_TRACE(c, "%s...", name);
  // The status is kept until the mode has been settled, because finish must act last on c->state.
  // A model-exchange instance that arrives in Event Mode stays there, as does co-simulation with
  // eventModeUsed true; with eventModeUsed false the state becomes stateStepMode.
  const FmiStatus status = exitInitializationMode(c);
  // Co-simulation without the importer's Event Mode goes on in Step Mode.
  if (c->state == stateEventMode && c->type == interfaceCoSimulation && !c->coSimulation.eventModeUsed)
    c->state = stateStepMode;
  return finish(c, status);
}

FMI3_EXPORT fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3EnterEventMode";
  if (invalidState(c, Fmi3Call::EnterEventMode, name)) return finish(c, fmiError);
  // This depends on an option of the instance and not only on its state, so it is tested in
  // addition to the call sequence. Model-exchange instances pass whatever the option holds.
  if (c->type == interfaceCoSimulation && !c->coSimulation.eventModeUsed) {
    // This value lasts only until finish below, which turns it into stateTerminated unless the
    // instance is marked fatal.
    c->state = stateError;
    FMI_LOG(c, category::logStatusError, fmiError,
            "%s: The instance was created with eventModeUsed false: the unit handles the events inside fmi3DoStep.",
            name);
    return finish(c, fmiError);
  }
  // No status comes back from the core here, so the function returns fmi3OK without going through
  // finish. The flag set next applies to both interfaces, though its purpose lies in
  // co-simulation.
  enterEventMode(c);
  // The co-simulation integrator restarts after the importer's event handling.
  c->valuesSetSinceStep = 1;
  return fmi3OK;
}

FMI3_EXPORT fmi3Status fmi3Terminate(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  if (invalidState(c, Fmi3Call::Terminate, "fmi3Terminate")) return finish(c, fmiError);
  FMI_TRACE(c, "fmi3Terminate");
  // terminateInstance runs before finish looks at c->state, so an error during termination still
  // leaves the instance in stateTerminated.
  return finish(c, terminateInstance(c));
}

FMI3_EXPORT fmi3Status fmi3Reset(fmi3Instance instance) {
  FmuInstance* c = asInstance(instance);
  if (invalidState(c, Fmi3Call::Reset, "fmi3Reset")) return finish(c, fmiError);
  FMI_TRACE(c, "fmi3Reset");
  // finish tests c->fatal before the status: as long as that flag is set, even an fmiOK from the
  // reset leaves the instance in stateError.
  return finish(c, resetInstance(c));
}

// ---- What the unit does not offer ----

namespace {

// These texts are the reasons given to notOffered. Each is shared by several functions below, so
// that the importer reads the same explanation whichever of them it calls.
constexpr const char* kNoStructuralParameters =
    "The unit has no structural parameters: it offers no Configuration Mode.";
constexpr const char* kNoClocks = "The unit has no clocks.";

}  // namespace

// Like the other refusals here, it returns the result of notOffered directly. Any effect on the
// instance's state therefore has to happen in notOffered and not in this file.
FMI3_EXPORT fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
  return notOffered(asInstance(instance), Fmi3Call::ConfigurationMode, "fmi3EnterConfigurationMode",
                    kNoStructuralParameters);
}

// Uses the same call kind as fmi3EnterConfigurationMode, so both are held to one sequence rule.
FMI3_EXPORT fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
  return notOffered(asInstance(instance), Fmi3Call::ConfigurationMode, "fmi3ExitConfigurationMode",
                    kNoStructuralParameters);
}

// For all clock functions the arguments stay unread, and notOffered is not given the output
// arrays, so these keep the importer's contents.
FMI3_EXPORT fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, fmi3Float64 intervals[],
                                              fmi3IntervalQualifier qualifiers[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3GetIntervalDecimal", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, fmi3UInt64 counters[],
                                               fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3GetIntervalFraction", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, fmi3Float64 shifts[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3GetShiftDecimal", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, fmi3UInt64 counters[],
                                            fmi3UInt64 resolutions[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3GetShiftFraction", kNoClocks);
}

// The setters share Fmi3Call::Clocks with the getters above, so a change to that sequence rule
// affects both groups.
FMI3_EXPORT fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, const fmi3Float64 intervals[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3SetIntervalDecimal", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, const fmi3UInt64 counters[],
                                               const fmi3UInt64 resolutions[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3SetIntervalFraction", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, const fmi3Float64 shifts[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3SetShiftDecimal", kNoClocks);
}

FMI3_EXPORT fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, const fmi3UInt64 counters[],
                                            const fmi3UInt64 resolutions[]) {
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3SetShiftFraction", kNoClocks);
}

// Has its own call kind and reason, as it belongs to Scheduled Execution, which
// fmi3InstantiateScheduledExecution already refuses.
FMI3_EXPORT fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference clockReference,
                                                  fmi3Float64 activationTime) {
  return notOffered(asInstance(instance), Fmi3Call::ActivateModelPartition, "fmi3ActivateModelPartition",
                    "The unit offers no Scheduled Execution: it has no model partitions.");
}
