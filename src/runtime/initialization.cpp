// Initialization driver: from the start values to a consistent initial state, with a global
// homotopy when the model asks for one, followed by the event iteration and the set-up of
// samples, clocks and delays.
#include "runtime/initialization.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "runtime/data_struc.h"
#include "runtime/event_iteration.h"
#include "runtime/events.h"
#include "base/log.h"
#include "runtime/runtime_flags.h"
#include "runtime/state_set.h"
#include "runtime/string_values.h"
#include "solvers/linear_system.h"
#include "solvers/nonlinear_solver.h"
#include "solvers/solver_settings.h"
#include "util/file_util.h"

namespace {

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }
const char* nameOf(const VAR_INFO& info) { return info.name != nullptr ? info.name : "(null)"; }

// Run before the initial equations so that marks left from an earlier solve do not carry over.
// With method "none" no initial equations run and these marks are what the later checks start
// from.
void markAllSystemsSolved(RuntimeData* data) {
  SimulationInfo* s = data->simulationInfo;
  for (NonlinearSystemData& system : s->nonlinearSystemData) system.solved = 1;
  for (LinearSystemData& system : s->linearSystemData) system.solved = 1;
  for (MixedSystemData& system : s->mixedSystemData) system.solved = 1;
}

// A model may leave a callback null; the step is then skipped without a message.
void callModel(ModelFunction function, RuntimeData* data, ThreadData* threadData) {
  if (function != nullptr) function(data, threadData);
}

// The initial equations at lambda 0: the model's simplified variant, or the normal ones.
void callLambda0Equations(RuntimeData* data, ThreadData* threadData) {
  if (data->callbacks->initialEquation_lambda0 != nullptr) {
    data->callbacks->initialEquation_lambda0(data, threadData);
    return;
  }
  // The fallback relies on the caller having set lambda to 0 already, which both homotopy drivers
  // do before they call this.
  warningStreamPrint(LOG_INIT_HOMOTOPY, 0,
                     "No initialEquation_lambda0 was generated. Using normal initial equation system with lambda=0 "
                     "instead.");
  callModel(data->callbacks->functionInitialEquations, data, threadData);
}

// Runs body with a jump target of its own in both slots an error can pick, so errors of every
// stage end here. True when body finished, false when an error unwound it.
template <class Body>
bool guardedInitialization(ThreadData* threadData, Body&& body) {
  JumpTarget target;
  // Both slots get the caller's targets back when this function returns, so an error raised after
  // a failed attempt goes to the caller and not to this finished target.
  ScopedJumpSlot simulation(threadData->simulationJumpBuffer, &target);
  ScopedJumpSlot jumper(threadData->mrv_jumper, &target);
  return catchJump(target, body);
}

// A failed attempt leaves the variables wherever the solvers stopped. The start values come first
// and the bound parameters and attributes are recomputed after them, the same order as in
// initialization().
void applyStartValuesAgain(RuntimeData* data, ThreadData* threadData) {
  setAllParamsToStart(data);
  setAllVarsToStart(data);
  callModel(data->callbacks->updateBoundParameters, data, threadData);
  callModel(data->callbacks->updateBoundVariableAttributes, data, threadData);
}

// Closes the file on every way out, including an error that unwinds. unique_ptr does not call it
// for a null pointer, so a run without export is fine.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<FILE, FileClose>;

