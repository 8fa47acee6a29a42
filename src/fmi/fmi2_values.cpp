// Value access by value reference: the getters and setters of the four types, alias resolution,
// the re-evaluation of the equations before values are returned, and the two copies between
// current values and the start attributes of the variable records.
#include <algorithm>

#include "fmi/call_sequence.h"
#include "fmi/fmi_logging.h"
#include "fmi/fmu_instance.h"
#include "fmi/guarded_call.h"
#include "model/variable_table.h"
#include "runtime/data_struc.h"
#include "runtime/initialization.h"
#include "solvers/nonlinear_solver.h"

namespace {

// fmi2SetReal checks its references against an end three past the last alias; the references in
// between pass the check but have no storage, and the store refuses them.
constexpr unsigned kSetRealExtraReferences = 3;

// Value-reference blocks of one type: variables, then parameters, then aliases.
struct Blocks {
  // The fields are exclusive ends, each block starting where the one before it stops. With 10
  // variables, 4 parameters and 3 aliases they are 10, 14 and 17: reference 12 is parameter 2 and
  // reference 15 is alias entry 1.
  unsigned variables;
  unsigned parametersEnd;
  unsigned aliasesEnd;
};

Blocks realBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesReal);
  const auto params = vars + static_cast<unsigned>(m->nParametersReal);
  return {vars, params, params + static_cast<unsigned>(m->nAliasReal)};
}
Blocks integerBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesInteger);
  const auto params = vars + static_cast<unsigned>(m->nParametersInteger);
  // Integers have no alias block: its end equals the end of the parameters, so the range checks
  // stop there. Booleans are laid out the same way.
  return {vars, params, params};
}
Blocks booleanBlocks(const ModelData* m) {
  const auto vars = static_cast<unsigned>(m->nVariablesBoolean);
  const auto params = vars + static_cast<unsigned>(m->nParametersBoolean);
  return {vars, params, params};
}

// The largest unsigned value lies beyond the block ends, so it fails the comparisons in realSlot
// and parameterIndex without a test of its own.
constexpr fmi2ValueReference kNoStorage = ~0u;

// Follows alias entries from `vr` to the reference of a variable or parameter; `negate` flips
// once per negated entry. kNoStorage when the reference has no storage.
fmi2ValueReference resolveReal(const ModelData* m, fmi2ValueReference vr, bool& negate) {
  const Blocks b = realBlocks(m);
  negate = false;
  // Limited by the size of the alias table as well as by the model's count, so the lookup below
  // stays inside the table even when the two differ.
  const size_t aliasCount = std::min<size_t>(b.aliasesEnd - b.parametersEnd, kRealAliasIndexes.size());
  // A chain without a cycle visits each alias entry at most once, and one more round is needed to
  // recognise the variable or parameter at its end. With 3 aliases that makes 4 rounds; a search
  // still going after them has met an entry twice.
  for (size_t hops = 0; hops <= aliasCount; ++hops) {
    if (vr < b.parametersEnd) return vr;
    if (vr >= b.parametersEnd + aliasCount) return kNoStorage;
    const int entry = kRealAliasIndexes[vr - b.parametersEnd];
    // A non-negative entry is the target reference itself. A negated target r is stored as -(r +
    // 1), because zero has no negative of its own: -1 means the negative of reference 0 and -6 the
    // negative of reference 5.
    if (entry >= 0) {
      vr = static_cast<fmi2ValueReference>(entry);
    } else {
      vr = static_cast<fmi2ValueReference>(-(entry + 1));
      // Toggled and not set, so two negated aliases in a row cancel out.
      negate = !negate;
    }
  }
  return kNoStorage;  // a cycle of aliases
}

// Getter and setter share this lookup, which points into the live arrays. The sign is not applied
// here: whoever uses the pointer has to honour negate. Null means that the reference has no
// storage.
double* realSlot(FmuInstance* c, fmi2ValueReference vr, bool& negate) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = realBlocks(data->modelData);
  vr = resolveReal(data->modelData, vr, negate);
  if (vr < b.variables) return &data->timePoints[0]->realVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->realParameter[vr - b.variables];
  return nullptr;
}

// Takes the reference as it is, since integers have no aliases to follow. The values are held in
// 64 bits, while the interface type fmi2Integer is narrower, so getInteger converts on the way
// out.
int64_t* integerSlot(FmuInstance* c, fmi2ValueReference vr) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = integerBlocks(data->modelData);
  if (vr < b.variables) return &data->timePoints[0]->integerVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->integerParameter[vr - b.variables];
  return nullptr;
}

