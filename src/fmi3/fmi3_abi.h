// FMI 3.0 application binary interface: the platform types, status and enumeration values, the
// importer's callbacks and the signature of every function of the API, as the standard documents
// them. Declared here from that documentation; sizes and values are pinned by static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Fixes the types that cross the boundary between importer and unit, so that separately compiled
// binaries agree on them. The scalar typedefs build the callbacks and the signatures, and the
// signatures are function types, not pointers: name##TYPE can declare an exported function, and
// name##TYPE* can hold a symbol looked up at run time. FMI3_FUNCTION_LIST supplies the names to
// which an X macro can append TYPE, so a function added to the API needs both a type and a list
// entry. The assertions at the end stop the build when a compiler lays the types out differently.
typedef float fmi3Float32;
typedef double fmi3Float64;
typedef int8_t fmi3Int8;
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
typedef uint16_t fmi3UInt16;
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
typedef uint64_t fmi3UInt64;
// One byte per element, unlike the int-based fmi2Boolean, so arrays of the two cannot be exchanged
// by a cast.
typedef bool fmi3Boolean;
typedef char fmi3Char;
typedef const fmi3Char* fmi3String;
typedef uint8_t fmi3Byte;
// Binary data has no terminator and may contain zero bytes, so the binary getter and setter carry
// a separate size_t array with the length of each value.
typedef const fmi3Byte* fmi3Binary;
// The same C++ type as fmi3Boolean: the compiler does not tell them apart, and overloads on the
// two would collide.
typedef bool fmi3Clock;
typedef uint32_t fmi3ValueReference;

// The three handles are all void*, so passing an environment or a state where an instance belongs
// compiles without complaint.
typedef void* fmi3Instance;
typedef void* fmi3InstanceEnvironment;
typedef void* fmi3FMUState;

#define fmi3True true
#define fmi3False false

// The values rise with severity from fmi3OK to fmi3Fatal. FMI 2's pending status has no
// counterpart here.
typedef enum { fmi3OK = 0, fmi3Warning = 1, fmi3Discard = 2, fmi3Error = 3, fmi3Fatal = 4 } fmi3Status;
// Reported per dependency through the kind array of fmi3GetVariableDependencies.
typedef enum {
  fmi3Independent = 0,
  fmi3Constant = 1,
  fmi3Fixed = 2,
  fmi3Tunable = 3,
  fmi3Discrete = 4,
  fmi3Dependent = 5
} fmi3DependencyKind;
// Tells the importer whether the interval returned beside it can be used: not known yet, the same
// as before, or new.
typedef enum { fmi3IntervalNotYetKnown = 0, fmi3IntervalUnchanged = 1, fmi3IntervalChanged = 2 } fmi3IntervalQualifier;

// Callbacks the importer hands over.
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
// Among the instantiate signatures, only the one for scheduled execution accepts this callback.
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
// The first four Booleans are passed by value and inform the importer; the two trailing pointers
// are how it answers, with a request for early return and the time for it.
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
// Neither lock callback takes an environment, so the importer cannot tell from the arguments which
// instance is calling.
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

// Function types, in the order of the standard's API.
typedef const char* fmi3GetVersionTYPE(void);
typedef fmi3Status fmi3SetDebugLoggingTYPE(fmi3Instance, fmi3Boolean, size_t, const fmi3String[]);
// Instantiation has no status to return: a null handle is the sign of failure. The three strings
// are the instance name, the instantiation token and the resource path, in that order, and a
// mix-up would still compile.
typedef fmi3Instance fmi3InstantiateModelExchangeTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                                      fmi3InstanceEnvironment, fmi3LogMessageCallback);
// The third and fourth Booleans say whether Event Mode is used and whether early return is
// allowed. The reference array with its count names the variables the importer wants to reach
// during intermediate updates.
typedef fmi3Instance fmi3InstantiateCoSimulationTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                                     fmi3Boolean, fmi3Boolean, const fmi3ValueReference[], size_t,
                                                     fmi3InstanceEnvironment, fmi3LogMessageCallback,
                                                     fmi3IntermediateUpdateCallback);
typedef fmi3Instance fmi3InstantiateScheduledExecutionTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean,
                                                           fmi3Boolean, fmi3InstanceEnvironment,
                                                           fmi3LogMessageCallback, fmi3ClockUpdateCallback,
                                                           fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback);