// Reached only with homotopy method 1, for which symbolic_initialization requires
// init_lambda_steps above 0, so the division by it below is never by zero.
void equidistantGlobalHomotopy(RuntimeData* data, ThreadData* threadData) {
  const ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "Global homotopy with equidistant step size started.");

  OwnedFile file;
  // The path is exported only while the homotopy log stream is on. Otherwise file stays null, and
  // each later write is guarded by this same flag.
  const bool exportPath = streamOn(LOG_INIT_HOMOTOPY);
  if (exportPath) {
    const char* prefix = m->modelFilePrefix != nullptr ? m->modelFilePrefix : "";
    std::string fileName;
    const char* outputPath = runtimeFlagValue(FLAG_OUTPUT_PATH);
    if (runtimeFlagSet(FLAG_OUTPUT_PATH) && outputPath != nullptr) {
      // With output path "out" and prefix "M" the name becomes
      // "out/M_equidistant_global_homotopy.csv"; without an output path it is relative to the
      // working directory.
      fileName = std::string(outputPath) + "/" + prefix + "_equidistant_global_homotopy.csv";
    } else {
      fileName = std::string(prefix) + "_equidistant_global_homotopy.csv";
    }
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "The homotopy path will be exported to %s.", fileName.c_str());
    file.reset(krc_fopen(fileName.c_str(), "wt"));
    // The guard for the lambda steps is not installed yet, so this error goes straight to the
    // caller: a file that cannot be opened ends the initialization before anything is solved.
    if (!file) throwStreamPrint(threadData, "Could not write to `%s`.", fileName.c_str());
    std::fputs("\"lambda\"", file.get());
    for (long i = 0; i < m->nVariablesReal; ++i) std::fprintf(file.get(), ",\"%s\"", nameOf(m->realVarsData[i].info));
    std::fputs("\n", file.get());
  }

  infoStreamPrint(LOG_INIT_HOMOTOPY, 1, "homotopy process\n---------------------------");
  const bool finished = guardedInitialization(threadData, [&] {
    // The upper bound is included, so 4 steps mean 5 solves, at lambda 0, 0.25, 0.5, 0.75 and 1.
    // Each solve starts from the values the previous one left, which is what carries the solution
    // from the simplified to the actual problem.
    for (int i = 0; i <= init_lambda_steps; ++i) {
      // The cast has to come before the division; in integers every step but the last would give
      // lambda 0.
      s->lambda = static_cast<double>(i) / init_lambda_steps;
      infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "homotopy parameter lambda = %g", s->lambda);
      if (i == 0) {
        callLambda0Equations(data, threadData);
      } else {
        callModel(data->callbacks->functionInitialEquations, data, threadData);
      }
      infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "homotopy parameter lambda = %g done\n---------------------------",
                      s->lambda);
      if (exportPath) {
        // A row is written only after its solve has finished, so a lambda that fails has no row.
        std::fprintf(file.get(), "%.16g", s->lambda);
        const TimePoint& now = current(data);
        for (long k = 0; k < m->nVariablesReal; ++k) std::fprintf(file.get(), "%s%.16g", ",", now.realVars[k]);
        std::fputs("\n", file.get());
      }
    }
  });
  // Placed after the guarded body so that the log nesting opened above is closed whether or not
  // the steps succeeded.
  messageClose(LOG_INIT_HOMOTOPY);
  // Closing before the failure is raised puts the rows up to the last solved lambda on disk.
  file.reset();
  if (!finished) {
    errorStreamPrint(LOG_ASSERT, 0,
                     "Failed to solve the initialization problem with global homotopy with equidistant step size.");
    throwStreamPrint(threadData, "Unable to solve initialization problem.");
  }
  // Counts steps, not solves: the 5 solves of the example above add 4.
  s->lambdaStepsTotal += init_lambda_steps;
}

// Installs no jump target of its own, so an error in either solve unwinds directly to the caller;
// there is no further method to fall back on.
void adaptiveGlobalHomotopy(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "Global homotopy with adaptive step size started.");
  infoStreamPrint(LOG_INIT_HOMOTOPY, 1, "homotopy process\n---------------------------");
  s->lambda = 0.0;
  infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "solve simplified lambda0-DAE");
  callLambda0Equations(data, threadData);
  infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "solving simplified lambda0-DAE done\n---------------------------");
  // With lambda still 0 the systems that carry the homotopy operator follow the path themselves.
  callModel(data->callbacks->functionInitialEquations, data, threadData);
  messageClose(LOG_INIT_HOMOTOPY);
}

void initSampleTimes(RuntimeData* data, ThreadData* threadData, double startTime) {
  ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  if (data->callbacks->function_initSample != nullptr) data->callbacks->function_initSample(data, threadData);
  // NaN remains when there are no samples. Every comparison with NaN is false, so the loop needs
  // its i == 0 test to take the first value; after that the smallest one wins.
  s->nextSampleEvent = std::numeric_limits<double>::quiet_NaN();
  const size_t n = std::min(m->samplesInfo.size(), s->nextSampleTimes.size());
  for (size_t i = 0; i < n; ++i) {
    const double start = m->samplesInfo[i].start;
    const double interval = m->samplesInfo[i].interval;
    // A start still ahead is taken as it is; otherwise the first sample at or after startTime is
    // computed. With start 1 and interval 2, startTime 4 gives 1 + ceil(1.5) * 2 = 5, and
    // startTime 5 gives 5 too, so a sample that falls exactly on the start time is kept.
    const double next = start > startTime ? start : start + std::ceil((startTime - start) / interval) * interval;
    s->nextSampleTimes[i] = next;
    if (i == 0 || next < s->nextSampleEvent) s->nextSampleEvent = next;
  }
}

}  // namespace

