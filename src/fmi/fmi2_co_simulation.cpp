// Co-simulation stepping: the solver record and its settings file, fmi2DoStep with the built-in
// explicit Euler method or CVODE and their shared event handling, and the external-function
// extension.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "fmi/call_sequence.h"
#include "fmi/co_simulation.h"
#include "fmi/fmi_logging.h"
#include "fmi/fmu_instance.h"
#include "runtime/event_iteration.h"
#include "runtime/runtime_data.h"
#include "runtime/thread_data.h"
#include "util/file_util.h"
#include "util/flags.h"

namespace {

// Settings messages are sent only when "logAll" is set, whatever the other categories.
#define SETTINGS_TRACE(c, ...)                                                                   \
  do {                                                                                           \
    if ((c)->logCategories[category::logAll])                                                    \
      FMI_LOG_ALWAYS((c), fmi2OK, logCategoriesNames[category::logAll], __VA_ARGS__);            \
  } while (0)

// Reads the settings file into memory and scans it. A file that cannot be read leaves the
// defaults; its error stays local to this read.
void readSettingsFile(FmuInstance* c, CoSimSolverData* solver, const char* path) {
  // All three jump slots of the thread point at the local target while the file is read, so an
  // error raised through any of them ends up in catchJump below instead of at a target set by an
  // outer caller.
  ThreadData* threadData = c->threadData;
  JumpTarget target;
  ScopedJumpSlot jumper(threadData->mrv_jumper, &target);
  ScopedJumpSlot global(threadData->globalJumpBuffer, &target);
  ScopedJumpSlot simulation(threadData->simulationJumpBuffer, &target);
  InMemoryReadMap map;
  // When the read fails, the function returns without closing the map; only a successful open is
  // paired with the close at the end.
  const bool read = catchJump(target, [&] { krc_mmap_open_read_inmemory(&map, path); });
  if (!read) {
    SETTINGS_TRACE(c, "fmi2Instantiate: Using default simulation settings.");
    return;
  }
  // Has to run before the map is closed, because it scans the mapped bytes in place. The length is
  // passed along, so the scan need not rely on a terminating zero.
  parseFlags(solver, map.data, static_cast<size_t>(map.size));
  krc_mmap_close_read_inmemory(&map);
}

// A directory or an empty file is treated like a missing one, so the caller falls back to the
// defaults without trying to read it.
bool isUsableFile(const char* path) {
  struct stat status {};
  return krc_stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

}  // namespace

// Builds the solver record in a fixed order: the default method, the settings file that may
// replace it, the integrator for the chosen method, then the work arrays. Returns 0,
// kSolverOutOfMemory or -1. Except when the record itself cannot be allocated, it is attached to
// the instance even after a failure, so that FMI2CS_deInitializeSolverData can release it.
int FMI2CS_initializeSolverData(FmuInstance* c) {
  const ImporterAllocate allocate = c->functions->allocateMemory;
  const ImporterFree release = c->functions->freeMemory;
  CoSimSolverData* solver = importerNew<CoSimSolverData>(allocate);
  if (solver == nullptr) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2Instantiate: Out of memory.");
    return kSolverOutOfMemory;
  }
  // Must be set before cvode_solver_initial runs, whose failure path already frees the integrator
  // through this pointer.
  solver->release = release;
  solver->method = S_EULER;
  const ModelData* m = c->runtimeData->modelData;

  // Without a resources directory there is no settings file: the defaults apply.
  if (m->resourcesDir != nullptr) {
    // With the directory "res" and the prefix "Pump" the path is "res/Pump_flags.json".
    const std::string path = std::string(m->resourcesDir) + "/" + textOrNull(m->modelFilePrefix) + "_flags.json";
    SETTINGS_TRACE(c, "fmi2Instantiate: Trying to find simulation settings %s.", path.c_str());
    if (isUsableFile(path.c_str())) {
      SETTINGS_TRACE(c, "fmi2Instantiate: Found simulation settings %s.", path.c_str());
      readSettingsFile(c, solver, path.c_str());
    } else {
      SETTINGS_TRACE(c, "fmi2Instantiate: Using default simulation settings.");
    }
  } else {
    SETTINGS_TRACE(c, "fmi2Instantiate: Using default simulation settings.");
  }

