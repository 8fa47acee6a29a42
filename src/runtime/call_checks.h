// The checks both fronts run before an exported call reaches the instance core: the call
// sequence (is the call allowed in the instance's state), null arguments, value references,
// array sizes. Each returns true when the check fails; the instance then goes to the Error state
// and the failure is reported under "logStatusError" when that category is enabled. The fronts'
// own tables say which states admit which call.
#pragma once

#include <cstddef>

#include "runtime/fmu_instance.h"

inline constexpr int kAllStates = ~0;

// The instance's state has no bit in `allowed`, or `needsRuntime` and the runtime is not set up
// (after a failed reset only another reset or the release may run). A null instance fails
// without a report.
bool callRefused(FmuInstance* c, const char* functionName, int allowed, bool needsRuntime);

inline bool stateAllows(const FmuInstance* c, int allowed, bool needsRuntime) {
  return (c->state & allowed) != 0 && (!needsRuntime || c->setupProgress == setupComplete);
}

bool nullPointerReported(FmuInstance* c, const char* functionName, const char* argumentName);
inline bool nullPointer(FmuInstance* c, const char* functionName, const char* argumentName, const void* pointer) {
  return pointer == nullptr && nullPointerReported(c, functionName, argumentName);
}

// "<name>: Illegal value reference <vr>." (and Error): a reference the call has no variable for.
bool invalidReference(FmuInstance* c, const char* functionName, ValueReference vr);
inline bool vrOutOfRange(FmuInstance* c, const char* functionName, ValueReference vr, unsigned int end) {
  return vr >= end && invalidReference(c, functionName, vr);
}

bool invalidNumberReported(FmuInstance* c, const char* functionName, const char* argumentName, size_t n,
                           size_t expected);
inline bool invalidNumber(FmuInstance* c, const char* functionName, const char* argumentName, size_t n,
                          size_t expected) {
  return n != expected && invalidNumberReported(c, functionName, argumentName, n, expected);
}

// A call the unit does not offer: always true, after the call-sequence check with `allowed`; when
// that passes, "<name>: Function not implemented." or, with a `reason`, "<name>: <reason>".
bool unsupportedFunction(FmuInstance* c, const char* functionName, int allowed, const char* reason = nullptr);

// Display text of the instance's state in the messages ("Unknown" for a value that is none).
const char* stateText(const FmuInstance* c, int state);