void initSample(RuntimeData* data, ThreadData* threadData, double startTime, double stopTime) {
  (void)stopTime;
  initSampleTimes(data, threadData, startTime);
}

void initDelay(RuntimeData* data, double startTime) { data->simulationInfo->delayStartTime = startTime; }

void initSynchronous(RuntimeData* data, ThreadData* threadData, double startTime) {
  ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  if (data->callbacks->function_initSynchronous != nullptr) data->callbacks->function_initSynchronous(data, threadData);
  // Emptied first so that initializing again does not add a second timer for the same clock.
  s->clockTimers.clear();
  for (size_t i = 0; i < m->clocksInfo.size(); ++i) {
    if (m->clocksInfo[i].isEventClock) continue;
    // Event clocks get no timer. Inserting at the front leaves the timers in descending clock
    // order: if clocks 0 and 2 are timed and 1 is an event clock, the list reads 2, 0. All of them
    // start at startTime.
    s->clockTimers.insert(s->clockTimers.begin(), ClockTimer{static_cast<long>(i), 0, startTime});
  }
  for (const SubClockInfo& subClock : m->subClocksInfo) {
    if (subClock.solverMethod == nullptr) throwStreamPrint(nullptr, "Continuous clocked systems aren't supported yet");
  }
}

// Takes one of three ways: a single solve at lambda 1 when no global homotopy applies, a guarded
// attempt without homotopy followed by homotopy if it fails, or homotopy at once when the
// first-try flag is set.
int symbolic_initialization(RuntimeData* data, ThreadData* threadData) {
  SimulationInfo* s = data->simulationInfo;
  ModelCallbacks* callbacks = data->callbacks;

  bool hasHomotopy = false;
  for (const NonlinearSystemData& system : s->nonlinearSystemData) hasHomotopy = hasHomotopy || system.hasHomotopy;

  // Method 1 switches the first-try flag on by itself unless the user opted out. The flag is not
  // cleared again here, so it stays set after this call.
  if (callbacks->homotopyMethod == 1 && !homotopyOnFirstTryFlag() && !runtimeFlagSet(FLAG_NO_HOMOTOPY_ON_FIRST_TRY)) {
    setHomotopyOnFirstTryFlag(true);
    infoStreamPrint(LOG_INIT_HOMOTOPY, 0,
                    "Model contains homotopy operator: Use adaptive homotopy method to solve initialization problem. "
                    "To disable initialization with homotopy operator use \"-noHomotopyOnFirstTry\".");
  }
  // A copy, because the callback table's own value is changed for a while during the attempt
  // without homotopy.
  const int method = callbacks->homotopyMethod;
  // Method 1 needs at least one lambda step: with init_lambda_steps 0 it falls back to the single
  // solve at lambda 1. Method 2 does not look at the step count.
  const bool global = hasHomotopy && (method == 2 || (method == 1 && init_lambda_steps > 0));

  initDelay(data, s->startTime);
  storePreValues(data);
  overwriteOldSimulationData(data);

  bool solved = false;
  if (!global) {
    s->lambda = 1.0;
    callModel(callbacks->functionInitialEquations, data, threadData);
    solved = true;
  } else if (!homotopyOnFirstTryFlag()) {
    const bool finished = guardedInitialization(threadData, [&] {
      // Puts method 2 back both when the attempt finishes and when an error unwinds it. If 1
      // stayed in place, the choice further down would run the equidistant driver for a model that
      // asked for the adaptive one.
      struct RestoreMethod {
        ModelCallbacks* callbacks;
        int method;
        ~RestoreMethod() {
          if (method == 2) callbacks->homotopyMethod = 2;
        }
      } restore{callbacks, method};
      if (method == 2) callbacks->homotopyMethod = 1;
      s->lambda = 1.0;
      infoStreamPrint(LOG_INIT_HOMOTOPY, 0, "Try to solve the initialization problem without homotopy first.");
      callModel(callbacks->functionInitialEquations, data, threadData);
    });
    if (finished) {
      solved = true;
    } else {
      warningStreamPrint(LOG_ASSERT, 0,
                         "Failed to solve the initialization problem without homotopy method. If homotopy is "
                         "available the homotopy method is used now.");
      setHomotopyOnFirstTryFlag(true);
      // The homotopy must begin at the start values, not at what the failed attempt left behind.
      applyStartValuesAgain(data, threadData);
    }
  }

  if (!solved) {
    // A global homotopy implies method 1 or 2, so one of the two branches runs whenever solved is
    // still false.
    if (callbacks->homotopyMethod == 1) {
      equidistantGlobalHomotopy(data, threadData);
    } else if (method == 2) {
      adaptiveGlobalHomotopy(data, threadData);
    }
  }

  storeRelations(data);
  // The return value comes from the removed initial equations alone; a solver failure that did not
  // unwind is found later by the checks in initialization().
  return callbacks->functionRemovedInitialEquations != nullptr
             ? callbacks->functionRemovedInitialEquations(data, threadData)
             : 0;
}

