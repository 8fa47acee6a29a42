// FMI 2.0 application binary interface: the types, callback record and function signatures
// an importer and this unit agree on. Declared here from the documented layout of the
// standard; sizes and offsets are pinned by static_asserts below.
#pragma once

#include <cstddef>

extern "C" {

// Fixes the C interface across which an importer and the unit exchange handles, arrays and
// callbacks. The importer passes its callback record to fmi2Instantiate, receives an opaque
// fmi2Component, hands that to the later calls and gives it up with fmi2FreeInstance. The
// signatures are function types, not pointer types, so one typedef can both declare an export and,
// with an added *, type a pointer obtained from dlsym. Member order, enumerator values and scalar
// sizes are part of the binary contract; the assertions at the end stop the build when a checked
// size or offset changes.
typedef void* fmi2Component;
// Belongs to the importer: the unit does not interpret it and only hands it back as the first
// argument of the callbacks.
typedef void* fmi2ComponentEnvironment;
typedef void* fmi2FMUstate;
// Unsigned, so a range check needs only the upper bound, as in vrOutOfRange.
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
// An int rather than a C++ bool: arrays of it cross the interface with four bytes per element.
typedef int fmi2Boolean;
typedef char fmi2Char;
typedef const fmi2Char* fmi2String;
// Raw bytes of a serialized state. They may contain zeros, so the length travels separately and
// string functions must not be used on them.
typedef char fmi2Byte;

#define fmi2True 1
#define fmi2False 0

// The values rise in severity from fmi2OK to fmi2Fatal, but fmi2Pending (5) stands for an
// unfinished asynchronous step, not for something worse than fatal. Code that combines results by
// taking the largest has to treat it separately.
typedef enum { fmi2OK = 0, fmi2Warning = 1, fmi2Discard = 2, fmi2Error = 3, fmi2Fatal = 4, fmi2Pending = 5 } fmi2Status;
typedef enum { fmi2ModelExchange = 0, fmi2CoSimulation = 1 } fmi2Type;
// Selects what a status query asks for, and the kind determines the getter: fmi2GetStatus for
// fmi2DoStepStatus, fmi2GetStringStatus for fmi2PendingStatus, fmi2GetRealStatus for
// fmi2LastSuccessfulTime and fmi2GetBooleanStatus for fmi2Terminated.
typedef enum {
  fmi2DoStepStatus = 0,
  fmi2PendingStatus = 1,
  fmi2LastSuccessfulTime = 2,
  fmi2Terminated = 3
} fmi2StatusKind;

// The message is a printf-style format. The compiler does not check the variadic arguments against
// it through this pointer, so their types must match exactly.
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status,
                                   fmi2String category, fmi2String message, ...);
// Has the shape of calloc: a number of objects and the size of one, not a total in bytes.
typedef void* (*fmi2CallbackAllocateMemory)(size_t nobj, size_t size);
// Memory obtained from allocateMemory goes back through this callback, not through free or delete,
// since the importer may use its own heap.
typedef void (*fmi2CallbackFreeMemory)(void* obj);
// May be null when the importer does not want asynchronous steps, so it needs a test before use.
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment, fmi2Status);

