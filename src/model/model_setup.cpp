// Identity, sizes and function table of the Zarnivo model, and the table initializer that writes
// every variable record from the constant variable table.
#include <cstdint>
#include <string>
#include <vector>

#include "model/empty_members.h"
#include "model/model_functions.h"
#include "model/variable_table.h"
#include "model/zarnivo_model.h"
#include "runtime/log.h"
#include "util/resource_uri.h"
#include "util/strings.h"

// ---- Build-machine texts recorded at generation ----

namespace {

// Connects the Zarnivo equations to the simulation runtime and supplies the model's static data.
// Zarnivo_setupDataStruc attaches the shared callback table to an instance and stores the model's
// identity and counts in its ModelData. The table in turn holds Zarnivo_read_input_fmu, which
// fills the experiment settings and copies the constant variable tables into the per-instance
// records. The write helpers convert one table row each, and writeAll runs them over a whole table
// while handing out consecutive ids. The texts and resource table at the top are constants that
// instances share.
constexpr char kModelDir[] = "/opt/korrin/models/Zarnivo";
constexpr char kToolDirectory[] = "/opt/korrin";

// The resource table: (package name, directory) pairs sorted by name in byte order, as a boxed
// array of boxed strings (runtime string layer).
constexpr auto kResComplex = mrv_literal("Complex");
constexpr auto kResComplexDir = mrv_literal("/opt/korrin/lib/vexil");
// "Vexil" is a prefix of "VexilServices" and so sorts before it. A new package has to take its
// byte-order place in resourceBlock too.
constexpr auto kResVexil = mrv_literal("Vexil");
constexpr auto kResVexilDir = mrv_literal("/opt/korrin/lib/vexil/Vexil 4.0.0");
constexpr auto kResServices = mrv_literal("VexilServices");
constexpr auto kResServicesDir = mrv_literal("/opt/korrin/lib/vexil/VexilServices 4.0.0");

// Names sit at even positions and each directory follows its name, so three packages give 6
// handles. A fourth package would raise both the template argument and the header count to 8.
BoxedArray<6> resourceBlock{mrv_array_header(6),
                            {kResComplex.handle(), kResComplexDir.handle(), kResVexil.handle(),
                             kResVexilDir.handle(), kResServices.handle(), kResServicesDir.handle()}};

FILE_INFO fileInfo(const SourceSpan& s) {
  return FILE_INFO{s.file, s.lineStart, s.colStart, s.lineEnd, s.colEnd, 0};
}

// Replaces info and attribute as a whole, so values changed in them since an earlier call are
// lost. fillStaticData in the nonlinear systems reads nominal, min and max from these attributes,
// so the real variable records must be written before the systems' static data is initialized.
void writeReal(STATIC_REAL_DATA& out, const RealVarRecord& v, int32_t id) {
  out.info = VAR_INFO{id, v.name, v.description, fileInfo(v.source)};
  // The initializer is positional: its order must follow the members of RealAttributes. Swapping
  // neighbours of the same type, such as min and max, would still compile.
  out.attribute = RealAttributes{v.unit,  v.displayUnit,  v.min,     v.max, static_cast<signed char>(v.fixed),
                                 static_cast<signed char>(v.useNominal), v.nominal, v.start};
}

void writeInteger(STATIC_INTEGER_DATA& out, const IntVarRecord& v, int32_t id) {
  out.info = VAR_INFO{id, v.name, v.description, fileInfo(v.source)};
  out.attribute = IntegerAttributes{v.min, v.max, static_cast<signed char>(v.fixed), v.start};
}

// Booleans carry neither range nor nominal value, so fixed and start are all that is copied.
void writeBoolean(STATIC_BOOLEAN_DATA& out, const BoolVarRecord& v, int32_t id) {
  out.info = VAR_INFO{id, v.name, v.description, fileInfo(v.source)};
  out.attribute = BooleanAttributes{static_cast<signed char>(v.fixed), static_cast<signed char>(v.start)};
}

// Writes table[i] into records[i]; the records keep their size when it is already right.
template <class Out, class Record, size_t N, class Write>
int32_t writeAll(std::vector<Out>& records, const Record (&table)[N], int32_t firstId, Write write) {
  // Resizing may move the vector's storage and invalidate pointers to its records. Skipping it
  // when the size already fits keeps such pointers usable across a repeated call.
  if (records.size() != N) records.resize(N);
  // Row i lands in record i, which lets the index constants of the table address the records
  // directly. With firstId 1000, row 2 gets id 1002.
  for (size_t i = 0; i < N; ++i) write(records[i], table[i], firstId + static_cast<int32_t>(i));
  // Returns the first unused id: a table of 3 rows starting at 1000 uses 1000 to 1002 and returns
  // 1003.
  return firstId + static_cast<int32_t>(N);
}

}  // namespace

