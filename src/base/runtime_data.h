// The per-instance runtime record: the ring of time points, the static model description, the
// dynamic simulation state and the model's function table.
//
// RuntimeData, ModelData and SimulationInfo live in memory from the importer's allocateMemory
// (see base/importer_memory.h); their arrays are RAII containers sized by initializeDataStruc
// from the model's counts and released by deInitializeDataStruc (or, at the latest, the destructor).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/equation_systems.h"
#include "base/jacobian.h"
#include "base/model_info.h"
#include "base/model_types.h"
#include "base/thread_data.h"

inline constexpr int SIZERINGBUFFER = 3;

using krc_real = double;
using krc_integer = int64_t;
using krc_boolean = signed char;
using krc_string = void*;  // boxed string handle (util/strings.h)

struct TimePoint {
  double timeValue;
  double* realVars;
  int64_t* integerVars;
  signed char* booleanVars;
  krc_string* stringVars;
};

// Circular buffer of fixed-size items copied by value.
struct RingBuffer {
  std::vector<unsigned char> buffer;  // bufferSize * itemSize bytes
  int itemSize = 0;
  int firstElement = 0;
  int nElements = 0;
  int bufferSize = 0;
};

struct SampleInfo {
  long index;
  double start;
  double interval;
};

// A clock of the model; event clocks are not scheduled by timers.
struct ClockInfo {
  long nSubClocks = 0;
  signed char isEventClock = 0;
};

// A sub-clock; a null solverMethod marks a continuous clocked system (not supported).
struct SubClockInfo {
  long clockIndex = 0;
  const char* solverMethod = nullptr;
  signed char holdEvents = 0;
};

// Run-time state of a clock.
struct ClockData {
  double interval = 0;
  double timepoint = 0;
  long count = 0;
};

// One state set, filled by the model's initializeStateSets.
struct StateSetData {
  int64_t candidateCount = 0;   // candidate variables
  int64_t selectCount = 0;      // states to select
  int64_t unselectedCount = 0;  // candidates not selected (rows of the Jacobian)
  // Index into the integer variables of the first selection-matrix entry; the matrix occupies
  // candidateCount x selectCount consecutive integer variables, column-major.
  int64_t selectionMatrixIndex = 0;
  std::vector<int64_t> rowOrder;     // [unselectedCount]
  std::vector<int64_t> columnOrder;  // [candidateCount]; the first unselectedCount are not selected
  std::vector<double> jacobian;      // [unselectedCount x candidateCount], column-major
  std::vector<int64_t> stateVars;      // [selectCount]: real-variable indices of the states
  std::vector<int64_t> candidateVars;  // [candidateCount]: real-variable indices of the candidates
  JacobianColumnFunction jacobianColumnFn = nullptr;
  JacobianInitFunction initialJacobianFn = nullptr;
  int64_t jacIndex = 0;  // index into SimulationInfo::analyticJacobians
};

struct ModelData {
  std::vector<STATIC_REAL_DATA> realVarsData;
  std::vector<STATIC_INTEGER_DATA> integerVarsData;
  std::vector<STATIC_BOOLEAN_DATA> booleanVarsData;
  std::vector<STATIC_STRING_DATA> stringVarsData;
  std::vector<STATIC_REAL_DATA> realParameterData;
  std::vector<STATIC_INTEGER_DATA> integerParameterData;
  std::vector<STATIC_BOOLEAN_DATA> booleanParameterData;
  std::vector<STATIC_STRING_DATA> stringParameterData;
  std::vector<DATA_ALIAS> realAlias;
  std::vector<DATA_ALIAS> integerAlias;
  std::vector<DATA_ALIAS> booleanAlias;
  std::vector<DATA_ALIAS> stringAlias;
  std::vector<STATIC_REAL_DATA> sensitivityParameterData;
  ModelInfo modelInfo;
  const char* modelName = nullptr;
  const char* modelFilePrefix = nullptr;
  const char* resultFileName = nullptr;
  const char* modelDir = nullptr;
  const char* modelGUID = nullptr;
  char* resourcesDir = nullptr;  // importer-allocated copy; released by fmi2FreeInstance
  long nSamples = 0;
  std::vector<SampleInfo> samplesInfo;
  long nClocks = 0;
  std::vector<ClockInfo> clocksInfo;
  long nSubClocks = 0;
  std::vector<SubClockInfo> subClocksInfo;
  long nStates = 0;
  long nVariablesReal = 0;
  long nDiscreteReal = 0;
  long nVariablesInteger = 0;
  long nVariablesBoolean = 0;
  long nVariablesString = 0;
  long nParametersReal = 0;
  long nParametersInteger = 0;
  long nParametersBoolean = 0;
  long nParametersString = 0;
  long nInputVars = 0;
  long nOutputVars = 0;
  long nZeroCrossings = 0;
  long nRelations = 0;
  long nMathEvents = 0;
  long nDelayExpressions = 0;
  long nExtObjs = 0;
  long nMixedSystems = 0;
  long nLinearSystems = 0;
  long nNonLinearSystems = 0;
  long nStateSets = 0;
  long nAliasReal = 0;
  long nAliasInteger = 0;
  long nAliasBoolean = 0;
  long nAliasString = 0;
  long nJacobians = 0;
  long nSensitivityVars = 0;
  long nSensitivityParamVars = 0;
  long nSetcVars = 0;
  long nDataReconVars = 0;
};

