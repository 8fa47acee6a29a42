// Value access by value reference: the accessors of the four types, alias resolution, the
// parameters a set would not reach, the re-evaluation of the equations before values are returned,
// and the copy of the current values into the start attributes of the variable records.
#include "runtime/instance_values.h"

#include <algorithm>

#include "runtime/data_struc.h"
#include "runtime/fmi_logging.h"
#include "runtime/guarded_call.h"
#include "runtime/initialization.h"
#include "solvers/nonlinear_solver.h"

namespace {

// Value-reference blocks of one type: variables, then parameters, then aliases.
struct Blocks {
  // Each field is the exclusive end of its block, counted from reference 0. With 10 variables, 4
  // parameters and 3 aliases the ends are 10, 14 and 17, so reference 12 is parameter 2 and
  // reference 15 is alias 1.
  unsigned variables;
  unsigned parametersEnd;
  unsigned aliasesEnd;
};

Blocks realBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesReal);
  const auto params = vars + static_cast<unsigned>(m->nParametersReal);
  return {vars, params, params + static_cast<unsigned>(m->nAliasReal)};
}
// Integers and booleans have no alias block here: both ends are equal, so a reference past the
// parameters has no storage.
Blocks integerBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesInteger);
  const auto params = vars + static_cast<unsigned>(m->nParametersInteger);
  return {vars, params, params};
}
Blocks booleanBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesBoolean);
  const auto params = vars + static_cast<unsigned>(m->nParametersBoolean);
  return {vars, params, params};
}

// The largest unsigned value is below no block end, so a slot lookup that gets it fails both range
// tests and returns null without a test of its own.
constexpr ValueReference kNoStorage = ~0u;

// Follows alias entries from `vr` to the reference of a variable or parameter; `negate` flips
// once per negated entry. kNoStorage when the reference has no storage.
ValueReference resolveReal(const FmuInstance* c, ValueReference vr, bool& negate) {
  const Blocks b = realBlocks(c->runtimeData->modelData);
  negate = false;
  // The alias count in the model data and the length of the index table are separate numbers; the
  // smaller one keeps the lookup below inside the table.
  const size_t aliasCount = std::min<size_t>(b.aliasesEnd - b.parametersEnd, c->model->realAliasCount);
  // A chain through n distinct aliases takes n hops and one more pass to accept the target, hence
  // `<=`. With no aliases the single pass still accepts variables and parameters.
  for (size_t hops = 0; hops <= aliasCount; ++hops) {
    if (vr < b.parametersEnd) return vr;
    if (vr >= b.parametersEnd + aliasCount) return kNoStorage;
    const int entry = c->model->realAliasIndexes[vr - b.parametersEnd];
    if (entry >= 0) {
      vr = static_cast<ValueReference>(entry);
    } else {
      // Negated targets are stored as -(reference + 1), so that reference 0 can be negated too: -1
      // means minus reference 0, -4 means minus reference 3. Adding 1 before the sign change also
      // keeps the smallest int from overflowing.
      vr = static_cast<ValueReference>(-(entry + 1));
      // Two negated entries in one chain cancel out.
      negate = !negate;
    }
  }
  return kNoStorage;  // a cycle of aliases
}

// Returns a pointer into the live storage, so a write through it takes effect at once. The caller
// has to apply `negate` itself, when reading as well as when writing.
double* realSlot(FmuInstance* c, ValueReference vr, bool& negate) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = realBlocks(data->modelData);
  vr = resolveReal(c, vr, negate);
  if (vr < b.variables) return &data->timePoints[0]->realVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->realParameter[vr - b.variables];
  return nullptr;
}

int64_t* integerSlot(FmuInstance* c, ValueReference vr) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = integerBlocks(data->modelData);
  if (vr < b.variables) return &data->timePoints[0]->integerVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->integerParameter[vr - b.variables];
  return nullptr;
}

signed char* booleanSlot(FmuInstance* c, ValueReference vr) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = booleanBlocks(data->modelData);
  if (vr < b.variables) return &data->timePoints[0]->booleanVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->booleanParameter[vr - b.variables];
  return nullptr;
}

// The position of the parameter a reference of a block stores into; -1 for a variable or none.
long parameterIndex(const Blocks& b, ValueReference vr) {
  // With 10 variables and 4 parameters, reference 12 gives 2, while 9, 14 and kNoStorage give -1.
  return vr >= b.variables && vr < b.parametersEnd ? static_cast<long>(vr - b.variables) : -1;
}