void dumpInitialSolution(RuntimeData* data) {
  if (streamOn(LOG_INIT_V)) printParameters(data, LOG_INIT_V);
  if (!streamOn(LOG_SOTI)) return;
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  const TimePoint& now = current(data);
  // The real variables are laid out as states, then their derivatives, then the rest. With 2
  // states and 5 reals, indices 0-1, 2-3 and 4 go to the three sections; the printed numbers count
  // from 1. The minimum keeps the loops inside the array.
  const long nStates = std::min(m->nStates, m->nVariablesReal);

  // The outer nesting level stays open over all sections and is closed by the last messageClose;
  // each section opens and closes its own level inside it, so an added section must do the same.
  infoStreamPrint(LOG_SOTI, 1, "### SOLUTION OF THE INITIALIZATION ###");
  if (nStates > 0) {
    infoStreamPrint(LOG_SOTI, 1, "states variables");
    for (long i = 0; i < nStates; ++i) {
      const STATIC_REAL_DATA& v = m->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, nameOf(v.info),
                      v.attribute.start, v.attribute.nominal, now.realVars[i], s->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
    infoStreamPrint(LOG_SOTI, 1, "derivatives variables");
    for (long i = nStates; i < std::min(2 * nStates, m->nVariablesReal); ++i) {
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s = %g (pre: %g)", i + 1, nameOf(m->realVarsData[i].info),
                      now.realVars[i], s->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }
  if (2 * nStates < m->nVariablesReal) {
    infoStreamPrint(LOG_SOTI, 1, "other real variables");
    for (long i = 2 * nStates; i < m->nVariablesReal; ++i) {
      const STATIC_REAL_DATA& v = m->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, nameOf(v.info),
                      v.attribute.start, v.attribute.nominal, now.realVars[i], s->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }
  if (m->nVariablesInteger > 0) {
    infoStreamPrint(LOG_SOTI, 1, "integer variables");
    for (long i = 0; i < m->nVariablesInteger; ++i) {
      const STATIC_INTEGER_DATA& v = m->integerVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Integer %s(start=%ld) = %ld (pre: %ld)", i + 1, nameOf(v.info),
                      static_cast<long>(v.attribute.start), static_cast<long>(now.integerVars[i]),
                      static_cast<long>(s->integerVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }
  if (m->nVariablesBoolean > 0) {
    infoStreamPrint(LOG_SOTI, 1, "boolean variables");
    for (long i = 0; i < m->nVariablesBoolean; ++i) {
      const STATIC_BOOLEAN_DATA& v = m->booleanVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Boolean %s(start=%s) = %s (pre: %s)", i + 1, nameOf(v.info),
                      v.attribute.start ? "true" : "false", now.booleanVars[i] ? "true" : "false",
                      s->booleanVarsPre[i] ? "true" : "false");
    }
    messageClose(LOG_SOTI);
  }
  if (m->nVariablesString > 0) {
    infoStreamPrint(LOG_SOTI, 1, "string variables");
    for (long i = 0; i < m->nVariablesString; ++i) {
      const STATIC_STRING_DATA& v = m->stringVarsData[i];
      // A null start text is printed as empty, since passing null to %s is undefined.
      infoStreamPrint(LOG_SOTI, 0, "[%ld] String %s(start=\"%s\") = \"%s\" (pre: \"%s\")", i + 1, nameOf(v.info),
                      v.attribute.start != nullptr ? v.attribute.start : "", runtimeStringText(now.stringVars[i]),
                      runtimeStringText(s->stringVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }
  messageClose(LOG_SOTI);
}

int initialization(RuntimeData* data, ThreadData* threadData, const char* method, const char* initFile,
                   double initTime) {
  (void)initTime;
  SimulationInfo* s = data->simulationInfo;
  ModelCallbacks* callbacks = data->callbacks;
  // Constructed before any work, so an error from any later step, including the final asserts,
  // resets the phase flags on its way to the caller.
  PhaseResetOnError resetOnError(s, threadData);

  s->lambdaStepsTotal = 0;
  infoStreamPrint(LOG_INIT, 0, "### START INITIALIZATION ###");

  const bool fromFmi = method != nullptr && std::strcmp(method, "fmi") == 0;
  // With "fmi" the caller has already applied the start values, and setting them here would
  // overwrite what the importer changed.
  if (!fromFmi) {
    setAllParamsToStart(data);
    setAllVarsToStart(data);
  }
  if (emptyText(initFile)) {
    callModel(callbacks->updateBoundParameters, data, threadData);
    callModel(callbacks->updateBoundVariableAttributes, data, threadData);
  }
  updateStaticDataOfLinearSystems(data, threadData);
  updateStaticDataOfNonlinearSystems(data, threadData);

  int initMethod = IIM_SYMBOLIC;
  // Null, "" and "fmi" keep the symbolic default; any other text must match a known name, or the
  // options are listed and the call ends with an error.
  if (!emptyText(method) && !fromFmi) {
    if (std::strcmp(method, INIT_METHOD_NAME[IIM_SYMBOLIC]) == 0) {
      initMethod = IIM_SYMBOLIC;
    } else if (std::strcmp(method, INIT_METHOD_NAME[IIM_NONE]) == 0) {
      initMethod = IIM_NONE;
    } else {
      warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -iim %s", method);
      warningStreamPrint(LOG_STDOUT, 0, "current options are:");
      for (int i = IIM_NONE; i < IIM_MAX; ++i) {
        warningStreamPrint(LOG_STDOUT, 0, "| %-15s [%s]", INIT_METHOD_NAME[i], INIT_METHOD_DESC[i]);
      }
      throwStreamPrint(threadData, "see last warning");
    }
  }
  infoStreamPrint(LOG_INIT, 0, "initialization method: %-15s [%s]", INIT_METHOD_NAME[initMethod],
                  INIT_METHOD_DESC[initMethod]);

  // Stays 1 through the equations, the checks, the discrete update and the state selection, and is
  // cleared only after them.
  s->initializing = 1;
  markAllSystemsSolved(data);

  int result = 0;
  if (initMethod != IIM_NONE) result = symbolic_initialization(data, threadData);

  // The first failing kind decides the code, so a nonlinear and a linear failure together give -2,
  // and it replaces the result of the symbolic initialization. The remaining steps still run; the
  // caller learns of the failure only from the return value.
  if (check_nonlinear_solutions(data, 1)) {
    result = -2;
  } else if (check_linear_solutions(data, 1)) {
    result = -3;
  } else if (check_mixed_solutions(data, 1)) {
    result = -4;
  }

  // Must come before storePreValues below, otherwise the "pre" column would just repeat the
  // solution.
  dumpInitialSolution(data);
  infoStreamPrint(LOG_INIT, 0, "### END INITIALIZATION ###");

  overwriteOldSimulationData(data);
  // The solution becomes the pre values before the discrete update, which therefore starts from
  // the initialized state.
  storePreValues(data);
  updateDiscreteSystem(data, threadData);
  saveZeroCrossings(data, threadData);

  // The second call is made only when the first returns 1, and the warning appears only when that
  // one returns 1 as well. It does not change the result.
  if (stateSelection(data, threadData, false, true) == 1 && stateSelection(data, threadData, true, true) == 1) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "Cannot initialize the dynamic state selection in an unique way. Use -lv LOG_DSS to see the "
                       "switching state set.");
  }
  s->initializing = 0;

  initSampleTimes(data, threadData, s->startTime);

  callModel(callbacks->function_storeDelayed, data, threadData);
  // Tested here because this callback takes an extra argument and does not fit callModel.
  if (callbacks->function_updateRelations != nullptr) callbacks->function_updateRelations(data, threadData, 1);

  initSynchronous(data, threadData, s->startTime);

  printRelations(data, LOG_EVENTS);
  printZeroCrossings(data, LOG_EVENTS);

  // Runs last, when everything is set up. An assertion that raises an error here unwinds to the
  // caller, and result is then not returned.
  callModel(callbacks->checkForAsserts, data, threadData);
  return result;
}
