// Dynamic state selection records (the model declares no state sets).
#pragma once

#include <vector>

#include "model/model_types.h"

struct StateSetData {
  long nCandidates = 0;
  long nStates = 0;
  long nDummyStates = 0;
  long jacobianIndex = 0;
};
