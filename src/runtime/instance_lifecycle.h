// The lifecycle of an instance on the instance core: creation with the runtime set-up chain,
// initialization mode, termination, reset and release. The fronts check the call sequence and the
// importer's arguments (callbacks, name, token) first and report those failures themselves.
#pragma once

#include "runtime/fmu_instance.h"

// What a front asks an instance to be created with.
struct InstanceRequest {
  const FrontDescription* front = nullptr;
  const UnitModel* model = nullptr;
  const char* instanceName = nullptr;  // not empty
  const char* token = nullptr;         // the model's GUID
  int type = interfaceModelExchange;
  // The resources: the location as the importer gave it and the front's reading of it into a
  // directory (null when it has none); `warnUnresolved` reports a location that gives none.
  const char* resourceLocation = nullptr;
  const char* (*resolveResources)(const char* location) = nullptr;
  bool warnUnresolved = true;
  // The copy of the directory loses its trailing separators (FMI 3.0 paths end in one).
  bool trimSeparators = false;
  ImporterAllocate allocate = nullptr;
  ImporterFree release = nullptr;
  void (*importerLogger)() = nullptr;
  void* environment = nullptr;
  int loggingOn = 0;
  CoSimulationOptions coSimulation;
  // Reports a failed creation to the importer (the front's logger and category).
  void (*reportFailure)(const InstanceRequest& request, const char* message) = nullptr;
};

// Creates the instance: its records, the runtime set-up chain and, in co-simulation, the solver.
// Null after one report through request.reportFailure; whatever was built is released.
FmuInstance* createInstance(const InstanceRequest& request);
// Releases everything the instance holds, the record itself last.
void releaseInstance(FmuInstance* c);
// Installs the instance's assertion hooks and runtime streams (process-wide, under one lock).
void installInstanceHooks();

// Initialization Mode with the experiment set-up already stored in the instance: the zero-crossing
// tolerance, the start values as the importer set them, the start time.
FmiStatus enterInitializationMode(FmuInstance* c);
// Runs the initialization if still needed and prepares event handling; the instance is then in
// Event Mode (in Error when the initialization failed).
FmiStatus exitInitializationMode(FmuInstance* c);
FmiStatus terminateInstance(FmuInstance* c);
// Rebuilds the runtime behind the instance: Instantiated with the start values again; name,
// callbacks, logging flags and experiment set-up stay. On failure (reported) the instance is in
// Error and only a reset or the release may run.
FmiStatus resetInstance(FmuInstance* c);
