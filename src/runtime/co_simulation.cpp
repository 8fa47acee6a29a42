// Co-simulation stepping on the instance core: the solver record and its settings file, the step
// with the built-in explicit Euler method or CVODE and their shared event handling.
#include "runtime/co_simulation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/flags.h"
#include "base/runtime_data.h"
#include "base/thread_data.h"
#include "runtime/event_iteration.h"
#include "runtime/fmi_logging.h"
#include "runtime/model_exchange.h"
#include "util/file_util.h"

namespace {

// Settings messages are sent only when "logAll" is set, whatever the other categories.
#define SETTINGS_TRACE(c, ...)                                                                   \
  do {                                                                                           \
    if ((c)->logCategories[category::logAll] && (c)->importerLogger != nullptr)                  \
      FMI_LOG_ALWAYS((c), fmiOK, categoryName((c), category::logAll), __VA_ARGS__);              \
  } while (0)

// Reads the settings file into memory and scans it. A file that cannot be read leaves the
// defaults; its error stays local to this read.
void readSettingsFile(FmuInstance* c, CoSimSolverData* solver, const char* path) {
  ThreadData* threadData = c->threadData;
  JumpTarget target;
  ScopedJumpSlot jumper(threadData->mrv_jumper, &target);
  ScopedJumpSlot global(threadData->globalJumpBuffer, &target);
  ScopedJumpSlot simulation(threadData->simulationJumpBuffer, &target);
  InMemoryReadMap map;
  const bool read = catchJump(target, [&] { krc_mmap_open_read_inmemory(&map, path); });
  if (!read) {
    SETTINGS_TRACE(c, "%s: Using default simulation settings.", namesOf(c).instantiate);
    return;
  }
  parseFlags(solver, map.data, static_cast<size_t>(map.size));
  krc_mmap_close_read_inmemory(&map);
}

bool isUsableFile(const char* path) {
  struct stat status {};
  return krc_stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

}  // namespace

int FMI2CS_initializeSolverData(FmuInstance* c) {
  const ImporterAllocate allocate = c->allocate;
  const ImporterFree release = c->release;
  CoSimSolverData* solver = importerNew<CoSimSolverData>(allocate);
  if (solver == nullptr) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Out of memory.", namesOf(c).instantiate);
    return kSolverOutOfMemory;
  }
  solver->release = release;
  solver->method = S_EULER;
  const ModelData* m = c->runtimeData->modelData;

  // Without a resources directory there is no settings file: the defaults apply.
  if (m->resourcesDir != nullptr) {
    const std::string path = std::string(m->resourcesDir) + "/" + textOrNull(m->modelFilePrefix) + "_flags.json";
    SETTINGS_TRACE(c, "%s: Trying to find simulation settings %s.", namesOf(c).instantiate, path.c_str());
    if (isUsableFile(path.c_str())) {
      SETTINGS_TRACE(c, "%s: Found simulation settings %s.", namesOf(c).instantiate, path.c_str());
      readSettingsFile(c, solver, path.c_str());
    } else {
      SETTINGS_TRACE(c, "%s: Using default simulation settings.", namesOf(c).instantiate);
    }
  } else {
    SETTINGS_TRACE(c, "%s: Using default simulation settings.", namesOf(c).instantiate);
  }

  int result = 0;
  if (m->nStates == 0) {
    SETTINGS_TRACE(c, "%s: No states present, continuing without ODE solver.", namesOf(c).instantiate);
    solver->method = S_EULER;
  } else if (solver->method == S_CVODE) {
    SETTINGS_TRACE(c, "Initializing CVODE ODE Solver");
    result = cvode_solver_initial(c, solver);
  } else if (solver->method != S_EULER) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Unknown solver method.", namesOf(c).instantiate);
    result = -1;
  }

  const auto nStates = static_cast<size_t>(m->nStates);
  const auto nIndicators = static_cast<size_t>(m->nZeroCrossings);
  if (!solver->states.allocate(allocate, release, nStates) ||
      !solver->derivatives.allocate(allocate, release, nStates) ||
      !solver->indicators.allocate(allocate, release, nIndicators) ||
      !solver->previousIndicators.allocate(allocate, release, nIndicators)) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Out of memory.", namesOf(c).instantiate);
    result = kSolverOutOfMemory;
  }
  c->coSimSolver = solver;
  return result;
}

