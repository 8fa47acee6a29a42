// Reader of the model info file (equation and function tables).
#pragma once

#include "runtime/runtime_data.h"

// Reads modelInfo->fileName and fills the tables. Errors throw through throwStreamPrint.
void modelInfoInit(ModelInfo* modelInfo);
void freeModelInfo(ModelInfo* modelInfo);
EquationInfo modelInfoGetEquation(ModelInfo* modelInfo, int ix);
FunctionInfo modelInfoGetFunction(ModelInfo* modelInfo, int ix);