signed char* booleanSlot(FmuInstance* c, fmi2ValueReference vr) {
  RuntimeData* data = c->runtimeData;
  const Blocks b = booleanBlocks(data->modelData);
  if (vr < b.variables) return &data->timePoints[0]->booleanVars[vr];
  if (vr < b.parametersEnd) return &data->simulationInfo->booleanParameter[vr - b.variables];
  return nullptr;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The position of the parameter a reference of a block stores into; -1 for a variable or none.
long parameterIndex(const Blocks& b, fmi2ValueReference vr) {
  // With ends 10 and 14, reference 12 gives 2, while 9 and 14 both give -1. The lower bound is
  // tested first, so the unsigned subtraction cannot wrap.
  return vr >= b.variables && vr < b.parametersEnd ? static_cast<long>(vr - b.variables) : -1;
}

// Parameters are "fixed": FMI 2.0 lets a free parameter be set before and during initialization
// and a calculated parameter (computed by the parameter bindings) never; only "tunable" ones
// could be set later. Such a set would be ignored, so it is refused: true, reported.
template <class Record, size_t N>
bool refusesParameterSet(FmuInstance* c, const char* functionName, const Record (&table)[N], long index) {
  // A false result here does not mean that the reference can be stored, only that it is not a
  // parameter of this table. A reference without storage is turned down later by the write
  // function. The sign is tested before the cast, which would make -1 a huge index.
  if (index < 0 || static_cast<size_t>(index) >= N) return false;
  const Record& parameter = table[index];
  // Tested before the mode, so a calculated parameter is refused even in the modes where a free
  // one may be set.
  if (parameter.kind == VarKind::BoundParameter) {
    FMI_LOG(c, category::logStatusError, fmi2Error,
            "%s: %s is a calculated parameter, computed from other parameters; it cannot be set.", functionName,
            parameter.name);
    return true;
  }
  if (c->state == stateInstantiated || c->state == stateInitializationMode) return false;
  FMI_LOG(c, category::logStatusError, fmi2Error, "%s: %s is a fixed parameter; it cannot be set after initialization.",
          functionName, parameter.name);
  return true;
}

bool refusesRealSet(FmuInstance* c, const char* functionName, fmi2ValueReference vr) {
  const ModelData* m = c->runtimeData->modelData;
  bool negate = false;
  // The alias is resolved first, so a parameter is protected under its alias names too. The sign
  // plays no part in the decision and is dropped.
  return refusesParameterSet(c, functionName, kRealParams, parameterIndex(realBlocks(m), resolveReal(m, vr, negate)));
}
bool refusesIntegerSet(FmuInstance* c, const char* functionName, fmi2ValueReference vr) {
  // No alias step is needed here: an integer or boolean reference already names its own block.
  return refusesParameterSet(c, functionName, kIntParams, parameterIndex(integerBlocks(c->runtimeData->modelData), vr));
}
bool refusesBooleanSet(FmuInstance* c, const char* functionName, fmi2ValueReference vr) {
  return refusesParameterSet(c, functionName, kBoolParams,
                             parameterIndex(booleanBlocks(c->runtimeData->modelData), vr));
}
// There is no block of string parameters to look up, so nothing is refused at this point; the
// function exists to fill the refuse argument of setValues.
bool refusesStringSet(FmuInstance*, const char*, fmi2ValueReference) { return false; }

// Start attributes from the constant variable table, or the reverse copy from current values.
template <class Record, class Table, size_t N, class Value>
void writeStarts(std::vector<Record>& records, const Table (&table)[N], Value start) {
  // The vector only ever grows here. Records beyond the table keep their content, and the loop can
  // index all N entries.
  if (records.size() < N) records.resize(N);
  for (size_t i = 0; i < N; ++i) records[i].attribute.start = start(table[i]);
}

template <class Record, class Source>
void copyToStarts(std::vector<Record>& records, const Source* values, size_t count) {
  // Copies as far as both sides reach: 5 records and 3 values change the first 3 start attributes
  // and leave the other 2 alone.
  const size_t n = std::min(records.size(), count);
  for (size_t i = 0; i < n; ++i) records[i].attribute.start = values[i];
}

}  // namespace

// Tells a variable from a parameter by where the slot lies: only an address inside the current
// point's real variables has an index there. On false, index is left untouched, but negate may
// already have been written.
bool realVariableOf(FmuInstance* c, fmi2ValueReference vr, size_t& index, bool& negate) {
  const double* slot = realSlot(c, vr, negate);
  const TimePoint& now = *c->runtimeData->timePoints[0];
  const auto count = static_cast<size_t>(c->runtimeData->modelData->nVariablesReal);
  if (slot == nullptr || slot < now.realVars || slot >= now.realVars + count) return false;
  index = static_cast<size_t>(slot - now.realVars);
  return true;
}

