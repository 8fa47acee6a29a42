// The logging categories of the unit: their indices (also the indices of an instance's category
// flags) and names. Both fronts and their model descriptions use the same names; only the call
// trace is named after the version ("logFmi2Call", "logFmi3Call").
#pragma once

#include <array>

namespace category {
enum : int {
  logEvents = 0,
  logSingularLinearSystems,
  logNonlinearSystems,
  logDynamicStateSelection,
  logStatusWarning,
  logStatusDiscard,
  logStatusError,
  logStatusFatal,
  logStatusPending,
  logAll,
  logCalls,  // the trace of the exported calls
  count,
};
}  // namespace category

inline constexpr int NUMBER_OF_CATEGORIES = category::count;

using CategoryNames = std::array<const char*, NUMBER_OF_CATEGORIES>;

// The names in index order, with the call trace's name last.
constexpr CategoryNames categoryNames(const char* callTrace) {
  return {"logEvents",      "logSingularLinearSystems", "logNonlinearSystems", "logDynamicStateSelection",
          "logStatusWarning", "logStatusDiscard",       "logStatusError",      "logStatusFatal",
          "logStatusPending", "logAll",                 callTrace};
}
