// Set-up and release of the runtime arrays of an instance, and the bulk copies between start,
// current, pre and old values.
#include "runtime/data_struc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/log.h"
#include "runtime/ring_buffer.h"
#include "runtime/runtime_flags.h"
#include "runtime/state_set.h"
#include "runtime/string_values.h"

namespace {

// Element count of an array sized by a model count (a negative count counts as empty).
size_t countOf(long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Gives the array exactly n value-initialised elements. clear() comes first because resize() alone
// would keep old contents: going from 5 elements to 3 would leave the first 3 old values in place,
// so a second set-up would start from stale data.
template <class T>
void sized(std::vector<T>& array, long n) {
  array.clear();
  array.resize(countOf(n));
}

// Swaps the array with an empty temporary, which takes the old buffer with it and frees it at the
// end of the statement. A plain clear() would destroy the elements but keep the capacity
// allocated.
template <class T>
void release(std::vector<T>& array) {
  std::vector<T>().swap(array);
}

const char* trueFalse(bool value) { return value ? "true" : "false"; }
const char* nameOf(const VAR_INFO& info) { return info.name != nullptr ? info.name : "(null)"; }

// Builds the SIZERINGBUFFER time points in two layers. The ring holds only small TimePoint
// records, each with a time and four pointers, while the values themselves lie in the four storage
// arrays of data. Resizing one of those arrays later would leave the pointers in the ring
// dangling.
void allocateTimePoints(RuntimeData* data, ThreadData* threadData) {
  const ModelData* m = data->modelData;
  const size_t nReal = countOf(m->nVariablesReal);
  const size_t nInteger = countOf(m->nVariablesInteger);
  const size_t nBoolean = countOf(m->nVariablesBoolean);
  const size_t nString = countOf(m->nVariablesString);

  data->timeRing = allocRingBuffer(SIZERINGBUFFER, sizeof(TimePoint));
  if (!data->timeRing) throwStreamPrint(threadData, "Your memory is not strong enough for our ringbuffer!");
  // One contiguous block per type, cut into SIZERINGBUFFER equal segments. The blocks must have
  // their final size before the loop below takes addresses inside them.
  data->realStorage.assign(SIZERINGBUFFER * nReal, 0.0);
  data->integerStorage.assign(SIZERINGBUFFER * nInteger, 0);
  data->booleanStorage.assign(SIZERINGBUFFER * nBoolean, 0);
  data->stringStorage.assign(SIZERINGBUFFER * nString, nullptr);
  for (int k = 0; k < SIZERINGBUFFER; ++k) {
    TimePoint point{};
    point.timeValue = 0.0;
    // Segment k starts k * nReal elements into the block. With nReal = 4, segment 0 covers
    // elements 0 to 3, segment 1 covers 4 to 7 and segment 2 starts at 8, so time points never
    // share a value slot.
    point.realVars = data->realStorage.data() + k * nReal;
    point.integerVars = data->integerStorage.data() + k * nInteger;
    point.booleanVars = data->booleanStorage.data() + k * nBoolean;
    point.stringVars = data->stringStorage.data() + k * nString;
    appendRingData(data->timeRing.get(), &point);
  }
  void* lookup[SIZERINGBUFFER] = {nullptr, nullptr, nullptr};
  // A rotation by 0 positions is used here for its other result: it fills lookup with the
  // addresses of the ring's records. Those addresses point into the ring, so they are valid only
  // as long as the ring itself.
  rotateRingBuffer(data->timeRing.get(), 0, lookup);
  data->timePointLookup.assign(SIZERINGBUFFER, nullptr);
  for (int k = 0; k < SIZERINGBUFFER; ++k) {
    data->timePoints[k] = static_cast<TimePoint*>(lookup[k]);
    data->timePointLookup[k] = data->timePoints[k];
  }
}

// Sizes each array from the model's counts, so the counts must be set before this runs. The order
// matters in places: a system array is sized before its callback gets a pointer to it, and the
// state set Jacobians come after the state sets and analyticJacobians.
void allocateArrays(RuntimeData* data, ThreadData* threadData) {
  ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  ModelCallbacks* callbacks = data->callbacks;

  allocateTimePoints(data, threadData);

  sized(m->realVarsData, m->nVariablesReal);
  sized(m->integerVarsData, m->nVariablesInteger);
  sized(m->booleanVarsData, m->nVariablesBoolean);
  sized(m->stringVarsData, m->nVariablesString);
  sized(m->realParameterData, m->nParametersReal);
  sized(m->integerParameterData, m->nParametersInteger);
  sized(m->booleanParameterData, m->nParametersBoolean);
  sized(m->stringParameterData, m->nParametersString);
  sized(m->realAlias, m->nAliasReal);
  sized(m->integerAlias, m->nAliasInteger);
  sized(m->booleanAlias, m->nAliasBoolean);
  sized(m->stringAlias, m->nAliasString);
  sized(m->samplesInfo, m->nSamples);

  // Reads startTime, which therefore has to be set before the arrays are initialised.
  s->nextSampleEvent = s->startTime;
  sized(s->nextSampleTimes, m->nSamples);
  sized(s->samples, m->nSamples);
  sized(m->clocksInfo, m->nClocks);
  sized(m->subClocksInfo, m->nSubClocks);
  sized(s->clocksData, m->nClocks);

  s->lsMethod = 6;
  s->lssMethod = 1;
  s->mixedMethod = 1;
  s->nlsMethod = 5;
  s->newtonStrategy = 2;
  s->nlsLinearSolver = 1;
  s->currentContext = 2;  // algebraic evaluation

  sized(s->zeroCrossings, m->nZeroCrossings);
  sized(s->zeroCrossingsPre, m->nZeroCrossings);
  sized(s->zeroCrossingsBackup, m->nZeroCrossings);
  sized(s->relations, m->nRelations);
  sized(s->relationsPre, m->nRelations);
  sized(s->storedRelations, m->nRelations);
  // Starts as the identity mapping, entry i naming zero crossing i. Three zero crossings give 0,
  // 1, 2.
  sized(s->zeroCrossingIndex, m->nZeroCrossings);
  for (size_t i = 0; i < s->zeroCrossingIndex.size(); ++i) s->zeroCrossingIndex[i] = static_cast<long>(i);
  // Zero-filled as well: an importer may evaluate before the first event has stored anything.
  sized(s->mathEventsValuePre, m->nMathEvents);

  // The old and pre arrays get the same lengths as the value segments of a time point.
  // storePreValues, storeOldValues and restoreOldValues copy by model count without checking
  // bounds, so these sizes must stay in step with allocateTimePoints.
  sized(s->realVarsOld, m->nVariablesReal);
  sized(s->integerVarsOld, m->nVariablesInteger);
  sized(s->booleanVarsOld, m->nVariablesBoolean);
  sized(s->stringVarsOld, m->nVariablesString);
  sized(s->realVarsPre, m->nVariablesReal);
  sized(s->integerVarsPre, m->nVariablesInteger);
  sized(s->booleanVarsPre, m->nVariablesBoolean);
  sized(s->stringVarsPre, m->nVariablesString);
  sized(s->realParameter, m->nParametersReal);
  sized(s->integerParameter, m->nParametersInteger);
  sized(s->booleanParameter, m->nParametersBoolean);
  sized(s->stringParameter, m->nParametersString);
  sized(s->inputVars, m->nInputVars);
  sized(s->outputVars, m->nOutputVars);
  sized(s->setcVars, m->nSetcVars);
  sized(s->dataReconSetcVars, m->nDataReconVars);

  sized(s->mixedSystemData, m->nMixedSystems);
  // The callback gets a raw pointer to an array that already has its final length. Resizing the
  // array afterwards would invalidate any pointer kept to it. Without a callback the elements stay
  // value-initialised. The linear, nonlinear and state set blocks below follow the same pattern.
  if (m->nMixedSystems > 0 && callbacks->initialMixedSystem != nullptr) {
    callbacks->initialMixedSystem(static_cast<int>(m->nMixedSystems), s->mixedSystemData.data());
  }
  sized(s->linearSystemData, m->nLinearSystems);
  if (m->nLinearSystems > 0 && callbacks->initialLinearSystem != nullptr) {
    callbacks->initialLinearSystem(static_cast<int>(m->nLinearSystems), s->linearSystemData.data());
  }
  sized(s->nonlinearSystemData, m->nNonLinearSystems);
  if (m->nNonLinearSystems > 0 && callbacks->initialNonLinearSystem != nullptr) {
    callbacks->initialNonLinearSystem(static_cast<int>(m->nNonLinearSystems), s->nonlinearSystemData.data());
  }
  sized(s->stateSetData, m->nStateSets);
  if (m->nStateSets > 0 && callbacks->initializeStateSets != nullptr) {
    callbacks->initializeStateSets(static_cast<int>(m->nStateSets), s->stateSetData.data(), data);
  }

  // Reset before the callback runs, so nothing from an earlier set-up remains, and a model without
  // this callback keeps the default-constructed state.
  s->daeModeData = DaeModeData{};
  if (callbacks->initializeDAEmodeData != nullptr) callbacks->initializeDAEmodeData(data, &s->daeModeData);
  // Both inline arrays hold one zero per state, not one per real variable.
  s->inlineData.algVars.assign(countOf(m->nStates), 0.0);
  s->inlineData.algOldVars.assign(countOf(m->nStates), 0.0);
  sized(s->analyticJacobians, m->nJacobians);

  // The tables are cleared; the counts the model set stay (the info reader checks them).
  m->modelInfo.functionNames = nullptr;
  m->modelInfo.equationInfo = nullptr;
  sized(s->extObjs, m->nExtObjs);

  s->lambda = 1.0;
  s->initializing = 0;
  s->discreteEvaluation = 0;
  s->iterationRequested = 0;
  s->continuousSolve = 0;
  s->suppressDivisionErrors = 0;

  // One ring per delay expression, pushed in order, so the index in delayRings is the expression
  // number that delay.cpp uses. An element is two doubles wide and must keep the size of DelayItem
  // there, because items are copied in and out as raw bytes.
  s->delayRings.clear();
  s->delayRings.reserve(countOf(m->nDelayExpressions));
  for (size_t i = 0; i < countOf(m->nDelayExpressions); ++i) {
    s->delayRings.push_back(allocRingBuffer(1024, 2 * sizeof(double)));
  }

  // Placed after stateSetData has been sized and handed to its callback, and after
  // analyticJacobians has been sized. Keep it behind those steps.
  initializeStateSetJacobians(data, threadData);

  // Without the flag these three arrays are not touched at all. The matrix length is a difference
  // of counts: 12 sensitivity variables of which 3 are parameters give 9 entries. A negative
  // difference gives an empty array through countOf.
  if (runtimeFlagSet(FLAG_IDA_SENSITIVITY)) {
    sized(s->sensitivityParList, m->nSensitivityParamVars);
    sized(s->sensitivityMatrix, m->nSensitivityVars - m->nSensitivityParamVars);
    sized(m->sensitivityParameterData, m->nSensitivityParamVars);
  }
}

}  // namespace

// Turns the two exceptions a growing vector can raise into the runtime's own error report:
// bad_alloc when memory runs out, length_error when a count exceeds what a vector can hold at all.
// Other exceptions pass through unchanged.
void initializeDataStruc(RuntimeData* data, ThreadData* threadData) {
  try {
    allocateArrays(data, threadData);
  } catch (const std::bad_alloc&) {
    throwStreamPrint(threadData, "out of memory");
  } catch (const std::length_error&) {
    throwStreamPrint(threadData, "out of memory");
  }
}

// Releases the arrays but not the RuntimeData, ModelData or SimulationInfo objects themselves. A
// null data is accepted, and modelData and simulationInfo are each tested, so a partly built
// instance can be passed too.
void deInitializeDataStruc(RuntimeData* data) {
  if (data == nullptr) return;
  data->timeRing.reset();
  // These pointers led into the ring that was just reset. Setting them to null lets a later test
  // such as the one in printAllVars recognise that no time point exists.
  for (TimePoint*& point : data->timePoints) point = nullptr;
  release(data->timePointLookup);
  release(data->realStorage);
  release(data->integerStorage);
  release(data->booleanStorage);
  release(data->stringStorage);
  release(data->ownedStrings);

  if (ModelData* m = data->modelData) {
    release(m->realVarsData);
    release(m->integerVarsData);
    release(m->booleanVarsData);
    release(m->stringVarsData);
    release(m->realParameterData);
    release(m->integerParameterData);
    release(m->booleanParameterData);
    release(m->stringParameterData);
    release(m->realAlias);
    release(m->integerAlias);
    release(m->booleanAlias);
    release(m->stringAlias);
    release(m->sensitivityParameterData);
    release(m->samplesInfo);
    release(m->clocksInfo);
    release(m->subClocksInfo);
  }
  if (SimulationInfo* s = data->simulationInfo) {
    // Has to come before stateSetData is released further down, while the state set elements still
    // exist. It is skipped when there is no model data.
    if (data->modelData != nullptr) freeStateSetData(data);
    release(s->extObjs);
    release(s->nextSampleTimes);
    release(s->samples);
    release(s->clocksData);
    release(s->zeroCrossings);
    release(s->zeroCrossingsPre);
    release(s->zeroCrossingsBackup);
    release(s->relations);
    release(s->relationsPre);
    release(s->storedRelations);
    release(s->mathEventsValuePre);
    release(s->zeroCrossingIndex);
    release(s->realVarsOld);
    release(s->integerVarsOld);
    release(s->booleanVarsOld);
    release(s->stringVarsOld);
    release(s->realVarsPre);
    release(s->integerVarsPre);
    release(s->booleanVarsPre);
    release(s->stringVarsPre);
    release(s->realParameter);
    release(s->integerParameter);
    release(s->booleanParameter);
    release(s->stringParameter);
    release(s->inputVars);
    release(s->outputVars);
    release(s->setcVars);
    release(s->dataReconSetcVars);
    release(s->sensitivityMatrix);
    release(s->sensitivityParList);
    release(s->analyticJacobians);
    release(s->nonlinearSystemData);
    release(s->linearSystemData);
    release(s->mixedSystemData);
    release(s->stateSetData);
    s->daeModeData = DaeModeData{};
    release(s->inlineData.algVars);
    release(s->inlineData.algOldVars);
    release(s->delayRings);
    // Not sized in allocateArrays, yet released here with the rest, so timers added during a run
    // do not outlive the other arrays.
    release(s->clockTimers);
  }
}

// ---- start, pre and old values ----

void setAllParamsToStart(RuntimeData* data) {
  const ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  for (size_t i = 0; i < s->realParameter.size() && i < m->realParameterData.size(); ++i)
    s->realParameter[i] = m->realParameterData[i].attribute.start;
  for (size_t i = 0; i < s->integerParameter.size() && i < m->integerParameterData.size(); ++i)
    s->integerParameter[i] = m->integerParameterData[i].attribute.start;
  for (size_t i = 0; i < s->booleanParameter.size() && i < m->booleanParameterData.size(); ++i)
    s->booleanParameter[i] = m->booleanParameterData[i].attribute.start;
  for (size_t i = 0; i < s->stringParameter.size() && i < m->stringParameterData.size(); ++i)
    s->stringParameter[i] = runtimeStringFromText(data, m->stringParameterData[i].attribute.start);
}

// Writes the start attributes into the current time point only. The pre values and the other time
// points keep their contents until copyStartValuestoInitValues, or another caller, copies them
// over.
void setAllVarsToStart(RuntimeData* data) {
  const ModelData* m = data->modelData;
  TimePoint& now = current(data);
  for (size_t i = 0; i < countOf(m->nVariablesReal) && i < m->realVarsData.size(); ++i)
    now.realVars[i] = m->realVarsData[i].attribute.start;
  for (size_t i = 0; i < countOf(m->nVariablesInteger) && i < m->integerVarsData.size(); ++i)
    now.integerVars[i] = m->integerVarsData[i].attribute.start;
  for (size_t i = 0; i < countOf(m->nVariablesBoolean) && i < m->booleanVarsData.size(); ++i)
    now.booleanVars[i] = m->booleanVarsData[i].attribute.start;
  for (size_t i = 0; i < countOf(m->nVariablesString) && i < m->stringVarsData.size(); ++i) {
    krc_string value = runtimeStringFromText(data, m->stringVarsData[i].attribute.start);
    // A string variable never gets a null value here: a failed conversion is reported as out of
    // memory before the assignment is reached.
    if (value == nullptr) mrv_do_out_of_memory();
    now.stringVars[i] = value;
  }
}

// The reverse of setAllVarsToStart: the current values become the new start attributes, replacing
// the previous ones. For strings the attribute receives the text pointer of the current value and
// not a fresh copy, so that text has to stay alive as long as the attribute is used.
void setAllStartToVars(RuntimeData* data) {
  ModelData* m = data->modelData;
  const TimePoint& now = current(data);
  for (size_t i = 0; i < countOf(m->nVariablesReal) && i < m->realVarsData.size(); ++i)
    m->realVarsData[i].attribute.start = now.realVars[i];
  for (size_t i = 0; i < countOf(m->nVariablesInteger) && i < m->integerVarsData.size(); ++i)
    m->integerVarsData[i].attribute.start = now.integerVars[i];
  for (size_t i = 0; i < countOf(m->nVariablesBoolean) && i < m->booleanVarsData.size(); ++i)
    m->booleanVarsData[i].attribute.start = now.booleanVars[i];
  for (size_t i = 0; i < countOf(m->nVariablesString) && i < m->stringVarsData.size(); ++i)
    m->stringVarsData[i].attribute.start = runtimeStringText(now.stringVars[i]);
}

// Copies the current variables, but not the time, into the pre arrays. checkForDiscreteChanges
// compares against these arrays, so calling this before the check would hide the changes it looks
// for. For strings only the handles are copied, not the text.
void storePreValues(RuntimeData* data) {
  const ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  const TimePoint& now = current(data);
  std::copy_n(now.realVars, countOf(m->nVariablesReal), s->realVarsPre.data());
  std::copy_n(now.integerVars, countOf(m->nVariablesInteger), s->integerVarsPre.data());
  std::copy_n(now.booleanVars, countOf(m->nVariablesBoolean), s->booleanVarsPre.data());
  std::copy_n(now.stringVars, countOf(m->nVariablesString), s->stringVarsPre.data());
}

// Saves the current time point, including its time, in one backup that restoreOldValues can bring
// back. There is a single level: a second call overwrites the first backup.
void storeOldValues(RuntimeData* data) {
  const ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  const TimePoint& now = current(data);
  s->timeValueOld = now.timeValue;
  std::copy_n(now.realVars, countOf(m->nVariablesReal), s->realVarsOld.data());
  std::copy_n(now.integerVars, countOf(m->nVariablesInteger), s->integerVarsOld.data());
  std::copy_n(now.booleanVars, countOf(m->nVariablesBoolean), s->booleanVarsOld.data());
  std::copy_n(now.stringVars, countOf(m->nVariablesString), s->stringVarsOld.data());
}

// Puts back what the last storeOldValues call saved, so that call must have come first. Only the
// current time point changes; pre values, parameters and relations stay as they are.
void restoreOldValues(RuntimeData* data) {
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  TimePoint& now = current(data);
  now.timeValue = s->timeValueOld;
  std::copy_n(s->realVarsOld.data(), countOf(m->nVariablesReal), now.realVars);
  std::copy_n(s->integerVarsOld.data(), countOf(m->nVariablesInteger), now.integerVars);
  std::copy_n(s->booleanVarsOld.data(), countOf(m->nVariablesBoolean), now.booleanVars);
  std::copy_n(s->stringVarsOld.data(), countOf(m->nVariablesString), now.stringVars);
}

namespace {

// Copies the values into the storage that the target already points to and leaves its pointers
// alone. Assigning the whole struct instead would make two time points share one segment, and
// writing to one would then change the other.
void copyTimePoint(const ModelData* m, const TimePoint& from, TimePoint& to) {
  to.timeValue = from.timeValue;
  std::copy_n(from.realVars, countOf(m->nVariablesReal), to.realVars);
  std::copy_n(from.integerVars, countOf(m->nVariablesInteger), to.integerVars);
  std::copy_n(from.booleanVars, countOf(m->nVariablesBoolean), to.booleanVars);
  std::copy_n(from.stringVars, countOf(m->nVariablesString), to.stringVars);
}

}  // namespace

// Makes the older time points equal to timePoints[0], so the history is constant. With times 3, 2,
// 1 the first step gives 3, 3, 1 and the second 3, 3, 3.
void overwriteOldSimulationData(RuntimeData* data) {
  const int length = ringBufferLength(data->timeRing.get());
  // The ascending order is what carries the first point through: each step copies from a point
  // that was itself just overwritten. Running downwards would only shift the history by one place.
  for (int i = 1; i < length && i < SIZERINGBUFFER; ++i) {
    copyTimePoint(data->modelData, *data->timePoints[i - 1], *data->timePoints[i]);
  }
}

// Drops timePoints[0] and moves the history one place forward. Times 3, 2, 1 become 2, 1, 1: the
// last point has no successor to copy from and keeps its values, so it appears twice.
void restoreExtrapolationDataOld(RuntimeData* data) {
  const int length = ringBufferLength(data->timeRing.get());
  for (int i = 1; i < length && i < SIZERINGBUFFER; ++i) {
    copyTimePoint(data->modelData, *data->timePoints[i], *data->timePoints[i - 1]);
  }
}

// The order is fixed by what each step reads. The pre values and the older time points are copies
// of variables, so they can be taken only once the start values have been written.
void copyStartValuestoInitValues(RuntimeData* data) {
  setAllParamsToStart(data);
  setAllVarsToStart(data);
  storePreValues(data);
  overwriteOldSimulationData(data);
}

// Copies the time points into a second set of buffers. destRing serves only for the length
// comparison; the values go through destData, which needs a valid, fully allocated time point for
// each position copied.
void copyRingBufferSimulationData(RuntimeData* data, ThreadData* threadData, TimePoint** destData,
                                  RingBuffer* destRing) {
  const int length = ringBufferLength(data->timeRing.get());
  // Checked before the first copy, so a mismatch leaves the destination untouched.
  if (length != ringBufferLength(destRing)) {
    throwStreamPrint(threadData, "copy ring buffer failed, because of different sizes.");
  }
  for (int i = 0; i < length && i < SIZERINGBUFFER; ++i) {
    copyTimePoint(data->modelData, *data->timePoints[i], *destData[i]);
  }
}

// ---- dumps ----

void printParameters(RuntimeData* data, int stream) {
  if (!streamOn(stream)) return;
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  infoStreamPrint(stream, 1, "parameter values");
  if (m->nParametersReal > 0) {
    infoStreamPrint(stream, 1, "real parameters");
    // The loop runs by model count and indexes both the static data and the current values, so it
    // relies on both arrays having been sized by initializeDataStruc. The printed number starts at
    // 1, the index at 0.
    for (long i = 0; i < m->nParametersReal; ++i) {
      const STATIC_REAL_DATA& p = m->realParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Real %s(start=%g, fixed=%s) = %g", i + 1, nameOf(p.info),
                      p.attribute.start, trueFalse(p.attribute.fixed), s->realParameter[i]);
    }
    messageClose(stream);
  }
  if (m->nParametersInteger > 0) {
    infoStreamPrint(stream, 1, "integer parameters");
    for (long i = 0; i < m->nParametersInteger; ++i) {
      const STATIC_INTEGER_DATA& p = m->integerParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Integer %s(start=%ld, fixed=%s) = %ld", i + 1, nameOf(p.info),
                      static_cast<long>(p.attribute.start), trueFalse(p.attribute.fixed),
                      static_cast<long>(s->integerParameter[i]));
    }
    messageClose(stream);
  }
  if (m->nParametersBoolean > 0) {
    infoStreamPrint(stream, 1, "boolean parameters");
    for (long i = 0; i < m->nParametersBoolean; ++i) {
      const STATIC_BOOLEAN_DATA& p = m->booleanParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Boolean %s(start=%s, fixed=%s) = %s", i + 1, nameOf(p.info),
                      trueFalse(p.attribute.start), trueFalse(p.attribute.fixed),
                      trueFalse(s->booleanParameter[i]));
    }
    messageClose(stream);
  }
  if (m->nParametersString > 0) {
    infoStreamPrint(stream, 1, "string parameters");
    for (long i = 0; i < m->nParametersString; ++i) {
      const STATIC_STRING_DATA& p = m->stringParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter String %s(start=\"%s\") = \"%s\"", i + 1, nameOf(p.info),
                      p.attribute.start != nullptr ? p.attribute.start : "",
                      runtimeStringText(s->stringParameter[i]));
    }
    messageClose(stream);
  }
  messageClose(stream);
}