int FMI2CS_deInitializeSolverData(FmuInstance* c) {
  CoSimSolverData* solver = c->coSimSolver;
  if (solver == nullptr) return 0;
  SETTINGS_TRACE(c, "%s: Freeing solver data.", namesOf(c).freeInstance);
  int result = 0;
  if (solver->method == S_CVODE) {
    cvode_solver_deinitial(solver);
  } else if (solver->method != S_EULER) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Unknown solver method.", namesOf(c).freeInstance);
    result = -1;
  }
  importerDelete(c->release, c->coSimSolver);
  return result;
}

namespace {

// A master that accumulates t += h reaches the stop time only up to rounding: a step that ends
// this little past it is still within the experiment.
constexpr double kStopTimeRoundingMargin = 1e-9;

bool passesStopTime(const FmuInstance* c, double tEnd, double h) {
  if (!c->stopTimeDefined) return false;
  return tEnd > c->stopTime + kStopTimeRoundingMargin * std::max(std::fabs(c->stopTime), h);
}

// A step continues from the instance's time; the master's own sum of its steps may be a rounding
// error away from it.
bool startsElsewhere(const FmuInstance* c, double t, double h) {
  const double now = instanceTime(c);
  return std::fabs(t - now) > kStopTimeRoundingMargin * std::max(std::fabs(now), h);
}

// Whether the step ends at the first event inside it, for the importer to handle in Event Mode.
bool returnsAtEvents(const FmuInstance* c) {
  return c->coSimulation.eventModeUsed && c->coSimulation.earlyReturnAllowed;
}

// The built-in explicit Euler method: internal steps on the grid t + k h, a state event at a sign
// change of an indicator between the ends of an internal step. `atEvent` is set when the step
// stopped at an event the importer handles.
FmiStatus eulerSteps(FmuInstance* c, CoSimSolverData* solver, double t, double h, EventInfo& info, bool& atEvent) {
  double* x = solver->states.data();
  double* dx = solver->derivatives.data();
  double* z = solver->indicators.data();
  double* zPrev = solver->previousIndicators.data();
  const size_t nx = solver->states.size();
  const size_t nz = solver->indicators.size();
  const double tEnd = t + h;
  const double tEps = tEnd - h * 1e-16;
  while (instanceTime(c) < tEnd) {
    double tNext = t;
    while (instanceTime(c) >= tNext) tNext += h;
    if (getDerivatives(c, dx) != fmiOK || getContinuousStates(c, x) != fmiOK || getEventIndicators(c, zPrev) != fmiOK)
      return fmiError;

    const double now = instanceTime(c);
    double te = tNext > tEps ? tEnd : tNext;
    // A time event ends this internal step only; one at or before the current time is past.
    bool timeEvent = false;
    if (info.nextEventTimeDefined && te >= info.nextEventTime && info.nextEventTime > now) {
      timeEvent = true;
      te = info.nextEventTime;
    }
    for (size_t i = 0; i < nx; ++i) x[i] += (te - now) * dx[i];

    bool enterEvent = false;
    bool terminate = false;
    setInstanceTime(c, te);
    if (setContinuousStates(c, x) != fmiOK || completedIntegratorStep(c, &enterEvent, &terminate) != fmiOK ||
        getEventIndicators(c, z) != fmiOK)
      return fmiError;

    bool stateEvent = false;
    for (size_t i = 0; i < nz && !stateEvent; ++i) stateEvent = z[i] * zPrev[i] < 0;

    if (stateEvent || timeEvent || enterEvent) {
      if (returnsAtEvents(c)) {
        atEvent = true;
        return fmiOK;
      }
      if (!iterateCoSimEvents(c, info)) return fmiError;
      if (info.valuesOfContinuousStatesChanged && getContinuousStates(c, x) != fmiOK) return fmiError;
      if (getEventIndicators(c, zPrev) != fmiOK) return fmiError;
      enterContinuousTimeMode(c);
    }
  }
  return fmiOK;
}

}  // namespace

