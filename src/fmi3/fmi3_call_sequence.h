// The FMI 3.0 call-sequence rules: which states of FMI 3.0's state machine admit which exported
// function, for model exchange and co-simulation, in one declarative table; and the checks of the
// exported functions on it (runtime/call_checks.h).
#pragma once

#include <cstddef>

#include "fmi3/fmi3_front.h"
#include "runtime/call_checks.h"
#include "runtime/fmu_instance.h"

// Decides whether an exported function may run in the instance's present state. Each enumerator is
// the index of its row in kFmi3CallRules, so a new call needs an enumerator before count and a row
// at the same position. An exported function passes its enumerator to invalidState, which picks
// the mask for the interface type through allowedStates and either lets the call go on or reports
// it through callRefused. Functions the unit does not provide go through notOffered instead, which
// ends in an error in every case.
enum class Fmi3Call : int {
  FreeInstance,
  Reset,
  EnterInitializationMode,
  ExitInitializationMode,
  EnterEventMode,
  Terminate,
  Get,
  Set,
  GetNumberOfVariableDependencies,
  GetVariableDependencies,
  FMUState,
  GetDirectionalDerivative,
  GetAdjointDerivative,
  ConfigurationMode,
  Clocks,
  EvaluateDiscreteStates,
  UpdateDiscreteStates,
  EnterContinuousTimeMode,
  CompletedIntegratorStep,
  SetTime,
  SetContinuousStates,
  GetContinuousStateDerivatives,
  GetEventIndicators,
  GetContinuousStates,
  GetNominalsOfContinuousStates,
  GetNumberOfEventIndicators,
  GetNumberOfContinuousStates,
  EnterStepMode,
  GetOutputDerivatives,
  DoStep,
  ActivateModelPartition,
  count,
};

namespace fmi3_states {
// The states are combined with | into masks, so each must keep a bit of its own.
inline constexpr int I = stateInstantiated;
inline constexpr int N = stateInitializationMode;
inline constexpr int C = stateContinuousTimeMode;
inline constexpr int E = stateEventMode;
inline constexpr int S = stateStepMode;
inline constexpr int T = stateTerminated;
// The super state "FMU State Settable": every state but the one after a fatal error.
inline constexpr int kSettable = I | N | C | E | S | T;
// An empty mask matches no state. It marks functions that do not belong to an interface type, such
// as DoStep for model exchange.
inline constexpr int kNone = 0;
}  // namespace fmi3_states

// One row of the table. Both masks are filled in for each call, so a function can be legal in
// different states for the two interface types: EnterEventMode needs Continuous-Time Mode in model
// exchange and Step Mode in co-simulation.
struct Fmi3CallRule {
  Fmi3Call call;
  int modelExchange;  // allowed states of a model-exchange instance
  int coSimulation;   // allowed states of a co-simulation instance
};

