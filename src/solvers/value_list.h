// Earlier solutions of one nonlinear system, newest first, used to extrapolate start values
// (the record, ValueList, is in base/equation_systems.h). Element storage is preallocated and
// reused, so recording a solution allocates nothing once the list has been set up: the list keeps
// at most VALUE_LIST_CAPACITY elements and is cut back to VALUE_LIST_KEEP whenever it reaches that
// many.
#pragma once

#include "base/equation_systems.h"

// Sets up an empty list whose slots hold `valueSize` values each.
void allocValueList(ValueList& list, int valueSize);
// Releases the list's storage.
void freeValueList(ValueList& list);

// A stand-alone copy of `values` (allocates; the solve path uses addListValues instead).
ValueElement createValueElement(int size, double time, const double* values);
// Records a solution (see addListValues).
void addListElement(ValueList& list, const ValueElement& element);
// Records a solution given by its values: a new time goes in front, the time of the newest element
// (within 1e-12) replaces it. The list is then cut to its newest VALUE_LIST_KEEP elements when it
// holds VALUE_LIST_CAPACITY or more.
void addListValues(ValueList& list, int size, double time, const double* values);

// Start values for `time`: `old` receives the chosen stored solution, `extrapolated` the straight
// line through it and the next older one (or the same solution). Throws on an empty list.
void getValues(const ValueList& list, double time, double* extrapolated, double* old);
double extrapolateValues(double time, double value1, double time1, double value2, double time2);

// Removes every element after the first `keep` ones (keep 0 empties the list).
void cleanValueList(ValueList& list, int keep);
// Leaves the newest element not newer than `time` (or the oldest one) as the only element.
void cleanValueListbyTime(ValueList& list, double time);

void printValuesListTimes(const ValueList& list);
void printValueElement(const ValueElement& element);
