// Access to the runtime flag states the runtime core reads and writes (tables: base/flags.h).
#pragma once

#include "base/flags.h"

inline bool runtimeFlagSet(int flag) { return krc_flag[flag] != 0; }
inline const char* runtimeFlagValue(int flag) { return krc_flagValue[flag]; }
inline void setRuntimeFlag(int flag) { krc_flag[flag] = 1; }