const char* const ZARNIVO_GUID = kZarnivoGuidText;

// Must stay below resourceBlock, because objects in one translation unit are initialized in the
// order of their definitions.
void* const _KRC_LIT_RESOURCES = resourceBlock.handle();

// The order L.i, thyristor control voltage, thyristor1 control voltage is also the order of the
// stateSeeds that Zarnivo_NLS101_stateDerivative takes.
const unsigned int vrStates[3] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                  vrOf(RV_simpleTriac_thyristor1_vControl)};
// Entry i is the derivative of entry i in vrStates, so the two arrays must be reordered together.
const unsigned int vrStatesDerivatives[3] = {vrOf(RV_der_L_i), vrOf(RV_der_simpleTriac_thyristor_vControl),
                                             vrOf(RV_der_simpleTriac_thyristor1_vControl)};

// ---- The function table ----

ModelCallbacks Zarnivo_callback = {
    .performSimulation = nullptr,
    .performQSSSimulation = nullptr,
    .updateContinuousSystem = nullptr,
    .callExternalObjectDestructors = Zarnivo_callExternalObjectDestructors,
    .initialNonLinearSystem = Zarnivo_initialNonLinearSystem,
    .initialLinearSystem = nullptr,
    .initialMixedSystem = nullptr,
    .initializeStateSets = Zarnivo_initializeStateSets,
    .initializeDAEmodeData = Zarnivo_initializeDAEmodeData,
    .functionODE = Zarnivo_functionODE,
    .functionAlgebraics = Zarnivo_functionAlgebraics,
    .functionDAE = Zarnivo_functionDAE,
    .functionLocalKnownVars = Zarnivo_functionLocalKnownVars,
    .input_function = Zarnivo_input_function,
    .input_function_init = Zarnivo_input_function_init,
    .input_function_updateStartValues = Zarnivo_input_function_updateStartValues,
    .data_function = Zarnivo_data_function,
    .output_function = Zarnivo_output_function,
    .setc_function = Zarnivo_setc_function,
    .function_storeDelayed = Zarnivo_function_storeDelayed,
    .updateBoundVariableAttributes = Zarnivo_updateBoundVariableAttributes,
    .functionInitialEquations = Zarnivo_functionInitialEquations,
    .homotopyMethod = 1,
    .initialEquation_lambda0 = nullptr,
    .functionRemovedInitialEquations = Zarnivo_functionRemovedInitialEquations,
    .updateBoundParameters = Zarnivo_updateBoundParameters,
    .checkForAsserts = Zarnivo_checkForAsserts,
    .function_ZeroCrossingsEquations = Zarnivo_function_ZeroCrossingsEquations,
    .function_ZeroCrossings = Zarnivo_function_ZeroCrossings,
    .function_updateRelations = Zarnivo_function_updateRelations,
    .zeroCrossingDescription = Zarnivo_zeroCrossingDescription,
    .relationDescription = Zarnivo_relationDescription,
    .function_initSample = Zarnivo_function_initSample,
    .jacobianIndexA = 6,
    .jacobianIndexB = 5,
    .jacobianIndexC = 4,
    .jacobianIndexD = 3,
    .jacobianIndexF = 2,
    .initialAnalyticJacobianA = Zarnivo_initialAnalyticJacobianA,
    .initialAnalyticJacobianB = Zarnivo_initialAnalyticJacobianB,
    .initialAnalyticJacobianC = Zarnivo_initialAnalyticJacobianC,
    .initialAnalyticJacobianD = Zarnivo_initialAnalyticJacobianD,
    .initialAnalyticJacobianF = Zarnivo_initialAnalyticJacobianF,
    .functionJacA_column = Zarnivo_functionJacA_column,
    .functionJacB_column = Zarnivo_functionJacB_column,
    .functionJacC_column = Zarnivo_functionJacC_column,
    .functionJacD_column = Zarnivo_functionJacD_column,
    .functionJacF_column = Zarnivo_functionJacF_column,
    .linear_model_frame = Zarnivo_linear_model_frame,
    .linear_model_datarecovery_frame = Zarnivo_linear_model_datarecovery_frame,
    .mayer = Zarnivo_mayer,
    .lagrange = Zarnivo_lagrange,
    .pickUpBoundsForInputsInOptimization = Zarnivo_pickUpBoundsForInputsInOptimization,
    .setInputData = Zarnivo_setInputData,
    .getTimeGrid = Zarnivo_getTimeGrid,
    .symbolicInlineSystem = Zarnivo_symbolicInlineSystem,
    .function_initSynchronous = Zarnivo_function_initSynchronous,
    .function_updateSynchronous = Zarnivo_function_updateSynchronous,
    .function_equationsSynchronous = Zarnivo_function_equationsSynchronous,
    .inputNames = Zarnivo_inputNames,
    .dataReconciliationInputNames = Zarnivo_dataReconciliationInputNames,
    .read_input_fmu = Zarnivo_read_input_fmu,
    .initialDirectionalJacobian = Zarnivo_initialDirectionalJacobian,
    .directionalJacobianColumn = Zarnivo_directionalJacobianColumn,
    .trailingInteger = -1,
};