struct InlineData {
  std::vector<double> algVars;
  std::vector<double> algOldVars;
};

struct ClockTimer {
  long clockIndex;
  long subClockIndex;
  double activationTime;
};

struct DaeModeData {
  int nResidualVars = 0;
  int nAlgebraicDAEVars = 0;
};

struct SimulationInfo {
  double startTime = 0;
  double stopTime = 0;
  double stepSize = 0;
  double tolerance = 0;
  const char* solverMethod = nullptr;
  const char* outputFormat = nullptr;
  const char* variableFilter = nullptr;
  int lsMethod = 0;
  int lssMethod = 0;
  int mixedMethod = 0;
  int nlsMethod = 0;
  int newtonStrategy = 0;
  int nlsLinearSolver = 0;
  int currentContext = 0;
  int previousContext = 0;
  int jacobianColumnCounter = 0;
  int64_t lambdaStepsTotal = 0;
  double lambda = 0;
  signed char initializing = 0;
  signed char discreteEvaluation = 0;
  signed char iterationRequested = 0;
  signed char continuousSolve = 0;
  signed char suppressDivisionErrors = 0;
  // eqIndex of the torn system whose solve failed during the running FMI call (0: none). The
  // guarded call of the FMI layer clears it on entry and reads it when the call ends in an error.
  int64_t unsolvedSystem = 0;
  std::vector<void*> extObjs;
  double nextSampleEvent = 0;
  std::vector<double> nextSampleTimes;
  std::vector<signed char> samples;
  std::vector<ClockData> clocksData;
  std::vector<double> zeroCrossings;
  std::vector<double> zeroCrossingsPre;
  std::vector<double> zeroCrossingsBackup;
  std::vector<signed char> relations;
  std::vector<signed char> relationsPre;
  std::vector<signed char> storedRelations;
  std::vector<double> mathEventsValuePre;
  std::vector<long> zeroCrossingIndex;
  double timeValueOld = 0;
  std::vector<double> realVarsOld;
  std::vector<int64_t> integerVarsOld;
  std::vector<signed char> booleanVarsOld;
  std::vector<krc_string> stringVarsOld;
  std::vector<double> realVarsPre;
  std::vector<int64_t> integerVarsPre;
  std::vector<signed char> booleanVarsPre;
  std::vector<krc_string> stringVarsPre;
  std::vector<double> realParameter;
  std::vector<int64_t> integerParameter;
  std::vector<signed char> booleanParameter;
  std::vector<krc_string> stringParameter;
  std::vector<double> inputVars;
  std::vector<double> outputVars;
  std::vector<double> setcVars;
  std::vector<double> dataReconSetcVars;
  std::vector<double> sensitivityMatrix;
  std::vector<int> sensitivityParList;
  std::vector<JacobianData> analyticJacobians;
  std::vector<NonlinearSystemData> nonlinearSystemData;
  int currentNonlinearSystemIndex = 0;
  std::vector<LinearSystemData> linearSystemData;
  std::vector<MixedSystemData> mixedSystemData;
  std::vector<StateSetData> stateSetData;
  DaeModeData daeModeData;
  InlineData inlineData;
  std::vector<std::unique_ptr<RingBuffer>> delayRings;
  const char* toolDirectory = nullptr;
  std::vector<ClockTimer> clockTimers;
  double delayStartTime = 0;
  int64_t updateDiscreteSystemCalls = 0;
  int64_t zeroCrossingEquationCalls = 0;
  int64_t zeroCrossingFunctionCalls = 0;
  // Per-instance zero-crossing tolerance (relative hysteresis width), set by setZCtol.
  double tolZC = 0;
  // Moves on whenever the continuous-time solutions of the torn systems may have changed for
  // the same time and states (see SolvedPoints); never 0.
  uint64_t solutionGeneration = 1;
};

struct RuntimeData {
  std::unique_ptr<RingBuffer> timeRing;
  TimePoint* timePoints[SIZERINGBUFFER] = {nullptr, nullptr, nullptr};  // 0: current, 1: previous, 2: before
  ModelData* modelData = nullptr;
  SimulationInfo* simulationInfo = nullptr;
  ModelCallbacks* callbacks = nullptr;
  // Storage behind the time points' value arrays.
  std::vector<double> realStorage;
  std::vector<int64_t> integerStorage;
  std::vector<signed char> booleanStorage;
  std::vector<krc_string> stringStorage;
  std::vector<TimePoint*> timePointLookup;
  // Storage of string values made from start texts (runtime/string_values.h).
  std::vector<std::unique_ptr<uint64_t[]>> ownedStrings;
};

// The current time point: the values the equations read and write.
inline TimePoint& current(RuntimeData* data) { return *data->timePoints[0]; }

// Relation bookkeeping on the record: the pre values and the stored values (the hysteresis
// reference) take the current relations; checkRelations tells whether any relation differs from
// its pre value.
inline void updateRelationsPre(RuntimeData* data) {
  SimulationInfo* s = data->simulationInfo;
  s->relationsPre = s->relations;
}
inline void storeRelations(RuntimeData* data) {
  SimulationInfo* s = data->simulationInfo;
  s->storedRelations = s->relations;
}
inline bool checkRelations(const RuntimeData* data) {
  const SimulationInfo* s = data->simulationInfo;
  for (size_t i = 0; i < s->relations.size(); ++i) {
    if (s->relationsPre[i] != s->relations[i]) return true;
  }
  return false;
}
