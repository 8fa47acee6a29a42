// The FMI 2.0 call-sequence rules: which states admit which exported function, for model exchange
// and co-simulation, in one declarative table; and the checks of the exported functions on it
// (runtime/call_checks.h).
#pragma once

#include <cstddef>

#include "fmi2/fmi2_front.h"
#include "runtime/call_checks.h"
#include "runtime/fmu_instance.h"

// Decides whether an exported function may run in the instance's present state. An enumerator is
// the index of its row in kCallRules, and ruleOf relies on that without searching. invalidState
// takes the row's mask for the instance's interface and tests the state against it, going to
// callRefused only on failure. A new function needs an enumerator before count and a row at the
// same position; the static assertions stop the build when the two disagree.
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
  // Its row repeats the name and masks of GetDirectionalDerivative, so a refusal by either check
  // names the same function.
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
  // Must stay last, since it gives the number of rows the table needs. It has no row itself and
  // must not be passed to ruleOf.
  count,
};

// One row of the table. A mask is a sum of state bits, and a call is admitted when the current
// state's bit is in it. With the ModelState values, 0x0b is 1 + 2 + 8: fmi2SetInteger on a
// model-exchange instance is admitted when instantiated, in Initialization Mode and in Event Mode,
// but not in Continuous-Time Mode (4). Its co-simulation mask 0x0f includes that bit too.
struct CallRule {
  // Repeats the row's own index, which gives rulesInOrder something to compare with the position.
  FmiCall call;
  const char* name;      // the function name the messages show
  // Bit 64 in a mask keeps the function callable after an error: 0x6e for fmi2GetReal has it, 0x0f
  // for fmi2SetReal does not.
  int modelExchange;     // allowed states of a model-exchange instance
  // kAllStates means that the state alone does not refuse the call in co-simulation.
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
  // If the rows of SetReal (11) and SetInteger (12) were swapped, position 11 would hold 12 and
  // the result would be false.
  for (int i = 0; i < static_cast<int>(FmiCall::count); ++i)
    if (static_cast<int>(kCallRules[i].call) != i) return false;
  return true;
}
// The array takes its size from its rows, so the number has to be checked separately. An extra row
// at the end would go unnoticed by rulesInOrder, which stops at count.
static_assert(sizeof(kCallRules) / sizeof(kCallRules[0]) == static_cast<size_t>(FmiCall::count),
              "one rule per call");
// A row out of place would have a function judged by another one's masks and reported under the
// wrong name.
static_assert(rulesInOrder(), "rules are indexed by FmiCall");

// There is no range check, so call must be an enumerator before count. The reference points into
// the constant table and stays valid for the whole run.
constexpr const CallRule& ruleOf(FmiCall call) { return kCallRules[static_cast<int>(call)]; }

// The call-sequence check of an exported function (see callRefused): the instance's state must be
// in the function's mask for the instance's interface, and, except for the release and a reset,
// the runtime must be set up. Passes inline; only a failing check calls the reporting part.
inline int allowedStates(const FmuInstance* c, FmiCall call) {
  const CallRule& rule = ruleOf(call);
  // Reads the type through c, so callers must have ruled out null.
  return c->type == interfaceModelExchange ? rule.modelExchange : rule.coSimulation;
}
// Reset and release are the ways out of an incomplete set-up; demanding a complete runtime for
// them would leave such an instance stuck.
inline bool needsRuntime(FmiCall call) { return call != FmiCall::FreeInstance && call != FmiCall::Reset; }
inline bool invalidState(FmuInstance* c, FmiCall call) {
  // The null test has to come first, because allowedStates dereferences c.
  if (c != nullptr && stateAllows(c, allowedStates(c, call), needsRuntime(call))) return false;
  // A null instance has no type from which to choose a mask, so the empty mask 0 is passed for it.
  return callRefused(c, ruleOf(call).name, c != nullptr ? allowedStates(c, call) : 0, needsRuntime(call));
}
// FMI 2.0 names every array-size argument "nx" in its messages.
inline bool invalidNumber(FmuInstance* c, const char* functionName, size_t n, size_t expected) {
  // Picks the five-argument overload, which takes the argument's name, and does not call itself.
  return invalidNumber(c, functionName, "nx", n, expected);
}
// A function the unit does not implement: the call-sequence check with the model-exchange mask
// (every state in co-simulation), then "Function not implemented.".
inline bool unsupportedFunction(FmuInstance* c, FmiCall call) {
  const CallRule& rule = ruleOf(call);
  // The interface is resolved here, so one mask is enough for the call. A null c falls to
  // kAllStates without its type being read, which leaves the null case to the called overload.
  return unsupportedFunction(c, rule.name, c != nullptr && c->type == interfaceModelExchange ? rule.modelExchange
                                                                                               : kAllStates);
}