// clang-format off
inline constexpr Fmi3CallRule kFmi3CallRules[] = {
  // Get and Set stand for every getter and setter; FMUState for the six FMU-state functions;
  // ConfigurationMode for entering and leaving it; Clocks for the clock, interval and shift calls.
  {Fmi3Call::FreeInstance,                    kAllStates,                   kAllStates},
  {Fmi3Call::Reset,                           fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::EnterInitializationMode,         fmi3_states::I,               fmi3_states::I},
  {Fmi3Call::ExitInitializationMode,          fmi3_states::N,               fmi3_states::N},
  {Fmi3Call::EnterEventMode,                  fmi3_states::C,               fmi3_states::S},
  {Fmi3Call::Terminate,                       fmi3_states::C | fmi3_states::E,
                                              fmi3_states::E | fmi3_states::S},
  {Fmi3Call::Get,                             fmi3_states::I | fmi3_states::N | fmi3_states::C | fmi3_states::E |
                                              fmi3_states::T,
                                              fmi3_states::I | fmi3_states::N | fmi3_states::E | fmi3_states::S |
                                              fmi3_states::T},
  {Fmi3Call::Set,                             fmi3_states::I | fmi3_states::N | fmi3_states::C | fmi3_states::E,
                                              fmi3_states::I | fmi3_states::N | fmi3_states::E | fmi3_states::S},
  {Fmi3Call::GetNumberOfVariableDependencies, fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::GetVariableDependencies,         fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::FMUState,                        fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::GetDirectionalDerivative,        fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::N | fmi3_states::E | fmi3_states::S | fmi3_states::T},
  {Fmi3Call::GetAdjointDerivative,            fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::N | fmi3_states::E | fmi3_states::S | fmi3_states::T},
  {Fmi3Call::ConfigurationMode,               fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::Clocks,                          fmi3_states::kSettable,       fmi3_states::kSettable},
  {Fmi3Call::EvaluateDiscreteStates,          fmi3_states::E,               fmi3_states::E},
  {Fmi3Call::UpdateDiscreteStates,            fmi3_states::E,               fmi3_states::E},
  {Fmi3Call::EnterContinuousTimeMode,         fmi3_states::E,               fmi3_states::kNone},
  {Fmi3Call::CompletedIntegratorStep,         fmi3_states::C,               fmi3_states::kNone},
  {Fmi3Call::SetTime,                         fmi3_states::C,               fmi3_states::kNone},
  {Fmi3Call::SetContinuousStates,             fmi3_states::C,               fmi3_states::kNone},
  {Fmi3Call::GetContinuousStateDerivatives,   fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::kNone},
  {Fmi3Call::GetEventIndicators,              fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::kNone},
  {Fmi3Call::GetContinuousStates,             fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::kNone},
  {Fmi3Call::GetNominalsOfContinuousStates,   fmi3_states::N | fmi3_states::C | fmi3_states::E | fmi3_states::T,
                                              fmi3_states::kNone},
  {Fmi3Call::GetNumberOfEventIndicators,      fmi3_states::kSettable,       fmi3_states::kNone},
  {Fmi3Call::GetNumberOfContinuousStates,     fmi3_states::kSettable,       fmi3_states::kNone},
  {Fmi3Call::EnterStepMode,                   fmi3_states::kNone,           fmi3_states::E},
  {Fmi3Call::GetOutputDerivatives,            fmi3_states::kNone,           fmi3_states::S | fmi3_states::T},
  {Fmi3Call::DoStep,                          fmi3_states::kNone,           fmi3_states::S},
  {Fmi3Call::ActivateModelPartition,          kAllStates,                   kAllStates},
};
// clang-format on

constexpr bool fmi3RulesInOrder() {
  // Runs at compile time. If the rows of Get and Set were swapped, the row at i = 6 would hold
  // Set, which is 7, and the build would stop.
  for (int i = 0; i < static_cast<int>(Fmi3Call::count); ++i)
    if (static_cast<int>(kFmi3CallRules[i].call) != i) return false;
  return true;
}
// The order check looks only at the first count rows, so a surplus row would pass it; comparing
// the lengths catches that.
static_assert(sizeof(kFmi3CallRules) / sizeof(kFmi3CallRules[0]) == static_cast<size_t>(Fmi3Call::count),
              "one rule per call");
static_assert(fmi3RulesInOrder(), "rules are indexed by Fmi3Call");

// Direct indexing, which relies on the two assertions above. Fmi3Call::count is not a call and
// would index past the end.
constexpr const Fmi3CallRule& ruleOf(Fmi3Call call) { return kFmi3CallRules[static_cast<int>(call)]; }

// Reads c->type, so c must not be null; callers test that first. Any type other than model
// exchange gets the co-simulation column.
inline int allowedStates(const FmuInstance* c, Fmi3Call call) {
  const Fmi3CallRule& rule = ruleOf(call);
  return c->type == interfaceModelExchange ? rule.modelExchange : rule.coSimulation;
}
// Freeing and resetting are the two calls that do not ask for the runtime; the answer goes to both
// stateAllows and callRefused.
inline bool needsRuntime(Fmi3Call call) { return call != Fmi3Call::FreeInstance && call != Fmi3Call::Reset; }

// The call-sequence check of an exported function named `functionName` (see callRefused).
inline bool invalidState(FmuInstance* c, Fmi3Call call, const char* functionName) {
  // The null test must stay in front, because allowedStates dereferences c. In a co-simulation
  // instance, SetTime gets the mask 0 here and so has no state that admits it.
  if (c != nullptr && stateAllows(c, allowedStates(c, call), needsRuntime(call))) return false;
  // Also reached with a null instance, for which the mask is given as 0 instead of being looked
  // up.
  return callRefused(c, functionName, c != nullptr ? allowedStates(c, call) : 0, needsRuntime(call));
}

// What the unit does not offer: the call-sequence check, then `reason` (fmi3Error).
inline fmi3Status notOffered(FmuInstance* c, Fmi3Call call, const char* functionName, const char* reason) {
  // The mask is passed along so that a call in the wrong state can be told apart from a call that
  // is merely unsupported. Either way the function returns through finish with fmiError.
  unsupportedFunction(c, functionName, c != nullptr ? allowedStates(c, call) : 0, reason);
  return finish(c, fmiError);
}