bool iterateCoSimEvents(FmuInstance* c, EventInfo& info, bool* changed) {
  if (changed != nullptr) *changed = false;
  enterEventMode(c);
  info.newDiscreteStatesNeeded = 1;
  info.terminateSimulation = 0;
  for (int calls = 0; info.newDiscreteStatesNeeded && !info.terminateSimulation; ++calls) {
    // Like the discrete-change iteration: a model that keeps changing does not hang the step.
    if (calls > maxEventIterations) {
      FMI_LOG(c, category::logStatusError, fmiError,
              "%s: The event iteration at t = %.16g did not settle within %d iterations; the model may be "
              "chattering.",
              namesOf(c).doStep, instanceTime(c), maxEventIterations);
      return false;
    }
    if (newDiscreteStates(c, info) != fmiOK) return false;
    if (changed != nullptr && info.newDiscreteStatesNeeded) *changed = true;
  }
  if (c->coSimSolver != nullptr) c->coSimSolver->terminateRequested = info.terminateSimulation != 0;
  return true;
}

FmiStatus doStep(FmuInstance* c, double t, double h, StepResult& result) {
  const char* name = namesOf(c).doStep;
  result = StepResult{};
  result.lastSuccessfulTime = t;
  CoSimSolverData* solver = c->coSimSolver;
  if (solver == nullptr || c->setupProgress != setupComplete) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: The instance has no co-simulation solver.", name);
    return fmiError;
  }
  if (solver->states.size() != static_cast<size_t>(c->runtimeData->modelData->nStates) ||
      solver->indicators.size() != static_cast<size_t>(c->runtimeData->modelData->nZeroCrossings)) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: The solver work arrays are missing.", name);
    return fmiError;
  }
  if (!std::isfinite(t)) {
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Invalid communication point %g.", name, t);
    return fmiError;
  }
  if (!(h > 0.0) || !std::isfinite(h)) {
    FMI_LOG(c, category::logStatusError, fmiError,
            "%s: Invalid communication step size %g: it must be a positive number.", name, h);
    return fmiError;
  }
  if (startsElsewhere(c, t, h)) {
    FMI_LOG(c, category::logStatusError, fmiError,
            "%s: The communication point %.16g is not the time of the instance, %.16g.", name, t, instanceTime(c));
    return fmiError;
  }
  const double tEnd = t + h;
  EventInfo info{};
  info.valuesOfContinuousStatesChanged = 1;
  info.nextEventTime = -0.0;

  const bool integrate = !passesStopTime(c, tEnd, h);
  bool eventChanged = false;
  // An importer in Event Mode has handled the events at this point itself.
  if (!returnsAtEvents(c) && !iterateCoSimEvents(c, info, &eventChanged)) return fmiError;
  enterContinuousTimeMode(c);
  if (!integrate) return fmiError;
  // Values the importer set since the last step invalidate the integrator's history.
  const bool importerChanged = c->valuesSetSinceStep != 0;
  c->valuesSetSinceStep = 0;

  FmiStatus status = fmiOK;
  bool atEvent = false;
  switch (solver->method) {
    case S_EULER:
      status = eulerSteps(c, solver, t, h, info, atEvent);
      break;
    case S_CVODE: {
      if (solver->cvodeData == nullptr) {
        FMI_LOG(c, category::logStatusFatal, fmiFatal, "%s: CVODE integrator step failed.", name);
        return fmiFatal;
      }
      const int outcome = cvode_solver_fmi_step(c, solver, tEnd, info, importerChanged || eventChanged);
      atEvent = outcome == kStepAtEvent;
      status = outcome == 0 || atEvent ? fmiOK : outcome == kStepPartial ? fmiDiscard : fmiError;
      break;
    }
    default:
      FMI_LOG(c, category::logStatusFatal, fmiFatal, "%s: Unknown solver method %d.", name, solver->method);
      return fmiFatal;
  }
  result.lastSuccessfulTime = instanceTime(c);
  result.terminateSimulation = solver->terminateRequested;
  if (atEvent) {
    result.eventHandlingNeeded = true;
    result.earlyReturn = result.lastSuccessfulTime < tEnd;
  }
  return status;
}
