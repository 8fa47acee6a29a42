// The model-info record: the equation and function tables read from the model info file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/model_types.h"

struct EquationInfo {
  int id = 0;
  int profileBlockIndex = 0;
  int parent = 0;  // left 0 by the reader
  int defineCount = 0;
  const char** defines = nullptr;  // defineCount texts; null when none
};

struct FunctionInfo {
  int64_t id = 0;
  const char* name = nullptr;
  FILE_INFO info = kEmptyFileInfo;
};

struct ModelInfo {
  const char* fileName = nullptr;
  // Owns the text fileName views when the set-up builds the name: the name is read again long
  // after the call that built it (reset, lazy table reads), so it lives with the instance and not
  // in the memory pool, whose collect step drops older blocks.
  std::string fileNameStorage;
  const char* infoText = nullptr;
  int64_t infoSize = 0;
  int nFunctions = 0;
  int nEquations = 0;
  int nProfileBlocks = 0;
  FunctionInfo* functionNames = nullptr;
  EquationInfo* equationInfo = nullptr;
  // Storage behind the pointers above, owned by the reader (util/model_info.cpp).
  std::shared_ptr<void> storage;
};