// Returns nothing, so a failure while freeing cannot be reported through a status.
typedef void fmi3FreeInstanceTYPE(fmi3Instance);
// Each Boolean guards an optional number: the first the tolerance right after it, the second the
// stop time at the end. The start time between them is always given.
typedef fmi3Status fmi3EnterInitializationModeTYPE(fmi3Instance, fmi3Boolean, fmi3Float64, fmi3Float64, fmi3Boolean,
                                                   fmi3Float64);
typedef fmi3Status fmi3ExitInitializationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3EnterEventModeTYPE(fmi3Instance);
typedef fmi3Status fmi3TerminateTYPE(fmi3Instance);
typedef fmi3Status fmi3ResetTYPE(fmi3Instance);

// The two counts differ when array variables are read, since each one adds all its elements: a
// scalar and a vector of 3 make 2 references and 4 values.
#define FMI3_GETTER_TYPE(name, type) \
  typedef fmi3Status name##TYPE(fmi3Instance, const fmi3ValueReference[], size_t, type[], size_t);
// Like the getter type, but the values are const because they are input.
#define FMI3_SETTER_TYPE(name, type) \
  typedef fmi3Status name##TYPE(fmi3Instance, const fmi3ValueReference[], size_t, const type[], size_t);
// Each use pastes TYPE onto the name, here giving fmi3GetFloat32TYPE. The macro brings its own
// semicolon, so none follows the uses.
FMI3_GETTER_TYPE(fmi3GetFloat32, fmi3Float32)
FMI3_GETTER_TYPE(fmi3GetFloat64, fmi3Float64)
FMI3_GETTER_TYPE(fmi3GetInt8, fmi3Int8)
FMI3_GETTER_TYPE(fmi3GetUInt8, fmi3UInt8)
FMI3_GETTER_TYPE(fmi3GetInt16, fmi3Int16)
FMI3_GETTER_TYPE(fmi3GetUInt16, fmi3UInt16)
FMI3_GETTER_TYPE(fmi3GetInt32, fmi3Int32)
FMI3_GETTER_TYPE(fmi3GetUInt32, fmi3UInt32)
FMI3_GETTER_TYPE(fmi3GetInt64, fmi3Int64)
FMI3_GETTER_TYPE(fmi3GetUInt64, fmi3UInt64)
FMI3_GETTER_TYPE(fmi3GetBoolean, fmi3Boolean)
FMI3_GETTER_TYPE(fmi3GetString, fmi3String)
typedef fmi3Status fmi3GetBinaryTYPE(fmi3Instance, const fmi3ValueReference[], size_t, size_t[], fmi3Binary[], size_t);
// Clocks are scalar, so one count covers both the references and the values.
typedef fmi3Status fmi3GetClockTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Clock[]);
FMI3_SETTER_TYPE(fmi3SetFloat32, fmi3Float32)
FMI3_SETTER_TYPE(fmi3SetFloat64, fmi3Float64)
FMI3_SETTER_TYPE(fmi3SetInt8, fmi3Int8)
FMI3_SETTER_TYPE(fmi3SetUInt8, fmi3UInt8)
FMI3_SETTER_TYPE(fmi3SetInt16, fmi3Int16)
FMI3_SETTER_TYPE(fmi3SetUInt16, fmi3UInt16)
FMI3_SETTER_TYPE(fmi3SetInt32, fmi3Int32)
FMI3_SETTER_TYPE(fmi3SetUInt32, fmi3UInt32)
FMI3_SETTER_TYPE(fmi3SetInt64, fmi3Int64)
FMI3_SETTER_TYPE(fmi3SetUInt64, fmi3UInt64)
FMI3_SETTER_TYPE(fmi3SetBoolean, fmi3Boolean)
FMI3_SETTER_TYPE(fmi3SetString, fmi3String)
#undef FMI3_GETTER_TYPE
#undef FMI3_SETTER_TYPE
typedef fmi3Status fmi3SetBinaryTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const size_t[],
                                     const fmi3Binary[], size_t);
