// Discrete-change (event) iteration.
#pragma once

#include <exception>

#include "runtime/runtime_data.h"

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
// Relation chatter between the event updates of one instant (fmi2EventUpdate). A relation whose
// operand comes from a torn system's solution and sits on its threshold within the rounding of the
// solve can land on the other side at every update, since each update's solve starts from the
// last solution and takes a step: the updates then swing between two relation vectors forever
// while nothing else changes.
//
// beginEventUpdate runs before the event equations of an update. relationsChatter, called when the
// update changed relations and nothing else, is true when the previous update at the same instant
// did the same, the relations are back where they were before it, and over both updates no torn
// system's solution moved by more than the Newton tolerance: the alternation then decides nothing
// and the discrete state has settled. endEventUpdate records the update (relationsOnly: it changed
// relations and nothing else, and the iteration goes on).
void beginEventUpdate(RuntimeData* data);
bool relationsChatter(RuntimeData* data);
void endEventUpdate(RuntimeData* data, bool relationsOnly);

// For every nonlinear system, reduces its value list to the newest solution not newer than time.
void cleanUpOldValueListAfterEvent(RuntimeData* data, double time);
