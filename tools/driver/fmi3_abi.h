// FMI 3.0 application binary interface as an importer sees it: the platform types, the callback
// signatures and the type of every interface function, declared here from the documented C API.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The unit is a separately built binary and its symbols are looked up by name alone, so a wrong
// width, parameter or return type here would not be reported at load time but would corrupt a
// call. The extern "C" block matters for the function typedefs too, because language linkage is
// part of a function type in C++.
typedef float fmi3Float32;
typedef double fmi3Float64;
typedef std::int8_t fmi3Int8;
typedef std::uint8_t fmi3UInt8;
typedef std::int16_t fmi3Int16;
typedef std::uint16_t fmi3UInt16;
typedef std::int32_t fmi3Int32;
typedef std::uint32_t fmi3UInt32;
typedef std::int64_t fmi3Int64;
typedef std::uint64_t fmi3UInt64;
// Being plain bool, this lets a C++ caller hand over the address of a bool or an array of bool
// directly, with no conversion buffer.
typedef bool fmi3Boolean;
typedef char fmi3Char;
typedef const fmi3Char* fmi3String;
typedef std::uint8_t fmi3Byte;
// Points to raw bytes with no terminator, so a length has to travel beside it; the binary getter
// and setter carry a valueSizes array for that.
typedef const fmi3Byte* fmi3Binary;
typedef bool fmi3Clock;
// A handle chosen by the unit's model description, not an index: values need not be dense or start
// at zero.
typedef std::uint32_t fmi3ValueReference;
// Opaque to the importer, which passes it back unchanged. A null result from an instantiation
// function means that instantiation failed.
typedef void* fmi3Instance;
// Belongs to the importer: the unit hands it back in callbacks without looking inside, so whatever
// it points to must live as long as the instance can still call back.
typedef void* fmi3InstanceEnvironment;
typedef void* fmi3FMUState;

// The numbers are part of the binary interface and rise with severity. The instance wrapper casts
// them to its own status type without a table, so reordering either side would silently change
// meanings.
typedef enum { fmi3OK = 0, fmi3Warning = 1, fmi3Discard = 2, fmi3Error = 3, fmi3Fatal = 4 } fmi3Status;
// The numbers are fixed because the unit writes them into an array supplied by the importer.
typedef enum {
  fmi3Independent = 0,
  fmi3Constant = 1,
  fmi3Fixed = 2,
  fmi3Tunable = 3,
  fmi3Discrete = 4,
  fmi3Dependent = 5
} fmi3DependencyKind;
// Qualifies one entry of an interval query. With the value 0 there is no usable interval yet, so
// the number beside it must not be read.
typedef enum { fmi3IntervalNotYetKnown = 0, fmi3IntervalUnchanged = 1, fmi3IntervalChanged = 2 } fmi3IntervalQualifier;

// Callbacks the importer hands to the instantiation functions.
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
// Carries only the environment, not which clock changed or by how much; the importer has to query
// the intervals to find out.
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
// The last two parameters are outputs that the importer fills in: it may ask for an early return
// and name the time. Such a request makes sense only when canReturnEarly is true.
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
// Takes no environment, so an implementation cannot learn from its arguments which instance is
// calling. A lock has to be paired with the matching unlock.
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

// Common functions.
typedef const char* fmi3GetVersionTYPE(void);
// The names in categories are read together with nCategories, so a count of 0 can go with a null
// array.
typedef fmi3Status fmi3SetDebugLoggingTYPE(fmi3Instance, fmi3Boolean loggingOn, size_t nCategories,
                                           const fmi3String categories[]);
// This is a function type, not a pointer type: a table entry or a resolved symbol is declared as a
// pointer to it. Each type is the function's name plus TYPE, so a macro over the function list can
// form the type from the name.
typedef fmi3Instance fmi3InstantiateModelExchangeTYPE(fmi3String instanceName, fmi3String instantiationToken,
                                                      fmi3String resourcePath, fmi3Boolean visible,
                                                      fmi3Boolean loggingOn,
                                                      fmi3InstanceEnvironment instanceEnvironment,
                                                      fmi3LogMessageCallback logMessage);
// Compared with model exchange this adds the event mode and early return switches and the
// intermediate update callback. The reference array and its count describe the variables wanted
// during that callback, and may be null and 0 when none are.
typedef fmi3Instance fmi3InstantiateCoSimulationTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,
    const fmi3ValueReference requiredIntermediateVariables[], size_t nRequiredIntermediateVariables,
    fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3IntermediateUpdateCallback intermediateUpdate);
// The three extra callbacks serve preemptive scheduling: one reports clock changes, the other two
// bracket sections of the unit that must not be interrupted.
typedef fmi3Instance fmi3InstantiateScheduledExecutionTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,
    fmi3UnlockPreemptionCallback unlockPreemption);