// Does not evaluate the equations; callers that need current results run updateIfNeeded first. A
// stored 2.5 read through a negated alias comes back as -2.5.
bool getReal(FmuInstance* c, fmi2ValueReference vr, fmi2Real* value) {
  bool negate = false;
  const double* slot = realSlot(c, vr, negate);
  if (slot == nullptr) return false;
  *value = negate ? -*slot : *slot;
  return true;
}

// Applies the same sign as getReal, so a value written through a negated alias reads back
// unchanged through it: writing 2.5 stores -2.5. It raises no flag, which is left to the callers.
bool setReal(FmuInstance* c, fmi2ValueReference vr, fmi2Real value) {
  bool negate = false;
  double* slot = realSlot(c, vr, negate);
  if (slot == nullptr) return false;
  *slot = negate ? -value : value;
  return true;
}

bool getInteger(FmuInstance* c, fmi2ValueReference vr, fmi2Integer* value) {
  const int64_t* slot = integerSlot(c, vr);
  if (slot == nullptr) return false;
  *value = static_cast<fmi2Integer>(*slot);
  return true;
}

// The value is widened to the 64-bit storage, so nothing is lost. Range, mode and calculated
// parameters are checked in setValues before it gets here.
bool setInteger(FmuInstance* c, fmi2ValueReference vr, fmi2Integer value) {
  int64_t* slot = integerSlot(c, vr);
  if (slot == nullptr) return false;
  *slot = value;
  return true;
}

bool getBoolean(FmuInstance* c, fmi2ValueReference vr, fmi2Boolean* value) {
  const signed char* slot = booleanSlot(c, vr);
  if (slot == nullptr) return false;
  *value = *slot != 0 ? *slot : 0;
  return true;
}

bool setBoolean(FmuInstance* c, fmi2ValueReference vr, fmi2Boolean value) {
  signed char* slot = booleanSlot(c, vr);
  if (slot == nullptr) return false;
  // Any non-zero fmi2Boolean is true; a plain narrowing would turn 256 into false.
  *slot = value != fmi2False ? 1 : 0;
  return true;
}

// Every reference yields the same literal, which lives as long as the program, so there is nothing
// to allocate or release.
bool getString(FmuInstance*, fmi2ValueReference, fmi2String* value) {
  *value = "";
  return true;
}

bool setString(FmuInstance*, fmi2ValueReference, fmi2String) { return false; }

// Writes only the start attributes; the current values and parameters in use are not touched.
// setStartValues writes the same attributes from the current values, so whichever of the two runs
// later decides what they hold.
void setDefaultStartValues(FmuInstance* c) {
  ModelData* m = c->runtimeData->modelData;
  writeStarts(m->realVarsData, kRealVars, [](const RealVarRecord& r) { return r.start; });
  writeStarts(m->realParameterData, kRealParams, [](const RealVarRecord& r) { return r.start; });
  writeStarts(m->integerVarsData, kIntVars, [](const IntVarRecord& r) { return r.start; });
  writeStarts(m->integerParameterData, kIntParams, [](const IntVarRecord& r) { return r.start; });
  writeStarts(m->booleanVarsData, kBoolVars,
              [](const BoolVarRecord& r) { return static_cast<signed char>(r.start ? 1 : 0); });
  writeStarts(m->booleanParameterData, kBoolParams,
              [](const BoolVarRecord& r) { return static_cast<signed char>(r.start ? 1 : 0); });
}

void setStartValues(FmuInstance* c) {
  RuntimeData* data = c->runtimeData;
  ModelData* m = data->modelData;
  SimulationInfo* info = data->simulationInfo;
  const TimePoint& now = *data->timePoints[0];
  // The variables are plain arrays in the time point, so their length has to come from the model's
  // counts, while the parameter vectors below bring their own.
  copyToStarts(m->realVarsData, now.realVars, static_cast<size_t>(m->nVariablesReal));
  copyToStarts(m->realParameterData, info->realParameter.data(), info->realParameter.size());
  copyToStarts(m->integerVarsData, now.integerVars, static_cast<size_t>(m->nVariablesInteger));
  copyToStarts(m->integerParameterData, info->integerParameter.data(), info->integerParameter.size());
  copyToStarts(m->booleanVarsData, now.booleanVars, static_cast<size_t>(m->nVariablesBoolean));
  copyToStarts(m->booleanParameterData, info->booleanParameter.data(), info->booleanParameter.size());
}

