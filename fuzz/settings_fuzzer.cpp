// Fuzz target of the co-simulation settings scanner, on a buffer of exactly the input's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/co_simulation.h"
#include "fuzz_support.h"
#include "base/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = std::make_unique_for_overwrite<char[]>(size > 0 ? size : 1);
  if (size > 0) std::memcpy(text.get(), data, size);
  fuzz::guarded([&] {
    CoSimSolverData solver;
    solver.method = S_EULER;
    parseFlags(&solver, text.get(), size);
    if (solver.method < S_EULER || solver.method >= S_MAX) __builtin_trap();  // only table indices
  });
  return 0;
}