// Returns no status, so a failure while freeing cannot be reported, and the handle must not be
// used afterwards.
typedef void fmi3FreeInstanceTYPE(fmi3Instance);
// Tolerance and stop time are each preceded by a flag. When the flag is false the number is
// ignored, but some value must still be passed.
typedef fmi3Status fmi3EnterInitializationModeTYPE(fmi3Instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance,
                                                   fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                                   fmi3Float64 stopTime);
typedef fmi3Status fmi3ExitInitializationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3EnterEventModeTYPE(fmi3Instance);
typedef fmi3Status fmi3TerminateTYPE(fmi3Instance);
// Returns the instance to its state after instantiation, so start values have to be set and
// initialization run again.
typedef fmi3Status fmi3ResetTYPE(fmi3Instance);

// Getting and setting values: one pair per type.
#define ZARNIVO_FMI3_GET_SET_TYPES(T)                                                                            \
  typedef fmi3Status fmi3Get##T##TYPE(fmi3Instance, const fmi3ValueReference valueReferences[],                  \
                                      size_t nValueReferences, fmi3##T values[], size_t nValues);                \
  typedef fmi3Status fmi3Set##T##TYPE(fmi3Instance, const fmi3ValueReference valueReferences[],                  \
                                      size_t nValueReferences, const fmi3##T values[], size_t nValues);
// Each use defines two types; this one yields fmi3GetFloat32TYPE and fmi3SetFloat32TYPE over
// arrays of fmi3Float32. The two counts differ when a reference names an array variable: one
// scalar and one 2 by 3 array give nValueReferences 2 and nValues 7.
ZARNIVO_FMI3_GET_SET_TYPES(Float32)
ZARNIVO_FMI3_GET_SET_TYPES(Float64)
ZARNIVO_FMI3_GET_SET_TYPES(Int8)
ZARNIVO_FMI3_GET_SET_TYPES(UInt8)
ZARNIVO_FMI3_GET_SET_TYPES(Int16)
ZARNIVO_FMI3_GET_SET_TYPES(UInt16)
ZARNIVO_FMI3_GET_SET_TYPES(Int32)
ZARNIVO_FMI3_GET_SET_TYPES(UInt32)
ZARNIVO_FMI3_GET_SET_TYPES(Int64)
ZARNIVO_FMI3_GET_SET_TYPES(UInt64)
ZARNIVO_FMI3_GET_SET_TYPES(Boolean)
ZARNIVO_FMI3_GET_SET_TYPES(String)
#undef ZARNIVO_FMI3_GET_SET_TYPES
typedef fmi3Status fmi3GetBinaryTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, size_t valueSizes[], fmi3Binary values[],
                                     size_t nValues);
// Declared by hand, as is the getter, because the macro has no place for valueSizes. Entry k of
// valueSizes is the byte length of entry k of values.
typedef fmi3Status fmi3SetBinaryTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, const size_t valueSizes[], const fmi3Binary values[],
                                     size_t nValues);
// There is no separate value count: values holds one entry per reference.
typedef fmi3Status fmi3GetClockTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Clock values[]);
typedef fmi3Status fmi3SetClockTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Clock values[]);

// Variable dependencies, FMU state, partial derivatives.
typedef fmi3Status fmi3GetNumberOfVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference valueReference,
                                                           size_t* nDependencies);
// Call the count function first and size the four arrays by its result. Entry k of each array
// describes the same dependency, so a count of 4 needs room for 4 entries in all of them.
typedef fmi3Status fmi3GetVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference dependent,
                                                   size_t elementIndicesOfDependent[],
                                                   fmi3ValueReference independents[],
                                                   size_t elementIndicesOfIndependents[],
                                                   fmi3DependencyKind dependencyKinds[], size_t nDependencies);
// Takes the address of the handle because the unit writes it: a null handle asks for a new
// snapshot, while an existing one may be overwritten and reused.
typedef fmi3Status fmi3GetFMUStateTYPE(fmi3Instance, fmi3FMUState* FMUState);
// Takes the handle by value and leaves the snapshot in place, so one snapshot can be restored more
// than once before it is freed.
typedef fmi3Status fmi3SetFMUStateTYPE(fmi3Instance, fmi3FMUState FMUState);
// Takes the address so that the unit can clear the handle after releasing the snapshot. Snapshots
// must be freed while their instance still exists.
typedef fmi3Status fmi3FreeFMUStateTYPE(fmi3Instance, fmi3FMUState* FMUState);
// Has to come before serialization, since the importer allocates the byte buffer and must know its
// length.
typedef fmi3Status fmi3SerializedFMUStateSizeTYPE(fmi3Instance, fmi3FMUState FMUState, size_t* size);
typedef fmi3Status fmi3SerializeFMUStateTYPE(fmi3Instance, fmi3FMUState FMUState, fmi3Byte serializedState[],
                                             size_t size);