// Parameters are "fixed": a free parameter may be set before and during initialization and a
// calculated parameter (computed by the parameter bindings) never; only "tunable" ones could be
// set later. Such a set would be ignored, so it is refused: true, reported.
bool refusesParameterSet(FmuInstance* c, const char* functionName, int type, long index, long count) {
  // A variable or a reference without storage is not refused here; for the latter the setter
  // itself returns false. The test also keeps the model's lookups below within `count`.
  if (index < 0 || index >= count) return false;
  const UnitModel* model = c->model;
  const char* name = model->parameterName(type, static_cast<size_t>(index));
  // Tested before the state, because a calculated parameter is refused in every state.
  if (model->parameterCalculated(type, static_cast<size_t>(index))) {
    FMI_LOG(c, category::logStatusError, fmiError,
            "%s: %s is a calculated parameter, computed from other parameters; it cannot be set.", functionName,
            name);
    return true;
  }
  if (c->state == stateInstantiated || c->state == stateInitializationMode) return false;
  FMI_LOG(c, category::logStatusError, fmiError, "%s: %s is a fixed parameter; it cannot be set after initialization.",
          functionName, name);
  return true;
}

// The current values into the start attributes.
template <class Record, class Source>
void copyToStarts(std::vector<Record>& records, const Source* values, size_t count) {
  // The shorter of the records and the values sets the length, so neither is overrun.
  const size_t n = std::min(records.size(), count);
  for (size_t i = 0; i < n; ++i) records[i].attribute.start = values[i];
}

}  // namespace

ValueReference valueReferenceEnd(const FmuInstance* c, ValueType type) {
  const ModelData* m = c->runtimeData->modelData;
  switch (type) {
    case ValueType::Real: return realBlocks(m).aliasesEnd;
    case ValueType::Integer: return integerBlocks(m).aliasesEnd;
    case ValueType::Boolean: return booleanBlocks(m).aliasesEnd;
    case ValueType::String: break;
  }
  // Strings end up here: with an end of 0, no string reference is in range.
  return 0;
}

bool refusesRealSet(FmuInstance* c, const char* functionName, ValueReference vr) {
  const ModelData* m = c->runtimeData->modelData;
  bool negate = false;
  // Aliases are resolved first, so a set through an alias of a parameter is judged as a set of
  // that parameter. The type codes passed to the model are 0 for real, 1 for integer and 2 for
  // boolean.
  return refusesParameterSet(c, functionName, 0, parameterIndex(realBlocks(m), resolveReal(c, vr, negate)),
                             m->nParametersReal);
}
bool refusesIntegerSet(FmuInstance* c, const char* functionName, ValueReference vr) {
  const ModelData* m = c->runtimeData->modelData;
  return refusesParameterSet(c, functionName, 1, parameterIndex(integerBlocks(m), vr), m->nParametersInteger);
}
bool refusesBooleanSet(FmuInstance* c, const char* functionName, ValueReference vr) {
  const ModelData* m = c->runtimeData->modelData;
  return refusesParameterSet(c, functionName, 2, parameterIndex(booleanBlocks(m), vr), m->nParametersBoolean);
}
// Nothing needs refusing, since setString fails for every reference and so ends writeValues with
// fmiError.
bool refusesStringSet(FmuInstance*, const char*, ValueReference) { return false; }

bool realVariableOf(FmuInstance* c, ValueReference vr, size_t& index, bool& negate) {
  const double* slot = realSlot(c, vr, negate);
  const TimePoint& now = *c->runtimeData->timePoints[0];
  const auto count = static_cast<size_t>(c->runtimeData->modelData->nVariablesReal);
  // Parameters also have a slot, but in another array, so the slot must lie within the variables
  // of the current time point. `index` is written only on success.
  if (slot == nullptr || slot < now.realVars || slot >= now.realVars + count) return false;
  index = static_cast<size_t>(slot - now.realVars);
  return true;
}

bool getReal(FmuInstance* c, ValueReference vr, double* value) {
  bool negate = false;
  const double* slot = realSlot(c, vr, negate);
  if (slot == nullptr) return false;
  *value = negate ? -*slot : *slot;
  return true;
}

// The sign is applied on the way in as getReal applies it on the way out: 5.0 set through a
// negated alias is stored as -5.0 and reads back as 5.0.
bool setReal(FmuInstance* c, ValueReference vr, double value) {
  bool negate = false;
  double* slot = realSlot(c, vr, negate);
  if (slot == nullptr) return false;
  *slot = negate ? -value : value;
  return true;
}

