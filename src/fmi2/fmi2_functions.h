// Declarations of the 44 exported interface functions with their standard types: a definition
// whose signature drifts from its type fails to compile.
#pragma once

#include "fmi2/fmi2_abi.h"
#include "base/thread_data.h"  // KRC_EXPORT, the unit's one export attribute

#define FMI2_EXPORT extern "C" KRC_EXPORT

#define FMI2_DECLARE_FUNCTION(name) FMI2_EXPORT name##TYPE name;
FMI2_FUNCTION_LIST(FMI2_DECLARE_FUNCTION)
#undef FMI2_DECLARE_FUNCTION