typedef fmi3Status fmi3SetClockTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Clock[]);
// Asked first: the count it writes tells the importer how large to make the arrays for
// fmi3GetVariableDependencies.
typedef fmi3Status fmi3GetNumberOfVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference, size_t*);
// The four arrays run in parallel, one entry per dependency: element index of the dependent,
// reference of the independent, its element index, and the kind. The last argument is their common
// length.
typedef fmi3Status fmi3GetVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                                   size_t[], fmi3DependencyKind[], size_t);
// Takes the address of the handle because the call may create the state and write the handle back;
// fmi3SetFMUState only reads it and takes it by value.
typedef fmi3Status fmi3GetFMUStateTYPE(fmi3Instance, fmi3FMUState*);
typedef fmi3Status fmi3SetFMUStateTYPE(fmi3Instance, fmi3FMUState);
// Takes the address so that the importer's handle can be set to null once the state is freed.
typedef fmi3Status fmi3FreeFMUStateTYPE(fmi3Instance, fmi3FMUState*);
// The size has to be asked before fmi3SerializeFMUState, which writes into a buffer the importer
// allocates.
typedef fmi3Status fmi3SerializedFMUStateSizeTYPE(fmi3Instance, fmi3FMUState, size_t*);
typedef fmi3Status fmi3SerializeFMUStateTYPE(fmi3Instance, fmi3FMUState, fmi3Byte[], size_t);
typedef fmi3Status fmi3DeserializeFMUStateTYPE(fmi3Instance, const fmi3Byte[], size_t, fmi3FMUState*);
// Unknowns come first, then knowns, then the seed and the result. The seed has one entry per known
// value and the result one per unknown value: 2 scalar unknowns and 3 scalar knowns take 3 seeds
// and give 2 results.
typedef fmi3Status fmi3GetDirectionalDerivativeTYPE(fmi3Instance, const fmi3ValueReference[], size_t,
                                                    const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                                    fmi3Float64[], size_t);
// The signature equals the directional one, so the compiler cannot catch a swap, but the lengths
// are reversed: 2 scalar unknowns and 3 scalar knowns take 2 seeds and give 3 results.
typedef fmi3Status fmi3GetAdjointDerivativeTYPE(fmi3Instance, const fmi3ValueReference[], size_t,
                                                const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                                fmi3Float64[], size_t);
typedef fmi3Status fmi3EnterConfigurationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3ExitConfigurationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3GetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                              fmi3IntervalQualifier[]);
// The interval is a counter divided by a resolution, both integers, so a third of a second is
// exact as 1 and 3, which a Float64 cannot hold.
typedef fmi3Status fmi3GetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                               fmi3UInt64[], fmi3IntervalQualifier[]);
typedef fmi3Status fmi3GetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Float64[]);
typedef fmi3Status fmi3GetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                            fmi3UInt64[]);
typedef fmi3Status fmi3SetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Float64[]);
typedef fmi3Status fmi3SetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                               const fmi3UInt64[]);
typedef fmi3Status fmi3SetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Float64[]);
typedef fmi3Status fmi3SetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                            const fmi3UInt64[]);
typedef fmi3Status fmi3EvaluateDiscreteStatesTYPE(fmi3Instance);
// Everything after the instance is output. The fifth Boolean says whether the event time that
// follows it is defined.
typedef fmi3Status fmi3UpdateDiscreteStatesTYPE(fmi3Instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                                fmi3Boolean*, fmi3Float64*);
typedef fmi3Status fmi3EnterContinuousTimeModeTYPE(fmi3Instance);
// The input Boolean comes first; the two pointers report whether Event Mode must be entered and
// whether the simulation should end.
typedef fmi3Status fmi3CompletedIntegratorStepTYPE(fmi3Instance, fmi3Boolean, fmi3Boolean*, fmi3Boolean*);
typedef fmi3Status fmi3SetTimeTYPE(fmi3Instance, fmi3Float64);
typedef fmi3Status fmi3SetContinuousStatesTYPE(fmi3Instance, const fmi3Float64[], size_t);
typedef fmi3Status fmi3GetContinuousStateDerivativesTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetEventIndicatorsTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetContinuousStatesTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetNominalsOfContinuousStatesTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetNumberOfEventIndicatorsTYPE(fmi3Instance, size_t*);
typedef fmi3Status fmi3GetNumberOfContinuousStatesTYPE(fmi3Instance, size_t*);
typedef fmi3Status fmi3EnterStepModeTYPE(fmi3Instance);
// The orders array holds one derivative order for each value reference.
typedef fmi3Status fmi3GetOutputDerivativesTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                                fmi3Float64[], size_t);
// The three Boolean outputs have the same type, so only their order separates them: event handling
// needed, terminate, early return.
typedef fmi3Status fmi3DoStepTYPE(fmi3Instance, fmi3Float64, fmi3Float64, fmi3Boolean, fmi3Boolean*, fmi3Boolean*,
                                  fmi3Boolean*, fmi3Float64*);
