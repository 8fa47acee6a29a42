// The checks of the exported calls, shared by the fronts.
#include "runtime/call_checks.h"

#include "runtime/fmi_logging.h"

// Failing checks move the instance to the Error state, report through this macro and return true,
// so a front can leave the call at once. callRefused comes first: it alone accepts a null
// instance, and the other checks dereference theirs.
#define CHECK_LOG(c, ...) FMI_LOG((c), category::logStatusError, fmiError, __VA_ARGS__)

const char* stateText(const FmuInstance* c, int state) {
  const char* name = c->front->stateName(state);
  return name != nullptr ? name : "Unknown";
}

bool callRefused(FmuInstance* c, const char* functionName, int allowed, bool needsRuntime) {
  if (c == nullptr) return true;
  // `allowed` is a mask of state bits, so even kAllStates refuses a state value of 0.
  if ((c->state & allowed) == 0) {
    // Taken before the state is overwritten; otherwise the message would name the Error state
    // instead of the one that refused the call.
    const char* before = stateText(c, c->state);
    c->state = stateError;
    CHECK_LOG(c, "%s: Illegal call sequence. %s is not allowed in %s state.", functionName, functionName, before);
    return true;
  }
  if (needsRuntime && c->setupProgress != setupComplete) {
    c->state = stateError;
    CHECK_LOG(c, "%s: The instance is not set up; call %s or %s.", functionName, namesOf(c).reset,
              namesOf(c).freeInstance);
    return true;
  }
  return false;
}

bool nullPointerReported(FmuInstance* c, const char* functionName, const char* argumentName) {
  c->state = stateError;
  CHECK_LOG(c, "%s: Invalid argument %s = NULL.", functionName, argumentName);
  return true;
}

bool invalidReference(FmuInstance* c, const char* functionName, ValueReference vr) {
  c->state = stateError;
  CHECK_LOG(c, "%s: Illegal value reference %u.", functionName, vr);
  return true;
}

bool invalidNumberReported(FmuInstance* c, const char* functionName, const char* argumentName, size_t n,
                           size_t expected) {
  c->state = stateError;
  CHECK_LOG(c, "%s: Invalid argument %s = %d. Expected %d.", functionName, argumentName, static_cast<int>(n),
            static_cast<int>(expected));
  return true;
}

bool unsupportedFunction(FmuInstance* c, const char* functionName, int allowed, const char* reason) {
  // A refused call has already been reported, so returning here keeps it to one message. Passing
  // false lets an instance that is not set up get this far.
  if (callRefused(c, functionName, allowed, false)) return true;
  c->state = stateError;
  if (reason != nullptr)
    CHECK_LOG(c, "%s: %s", functionName, reason);
  else
    CHECK_LOG(c, "%s: Function not implemented.", functionName);
  return true;
}
