// Co-simulation: the solver record of an instance, the settings file reader and the CVODE
// entries (CVODE is recognised as a method name but not available inside the unit).
#pragma once

#include <cstddef>

#include "fmi/fmu_instance.h"
#include "runtime/importer_memory.h"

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
  int method = 0;              // index into SOLVER_METHOD_NAME
  void* cvodeData = nullptr;   // one-byte placeholder for method "cvode"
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
    if (cvodeData != nullptr && release != nullptr) release(cvodeData);
  }
};

// Reads the settings text (size bytes; it need not be terminated) and sets solver->method from the
// "s" entry. A textual scan: it never reads past the text and stops when a step finds nothing.
void parseFlags(CoSimSolverData* solver, const char* text, size_t size);

int cvode_solver_initial(FmuInstance* c, CoSimSolverData* solver);
int cvode_solver_deinitial(CoSimSolverData* solver);
int cvode_solver_step(FmuInstance* c, CoSimSolverData* solver, double tEnd);
int cvode_solver_fmi_step(FmuInstance* c, CoSimSolverData* solver, double tEnd);