bool getInteger(FmuInstance* c, ValueReference vr, int* value) {
  const int64_t* slot = integerSlot(c, vr);
  if (slot == nullptr) return false;
  *value = static_cast<int>(*slot);
  return true;
}

bool setInteger(FmuInstance* c, ValueReference vr, int value) {
  int64_t* slot = integerSlot(c, vr);
  if (slot == nullptr) return false;
  *slot = value;
  return true;
}

bool getBoolean(FmuInstance* c, ValueReference vr, int* value) {
  const signed char* slot = booleanSlot(c, vr);
  if (slot == nullptr) return false;
  *value = *slot != 0 ? *slot : 0;
  return true;
}

bool setBoolean(FmuInstance* c, ValueReference vr, int value) {
  signed char* slot = booleanSlot(c, vr);
  if (slot == nullptr) return false;
  // Any non-zero int is true; a plain narrowing would turn 256 into false.
  *slot = value != 0 ? 1 : 0;
  return true;
}

bool getString(FmuInstance*, ValueReference, const char** value) {
  *value = "";
  return true;
}

bool setString(FmuInstance*, ValueReference, const char*) { return false; }

// buildRuntime needs this after initializeDataStruc and before setAllParamsToStart and
// setAllVarsToStart, which work from the start values.
void setDefaultStartValues(FmuInstance* c) { c->model->setDefaultStartValues(c->runtimeData->modelData); }

void setStartValues(FmuInstance* c) {
  RuntimeData* data = c->runtimeData;
  ModelData* m = data->modelData;
  SimulationInfo* info = data->simulationInfo;
  const TimePoint& now = *data->timePoints[0];
  // Variable counts come from the model data because the time point holds plain arrays; the
  // parameter containers carry their own size.
  copyToStarts(m->realVarsData, now.realVars, static_cast<size_t>(m->nVariablesReal));
  copyToStarts(m->realParameterData, info->realParameter.data(), info->realParameter.size());
  copyToStarts(m->integerVarsData, now.integerVars, static_cast<size_t>(m->nVariablesInteger));
  copyToStarts(m->integerParameterData, info->integerParameter.data(), info->integerParameter.size());
  copyToStarts(m->booleanVarsData, now.booleanVars, static_cast<size_t>(m->nVariablesBoolean));
  copyToStarts(m->booleanParameterData, info->booleanParameter.data(), info->booleanParameter.size());
}

FmiStatus updateIfNeeded(FmuInstance* c, const char* functionName) {
  // The flag makes repeated reads cheap: after one successful evaluation, further reads return
  // stored values until something sets it again.
  if (!c->needsUpdate) return fmiOK;
  bool initializationFailed = false;
  const FmiStatus status = guardedCall(c, functionName, [c, &initializationFailed] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    if (c->state == stateInitializationMode) {
      // exitInitializationMode tests the same flag, so an initialization run here for a getter is
      // not repeated there unless values are set in between.
      if (initialization(data, threadData, "fmi", "", c->startTime) != 0) {
        initializationFailed = true;
        return fmiError;
      }
    } else {
      const ModelCallbacks* model = data->callbacks;
      if (model->functionODE != nullptr) model->functionODE(data, threadData);
      overwriteOldSimulationData(data);
      if (model->functionAlgebraics != nullptr) model->functionAlgebraics(data, threadData);
      if (model->output_function != nullptr) model->output_function(data, threadData);
      if (model->function_storeDelayed != nullptr) model->function_storeDelayed(data, threadData);
      // Comes after all the model's callbacks, so it works on the values they have just computed.
      storePreValues(data);
    }
    // Cleared only at the end: an error raised earlier unwinds to the guard and leaves the flag
    // set, so the next read evaluates again.
    c->needsUpdate = 0;
    return fmiOK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
  // A failed initialization is an error of the getter, and the initialization stays pending.
  if (initializationFailed)
    FMI_LOG(c, category::logCalls, fmiError, "%s: initialization failed.", functionName);
  return status;
}


// writeValues calls this after each store, so a list that stops halfway still marks the values
// already stored, and once more after the loop, so an empty list marks the instance too.
void noteValuesSet(FmuInstance* c) {
  c->needsUpdate = 1;
  c->valuesSetSinceStep = 1;
}

// writeValues calls this before its first store, so the stored solutions are dropped even when the
// first reference is refused.
void forgetStoredSolutions(FmuInstance* c) { forgetSolvedPoints(c->runtimeData); }
