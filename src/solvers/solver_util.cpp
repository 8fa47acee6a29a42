/*
 * Turns an equation index into names and start attributes for solver warnings.
 * printIterationVariableStarts asks iterationVariableName for each name, which reads the equation
 * record through solverEquationInfo, and then searches the real variables for that name. Missing
 * data does not stop the output: an index outside the table gives a bare record, an unnamed
 * variable gives "?".
 */
#include "solvers/solver_util.h"

#include <cstring>

#include "util/model_info_reader.h"

EquationInfo solverEquationInfo(RuntimeData* data, int64_t eqIndex) {
  ModelInfo& info = data->modelData->modelInfo;
  if (info.equationInfo != nullptr && eqIndex >= 0 && eqIndex <= info.nEquations) {
    return modelInfoGetEquation(&info, static_cast<int>(eqIndex));
  }
  EquationInfo bare;
  bare.id = static_cast<int>(eqIndex);
  return bare;
}

const char* iterationVariableName(RuntimeData* data, int64_t eqIndex, int i) {
  const EquationInfo eq = solverEquationInfo(data, eqIndex);
  if (eq.defines != nullptr && i >= 0 && i < eq.defineCount && eq.defines[i] != nullptr) return eq.defines[i];
  return "?";
}

const STATIC_REAL_DATA* findRealVariable(RuntimeData* data, const char* name) {
  for (const STATIC_REAL_DATA& var : data->modelData->realVarsData) {
    if (var.info.name != nullptr && std::strcmp(var.info.name, name) == 0) return &var;
  }
  return nullptr;
}

void printIterationVariableStarts(RuntimeData* data, int stream, int64_t eqIndex, int64_t count) {
  // With showAllWarnings set, the lines are printed even when the stream is off.
  if (!showAllWarnings && !streamOn(stream)) return;
  for (int i = 0; i < count; ++i) {
    // A count beyond the names the equation defines gives lines with "?".
    const char* name = iterationVariableName(data, eqIndex, i);
    if (const STATIC_REAL_DATA* var = findRealVariable(data, name)) {
      warningStreamPrint(stream, 0, "[%ld] Real %s(start=%g, nominal=%g)", static_cast<long>(i + 1), name,
                         var->attribute.start, var->attribute.nominal);
    } else {
      warningStreamPrint(stream, 0, "[%ld] Real %s(start=?, nominal=?)", static_cast<long>(i + 1), name);
    }
  }
}