fmi2Status updateIfNeeded(FmuInstance* c, const char* functionName) {
  // The flag stands for two kinds of pending work: the whole initialization in Initialization
  // Mode, the equations of the current point in the other modes. Once it is down, further getters
  // cost no evaluation until a setter raises it again.
  if (!c->needsUpdate) return fmi2OK;
  // Captured by reference, because the returned status alone does not tell a failed initialization
  // from another error of the guarded call. The message is logged after that call has ended.
  bool initializationFailed = false;
  const fmi2Status status = guardedCall(c, functionName, [c, &initializationFailed] {
    RuntimeData* data = c->runtimeData;
    ThreadData* threadData = c->threadData;
    if (c->state == stateInitializationMode) {
      // Starts from the instance's start time. A non-zero result leaves the lambda before
      // needsUpdate is lowered, so the next getter tries the initialization again.
      if (initialization(data, threadData, "fmi", "", c->startTime) != 0) {
        initializationFailed = true;
        return fmi2Error;
      }
    } else {
      const ModelCallbacks* model = data->callbacks;
      // The stages run in this order on purpose: derivatives, then algebraic variables, then
      // outputs, then the delay buffers, and last the pre-values. Each stage may use what the ones
      // before it computed, and the pre-values have to be taken from a complete point.
      if (model->functionODE != nullptr) model->functionODE(data, threadData);
      overwriteOldSimulationData(data);
      if (model->functionAlgebraics != nullptr) model->functionAlgebraics(data, threadData);
      if (model->output_function != nullptr) model->output_function(data, threadData);
      if (model->function_storeDelayed != nullptr) model->function_storeDelayed(data, threadData);
      storePreValues(data);
    }
    c->needsUpdate = 0;
    return fmi2OK;
  }, UnsolvedSystem::DiscardInContinuousTimeMode);
  // A failed initialization is an error of the getter, and the initialization stays pending.
  if (initializationFailed)
    FMI_LOG(c, category::logFmi2Call, fmi2Error, "%s: initialization failed.", functionName);
  return status;
}

// ---- Getters ----

namespace {

template <class Value, class Read, class Trace>
fmi2Status getValues(FmuInstance* c, FmiCall call, const fmi2ValueReference vr[], size_t nvr, Value value[],
                     unsigned end, Read read, Trace trace) {
  const char* name = ruleOf(call).name;
  if (invalidState(c, call)) return fmi2Error;
  // A request for no values still brings the instance up to date, which in Initialization Mode
  // runs the initialization. It returns before the pointer checks, so null arrays are accepted
  // here.
  if (nvr == 0) return updateIfNeeded(c, name);
  if (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value)) return fmi2Error;
  // Done once before the loop, so the values returned by one call belong to the same evaluated
  // point. If it fails, nothing is written to value[].
  if (const fmi2Status update = updateIfNeeded(c, name); update != fmi2OK) return update;
  for (size_t i = 0; i < nvr; ++i) {
    // Checked element by element, so values ahead of a bad reference have already been written to
    // the caller's array when the error is returned.
    if (vrOutOfRange(c, name, vr[i], end)) return fmi2Error;
    if (!read(c, vr[i], &value[i])) return fmi2Error;
    trace(vr[i], value[i]);
  }
  return fmi2OK;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Real value[]) {
  FmuInstance* c = asInstance(component);
  // The end of the range is computed before getValues makes its checks, so the instance is tested
  // here as well. A null instance passes 0 and is then refused by invalidState; the integer and
  // boolean getters do the same.
  return getValues(c, FmiCall::GetReal, vr, nvr, value,
                   c != nullptr && c->runtimeData ? realBlocks(c->runtimeData->modelData).aliasesEnd : 0, getReal,
                   [c](fmi2ValueReference r, fmi2Real v) { FMI_TRACE(c, "fmi2GetReal: #r%u# = %.16g", r, v); });
}

FMI2_EXPORT fmi2Status fmi2GetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Integer value[]) {
  FmuInstance* c = asInstance(component);
  return getValues(c, FmiCall::GetInteger, vr, nvr, value,
                   c != nullptr && c->runtimeData ? integerBlocks(c->runtimeData->modelData).aliasesEnd : 0,
                   getInteger,
                   [c](fmi2ValueReference r, fmi2Integer v) { FMI_TRACE(c, "fmi2GetInteger: #i%u# = %d", r, v); });
}

FMI2_EXPORT fmi2Status fmi2GetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Boolean value[]) {
  FmuInstance* c = asInstance(component);
  return getValues(c, FmiCall::GetBoolean, vr, nvr, value,
                   c != nullptr && c->runtimeData ? booleanBlocks(c->runtimeData->modelData).aliasesEnd : 0,
                   getBoolean, [c](fmi2ValueReference r, fmi2Boolean v) {
                     FMI_TRACE(c, "fmi2GetBoolean: #b%u# = %s", r, boolText(v != 0));
                   });
}