// Prints one time point next to the pre values. There is only one set of pre values, so the same
// ones appear whichever segment is chosen.
void printAllVars(RuntimeData* data, int ringSegment, int stream) {
  if (!streamOn(stream)) return;
  // An index out of range or a time point that is not set up ends the call quietly, without an
  // error.
  if (ringSegment < 0 || ringSegment >= SIZERINGBUFFER || data->timePoints[ringSegment] == nullptr) return;
  const ModelData* m = data->modelData;
  const SimulationInfo* s = data->simulationInfo;
  const TimePoint& point = *data->timePoints[ringSegment];
  infoStreamPrint(stream, 1, "Print values for buffer segment %d regarding point in time : %g", ringSegment,
                  point.timeValue);
  // Real variables are laid out as states, then their derivatives, then the rest. With 2 states
  // and 7 reals the ranges are 0 to 1, 2 to 3 and 4 to 6. The minima keep inconsistent counts
  // inside the array: 4 states and 6 reals give derivatives 4 to 5 and no others.
  const long nStates = std::min(m->nStates, m->nVariablesReal);
  const long nDerivatives = std::min(2 * nStates, m->nVariablesReal);
  infoStreamPrint(stream, 1, "states variables");
  for (long i = 0; i < nStates; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %g (pre: %g)", i + 1, nameOf(m->realVarsData[i].info), point.realVars[i],
                    s->realVarsPre[i]);
  messageClose(stream);
  infoStreamPrint(stream, 1, "derivatives variables");
  for (long i = nStates; i < nDerivatives; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %g (pre: %g)", i + 1, nameOf(m->realVarsData[i].info), point.realVars[i],
                    s->realVarsPre[i]);
  messageClose(stream);
  infoStreamPrint(stream, 1, "other real values");
  for (long i = nDerivatives; i < m->nVariablesReal; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %g (pre: %g)", i + 1, nameOf(m->realVarsData[i].info), point.realVars[i],
                    s->realVarsPre[i]);
  messageClose(stream);
  infoStreamPrint(stream, 1, "integer variables");
  for (long i = 0; i < m->nVariablesInteger; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %ld (pre: %ld)", i + 1, nameOf(m->integerVarsData[i].info),
                    static_cast<long>(point.integerVars[i]), static_cast<long>(s->integerVarsPre[i]));
  messageClose(stream);
  infoStreamPrint(stream, 1, "boolean variables");
  for (long i = 0; i < m->nVariablesBoolean; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %s (pre: %s)", i + 1, nameOf(m->booleanVarsData[i].info),
                    trueFalse(point.booleanVars[i]), trueFalse(s->booleanVarsPre[i]));
  messageClose(stream);
  infoStreamPrint(stream, 1, "string variables");
  for (long i = 0; i < m->nVariablesString; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %s (pre: %s)", i + 1, nameOf(m->stringVarsData[i].info),
                    runtimeStringText(point.stringVars[i]), runtimeStringText(s->stringVarsPre[i]));
  messageClose(stream);
  // Closes the outer block with the segment heading; the call before it closed the string section.
  messageClose(stream);
}

