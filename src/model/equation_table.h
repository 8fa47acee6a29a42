// The model's equation table: for every equation number 0..216 the variables its block assigns.
// The info file (its "defines" lists) is generated from this table; the nonlinear framework's
// messages name the iteration variables of systems 44 and 101 from there, so they match the code.
#pragma once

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
