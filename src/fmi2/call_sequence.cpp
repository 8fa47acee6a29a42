// The shared argument checks of the exported functions.
#include "fmi2/call_sequence.h"

#include "runtime/fmi_logging.h"

// Reports the argument and call-sequence faults that the exported functions detect. A failing
// check puts the instance into stateError, logs one message under logStatusError and returns true,
// so a caller can test the result and stop. The state change outlasts the call: later calls are
// then judged against stateError.
#define CHECK_LOG(c, ...) FMI_LOG((c), category::logStatusError, fmiError, __VA_ARGS__)

bool invalidState(FmuInstance* c, const char* functionName, int meStates, int csStates) {
  if (c == nullptr) return true;
  // Whatever is not model exchange is judged by the co-simulation mask.
  const int allowed = c->type == interfaceModelExchange ? meStates : csStates;
  if ((c->state & allowed) != 0) return false;
  // Read before the state is overwritten, because the message names the state in which the call
  // was made.
  const char* before = stateToString(c->state);
  c->state = stateError;
  CHECK_LOG(c, "%s: Illegal call sequence. %s is not allowed in %s state.", functionName, functionName, before);
  return true;
}

bool invalidStateChecked(FmuInstance* c, FmiCall call) {
  const CallRule& rule = ruleOf(call);
  // Runs first because it also rejects a null instance, which the next test would dereference.
  if (invalidState(c, rule.name, rule.modelExchange, rule.coSimulation)) return true;
  // After a failed reset the runtime is incomplete: only another reset or the release may run.
  if (c->setupProgress != setupComplete && call != FmiCall::FreeInstance && call != FmiCall::Reset) {
    c->state = stateError;
    CHECK_LOG(c, "%s: The instance is not set up; call fmi2Reset or fmi2FreeInstance.", rule.name);
    return true;
  }
  return false;
}

// The caller has already found the null argument; c itself must not be null here.
bool nullPointerReported(FmuInstance* c, const char* functionName, const char* argumentName) {
  c->state = stateError;
  CHECK_LOG(c, "%s: Invalid argument %s = NULL.", functionName, argumentName);
  return true;
}

bool vrOutOfRange(FmuInstance* c, const char* functionName, fmi2ValueReference vr, unsigned int end) {
  // The bound is exclusive: end 10 admits 0 to 9, and end 0 admits nothing.
  if (vr < end) return false;
  c->state = stateError;
  CHECK_LOG(c, "%s: Illegal value reference %u.", functionName, vr);
  return true;
}

bool invalidNumberReported(FmuInstance* c, const char* functionName, size_t n, size_t expected) {
  c->state = stateError;
  // The casts match %d; a size_t passed through the variadic call would not.
  CHECK_LOG(c, "%s: Invalid argument %s = %d. Expected %d.", functionName, "nx", static_cast<int>(n),
            static_cast<int>(expected));
  return true;
}

bool unsupportedFunction(FmuInstance* c, const char* functionName, int meStates) {
  // A call in the wrong state gets only the call-sequence message, not a second one.
  if (invalidState(c, functionName, meStates, kAllStates)) return true;
  c->state = stateError;
  CHECK_LOG(c, "%s: Function not implemented.", functionName);
  return true;
}

bool unsupportedFunction(FmuInstance* c, FmiCall call) {
  const CallRule& rule = ruleOf(call);
  return unsupportedFunction(c, rule.name, rule.modelExchange);
}
