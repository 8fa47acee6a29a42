// Discrete-change (event) iteration.
#pragma once

#include <exception>

#include "base/runtime_data.h"

// Resets the phase flags (initializing, discreteEvaluation, iterationRequested, continuousSolve,
// suppressDivisionErrors) and restores the error stage when an error unwinds out of the scope, so
// the next call after a failed initialization or event update starts clean.
class PhaseResetOnError {
 public:
  PhaseResetOnError(SimulationInfo* info, ThreadData* threadData)
      : info_(info), threadData_(threadData), errorStage_(threadData != nullptr ? threadData->errorStage : 0),
        uncaught_(std::uncaught_exceptions()) {}
  ~PhaseResetOnError() {
    if (std::uncaught_exceptions() <= uncaught_) return;
    info_->initializing = 0;
    info_->discreteEvaluation = 0;
    info_->iterationRequested = 0;
    info_->continuousSolve = 0;
    info_->suppressDivisionErrors = 0;
    if (threadData_ != nullptr) threadData_->errorStage = errorStage_;
  }
  PhaseResetOnError(const PhaseResetOnError&) = delete;
  PhaseResetOnError& operator=(const PhaseResetOnError&) = delete;

 private:
  SimulationInfo* info_;
  ThreadData* threadData_;
  int errorStage_;
  int uncaught_;
};

extern int maxEventIterations;

int checkForDiscreteChanges(RuntimeData* data, ThreadData* threadData);
void updateDiscreteSystem(RuntimeData* data, ThreadData* threadData);
// For every nonlinear system, reduces its value list to the newest solution not newer than time.
void cleanUpOldValueListAfterEvent(RuntimeData* data, double time);
