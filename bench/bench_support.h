// Helpers every benchmark file uses: the allocation window over timed iterations and the skip of
// a benchmark whose set-up failed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_counter.h"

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

}  // namespace zarnivo::bench