// ---- Set-up and table initializer ----

void Zarnivo_setupDataStruc(RuntimeData* data, ThreadData* threadData) {
  // Comes before the first write, so a rejected call leaves the instance unchanged.
  if (data == nullptr || data->modelData == nullptr) throwStreamPrint(threadData, "Error while initialize Data");

  // Thread data is optional here: without it the back pointer and the URI mapping are skipped, and
  // the rest of the set-up still runs.
  if (threadData != nullptr) {
    threadData->runtimeData = data;
    Korrin_updateUriMapping(threadData, _KRC_LIT_RESOURCES);
  }
  // Stores the address of the one global table, so a change to an entry affects every instance set
  // up this way.
  data->callbacks = &Zarnivo_callback;

  ModelData* m = data->modelData;
  m->modelName = kModelName;
  m->modelFilePrefix = kModelIdentifier;
  m->resultFileName = nullptr;
  m->modelDir = kModelDir;
  m->modelGUID = kZarnivoGuidText;

  m->modelInfo.infoText = nullptr;
  m->modelInfo.infoSize = 0;
  m->modelInfo.nFunctions = 0;
  m->modelInfo.nEquations = kNumEquations;
  m->modelInfo.nProfileBlocks = 0;
  // Without a resources directory there is no info file to read.
  m->modelInfo.fileName = nullptr;
  // On a repeated set-up this drops the path of the previous run. fileName is already null by then
  // and does not point into the cleared string.
  m->modelInfo.fileNameStorage.clear();
  // resourcesDir is an input of this function: the caller has to set it beforehand for the info
  // file path to be built.
  if (m->resourcesDir != nullptr) {
    // A directory "/tmp/res" gives "/tmp/res/Zarnivo_info.json".
    m->modelInfo.fileNameStorage = std::string(m->resourcesDir) + "/Zarnivo_info.json";
    // fileName borrows the buffer of fileNameStorage. Changing that string, or copying the
    // structure member by member, calls for setting the pointer again.
    m->modelInfo.fileName = m->modelInfo.fileNameStorage.c_str();
  }

  // From here on just counts are stored; the variable and parameter vectors get their size in
  // Zarnivo_read_input_fmu.
  m->nStates = kNumStates;
  m->nVariablesReal = kNumRealVars;
  m->nDiscreteReal = kNumDiscreteReal;
  m->nVariablesInteger = kNumIntVars;
  m->nVariablesBoolean = kNumBoolVars;
  m->nVariablesString = 0;
  m->nParametersReal = kNumRealParams;
  m->nParametersInteger = kNumIntParams;
  m->nParametersBoolean = kNumBoolParams;
  m->nParametersString = 0;
  m->nInputVars = 0;
  m->nOutputVars = 0;
  m->nZeroCrossings = kNumZeroCrossings;
  // Has to cover the relation numbers the equations pass to relationHysteresis, which reach 15 in
  // equation 97.
  m->nRelations = kNumRelations;
  m->nMathEvents = kNumMathEvents;
  m->nDelayExpressions = 0;
  m->nExtObjs = 0;
  m->nMixedSystems = 0;
  m->nLinearSystems = 0;
  // Zarnivo_initialNonLinearSystem fills a record only if the count it receives exceeds the
  // record's index, so both systems (records 0 and 1) need a count of 2.
  m->nNonLinearSystems = kNumNonlinearSystems;
  m->nStateSets = 0;
  m->nAliasReal = kNumRealAliases;
  m->nAliasInteger = 0;
  m->nAliasBoolean = 0;
  m->nAliasString = 0;
  // The nonlinear systems use Jacobian indexes 0 and 1 and the callback table assigns 2 to 6, so
  // at least 7 records are needed.
  m->nJacobians = kNumJacobians;
  m->nSamples = 0;
  m->nClocks = 0;
  m->nSubClocks = 0;
  m->nSensitivityVars = 0;
  m->nSensitivityParamVars = 0;
  m->nSetcVars = 0;
  m->nDataReconVars = 0;
}

