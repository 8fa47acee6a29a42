// The guarded call: how every exported function runs runtime and model code. It binds the
// instance's ThreadData to the calling thread, installs a jump target of its own as both the
// simulation and the global jump target, runs the body, and on every way out restores both
// slots and the caller's binding. Errors raised by the model (an Unwind aimed at the target) and
// any C++ exception end the body and become a status; nothing escapes to the importer.
#pragma once

#include <exception>
#include <new>

#include "base/alloc.h"
#include "base/runtime_data.h"
#include "base/thread_data.h"
#include "runtime/fmi_logging.h"
#include "runtime/fmu_instance.h"

// The allocation interface's collect step, on the pool of the bound ThreadData.
inline void collectStep() {
  if (krc_alloc_interface.collect_a_little != nullptr) krc_alloc_interface.collect_a_little();
}

// Phase flags and error stage of an instance, saved on entry to a guarded call and put back when
// an error ends it, so the next call starts clean.
class PhaseSnapshot {
 public:
  explicit PhaseSnapshot(FmuInstance* c) : c_(c) {
    errorStage_ = c->threadData->errorStage;
    if (SimulationInfo* info = simulationInfo()) {
      initializing_ = info->initializing;
      discreteEvaluation_ = info->discreteEvaluation;
      continuousSolve_ = info->continuousSolve;
      suppressDivisionErrors_ = info->suppressDivisionErrors;
    }
  }
  void restore() const {
    c_->threadData->errorStage = errorStage_;
    if (SimulationInfo* info = simulationInfo()) {
      info->initializing = initializing_;
      info->discreteEvaluation = discreteEvaluation_;
      info->continuousSolve = continuousSolve_;
      info->suppressDivisionErrors = suppressDivisionErrors_;
    }
  }

 private:
  SimulationInfo* simulationInfo() const {
    return c_->runtimeData != nullptr ? c_->runtimeData->simulationInfo : nullptr;
  }
  FmuInstance* c_;
  int errorStage_ = 0;
  signed char initializing_ = 0, discreteEvaluation_ = 0, continuousSolve_ = 0, suppressDivisionErrors_ = 0;
};

// What a model error that comes from an unsolved torn system makes of a guarded call.
enum class UnsolvedSystem {
  Error,                        // fmiError, like every model error
  DiscardInContinuousTimeMode,  // fmiDiscard when the instance is in Continuous-Time Mode
};

// Runs `body` (returning FmiStatus) guarded for instance `c`. `messageName` names the function
// in the failure reports: "<name>: terminated by an assertion." (fmiError, call-trace category)
// after a model error; an exception or exhausted memory is reported under "logStatusError" (fmiError) or
// "logStatusFatal" (fmiFatal); a null `messageName` leaves the one report of the failure to the
// caller. With UnsolvedSystem::DiscardInContinuousTimeMode, a model error raised because a torn
// system could not be solved ends a call in Continuous-Time Mode with fmiDiscard instead,
// reported under "logStatusDiscard": the importer may retry with a smaller step (the model's
// caller of the solve has put the iteration variables back, and needsUpdate is left set by the
// bodies). The memory pool is collected when the outermost guarded call of the instance ends.
template <class Body>
FmiStatus guardedCall(FmuInstance* c, const char* messageName, Body&& body,
                      UnsolvedSystem unsolved = UnsolvedSystem::Error) noexcept {
  ThreadData* threadData = c->threadData;
  ScopedThreadBinding binding(threadData);
  const PhaseSnapshot phases(c);
  ++c->guardDepth;
  FmiStatus status = fmiError;
  bool failed = true;
  const bool report = messageName != nullptr;
  SimulationInfo* info = c->runtimeData != nullptr ? c->runtimeData->simulationInfo : nullptr;
  if (info != nullptr) info->unsolvedSystem = 0;
  try {
    JumpTarget target;
    ScopedJumpSlot simulationSlot(threadData->simulationJumpBuffer, &target);
    ScopedJumpSlot globalSlot(threadData->globalJumpBuffer, &target);
    if (catchJump(target, [&] { status = body(); })) {
      failed = false;
    } else if (unsolved == UnsolvedSystem::DiscardInContinuousTimeMode && c->state == stateContinuousTimeMode &&
               info != nullptr && info->unsolvedSystem != 0) {
      status = fmiDiscard;
      if (report)
        FMI_LOG(c, category::logStatusDiscard, fmiDiscard,
                "%s: the nonlinear system %ld did not converge at time %.16g; retry with a smaller step.", messageName,
                static_cast<long>(info->unsolvedSystem), c->runtimeData->timePoints[0]->timeValue);
    } else if (report) {
      FMI_LOG(c, category::logCalls, fmiError, "%s: terminated by an assertion.", messageName);
    }
  } catch (const Unwind&) {
    // Aimed at a target that is no longer installed: still an error of this call.
    if (report) FMI_LOG(c, category::logCalls, fmiError, "%s: terminated by an assertion.", messageName);
  } catch (const std::bad_alloc&) {
    status = fmiFatal;
    if (report) FMI_LOG(c, category::logStatusFatal, fmiFatal, "%s: Out of memory.", messageName);
  } catch (const std::exception& error) {
    if (report) FMI_LOG(c, category::logStatusError, fmiError, "%s: %s", messageName, error.what());
  } catch (...) {
    if (report) FMI_LOG(c, category::logStatusError, fmiError, "%s: unexpected error.", messageName);
  }
  if (failed) phases.restore();
  if (--c->guardDepth == 0) collectStep();
  return status;
}
