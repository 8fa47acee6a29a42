// Helpers every benchmark file uses: the allocation window over timed iterations, the skip of a
// benchmark whose set-up failed, and the instantiate/free cycles.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_counter.h"
#include "fmi2/fmi2_functions.h"

namespace zarnivo::bench {

// Counts heap allocations over a scope of benchmark iterations.
class AllocationWindow {
 public:
  AllocationWindow() : start_(allocationCount()), released_(releaseCount()) {}
  double perCall(const benchmark::State& state) const {
    const auto n = state.iterations();
    return n > 0 ? static_cast<double>(allocationCount() - start_ - excluded_) / static_cast<double>(n) : 0.0;
  }
  // Blocks allocated and not released since the window opened: a leak shows up here even where
  // the resident size hides it.
  double net() const {
    return static_cast<double>(allocationCount() - start_) - static_cast<double>(releaseCount() - released_);
  }
  // Leaves the allocations of `preparation` (untimed work between iterations) out of perCall.
  template <class Preparation>
  void exclude(Preparation&& preparation) {
    const std::uint64_t before = allocationCount();
    preparation();
    excluded_ += allocationCount() - before;
  }

 private:
  std::uint64_t start_, released_;
  std::uint64_t excluded_ = 0;
};

inline bool skipOnError(benchmark::State& state, const std::string& error) {
  if (error.empty()) return false;
  state.SkipWithError(error.c_str());
  for (auto _ : state) {
  }
  return true;
}

// Instantiate/free cycles, one per iteration, of instances made by create(name); counters
// rss_growth_kib and net_allocs.
template <class Create>
void instantiateFreeCycles(benchmark::State& state, Create&& create) {
  // The first cycles grow the heap to its working size; the growth after that is what counts.
  for (int i = 0; i < 200; ++i) fmi2FreeInstance(create("warmup"));
  const long before = residentKiB();
  AllocationWindow allocations;
  for (auto _ : state) {
    fmi2Component c = create("cycle");
    if (c == nullptr) {
      state.SkipWithError("fmi2Instantiate failed");
      break;
    }
    fmi2FreeInstance(c);
  }
  const double net = allocations.net();
  state.counters["rss_growth_kib"] = static_cast<double>(residentKiB() - before);
  state.counters["net_allocs"] = net;
}

}  // namespace zarnivo::bench
