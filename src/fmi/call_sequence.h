// The call-sequence rules: which states admit which exported function, for model exchange and
// co-simulation, in one declarative table; and the shared argument checks with their messages.
#pragma once

#include <cstddef>

#include "fmi/fmu_instance.h"

// Decides whether an exported function may run in the instance's current state, by testing the
// state's bit against a mask. The caller names the function with an FmiCall, that value indexes
// the rule table directly, and the instance type picks one of the row's two masks. The passing
// case is settled inline, while a failing one goes to an out-of-line function whose answer is
// returned. Two compile-time checks keep the enumeration and the table in step. The constant here
// has every bit set, so it admits any nonzero state.
inline constexpr int kAllStates = ~0;

// The values run from 0 without gaps and serve as row numbers of kCallRules: GetReal is 6, so its
// rule is the seventh row. A new call needs an entry at the same place in both lists, and count
// has to stay last because it gives the number of rows.
enum class FmiCall : int {
  FreeInstance,
  Reset,
  SetupExperiment,
  EnterInitializationMode,
  ExitInitializationMode,
  Terminate,
  GetReal,
  GetInteger,
  GetBoolean,
  GetString,
  GetContinuousStates,
  SetReal,
  SetInteger,
  SetBoolean,
  SetString,
  SetContinuousStates,
  SetTime,
  GetDirectionalDerivative,
  DirectionalDerivativeJacobian,  // the second check of fmi2GetDirectionalDerivative
  EnterEventMode,
  EnterContinuousTimeMode,
  NewDiscreteStates,
  CompletedIntegratorStep,
  GetDerivatives,
  GetEventIndicators,
  GetNominalsOfContinuousStates,
  GetFMUstate,
  SetFMUstate,
  FreeFMUstate,
  SerializedFMUstateSize,
  SerializeFMUstate,
  DeSerializeFMUstate,
  SetRealInputDerivatives,
  GetRealOutputDerivatives,
  CancelStep,
  GetStatus,
  GetRealStatus,
  GetIntegerStatus,
  GetBooleanStatus,
  GetStringStatus,
  SetExternalFunction,
  count,
};

// Each state is one bit of a mask, so 0x0c admits states 0x04 and 0x08 and turns away 0x02. Names
// are not unique, as two rows share "fmi2GetDirectionalDerivative", so a row is identified by its
// call and not by its name.
struct CallRule {
  // Repeats the row's own position, which lets rulesInOrder compare the two at compile time.
  FmiCall call;
  const char* name;      // the function name the messages show
  int modelExchange;     // allowed states of a model-exchange instance
  int coSimulation;      // allowed states of a co-simulation instance
};

// clang-format off
inline constexpr CallRule kCallRules[] = {
  {FmiCall::FreeInstance,                  "fmi2FreeInstance",                  0x6f, 0x6f},
  {FmiCall::Reset,                         "fmi2Reset",                         0x6f, kAllStates},
  {FmiCall::SetupExperiment,               "fmi2SetupExperiment",               0x01, kAllStates},
  {FmiCall::EnterInitializationMode,       "fmi2EnterInitializationMode",       0x01, kAllStates},
  {FmiCall::ExitInitializationMode,        "fmi2ExitInitializationMode",        0x02, kAllStates},
  {FmiCall::Terminate,                     "fmi2Terminate",                     0x0c, kAllStates},
  {FmiCall::GetReal,                       "fmi2GetReal",                       0x6e, kAllStates},
  {FmiCall::GetInteger,                    "fmi2GetInteger",                    0x6e, kAllStates},
  {FmiCall::GetBoolean,                    "fmi2GetBoolean",                    0x6e, kAllStates},
  {FmiCall::GetString,                     "fmi2GetString",                     0x6e, kAllStates},
  {FmiCall::GetContinuousStates,           "fmi2GetContinuousStates",           0x6e, kAllStates},
  {FmiCall::SetReal,                       "fmi2SetReal",                       0x0f, 0x0f},
  {FmiCall::SetInteger,                    "fmi2SetInteger",                    0x0b, 0x0f},
  {FmiCall::SetBoolean,                    "fmi2SetBoolean",                    0x0b, 0x0f},
  {FmiCall::SetString,                     "fmi2SetString",                     0x0b, 0x0f},
  {FmiCall::SetContinuousStates,           "fmi2SetContinuousStates",           0x0f, kAllStates},
  {FmiCall::SetTime,                       "fmi2SetTime",                       0x0d, kAllStates},
  {FmiCall::GetDirectionalDerivative,      "fmi2GetDirectionalDerivative",      0x6e, 0x6e},
  {FmiCall::DirectionalDerivativeJacobian, "fmi2GetDirectionalDerivative",      0x6e, 0x6e},
  {FmiCall::EnterEventMode,                "fmi2EnterEventMode",                0x0e, kAllStates},
  {FmiCall::EnterContinuousTimeMode,       "fmi2EnterContinuousTimeMode",       0x08, kAllStates},
  {FmiCall::NewDiscreteStates,             "fmi2NewDiscreteStates",             0x08, kAllStates},
  {FmiCall::CompletedIntegratorStep,       "fmi2CompletedIntegratorStep",       0x04, kAllStates},
  {FmiCall::GetDerivatives,                "fmi2GetDerivatives",                0x6c, kAllStates},
  {FmiCall::GetEventIndicators,            "fmi2GetEventIndicators",            0x6f, kAllStates},
  {FmiCall::GetNominalsOfContinuousStates, "fmi2GetNominalsOfContinuousStates", 0x6d, kAllStates},
  {FmiCall::GetFMUstate,                   "fmi2GetFMUstate",                   0x6f, kAllStates},
  {FmiCall::SetFMUstate,                   "fmi2SetFMUstate",                   0x6f, kAllStates},
  {FmiCall::FreeFMUstate,                  "fmi2FreeFMUstate",                  0x6f, kAllStates},
  {FmiCall::SerializedFMUstateSize,        "fmi2SerializedFMUstateSize",        0x6f, kAllStates},
  {FmiCall::SerializeFMUstate,             "fmi2SerializeFMUstate",             0x6f, kAllStates},
  {FmiCall::DeSerializeFMUstate,           "fmi2DeSerializeFMUstate",           0x6f, kAllStates},
  {FmiCall::SetRealInputDerivatives,       "fmi2SetRealInputDerivatives",       kAllStates, kAllStates},
  {FmiCall::GetRealOutputDerivatives,      "fmi2GetRealOutputDerivatives",      kAllStates, kAllStates},
  {FmiCall::CancelStep,                    "fmi2CancelStep",                    kAllStates, kAllStates},
  {FmiCall::GetStatus,                     "fmi2GetStatus",                     kAllStates, kAllStates},
  {FmiCall::GetRealStatus,                 "fmi2GetRealStatus",                 kAllStates, kAllStates},
  {FmiCall::GetIntegerStatus,              "fmi2GetIntegerStatus",              kAllStates, kAllStates},
  {FmiCall::GetBooleanStatus,              "fmi2GetBooleanStatus",              kAllStates, kAllStates},
  {FmiCall::GetStringStatus,               "fmi2GetStringStatus",               kAllStates, kAllStates},
  {FmiCall::SetExternalFunction,           "fmi2SetExternalFunction",           0x01, kAllStates},
};
// clang-format on