  int result = 0;
  // Overrides whatever the settings file chose, so CVODE is not set up with vectors of length
  // zero. The Euler loop still works with no states: it just advances time and handles events.
  if (m->nStates == 0) {
    SETTINGS_TRACE(c, "fmi2Instantiate: No states present, continuing without ODE solver.");
    solver->method = S_EULER;
  } else if (solver->method == S_CVODE) {
    SETTINGS_TRACE(c, "Initializing CVODE ODE Solver");
    result = cvode_solver_initial(c, solver);
  } else if (solver->method != S_EULER) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2Instantiate: Unknown solver method.");
    result = -1;
  }

  const auto nStates = static_cast<size_t>(m->nStates);
  const auto nIndicators = static_cast<size_t>(m->nZeroCrossings);
  // The chain stops at the first array that fails, and the out-of-memory result then replaces an
  // earlier -1 from the solver setup.
  if (!solver->states.allocate(allocate, release, nStates) ||
      !solver->derivatives.allocate(allocate, release, nStates) ||
      !solver->indicators.allocate(allocate, release, nIndicators) ||
      !solver->previousIndicators.allocate(allocate, release, nIndicators)) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2Instantiate: Out of memory.");
    result = kSolverOutOfMemory;
  }
  c->coSimSolver = solver;
  return result;
}

// Does nothing when no record was attached. The integrator goes before the record that points to
// it, and an unknown method yields -1 but the record is still released.
int FMI2CS_deInitializeSolverData(FmuInstance* c) {
  CoSimSolverData* solver = c->coSimSolver;
  if (solver == nullptr) return 0;
  SETTINGS_TRACE(c, "fmi2FreeInstance: Freeing solver data.");
  int result = 0;
  if (solver->method == S_CVODE) {
    cvode_solver_deinitial(solver);
  } else if (solver->method != S_EULER) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2FreeInstance: Unknown solver method.");
    result = -1;
  }
  importerDelete(c->functions->freeMemory, c->coSimSolver);
  return result;
}

