// Records of linear and mixed systems (the model declares none; the machinery exists for models that do).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_types.h"

struct LinearSystemData {
  int64_t size = 0;
  int64_t equationIndex = 0;
  std::vector<double> x;
  std::vector<double> A;
  std::vector<double> b;
  signed char solved = 0;
};

struct MixedSystemData {
  int64_t size = 0;
  int64_t equationIndex = 0;
  signed char solved = 0;
};
