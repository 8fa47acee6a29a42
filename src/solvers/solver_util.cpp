#include "solvers/solver_util.h"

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
