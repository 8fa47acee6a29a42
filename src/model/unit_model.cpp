// The Zarnivo model's binding for the instance core, from the variable table.
#include "model/unit_model.h"

#include <vector>

#include "model/variable_table.h"
#include "model/zarnivo_model.h"

namespace {

// Start attributes of the records from the constant variable table.
template <class Record, class Table, size_t N, class Value>
void writeStarts(std::vector<Record>& records, const Table (&table)[N], Value start) {
  if (records.size() < N) records.resize(N);
  for (size_t i = 0; i < N; ++i) records[i].attribute.start = start(table[i]);
}

void setDefaultStartValues(ModelData* m) {
  writeStarts(m->realVarsData, kRealVars, [](const RealVarRecord& r) { return r.start; });
  writeStarts(m->realParameterData, kRealParams, [](const RealVarRecord& r) { return r.start; });
  writeStarts(m->integerVarsData, kIntVars, [](const IntVarRecord& r) { return r.start; });
  writeStarts(m->integerParameterData, kIntParams, [](const IntVarRecord& r) { return r.start; });
  writeStarts(m->booleanVarsData, kBoolVars,
              [](const BoolVarRecord& r) { return static_cast<signed char>(r.start ? 1 : 0); });
  writeStarts(m->booleanParameterData, kBoolParams,
              [](const BoolVarRecord& r) { return static_cast<signed char>(r.start ? 1 : 0); });
}

// The parameter records of a type (0 real, 1 integer, 2 boolean): name and kind by position.
template <class Record, size_t N>
const Record* parameterOf(const Record (&table)[N], size_t index) {
  return index < N ? &table[index] : nullptr;
}

template <class Get>
auto withParameter(int type, size_t index, Get get) {
  switch (type) {
    case 0: return get(parameterOf(kRealParams, index));
    case 1: return get(parameterOf(kIntParams, index));
    default: return get(parameterOf(kBoolParams, index));
  }
}

const char* parameterName(int type, size_t index) {
  return withParameter(type, index, [](const auto* p) { return p != nullptr ? p->name : ""; });
}

bool parameterCalculated(int type, size_t index) {
  return withParameter(type, index, [](const auto* p) { return p != nullptr && p->kind == VarKind::BoundParameter; });
}

}  // namespace

const UnitModel kZarnivoUnit = {
    kModelIdentifier,
    kZarnivoGuidText,
    Zarnivo_setupDataStruc,
    setDefaultStartValues,
    vrStates,
    vrStatesDerivatives,
    sizeof(vrStates) / sizeof(vrStates[0]),
    kRealAliasIndexes.data(),
    kRealAliasIndexes.size(),
    parameterName,
    parameterCalculated,
};