// The importer fills this record, so members may not be reordered or added. With 8-byte pointers
// it takes 40 bytes, with freeMemory at 16 and componentEnvironment at 32.
typedef struct {
  fmi2CallbackLogger logger;
  fmi2CallbackAllocateMemory allocateMemory;
  fmi2CallbackFreeMemory freeMemory;
  fmi2StepFinished stepFinished;
  fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

// Five 4-byte flags take 20 bytes; four bytes of padding then bring the double to offset 24 and
// the whole record to 32.
typedef struct {
  // While this is true, the importer has to call fmi2NewDiscreteStates again before leaving Event
  // Mode.
  fmi2Boolean newDiscreteStatesNeeded;
  fmi2Boolean terminateSimulation;
  fmi2Boolean nominalsOfContinuousStatesChanged;
  fmi2Boolean valuesOfContinuousStatesChanged;
  fmi2Boolean nextEventTimeDefined;
  // Meaningful only when nextEventTimeDefined is true.
  fmi2Real nextEventTime;
} fmi2EventInfo;

// Function types, in the order of the standard's interface: common, model exchange, co-simulation.
typedef const char* fmi2GetTypesPlatformTYPE(void);
typedef const char* fmi2GetVersionTYPE(void);
typedef fmi2Status fmi2SetDebugLoggingTYPE(fmi2Component, fmi2Boolean, size_t, const fmi2String[]);
// The arguments are instance name, type, GUID, resource location, callbacks, visible and
// loggingOn. Three of them are plain strings and two plain flags, so a swap compiles without
// complaint. A null result means failure.
typedef fmi2Component fmi2InstantiateTYPE(fmi2String, fmi2Type, fmi2String, fmi2String,
                                          const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean);
typedef void fmi2FreeInstanceTYPE(fmi2Component);
// Order: toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime. Tolerance and stop
// time count only when the flag before them is true; the start time has no flag.
typedef fmi2Status fmi2SetupExperimentTYPE(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean, fmi2Real);
typedef fmi2Status fmi2EnterInitializationModeTYPE(fmi2Component);
typedef fmi2Status fmi2ExitInitializationModeTYPE(fmi2Component);
typedef fmi2Status fmi2TerminateTYPE(fmi2Component);
typedef fmi2Status fmi2ResetTYPE(fmi2Component);
// The one count covers both arrays: the value at position i belongs to the reference at position
// i.
typedef fmi2Status fmi2GetRealTYPE(fmi2Component, const fmi2ValueReference[], size_t, fmi2Real[]);
typedef fmi2Status fmi2GetIntegerTYPE(fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[]);
typedef fmi2Status fmi2GetBooleanTYPE(fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[]);
// Only pointers are handed out. The text remains the unit's, so an importer that wants to keep it
// has to copy it.
typedef fmi2Status fmi2GetStringTYPE(fmi2Component, const fmi2ValueReference[], size_t, fmi2String[]);
typedef fmi2Status fmi2SetRealTYPE(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]);
typedef fmi2Status fmi2SetIntegerTYPE(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
typedef fmi2Status fmi2SetBooleanTYPE(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[]);
typedef fmi2Status fmi2SetStringTYPE(fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[]);
typedef fmi2Status fmi2GetFMUstateTYPE(fmi2Component, fmi2FMUstate*);
typedef fmi2Status fmi2SetFMUstateTYPE(fmi2Component, fmi2FMUstate);
// Takes the address of the handle, unlike fmi2SetFMUstateTYPE, so that the caller's copy can be
// set to null on release.
typedef fmi2Status fmi2FreeFMUstateTYPE(fmi2Component, fmi2FMUstate*);
// Called before fmi2SerializeFMUstate, to learn how large a buffer the importer must provide.
typedef fmi2Status fmi2SerializedFMUstateSizeTYPE(fmi2Component, fmi2FMUstate, size_t*);
typedef fmi2Status fmi2SerializeFMUstateTYPE(fmi2Component, fmi2FMUstate, fmi2Byte[], size_t);
typedef fmi2Status fmi2DeSerializeFMUstateTYPE(fmi2Component, const fmi2Byte[], size_t, fmi2FMUstate*);
// The two counts are independent: unknown references with their number, then known references with
// theirs. The seed array has one entry per known, the result array one per unknown.
typedef fmi2Status fmi2GetDirectionalDerivativeTYPE(fmi2Component, const fmi2ValueReference[], size_t,
                                                    const fmi2ValueReference[], size_t, const fmi2Real[],
                                                    fmi2Real[]);
typedef fmi2Status fmi2EnterEventModeTYPE(fmi2Component);
typedef fmi2Status fmi2NewDiscreteStatesTYPE(fmi2Component, fmi2EventInfo*);
typedef fmi2Status fmi2EnterContinuousTimeModeTYPE(fmi2Component);
// The first flag is input; the two pointers are outputs, telling whether to enter Event Mode and
// whether to terminate the simulation.
typedef fmi2Status fmi2CompletedIntegratorStepTYPE(fmi2Component, fmi2Boolean, fmi2Boolean*, fmi2Boolean*);
typedef fmi2Status fmi2SetTimeTYPE(fmi2Component, fmi2Real);
typedef fmi2Status fmi2SetContinuousStatesTYPE(fmi2Component, const fmi2Real[], size_t);
typedef fmi2Status fmi2GetDerivativesTYPE(fmi2Component, fmi2Real[], size_t);
typedef fmi2Status fmi2GetEventIndicatorsTYPE(fmi2Component, fmi2Real[], size_t);
typedef fmi2Status fmi2GetContinuousStatesTYPE(fmi2Component, fmi2Real[], size_t);
typedef fmi2Status fmi2GetNominalsOfContinuousStatesTYPE(fmi2Component, fmi2Real[], size_t);
// The integer array gives the order of the derivative for each reference, with 1 for the first
// derivative.
typedef fmi2Status fmi2SetRealInputDerivativesTYPE(fmi2Component, const fmi2ValueReference[], size_t,
                                                   const fmi2Integer[], const fmi2Real[]);
typedef fmi2Status fmi2GetRealOutputDerivativesTYPE(fmi2Component, const fmi2ValueReference[], size_t,
                                                    const fmi2Integer[], fmi2Real[]);
// The second real is a step length, not an end time: 1.0 and 0.5 ask for a step from 1.0 to 1.5.
typedef fmi2Status fmi2DoStepTYPE(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
typedef fmi2Status fmi2CancelStepTYPE(fmi2Component);
typedef fmi2Status fmi2GetStatusTYPE(fmi2Component, const fmi2StatusKind, fmi2Status*);
typedef fmi2Status fmi2GetRealStatusTYPE(fmi2Component, const fmi2StatusKind, fmi2Real*);
typedef fmi2Status fmi2GetIntegerStatusTYPE(fmi2Component, const fmi2StatusKind, fmi2Integer*);
typedef fmi2Status fmi2GetBooleanStatusTYPE(fmi2Component, const fmi2StatusKind, fmi2Boolean*);
typedef fmi2Status fmi2GetStringStatusTYPE(fmi2Component, const fmi2StatusKind, fmi2String*);

}  // extern "C"

// The export list, once: X(name) for each of the 44 interface functions. Used by the library's
// declarations, by importers that resolve the symbols with dlsym, and by the export test.
#define FMI2_FUNCTION_LIST(X)                                                                        \
  X(fmi2GetTypesPlatform) X(fmi2GetVersion) X(fmi2SetDebugLogging) X(fmi2Instantiate)                 \
  X(fmi2FreeInstance) X(fmi2SetupExperiment) X(fmi2EnterInitializationMode)                          \
  X(fmi2ExitInitializationMode) X(fmi2Terminate) X(fmi2Reset) X(fmi2GetReal) X(fmi2GetInteger)       \
  X(fmi2GetBoolean) X(fmi2GetString) X(fmi2SetReal) X(fmi2SetInteger) X(fmi2SetBoolean)              \
  X(fmi2SetString) X(fmi2GetFMUstate) X(fmi2SetFMUstate) X(fmi2FreeFMUstate)                         \
  X(fmi2SerializedFMUstateSize) X(fmi2SerializeFMUstate) X(fmi2DeSerializeFMUstate)                  \
  X(fmi2GetDirectionalDerivative) X(fmi2EnterEventMode) X(fmi2NewDiscreteStates)                     \
  X(fmi2EnterContinuousTimeMode) X(fmi2CompletedIntegratorStep) X(fmi2SetTime)                       \
  X(fmi2SetContinuousStates) X(fmi2GetDerivatives) X(fmi2GetEventIndicators)                         \
  X(fmi2GetContinuousStates) X(fmi2GetNominalsOfContinuousStates) X(fmi2SetRealInputDerivatives)     \
  X(fmi2GetRealOutputDerivatives) X(fmi2DoStep) X(fmi2CancelStep) X(fmi2GetStatus)                   \
  X(fmi2GetRealStatus) X(fmi2GetIntegerStatus) X(fmi2GetBooleanStatus) X(fmi2GetStringStatus)

// Holds only where function and data pointers have the same size, and fails as soon as a member is
// added.
static_assert(sizeof(fmi2CallbackFunctions) == 5 * sizeof(void*), "callback record layout");
// The size alone would not reveal that freeMemory had moved among the equally large members.
static_assert(offsetof(fmi2CallbackFunctions, freeMemory) == 2 * sizeof(void*), "callback record layout");
static_assert(offsetof(fmi2CallbackFunctions, componentEnvironment) == 4 * sizeof(void*),
              "callback record layout");
// Where double is aligned to 4 bytes the offset would be 20, and the build stops here.
static_assert(offsetof(fmi2EventInfo, nextEventTime) == 24, "event info layout");
static_assert(sizeof(fmi2EventInfo) == 32, "event info layout");
// Arrays of these types are indexed on both sides of the interface, so a different width would
// misread the elements after the first.
static_assert(sizeof(fmi2Boolean) == 4 && sizeof(fmi2ValueReference) == 4, "scalar types");
