// What the importer services cost per call: taking an FMU state (into an existing one), setting
// it, serializing it, and the directional derivatives of the state derivatives (one column, and
// the whole 3x3 matrix), beside BM_SetStatesGetDerivatives on the same path.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "fmi/fmi2_functions.h"
#include "model/zarnivo_model.h"
#include "unit_harness.h"

namespace zarnivo::bench {
namespace {

constexpr std::int64_t kWarmup = 200;

// A model-exchange instance on the path after the warm-up, with a state taken once (the first
// take allocates; the timed ones reuse it).
struct StateFixture {
  Instance unit{fmi2ModelExchange};
  fmi2FMUstate state = nullptr;
  std::string error;
  StateFixture() {
    if (!unit.ok()) {
      error = unit.error();
      return;
    }
    double der[3];
    for (std::int64_t k = 0; k < kWarmup; ++k) unit.derivativesAt(pathPoint(k), der);
    if (fmi2GetFMUstate(unit.component(), &state) != fmi2OK) error = "fmi2GetFMUstate failed";
  }
  ~StateFixture() {
    if (state != nullptr) fmi2FreeFMUstate(unit.component(), &state);
  }
};

void BM_GetFMUstate(benchmark::State& bench) {
  StateFixture f;
  if (skipOnError(bench, f.error)) return;
  AllocationWindow allocations;
  for (auto _ : bench) {
    if (fmi2GetFMUstate(f.unit.component(), &f.state) != fmi2OK) {
      bench.SkipWithError("fmi2GetFMUstate failed");
      break;
    }
  }
  bench.counters["allocs_per_call"] = allocations.perCall(bench);
}

void BM_SetFMUstate(benchmark::State& bench) {
  StateFixture f;
  if (skipOnError(bench, f.error)) return;
  AllocationWindow allocations;
  for (auto _ : bench) {
    if (fmi2SetFMUstate(f.unit.component(), f.state) != fmi2OK) {
      bench.SkipWithError("fmi2SetFMUstate failed");
      break;
    }
  }
  bench.counters["allocs_per_call"] = allocations.perCall(bench);
}

void BM_Serialize(benchmark::State& bench) {
  StateFixture f;
  if (skipOnError(bench, f.error)) return;
  size_t size = 0;
  fmi2SerializedFMUstateSize(f.unit.component(), f.state, &size);
  std::vector<char> bytes(size);
  AllocationWindow allocations;
  for (auto _ : bench) {
    if (fmi2SerializeFMUstate(f.unit.component(), f.state, bytes.data(), bytes.size()) != fmi2OK) {
      bench.SkipWithError("fmi2SerializeFMUstate failed");
      break;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  bench.counters["allocs_per_call"] = allocations.perCall(bench);
  bench.counters["bytes"] = static_cast<double>(size);
}

// At a point of the path whose derivatives are evaluated: `columns` directional derivatives (1:
// the column of L.i; 3: the whole matrix, one call per state). The derivatives themselves cost
// what BM_SetStatesGetDerivatives measures.
void BM_DirectionalDerivative(benchmark::State& bench) {
  Instance unit(fmi2ModelExchange);
  if (skipOnError(bench, unit.error())) return;
  const auto columns = static_cast<unsigned>(bench.range(0));
  double der[3], column[3];
  for (std::int64_t k = 0; k < kWarmup; ++k) unit.derivativesAt(pathPoint(k), der);
  const double seed = 1.0;
  AllocationWindow allocations;
  for (auto _ : bench) {
    for (unsigned j = 0; j < columns; ++j) {
      if (fmi2GetDirectionalDerivative(unit.component(), vrStatesDerivatives, 3, &vrStates[j], 1, &seed, column) !=
          fmi2OK) {
        bench.SkipWithError("fmi2GetDirectionalDerivative failed");
        return;
      }
      benchmark::DoNotOptimize(column);
    }
  }
  bench.counters["allocs_per_call"] = allocations.perCall(bench);
}

BENCHMARK(BM_GetFMUstate);
BENCHMARK(BM_SetFMUstate);
BENCHMARK(BM_Serialize);
BENCHMARK(BM_DirectionalDerivative)->Arg(1)->Arg(3);

}  // namespace
}  // namespace zarnivo::bench
