// The FMI component: one FmuInstance per successful fmi2Instantiate, with its call-sequence
// state, logging flags, experiment set-up and the runtime records it owns.
#pragma once

#include <cstddef>

#include "fmi/fmi2_functions.h"

struct RuntimeData;
struct ThreadData;
struct JacobianData;
struct CoSimSolverData;

// Call-sequence states, one bit each; the masks of fmi/call_sequence.h are unions of these bits.
enum ModelState : int {
  stateInstantiated = 1,
  stateInitializationMode = 2,
  stateContinuousTimeMode = 4,
  stateEventMode = 8,
  stateTerminated = 32,
  stateError = 64,
};

// Logging categories; the index is also the index into FmuInstance::logCategories.
namespace category {
enum : int {
  logEvents = 0,
  logSingularLinearSystems,
  logNonlinearSystems,
  logDynamicStateSelection,
  logStatusWarning,
  logStatusDiscard,
  logStatusError,
  logStatusFatal,
  logStatusPending,
  logAll,
  logFmi2Call,
  count,
};
}  // namespace category

inline constexpr int NUMBER_OF_CATEGORIES = category::count;

// How far the runtime set-up chain of an instance got; the tear-down undoes exactly that much.
enum SetupProgress : int {
  setupNone = 0,
  setupDataStruc = 1,      // initializeDataStruc has been entered
  setupNonlinear = 2,      // initializeNonlinearSystems has been entered
  setupComplete = 3,       // the whole chain ran: the runtime is ready for use
};

struct FmuInstance {
  char* instanceName = nullptr;
  fmi2Type type = fmi2ModelExchange;
  char* GUID = nullptr;
  fmi2CallbackFunctions* functions = nullptr;
  int loggingOn = 0;
  int logCategories[NUMBER_OF_CATEGORIES] = {};
  fmi2ComponentEnvironment componentEnvironment = nullptr;
  int state = 0;
  fmi2EventInfo eventInfo{};
  CoSimSolverData* coSimSolver = nullptr;
  RuntimeData* runtimeData = nullptr;
  ThreadData* threadData = nullptr;
  ThreadData* callerThreadData = nullptr;
  int toleranceDefined = 0;
  double tolerance = 0;
  double startTime = 0;
  int stopTimeDefined = 0;
  double stopTime = 0;
  int needsUpdate = 0;
  int hasDirectionalJacobian = 0;
  JacobianData* directionalJacobian = nullptr;

  // Book-keeping of this implementation.
  int setupProgress = setupNone;
  // Raised by the value setters, cleared by fmi2DoStep: the co-simulation integrator's history
  // no longer describes the instance. (needsUpdate does not tell: any getter clears it.)
  int valuesSetSinceStep = 0;
  int guardDepth = 0;  // nesting of guarded calls; the pool is collected when the outermost ends
};

inline FmuInstance* asInstance(fmi2Component c) { return static_cast<FmuInstance*>(c); }

// A printable text for a "%s" argument that may be null.
inline const char* textOrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Value access by value reference (fmi/fmi2_values.cpp).
void setDefaultStartValues(FmuInstance* c);
void setStartValues(FmuInstance* c);
// Evaluates the equations when inputs, time or states changed: fmi2OK, fmi2Discard where a torn
// system cannot be solved in Continuous-Time Mode, or fmi2Error.
fmi2Status updateIfNeeded(FmuInstance* c, const char* functionName);
// Accessors: return false when the reference has no storage.
bool getReal(FmuInstance* c, fmi2ValueReference vr, fmi2Real* value);
bool setReal(FmuInstance* c, fmi2ValueReference vr, fmi2Real value);
bool getInteger(FmuInstance* c, fmi2ValueReference vr, fmi2Integer* value);
bool setInteger(FmuInstance* c, fmi2ValueReference vr, fmi2Integer value);
bool getBoolean(FmuInstance* c, fmi2ValueReference vr, fmi2Boolean* value);
bool setBoolean(FmuInstance* c, fmi2ValueReference vr, fmi2Boolean value);
bool getString(FmuInstance* c, fmi2ValueReference vr, fmi2String* value);
// The real variable a real reference stands for (following aliases; `negate` when the reference
// is its negation); false for parameters and references without storage.
bool realVariableOf(FmuInstance* c, fmi2ValueReference vr, size_t& index, bool& negate);
bool setString(FmuInstance* c, fmi2ValueReference vr, fmi2String value);

// Model-exchange internals (fmi/fmi2_model_exchange.cpp): not in the export table.
fmi2Status fmi2EventUpdate(fmi2Component c, fmi2EventInfo* eventInfo);
fmi2Status fmi2EventIteration(fmi2Component c, fmi2EventInfo* eventInfo);
int mapInputReference2InputNumber(fmi2ValueReference vr);
int mapOutputReference2OutputNumber(fmi2ValueReference vr);
void eventUpdate(FmuInstance* c, fmi2EventInfo* eventInfo);

// Co-simulation internals (fmi/fmi2_co_simulation.cpp). FMI2CS_initializeSolverData returns 0,
// -1 when the configured method cannot be used, or kSolverOutOfMemory.
inline constexpr int kSolverOutOfMemory = -2;
int FMI2CS_initializeSolverData(FmuInstance* c);
int FMI2CS_deInitializeSolverData(FmuInstance* c);
fmi2Status fmi2SetExternalFunction(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const void* value[]);
