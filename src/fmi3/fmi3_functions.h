// Declarations of the exported FMI 3.0 functions with their standard types: a definition whose
// signature drifts from its type fails to compile.
#pragma once

#include "base/thread_data.h"  // KRC_EXPORT, the unit's one export attribute
#include "fmi3/fmi3_abi.h"

#define FMI3_EXPORT extern "C" KRC_EXPORT

#define FMI3_DECLARE_FUNCTION(name) FMI3_EXPORT name##TYPE name;
FMI3_FUNCTION_LIST(FMI3_DECLARE_FUNCTION)
#undef FMI3_DECLARE_FUNCTION