namespace {

// The instance's own clock, which may differ from the communication point the importer passes to
// fmi2DoStep.
double currentTime(const FmuInstance* c) { return c->runtimeData->timePoints[0]->timeValue; }

// A master that accumulates t += h reaches the stop time only up to rounding: a step that ends
// this little past it is still within the experiment.
constexpr double kStopTimeRoundingMargin = 1e-9;

// The margin scales with the stop time, or with the step size when that is larger, so it does not
// vanish for a stop time of 0. With a stop time of 10 and a step of 0.1 it is 1e-8: an end at
// 10.000000005 is accepted, one at 10.001 is not.
bool passesStopTime(const FmuInstance* c, double tEnd, double h) {
  if (!c->stopTimeDefined) return false;
  return tEnd > c->stopTime + kStopTimeRoundingMargin * std::max(std::fabs(c->stopTime), h);
}

// A step continues from the instance's time; the master's own sum of its steps may be a rounding
// error away from it.
bool startsElsewhere(const FmuInstance* c, double t, double h) {
  const double now = currentTime(c);
  return std::fabs(t - now) > kStopTimeRoundingMargin * std::max(std::fabs(now), h);
}

// The built-in explicit Euler method: internal steps on the grid t + k h, a state event at a sign
// change of an indicator between the ends of an internal step.
fmi2Status eulerSteps(FmuInstance* c, CoSimSolverData* solver, double t, double h, fmi2EventInfo& info) {
  const size_t nx = solver->states.size();
  const size_t nz = solver->indicators.size();
  double* x = solver->states.data();
  double* dx = solver->derivatives.data();
  double* z = solver->indicators.data();
  double* zPrev = solver->previousIndicators.data();
  const double tEnd = t + h;
  const double tEps = tEnd - h * 1e-16;
  while (currentTime(c) < tEnd) {
    // Finds the first grid point after the instance's time. With t = 1 and h = 0.1 an instance at
    // 1.0, or at 1.04 after a time event, goes on to 1.1; an instance still behind t is first
    // brought up to t.
    double tNext = t;
    while (currentTime(c) >= tNext) tNext += h;
    if (fmi2GetDerivatives(c, dx, nx) != fmi2OK || fmi2GetContinuousStates(c, x, nx) != fmi2OK ||
        fmi2GetEventIndicators(c, zPrev, nz) != fmi2OK)
      return fmi2Error;

    const double now = currentTime(c);
    // Near the end, tEnd itself is used instead of the summed grid value, so that the loop
    // condition is met exactly and no tiny extra step follows.
    double te = tNext > tEps ? tEnd : tNext;
    // A time event ends this internal step only; one at or before the current time is past.
    bool timeEvent = false;
    // An event exactly at te also counts. From now = 1.0 with te = 1.1 and an event at 1.04, this
    // step ends at 1.04 and the next pass covers the rest.
    if (info.nextEventTimeDefined && te >= info.nextEventTime && info.nextEventTime > now) {
      timeEvent = true;
      te = info.nextEventTime;
    }
    // Uses the real length of the step, which a time event may have shortened: a state of 2 with
    // derivative -3 over 0.04 becomes 1.88.
    for (size_t i = 0; i < nx; ++i) x[i] += (te - now) * dx[i];

    fmi2Boolean enterEventMode = fmi2False;
    fmi2Boolean terminateSimulation = fmi2False;
    // Time and states have to be set before the indicators are read, since z must describe the new
    // point while zPrev still holds the old one.
    if (fmi2SetTime(c, te) != fmi2OK || fmi2SetContinuousStates(c, x, nx) != fmi2OK ||
        fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminateSimulation) != fmi2OK ||
        fmi2GetEventIndicators(c, z, nz) != fmi2OK)
      return fmi2Error;

    bool stateEvent = false;
    // Opposite signs give a negative product: 0.2 before and -0.1 after make -0.02, a state event.
    // The crossing is not located within the step; the event is handled at te.
    for (size_t i = 0; i < nz && !stateEvent; ++i) stateEvent = z[i] * zPrev[i] < 0;

    if (stateEvent || timeEvent || enterEventMode) {
      if (!iterateCoSimEvents(c, info)) return fmi2Error;
      if (info.valuesOfContinuousStatesChanged && fmi2GetContinuousStates(c, x, nx) != fmi2OK) return fmi2Error;
      // iterateCoSimEvents leaves the instance in event mode, so it has to return to
      // continuous-time mode before the next pass evaluates derivatives.
      if (fmi2GetEventIndicators(c, zPrev, nz) != fmi2OK || fmi2EnterContinuousTimeMode(c) != fmi2OK)
        return fmi2Error;
    }
  }
  return fmi2OK;
}

// The status of a step from the CVODE step's result: a step that got only part of the way ends
// with fmi2Discard (the instance at the last point reached).
fmi2Status cvodeStepStatus(int result) {
  if (result == 0) return fmi2OK;
  return result == kStepPartial ? fmi2Discard : fmi2Error;
}

}  // namespace

bool iterateCoSimEvents(FmuInstance* c, fmi2EventInfo& info, bool* changed) {
  if (changed != nullptr) *changed = false;
  if (fmi2EnterEventMode(c) != fmi2OK) return false;
  info.newDiscreteStatesNeeded = fmi2True;
  info.terminateSimulation = fmi2False;
  for (int calls = 0; info.newDiscreteStatesNeeded && !info.terminateSimulation; ++calls) {
    // Like the discrete-change iteration: a model that keeps changing does not hang the step.
    if (calls > maxEventIterations) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "fmi2DoStep: The event iteration at t = %.16g did not settle within %d iterations; the model may "
              "be chattering.",
              currentTime(c), maxEventIterations);
      return false;
    }
    if (fmi2NewDiscreteStates(c, &info) != fmi2OK) return false;
    if (changed != nullptr && info.newDiscreteStatesNeeded) *changed = true;
  }
  if (c->coSimSolver != nullptr) c->coSimSolver->terminateRequested = info.terminateSimulation != fmi2False;
  return true;
}