// The reverse of serialization: it produces a fresh handle from the bytes, and that handle needs
// freeing like one from fmi3GetFMUState.
typedef fmi3Status fmi3DeserializeFMUStateTYPE(fmi3Instance, const fmi3Byte serializedState[], size_t size,
                                               fmi3FMUState* FMUState);
// Multiplies the matrix of partial derivatives by the seed, so the seed goes with the knowns and
// the result with the unknowns. With 2 scalar unknowns and 3 scalar knowns, nSeed is 3 and
// nSensitivity is 2.
typedef fmi3Status fmi3GetDirectionalDerivativeTYPE(fmi3Instance, const fmi3ValueReference unknowns[],
                                                    size_t nUnknowns, const fmi3ValueReference knowns[],
                                                    size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                    fmi3Float64 sensitivity[], size_t nSensitivity);
// The transposed product, with an identical signature, so the compiler cannot catch a mix-up. With
// 2 scalar unknowns and 3 scalar knowns, nSeed is 2 and nSensitivity is 3.
typedef fmi3Status fmi3GetAdjointDerivativeTYPE(fmi3Instance, const fmi3ValueReference unknowns[],
                                                size_t nUnknowns, const fmi3ValueReference knowns[],
                                                size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                fmi3Float64 sensitivity[], size_t nSensitivity);

// Configuration mode and clocks.
typedef fmi3Status fmi3EnterConfigurationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3ExitConfigurationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3GetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, fmi3Float64 intervals[],
                                              fmi3IntervalQualifier qualifiers[]);
// Gives an interval as counter divided by resolution, which avoids rounding: counter 1 with
// resolution 1000 stands for 0.001. The three output arrays run parallel to the references.
typedef fmi3Status fmi3GetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, fmi3UInt64 counters[],
                                               fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]);
// A shift delays the first tick of a clock. Unlike the interval query it has no qualifier.
typedef fmi3Status fmi3GetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, fmi3Float64 shifts[]);
typedef fmi3Status fmi3GetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, fmi3UInt64 counters[],
                                            fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3SetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, const fmi3Float64 intervals[]);
typedef fmi3Status fmi3SetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, const fmi3UInt64 counters[],
                                               const fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3SetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, const fmi3Float64 shifts[]);
typedef fmi3Status fmi3SetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, const fmi3UInt64 counters[],
                                            const fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3EvaluateDiscreteStatesTYPE(fmi3Instance);
// Used in a loop during event mode: while discreteStatesNeedUpdate comes back true another call is
// needed. nextEventTime has a meaning only when nextEventTimeDefined is true.
typedef fmi3Status fmi3UpdateDiscreteStatesTYPE(fmi3Instance, fmi3Boolean* discreteStatesNeedUpdate,
                                                fmi3Boolean* terminateSimulation,
                                                fmi3Boolean* nominalsOfContinuousStatesChanged,
                                                fmi3Boolean* valuesOfContinuousStatesChanged,
                                                fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime);