constexpr bool rulesInOrder() {
  // The bound is the enumeration's count, not the table's size. If the rows for 6 and 7 were
  // swapped, the loop would find 7 at index 6 and return false.
  for (int i = 0; i < static_cast<int>(FmiCall::count); ++i)
    if (static_cast<int>(kCallRules[i].call) != i) return false;
  return true;
}
// Catches surplus rows at the end of the table, which the loop in rulesInOrder would not visit.
static_assert(sizeof(kCallRules) / sizeof(kCallRules[0]) == static_cast<size_t>(FmiCall::count),
              "one rule per call");
// Without this check a misplaced row would still compile, and ruleOf would quietly return the
// masks and name of a different call.
static_assert(rulesInOrder(), "rules are indexed by FmiCall");

// There is no range check: call must be a real entry, since FmiCall::count would index one past
// the last row. The reference points into the constant table and stays valid for the whole run.
constexpr const CallRule& ruleOf(FmiCall call) { return kCallRules[static_cast<int>(call)]; }

// Display text of a state.
const char* stateToString(int state);

// Shared checks: each returns true when the check fails (and then sets stateError and reports
// under "logStatusError" when that category is enabled). The checks of the per-step calls pass
// inline and only a failing check calls its out-of-line part, which decides and reports alone.
bool invalidState(FmuInstance* c, const char* functionName, int meStates, int csStates);
// Takes over whatever the inline check did not pass, so c may be null here, the state may be
// disallowed, or the setup may be incomplete.
bool invalidStateChecked(FmuInstance* c, FmiCall call);
// Its result becomes the result of nullPointer, so returning false would let the caller go on with
// the null pointer.
bool nullPointerReported(FmuInstance* c, const char* functionName, const char* argumentName);
bool vrOutOfRange(FmuInstance* c, const char* functionName, fmi2ValueReference vr, unsigned int end);
bool invalidNumberReported(FmuInstance* c, const char* functionName, size_t n, size_t expected);

// Passing needs both an admitted state and a completed setup. For fmi2Terminate in state 0x02, a
// model-exchange instance gives 0x02 & 0x0c = 0 and goes to the out-of-line check, while a
// co-simulation instance passes the mask test.
inline bool invalidState(FmuInstance* c, FmiCall call) {
  if (c != nullptr) {
    const CallRule& rule = ruleOf(call);
    // Any type other than model exchange is judged by the co-simulation mask.
    const int allowed = c->type == fmi2ModelExchange ? rule.modelExchange : rule.coSimulation;
    // FreeInstance and Reset are exempt from the setup condition, so an instance whose setup
    // stopped halfway can still be released or reset. Their state masks apply all the same.
    if ((c->state & allowed) != 0 &&
        (c->setupProgress == setupComplete || call == FmiCall::FreeInstance || call == FmiCall::Reset))
      return false;
  }
  return invalidStateChecked(c, call);
}
// The instance is not read here, only handed on. No element count is considered either, so a null
// array is treated as a failure even for zero elements unless the caller skips the check.
inline bool nullPointer(FmuInstance* c, const char* functionName, const char* argumentName, const void* pointer) {
  return pointer == nullptr && nullPointerReported(c, functionName, argumentName);
}
// The count has to match exactly: with 3 expected, both 2 and 4 go to the report, and 0 passes
// when 0 is expected.
inline bool invalidNumber(FmuInstance* c, const char* functionName, size_t n, size_t expected) {
  return n != expected && invalidNumberReported(c, functionName, n, expected);
}
// Takes a mask for model exchange alone, unlike invalidState with its two. The overload below
// needs just the call, whose rule already holds the name and masks.
bool unsupportedFunction(FmuInstance* c, const char* functionName, int meStates);
bool unsupportedFunction(FmuInstance* c, FmiCall call);
