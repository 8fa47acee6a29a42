// The model's equation table: for every equation number 0..216 the variables its block assigns.
// The info file (its "defines" lists) is generated from this table; the nonlinear framework's
// messages name the iteration variables of systems 44 and 101 from there, so they match the code.
#pragma once

#include <array>
#include <span>

inline constexpr int kZarnivoEquationCount = 217;

struct EquationTableEntry {
  int eqIndex;
  // Where the block runs: "initial", "regular", "parameter", "jacobian", or "" for unused numbers.
  const char* section;
  // "tornsystem" for the two torn systems' solve blocks, "" otherwise.
  const char* tag;
  // Names of the variables the block assigns (for a torn system: its iteration variables in
  // position order).
  std::span<const char* const> defines;
};

// All entries, indexed by equation number.
std::span<const EquationTableEntry> zarnivoEquationTable();
// Entry of one equation number; numbers outside 0..216 give the empty entry 0.
const EquationTableEntry& zarnivoEquation(int eqIndex);

// How a result depends on a quantity it is computed from, in the words of modelDescription.xml's
// dependenciesKind, ordered so that the weaker of two kinds is the smaller: a constant factor, a
// factor fixed at initialization, a factor that changes only at events, or any dependence.
enum class DependencyKind : int { None = 0, Constant, Fixed, Discrete, Dependent };
const char* dependencyKindName(DependencyKind kind);

// The dependence of each state derivative (rows, in state order) on each state (columns) in
// Continuous-Time Mode, followed through the blocks of functionODE from what each block reads:
// reads of time, parameters, discrete variables and relations carry no dependence on the states.
using StateDerivativeDependencies = std::array<std::array<DependencyKind, 3>, 3>;
StateDerivativeDependencies stateDerivativeDependencies();
