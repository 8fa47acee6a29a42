// Co-simulation: the solver record of an instance, the settings file reader, the event
// iteration both methods share, and the CVODE entries (fmi/cvode_integrator.cpp).
#pragma once

#include <cstddef>

#include "fmi/fmu_instance.h"
#include "runtime/importer_memory.h"
#include "runtime/state_archive.h"
#include "util/flags.h"

struct CvodeIntegrator;

// An array of doubles in importer memory, released with the record that holds it.
class ImporterArray {
 public:
  ImporterArray() = default;
  ImporterArray(const ImporterArray&) = delete;
  ImporterArray& operator=(const ImporterArray&) = delete;
  ~ImporterArray() { reset(); }

  // Allocates n zero-filled doubles (none for n = 0); false when the importer has no memory.
  bool allocate(ImporterAllocate allocateMemory, ImporterFree freeMemory, size_t n) {
    reset();
    if (n == 0) return true;
    data_ = static_cast<double*>(allocateMemory(n, sizeof(double)));
    if (data_ == nullptr) return false;
    release_ = freeMemory;
    size_ = n;
    return true;
  }
  void reset() {
    if (data_ != nullptr) release_(data_);
    data_ = nullptr;
    size_ = 0;
  }
  double* data() { return data_; }
  size_t size() const { return size_; }

 private:
  double* data_ = nullptr;
  size_t size_ = 0;
  ImporterFree release_ = nullptr;
};

struct CoSimSolverData {
  int method = 0;                       // index into SOLVER_METHOD_NAME
  CvodeIntegrator* cvodeData = nullptr; // the CVODE integrator of method "cvode"
  bool terminateRequested = false;      // the last event iteration asked to end the simulation
  int jacobian = SYMJAC;                // the integrator's Jacobian (JACOBIAN_METHOD): analytic or numerical
  void (*releaseCvode)(CoSimSolverData*) = nullptr;  // releases cvodeData; set with it
  ImporterFree release = nullptr;
  // Work arrays of fmi2DoStep, sized once and reused by every step.
  ImporterArray states;
  ImporterArray derivatives;
  ImporterArray indicators;
  ImporterArray previousIndicators;

  CoSimSolverData() = default;
  CoSimSolverData(const CoSimSolverData&) = delete;
  CoSimSolverData& operator=(const CoSimSolverData&) = delete;
  ~CoSimSolverData() {
    if (releaseCvode != nullptr) releaseCvode(this);
  }
};

// The solver's fields of an FMU state (fmi/fmi2_fmu_state.cpp).
void describeCoSimState(StateArchive& archive, CoSimSolverData* solver);

// Reads the settings text (size bytes; it need not be terminated) and sets solver->method from the
// "s" entry. A textual scan: it never reads past the text and stops when a step finds nothing.
void parseFlags(CoSimSolverData* solver, const char* text, size_t size);

// Event mode, then fmi2NewDiscreteStates until no new discrete states are needed (at most
// maxEventIterations + 1 calls); the caller returns to Continuous-Time Mode. `changed` (optional)
// tells whether the iteration found anything to change. False on a failed call or when the
// iteration does not settle; the latter is reported.
bool iterateCoSimEvents(FmuInstance* c, fmi2EventInfo& info, bool* changed = nullptr);

// The CVODE entries. cvode_solver_initial creates the integrator of the instance (0, or -1 when
// it cannot be created, reported); cvode_solver_deinitial releases it (0). cvode_solver_step takes
// one internal step towards tStop and hands the accepted point to the model; cvode_solver_fmi_step
// integrates from the current time to exactly tEnd, handling every event on the way; it continues
// the integration of the previous step unless `restartRequested` or the instance's time or states
// changed since. Both return 0 on success, kStepPartial when CVODE stopped before tEnd and the
// instance is back at the last point it reached (reported), and -1 on a failure they have
// reported; `info` is the step's event record.
inline constexpr int kStepPartial = 1;
int cvode_solver_initial(FmuInstance* c, CoSimSolverData* solver);
// The integrator's fields of an FMU state (see fmi/fmu_state.h). CVODE's history cannot be
// copied: taking a state and setting one both make the next step restart the integrator at the
// instance's point, so an original continuation and a rollback continue alike.
void cvode_solver_state(StateArchive& archive, CoSimSolverData* solver);
int cvode_solver_deinitial(CoSimSolverData* solver);
int cvode_solver_step(FmuInstance* c, CoSimSolverData* solver, double tStop, fmi2EventInfo& info);
int cvode_solver_fmi_step(FmuInstance* c, CoSimSolverData* solver, double tEnd, fmi2EventInfo& info,
                          bool restartRequested);