// Reads no file: the values come from compiled-in constants, and the result is 0 on every return.
// Both pointers are dereferenced unchecked and must not be null.
int Zarnivo_read_input_fmu(ModelData* modelData, SimulationInfo* simulationInfo) {
  const ExperimentDefaults& e = kExperimentDefaults;
  simulationInfo->startTime = e.startTime;
  simulationInfo->stopTime = e.stopTime;
  simulationInfo->stepSize = e.stepSize;
  simulationInfo->tolerance = e.tolerance;
  simulationInfo->solverMethod = e.solverMethod;
  simulationInfo->outputFormat = e.outputFormat;
  simulationInfo->variableFilter = e.variableFilter;
  simulationInfo->toolDirectory = kToolDirectory;

  // One counter runs through all six tables, so ids are unique across types. Reordering the calls
  // below, or adding a row to an early table, shifts the ids of everything after it.
  int32_t id = 1000;
  id = writeAll(modelData->realVarsData, kRealVars, id, writeReal);
  id = writeAll(modelData->realParameterData, kRealParams, id, writeReal);
  id = writeAll(modelData->integerVarsData, kIntVars, id, writeInteger);
  id = writeAll(modelData->integerParameterData, kIntParams, id, writeInteger);
  id = writeAll(modelData->booleanVarsData, kBoolVars, id, writeBoolean);
  // The returned id is dropped because no table follows; one appended later would have to start
  // from it.
  writeAll(modelData->booleanParameterData, kBoolParams, id, writeBoolean);
  return 0;
}