FMI2_EXPORT fmi2Status fmi2DoStep(fmi2Component component, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize, fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
  FmuInstance* c = asInstance(component);
  if (c == nullptr) return fmi2Error;
  CoSimSolverData* solver = c->coSimSolver;
  if (solver == nullptr || c->setupProgress != setupComplete) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: The instance has no co-simulation solver.");
    return fmi2Error;
  }
  if (solver->states.size() != static_cast<size_t>(c->runtimeData->modelData->nStates) ||
      solver->indicators.size() != static_cast<size_t>(c->runtimeData->modelData->nZeroCrossings)) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: The solver work arrays are missing.");
    return fmi2Error;
  }
  const double t = currentCommunicationPoint;
  const double h = communicationStepSize;
  if (!std::isfinite(t)) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: Invalid communication point %g.", t);
    return fmi2Error;
  }
  if (!(h > 0.0) || !std::isfinite(h)) {
    FMI_LOG(c, category::logStatusError, fmi2Error,
            "fmi2DoStep: Invalid communication step size %g: it must be a positive number.", h);
    return fmi2Error;
  }
  if (startsElsewhere(c, t, h)) {
    FMI_LOG(c, category::logStatusError, fmi2Error,
            "fmi2DoStep: The communication point %.16g is not the time of the instance, %.16g.", t, currentTime(c));
    return fmi2Error;
  }
  const double tEnd = t + h;
  fmi2EventInfo info{};
  info.valuesOfContinuousStatesChanged = fmi2True;
  info.nextEventTime = -0.0;

  const bool integrate = !passesStopTime(c, tEnd, h);
  bool eventChanged = false;
  if (!iterateCoSimEvents(c, info, &eventChanged) || fmi2EnterContinuousTimeMode(c) != fmi2OK) return fmi2Error;
  if (!integrate) return fmi2Error;
  // Values the importer set since the last step invalidate the integrator's history.
  const bool importerChanged = c->valuesSetSinceStep != 0;
  c->valuesSetSinceStep = 0;

  switch (solver->method) {
    case S_EULER:
      return eulerSteps(c, solver, t, h, info);
    case S_CVODE:
      if (solver->cvodeData == nullptr) {
        FMI_LOG(c, category::logStatusFatal, fmi2Fatal, "fmi2DoStep: CVODE integrator step failed.");
        return fmi2Fatal;
      }
      return cvodeStepStatus(cvode_solver_fmi_step(c, solver, tEnd, info, importerChanged || eventChanged));
    default:
      FMI_LOG(c, category::logStatusFatal, fmi2Fatal, "fmi2DoStep: Unknown solver method %d.", solver->method);
      return fmi2Fatal;
  }
}

fmi2Status fmi2SetExternalFunction(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   const void* value[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::SetExternalFunction).name;
  if (invalidState(c, FmiCall::SetExternalFunction)) return fmi2Error;
  // The arrays are checked only for a nonempty list, so null pointers are accepted with nvr = 0.
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  if (c->loggingOn) FMI_LOG_ALWAYS(c, fmi2OK, "log", "fmi2SetExternalFunction");
  if (nvr == 0) return fmi2OK;
  // With a bound of 0 no unsigned reference can be in range, so testing the first one is enough to
  // settle the whole list.
  constexpr unsigned kExternalFunctions = 0;
  if (vrOutOfRange(c, name, vr[0], kExternalFunctions)) return fmi2Error;
  return fmi2OK;
}
