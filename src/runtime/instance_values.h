// Value access by value reference on the instance core: the accessors of the four types (aliases
// followed), the parameters a set would not reach, the evaluation of the equations before values
// are read, and the loops both fronts read and write lists of values with.
#pragma once

#include <cstddef>

#include "runtime/fmu_instance.h"

enum class ValueType { Real, Integer, Boolean, String };

// One past the last value reference of a type (the real aliases included); 0 for strings.
ValueReference valueReferenceEnd(const FmuInstance* c, ValueType type);

void setDefaultStartValues(FmuInstance* c);
// The current values into the start attributes of the variable records: what the importer set
// before initialization becomes the start values the initialization uses.
void setStartValues(FmuInstance* c);
// Evaluates the equations when inputs, time or states changed (in Initialization Mode: runs the
// initialization): fmiOK, fmiDiscard where a torn system cannot be solved in Continuous-Time Mode,
// or fmiError. `functionName` names the caller in the reports.
FmiStatus updateIfNeeded(FmuInstance* c, const char* functionName);

// Accessors: false when the reference has no storage. Integers are stored in 64 bits (a read gives
// the low 32), booleans in one byte (a write stores 0 or 1).
bool getReal(FmuInstance* c, ValueReference vr, double* value);
bool setReal(FmuInstance* c, ValueReference vr, double value);
bool getInteger(FmuInstance* c, ValueReference vr, int* value);
bool setInteger(FmuInstance* c, ValueReference vr, int value);
bool getBoolean(FmuInstance* c, ValueReference vr, int* value);
bool setBoolean(FmuInstance* c, ValueReference vr, int value);
bool getString(FmuInstance* c, ValueReference vr, const char** value);
bool setString(FmuInstance* c, ValueReference vr, const char* value);
// The real variable a real reference stands for (following aliases; `negate` when the reference
// is its negation); false for parameters and references without storage.
bool realVariableOf(FmuInstance* c, ValueReference vr, size_t& index, bool& negate);

// True (reported under "logStatusError") when a set of the reference would not take effect: a
// calculated parameter, or a fixed parameter after initialization.
bool refusesRealSet(FmuInstance* c, const char* functionName, ValueReference vr);
bool refusesIntegerSet(FmuInstance* c, const char* functionName, ValueReference vr);
bool refusesBooleanSet(FmuInstance* c, const char* functionName, ValueReference vr);
bool refusesStringSet(FmuInstance* c, const char* functionName, ValueReference vr);

// Inputs changed: the equations are evaluated again before the next values are read, the torn
// systems' stored solutions no longer apply, and the co-simulation integrator restarts.
void noteValuesSet(FmuInstance* c);
void forgetStoredSolutions(FmuInstance* c);

// Reads value[i] for vr[i] after evaluating the equations if needed (unless `evaluate` is false:
// the stored values, such as the start values before initialization). `outOfRange(vr)` is the
// front's reference check (true: refused and reported), `read(c, vr, &value)` the accessor and
// `trace(vr, value)` the front's trace. A bad reference ends the loop with fmiError; the values
// read before it stay written.
template <class Value, class OutOfRange, class Read, class Trace>
FmiStatus readValues(FmuInstance* c, const char* functionName, const ValueReference vr[], size_t nvr, Value value[],
                     OutOfRange outOfRange, Read read, Trace trace, bool evaluate = true) {
  if (evaluate) {
    if (const FmiStatus update = updateIfNeeded(c, functionName); update != fmiOK) return update;
  }
  for (size_t i = 0; i < nvr; ++i) {
    if (outOfRange(vr[i])) return fmiError;
    if (!read(c, vr[i], &value[i])) return fmiError;
    trace(vr[i], value[i]);
  }
  return fmiOK;
}

// Stores value[i] for vr[i]: range check, trace, the refusal of sets that would not take effect,
// the store. A failing element ends the loop with fmiError; the values stored before it stay
// stored, and the equations see them.
template <class Value, class OutOfRange, class Refuse, class Write, class Trace>
FmiStatus writeValues(FmuInstance* c, const char* functionName, const ValueReference vr[], size_t nvr,
                      const Value value[], OutOfRange outOfRange, Refuse refuse, Write write, Trace trace) {
  forgetStoredSolutions(c);
  for (size_t i = 0; i < nvr; ++i) {
    if (outOfRange(vr[i])) return fmiError;
    trace(vr[i], value[i]);
    if (refuse(c, functionName, vr[i]) || !write(c, vr[i], value[i])) return fmiError;
    noteValuesSet(c);
  }
  noteValuesSet(c);
  return fmiOK;
}