// Model exchange.
typedef fmi3Status fmi3EnterContinuousTimeModeTYPE(fmi3Instance);
// A true first flag promises that the importer will not restore a state from before the current
// point, which lets the unit discard history.
typedef fmi3Status fmi3CompletedIntegratorStepTYPE(fmi3Instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation);
typedef fmi3Status fmi3SetTimeTYPE(fmi3Instance, fmi3Float64 time);
// No references are passed, so position alone identifies a state. States, derivatives and nominals
// must therefore share one order and one length.
typedef fmi3Status fmi3SetContinuousStatesTYPE(fmi3Instance, const fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
typedef fmi3Status fmi3GetContinuousStateDerivativesTYPE(fmi3Instance, fmi3Float64 derivatives[],
                                                         size_t nContinuousStates);
// A sign change between two points, say from 0.2 to -0.1, tells the importer that a state event
// lies between them.
typedef fmi3Status fmi3GetEventIndicatorsTYPE(fmi3Instance, fmi3Float64 eventIndicators[], size_t nEventIndicators);
typedef fmi3Status fmi3GetContinuousStatesTYPE(fmi3Instance, fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
typedef fmi3Status fmi3GetNominalsOfContinuousStatesTYPE(fmi3Instance, fmi3Float64 nominals[],
                                                         size_t nContinuousStates);
// This count and the state count can change with structural parameters, so arrays sized from them
// must be sized again after such a change.
typedef fmi3Status fmi3GetNumberOfEventIndicatorsTYPE(fmi3Instance, size_t* nEventIndicators);
typedef fmi3Status fmi3GetNumberOfContinuousStatesTYPE(fmi3Instance, size_t* nContinuousStates);

// Co-simulation and scheduled execution.
typedef fmi3Status fmi3EnterStepModeTYPE(fmi3Instance);
// Entry k of orders belongs to entry k of the references; order 1 asks for the first derivative.
typedef fmi3Status fmi3GetOutputDerivativesTYPE(fmi3Instance, const fmi3ValueReference valueReferences[],
                                                size_t nValueReferences, const fmi3Int32 orders[],
                                                fmi3Float64 values[], size_t nValues);
// The target is the current point plus the step size, so 1.0 and 0.1 aim at 1.1. When the unit
// returns early, lastSuccessfulTime says how far it got, and the next step has to start there.
typedef fmi3Status fmi3DoStepTYPE(fmi3Instance, fmi3Float64 currentCommunicationPoint,
                                  fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                  fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                  fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime);
// Runs the model partition tied to one clock at the given time; there is no step size, since the
// importer's scheduler decides when each partition runs.
typedef fmi3Status fmi3ActivateModelPartitionTYPE(fmi3Instance, fmi3ValueReference clockReference,
                                                  fmi3Float64 activationTime);

}  // extern "C"

// Every interface function once: X(name). Used to resolve the symbols of a loaded binary by name.
#define FMI3_FUNCTION_LIST(X)                                                                                  \
  X(fmi3GetVersion) X(fmi3SetDebugLogging) X(fmi3InstantiateModelExchange) X(fmi3InstantiateCoSimulation)      \
  X(fmi3InstantiateScheduledExecution) X(fmi3FreeInstance) X(fmi3EnterInitializationMode)                      \
  X(fmi3ExitInitializationMode) X(fmi3EnterEventMode) X(fmi3Terminate) X(fmi3Reset) X(fmi3GetFloat32)          \
  X(fmi3GetFloat64) X(fmi3GetInt8) X(fmi3GetUInt8) X(fmi3GetInt16) X(fmi3GetUInt16) X(fmi3GetInt32)            \
  X(fmi3GetUInt32) X(fmi3GetInt64) X(fmi3GetUInt64) X(fmi3GetBoolean) X(fmi3GetString) X(fmi3GetBinary)        \
  X(fmi3GetClock) X(fmi3SetFloat32) X(fmi3SetFloat64) X(fmi3SetInt8) X(fmi3SetUInt8) X(fmi3SetInt16)           \
  X(fmi3SetUInt16) X(fmi3SetInt32) X(fmi3SetUInt32) X(fmi3SetInt64) X(fmi3SetUInt64) X(fmi3SetBoolean)         \
  X(fmi3SetString) X(fmi3SetBinary) X(fmi3SetClock) X(fmi3GetNumberOfVariableDependencies)                     \
  X(fmi3GetVariableDependencies) X(fmi3GetFMUState) X(fmi3SetFMUState) X(fmi3FreeFMUState)                     \
  X(fmi3SerializedFMUStateSize) X(fmi3SerializeFMUState) X(fmi3DeserializeFMUState)                            \
  X(fmi3GetDirectionalDerivative) X(fmi3GetAdjointDerivative) X(fmi3EnterConfigurationMode)                    \
  X(fmi3ExitConfigurationMode) X(fmi3GetIntervalDecimal) X(fmi3GetIntervalFraction) X(fmi3GetShiftDecimal)     \
  X(fmi3GetShiftFraction) X(fmi3SetIntervalDecimal) X(fmi3SetIntervalFraction) X(fmi3SetShiftDecimal)          \
  X(fmi3SetShiftFraction) X(fmi3EvaluateDiscreteStates) X(fmi3UpdateDiscreteStates)                            \
  X(fmi3EnterContinuousTimeMode) X(fmi3CompletedIntegratorStep) X(fmi3SetTime) X(fmi3SetContinuousStates)      \
  X(fmi3GetContinuousStateDerivatives) X(fmi3GetEventIndicators) X(fmi3GetContinuousStates)                    \
  X(fmi3GetNominalsOfContinuousStates) X(fmi3GetNumberOfEventIndicators) X(fmi3GetNumberOfContinuousStates)    \
  X(fmi3EnterStepMode) X(fmi3GetOutputDerivatives) X(fmi3DoStep) X(fmi3ActivateModelPartition)

// Boolean arrays cross the boundary as they are, so the element stride has to match: four of them
// occupy 4 bytes, not the 16 that an int-based boolean would take.
static_assert(sizeof(fmi3Boolean) == 1 && sizeof(fmi3ValueReference) == 4, "scalar types");
// The enumeration is returned by value and written through pointers by code built elsewhere, so
// its size has to be that of an int.
static_assert(sizeof(fmi3Status) == sizeof(int), "status is a C enumeration");
