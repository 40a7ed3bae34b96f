// Kernel timings without the Python bridge: `velmora_bench --benchmark_filter=Slope`.

#include <benchmark/benchmark.h>

#include <cmath>

#include "synthetic_dem.hpp"
#include "terrain/slope.hpp"

namespace {

using velmora::bench::synthetic_dem;

void BM_SlopeDegrees(benchmark::State& state) {
  const auto dem = synthetic_dem(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = velmora::terrain::slope(dem, velmora::terrain::SlopeUnits::Degrees);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_SlopeDegrees)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