// Draws the pattern as text, one printed line per matrix column with a star for each nonzero row,
// which is why the picture is transposed.
void printSparseStructure(const SparsePattern* pattern, int sizeRows, int sizeCols, int stream, const char* name) {
  if (!streamOn(stream)) return;
  if (name == nullptr) name = "";
  // Column c is read from leadindex[c] up to leadindex[c + 1], so the array needs one entry more
  // than there are columns. A shorter one is treated like a missing pattern.
  if (pattern == nullptr || pattern->empty() || sizeRows <= 0 || sizeCols <= 0 ||
      pattern->leadindex.size() < static_cast<size_t>(sizeCols) + 1) {
    infoStreamPrint(stream, 0, "No sparse strucutre available for \"%s\".", name);
    return;
  }
  infoStreamPrint(stream, 1, "Sparse structure of %s [size: %ux%u]", name, static_cast<unsigned>(sizeRows),
                  static_cast<unsigned>(sizeCols));
  infoStreamPrint(stream, 0, "%u nonzero elements", static_cast<unsigned>(pattern->numberOfNonZeros));
  infoStreamPrint(stream, 1, "Transposed sparse structure (rows: states)");
  // Two characters per row, the mark and a space, plus the terminator. For 3 rows the buffer has 7
  // characters, with marks at 0, 2 and 4 and the terminator at 6.
  std::vector<char> line(2 * static_cast<size_t>(sizeRows) + 1, ' ');
  for (int col = 0; col < sizeCols; ++col) {
    std::fill(line.begin(), line.end(), ' ');
    // The fill above blanks the whole reused buffer, terminator included, so it has to be set
    // again for each column.
    line.back() = '\0';
    // With leadindex 0, 2, 3, column 0 owns entries 0 and 1 of index, and column 1 owns entry 2.
    // The second condition stops at the end of index should leadindex point beyond it.
    for (unsigned k = pattern->leadindex[col]; k < pattern->leadindex[col + 1] && k < pattern->index.size(); ++k) {
      const unsigned row = pattern->index[k];
      // Row numbers outside the matrix are skipped, since they would write past the line buffer.
      if (row < static_cast<unsigned>(sizeRows)) line[2 * row] = '*';
    }
    infoStreamPrint(stream, 0, "%s", line.data());
  }
  messageClose(stream);
  messageClose(stream);
}