FMI2_EXPORT fmi2Status fmi2GetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String value[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetString).name;
  if (invalidState(c, FmiCall::GetString)) return fmi2Error;
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  return fmi2OK;
}

// ---- Setters ----

namespace {

template <class Value, class Refuse, class Write, class Trace>
fmi2Status setValues(FmuInstance* c, FmiCall call, const fmi2ValueReference vr[], size_t nvr, const Value value[],
                     unsigned end, Refuse refuse, Write write, Trace trace) {
  const char* name = ruleOf(call).name;
  if (invalidState(c, call)) return fmi2Error;
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  FMI_TRACE(c, "%s: nvr = %d", name, static_cast<int>(nvr));
  // New inputs or parameters can change the solution of a nonlinear system at the same time and
  // states, so remembered solutions must not be reused. They are dropped before the first store,
  // even if a later element fails.
  forgetSolvedPoints(c->runtimeData);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(c, name, vr[i], end)) return fmi2Error;
    // Traced after the range check but before the refusal, so the log also shows the value of a
    // set that is then turned down.
    trace(vr[i], value[i]);
    // The order matters: refuse reports why a parameter cannot be set, and write stores only what
    // was not refused.
    if (refuse(c, name, vr[i]) || !write(c, vr[i], value[i])) return fmi2Error;
    // Values stored before a failing element stay stored, so the equations must see them.
    c->needsUpdate = 1;
    c->valuesSetSinceStep = 1;
  }
  // Repeated after the loop for nvr = 0, where the body never ran: an accepted call with no
  // elements still marks the instance for a new evaluation.
  c->needsUpdate = 1;
  c->valuesSetSinceStep = 1;
  return fmi2OK;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2SetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]) {
  FmuInstance* c = asInstance(component);
  // With 17 references up to the last alias the end is 20, so 17, 18 and 19 pass the range check.
  // resolveReal then returns kNoStorage, which parameterIndex does not take for a parameter, and
  // setReal returns false, so the call ends in fmi2Error.
  const unsigned end =
      c != nullptr && c->runtimeData ? realBlocks(c->runtimeData->modelData).aliasesEnd + kSetRealExtraReferences : 0;
  return setValues(c, FmiCall::SetReal, vr, nvr, value, end, refusesRealSet, setReal,
                   [c](fmi2ValueReference r, fmi2Real v) {
                     FMI_TRACE(c, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(r), v);
                   });
}

FMI2_EXPORT fmi2Status fmi2SetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]) {
  FmuInstance* c = asInstance(component);
  // Without aliases or extra references the end is the number of variables plus parameters. The
  // null test is needed because this runs before setValues has checked the instance.
  const unsigned end = c != nullptr && c->runtimeData ? integerBlocks(c->runtimeData->modelData).aliasesEnd : 0;
  return setValues(c, FmiCall::SetInteger, vr, nvr, value, end, refusesIntegerSet, setInteger,
                   [c](fmi2ValueReference r, fmi2Integer v) {
                     FMI_TRACE(c, "fmi2SetInteger: #i%d# = %d", static_cast<int>(r), v);
                   });
}

FMI2_EXPORT fmi2Status fmi2SetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean value[]) {
  FmuInstance* c = asInstance(component);
  const unsigned end = c != nullptr && c->runtimeData ? booleanBlocks(c->runtimeData->modelData).aliasesEnd : 0;
  // The boolean is passed on as the host gave it; setBoolean reduces it to 0 or 1, and the trace
  // prints any non-zero value as true.
  return setValues(c, FmiCall::SetBoolean, vr, nvr, value, end, refusesBooleanSet, setBoolean,
                   [c](fmi2ValueReference r, fmi2Boolean v) {
                     FMI_TRACE(c, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(r), boolText(v != 0));
                   });
}

FMI2_EXPORT fmi2Status fmi2SetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String value[]) {
  FmuInstance* c = asInstance(component);
  // The range end is 0 and setString stores nothing, so a call that names any reference fails. One
  // with nvr = 0 succeeds in an allowed mode and, like the other setters, marks the instance for a
  // new evaluation.
  return setValues(c, FmiCall::SetString, vr, nvr, value, 0u, refusesStringSet, setString,
                   [c](fmi2ValueReference r, fmi2String v) {
                     FMI_TRACE(c, "fmi2SetString: #s%d# = '%s'", static_cast<int>(r), textOrNull(v));
                   });
}
