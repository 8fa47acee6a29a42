// The instance core below both FMI fronts: one FmuInstance per instantiation, with its
// call-sequence state, logging flags, experiment set-up and the runtime records it owns; how the
// core reaches the importer (memory, logger) and the front's names; and what it needs of the model.
//
// The fronts (src/fmi2, src/fmi3) check the call sequence and the arguments and translate the
// standard's types; everything an instance does runs here, for both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/importer_memory.h"
#include "runtime/log_categories.h"

struct RuntimeData;
struct ThreadData;
struct JacobianData;
struct CoSimSolverData;
struct ModelData;
struct FmuInstance;

using ValueReference = unsigned int;

// Results of the core's operations, with the values both FMI versions give their statuses.
enum FmiStatus : int { fmiOK = 0, fmiWarning = 1, fmiDiscard = 2, fmiError = 3, fmiFatal = 4 };

// The interface an instance was created for.
enum InterfaceType : int { interfaceModelExchange = 0, interfaceCoSimulation = 1 };

// Call-sequence states, one bit each; the fronts' tables of allowed calls are unions of these bits.
// Step Mode is the co-simulation state of the FMI 3.0 front (the FMI 2.0 front uses no such bit).
enum ModelState : int {
  stateInstantiated = 1,
  stateInitializationMode = 2,
  stateContinuousTimeMode = 4,
  stateEventMode = 8,
  stateStepMode = 16,
  stateTerminated = 32,
  stateError = 64,
};

// Display texts of the states both FMI versions have; null for any other value (each front names
// its own further states).
constexpr const char* sharedStateName(int state) {
  switch (state) {
    case stateInstantiated: return "Instantiated";
    case stateInitializationMode: return "Initialization Mode";
    case stateContinuousTimeMode: return "Continuous-Time Mode";
    case stateEventMode: return "Event Mode";
    case stateTerminated: return "Terminated";
    default: return nullptr;
  }
}

// How far the runtime set-up chain of an instance got; the tear-down undoes exactly that much.
enum SetupProgress : int {
  setupNone = 0,
  setupDataStruc = 1,      // initializeDataStruc has been entered
  setupNonlinear = 2,      // initializeNonlinearSystems has been entered
  setupComplete = 3,       // the whole chain ran: the runtime is ready for use
};

// The event record the core fills: FMI 2.0's fmi2EventInfo field for field (FMI 3.0 hands the
// same six values out as arguments).
struct EventInfo {
  int newDiscreteStatesNeeded = 0;
  int terminateSimulation = 0;
  int nominalsOfContinuousStatesChanged = 0;
  int valuesOfContinuousStatesChanged = 0;
  int nextEventTimeDefined = 0;
  double nextEventTime = 0.0;
};

// What the core needs of a front: the names its messages show for the operations that run on the
// core, the display texts of its states, its category names, and the delivery of a message to the
// importer's logger.
struct FrontDescription {
  const char* const* categoryNames;  // NUMBER_OF_CATEGORIES names
  // Display text of a state of this front's state machine; null for a value that is none.
  const char* (*stateName)(int state);
  // Hands one formatted message to the importer.
  void (*deliver)(const FmuInstance* c, FmiStatus status, const char* category, const char* message);
  struct Names {
    const char* instantiate;
    const char* freeInstance;
    const char* reset;
    const char* enterInitializationMode;
    const char* exitInitializationMode;
    const char* terminate;
    const char* setTime;
    const char* setContinuousStates;
    const char* getContinuousStates;
    const char* getNominalsOfContinuousStates;
    const char* getDerivatives;
    const char* getEventIndicators;
    const char* completedIntegratorStep;
    const char* enterEventMode;
    const char* newDiscreteStates;
    const char* eventUpdate;
    const char* enterContinuousTimeMode;
    const char* getDirectionalDerivative;
    const char* doStep;
  } names;
  // How messages name a variable: "#r3#" with the type letter (FMI 2.0) or "#3#" (FMI 3.0).
  bool typedReferences;
};

// What the core needs of the model besides its function table (the model's binding is
// model/unit_model.h): identity, the set-up of its records, the start values of its variable
// table, its states and their derivatives, its real aliases, and its parameters.
struct UnitModel {
  const char* identifier;  // the model identifier: the binary's name, the prefix of its resources
  const char* guid;
  void (*setupDataStruc)(RuntimeData* data, ThreadData* threadData);
  void (*setDefaultStartValues)(ModelData* modelData);
  const unsigned* stateReferences;       // value references of the states, in state order
  const unsigned* derivativeReferences;  // value references of their derivatives
  size_t stateCount;
  const int* realAliasIndexes;  // per real alias: e >= 0 the reference e, e < 0 the negation of -e-1
  size_t realAliasCount;
  // A parameter of a type (0 real, 1 integer, 2 boolean) by its position: its name, and whether
  // the parameter bindings compute it (it cannot be set).
  const char* (*parameterName)(int type, size_t index);
  bool (*parameterCalculated)(int type, size_t index);
};

// How an FMI 3.0 co-simulation importer steps the instance (FMI 2.0: neither).
struct CoSimulationOptions {
  bool eventModeUsed = false;       // the importer handles events in Event Mode
  bool earlyReturnAllowed = false;  // a step may end before its end time
};

struct FmuInstance {
  char* instanceName = nullptr;
  int type = interfaceModelExchange;
  char* GUID = nullptr;
  int loggingOn = 0;
  int logCategories[NUMBER_OF_CATEGORIES] = {};
  void* componentEnvironment = nullptr;  // the importer's environment pointer, first logger argument
  int state = 0;
  EventInfo eventInfo{};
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

  // How the core reaches the importer and the model.
  const FrontDescription* front = nullptr;
  const UnitModel* model = nullptr;
  ImporterAllocate allocate = nullptr;  // the records' memory (the importer's, or the unit's own)
  ImporterFree release = nullptr;
  void (*importerLogger)() = nullptr;   // the importer's logger, in the front's type; null: none
  CoSimulationOptions coSimulation;

  // Book-keeping of this implementation.
  int setupProgress = setupNone;
  // Raised by the value setters (and by the importer's Event Mode in FMI 3.0 co-simulation),
  // cleared by the step: the co-simulation integrator's history no longer describes the instance.
  // (needsUpdate does not tell: any getter clears it.)
  int valuesSetSinceStep = 0;
  int guardDepth = 0;  // nesting of guarded calls; the pool is collected when the outermost ends
  bool fatal = false;  // FMI 3.0: a call ended fatally; only the release is left
};

inline const FrontDescription::Names& namesOf(const FmuInstance* c) { return c->front->names; }

// A printable text for a "%s" argument that may be null.
inline const char* textOrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The current time of the instance.
double instanceTime(const FmuInstance* c);