typedef fmi3Status fmi3ActivateModelPartitionTYPE(fmi3Instance, fmi3ValueReference, fmi3Float64);

}  // extern "C"

// The export list, once: X(name) for each function of the API. Used by the library's
// declarations, by importers that resolve the symbols with dlsym, and by the export test.
#define FMI3_FUNCTION_LIST(X)                                                                                 \
  X(fmi3GetVersion) X(fmi3SetDebugLogging) X(fmi3InstantiateModelExchange) X(fmi3InstantiateCoSimulation)     \
  X(fmi3InstantiateScheduledExecution) X(fmi3FreeInstance) X(fmi3EnterInitializationMode)                     \
  X(fmi3ExitInitializationMode) X(fmi3EnterEventMode) X(fmi3Terminate) X(fmi3Reset) X(fmi3GetFloat32)        \
  X(fmi3GetFloat64) X(fmi3GetInt8) X(fmi3GetUInt8) X(fmi3GetInt16) X(fmi3GetUInt16) X(fmi3GetInt32)           \
  X(fmi3GetUInt32) X(fmi3GetInt64) X(fmi3GetUInt64) X(fmi3GetBoolean) X(fmi3GetString) X(fmi3GetBinary)       \
  X(fmi3GetClock) X(fmi3SetFloat32) X(fmi3SetFloat64) X(fmi3SetInt8) X(fmi3SetUInt8) X(fmi3SetInt16)          \
  X(fmi3SetUInt16) X(fmi3SetInt32) X(fmi3SetUInt32) X(fmi3SetInt64) X(fmi3SetUInt64) X(fmi3SetBoolean)        \
  X(fmi3SetString) X(fmi3SetBinary) X(fmi3SetClock) X(fmi3GetNumberOfVariableDependencies)                    \
  X(fmi3GetVariableDependencies) X(fmi3GetFMUState) X(fmi3SetFMUState) X(fmi3FreeFMUState)                    \
  X(fmi3SerializedFMUStateSize) X(fmi3SerializeFMUState) X(fmi3DeserializeFMUState)                           \
  X(fmi3GetDirectionalDerivative) X(fmi3GetAdjointDerivative) X(fmi3EnterConfigurationMode)                   \
  X(fmi3ExitConfigurationMode) X(fmi3GetIntervalDecimal) X(fmi3GetIntervalFraction) X(fmi3GetShiftDecimal)    \
  X(fmi3GetShiftFraction) X(fmi3SetIntervalDecimal) X(fmi3SetIntervalFraction) X(fmi3SetShiftDecimal)         \
  X(fmi3SetShiftFraction) X(fmi3EvaluateDiscreteStates) X(fmi3UpdateDiscreteStates)                           \
  X(fmi3EnterContinuousTimeMode) X(fmi3CompletedIntegratorStep) X(fmi3SetTime) X(fmi3SetContinuousStates)     \
  X(fmi3GetContinuousStateDerivatives) X(fmi3GetEventIndicators) X(fmi3GetContinuousStates)                   \
  X(fmi3GetNominalsOfContinuousStates) X(fmi3GetNumberOfEventIndicators) X(fmi3GetNumberOfContinuousStates)   \
  X(fmi3EnterStepMode) X(fmi3GetOutputDerivatives) X(fmi3DoStep) X(fmi3ActivateModelPartition)

static_assert(sizeof(fmi3Float32) == 4 && sizeof(fmi3Float64) == 8, "floating point types");
// C++ leaves sizeof(bool) to the implementation, so the one-byte size has to be checked.
static_assert(sizeof(fmi3Boolean) == 1 && sizeof(fmi3Clock) == 1, "boolean types are C's bool");
static_assert(sizeof(fmi3ValueReference) == 4, "value references are 32-bit unsigned");
// An enum's underlying type is the compiler's choice; this holds it to the size of int for return
// values and callbacks.
static_assert(sizeof(fmi3Status) == sizeof(int) && fmi3Fatal == 4, "status values");
static_assert(fmi3Dependent == 5 && fmi3IntervalChanged == 2, "enumeration values");
static_assert(sizeof(fmi3Instance) == sizeof(void*) && sizeof(fmi3FMUState) == sizeof(void*), "handles");
