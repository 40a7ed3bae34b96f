// Kernel timings of the terrain indices without the Python bridge:
// `velmora_bench --benchmark_filter='Tpi|Dev|Geomorphons'`.

#include <benchmark/benchmark.h>

#include <cmath>

#include "synthetic_dem.hpp"
#include "terrain/dev.hpp"
#include "terrain/feature_preserving_smoothing.hpp"
#include "terrain/gaussian_smoothing.hpp"
#include "terrain/geomorphons.hpp"
#include "terrain/tpi.hpp"
#include "terrain/vrm.hpp"

namespace {

// A shared runner for the indices: the DEM carries roughness 7.0, so window statistics see varied
// neighbours. Only `run(dem)` is timed.
template <class Run>
void run_on(benchmark::State& state, Run run) {
  const auto dem = velmora::bench::synthetic_dem(static_cast<std::size_t>(state.range(0)), 7.0);
  for (auto _ : state) {
    auto result = run(dem);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_Tpi(benchmark::State& state) {
  // The lambda captures `state` by reference so that it can read range(1) and pass it as the
  // kernel's second argument, 3 or 10 below.
  run_on(state, [&](const auto& dem) { return velmora::terrain::tpi(dem, state.range(1)); });
}
// The two cases differ only in the second argument, on the same 2000x2000 DEM.
BENCHMARK(BM_Tpi)->Args({2000, 3})->Args({2000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dev(benchmark::State& state) {
  run_on(state, [&](const auto& dem) { return velmora::terrain::dev(dem, state.range(1)); });
}
// The same two second-argument values as TPI, so the two kernels compare case by case.
BENCHMARK(BM_Dev)->Args({2000, 3})->Args({2000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vrm(benchmark::State& state) {
  run_on(state, [&](const auto& dem) { return velmora::terrain::vrm(dem, state.range(1)); });
}
// VRM runs with 1 as its second argument.
BENCHMARK(BM_Vrm)->Args({2000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Geomorphons(benchmark::State& state) {
  // The parameters are built once, outside the timed loop, with range(1) in the second field.
  const velmora::terrain::GeomorphonParams params{1.0, std::size_t(state.range(1)), 0, 0.0};
  run_on(state, [&](const auto& dem) { return velmora::terrain::geomorphons(dem, params); });
}
BENCHMARK(BM_Geomorphons)->Args({2000, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianSmoothing(benchmark::State& state) {
  run_on(state, [&](const auto& dem) {
    // The kernel takes this argument as a double, hence the conversion from the integer range.
    return velmora::terrain::gaussian_smoothing(dem, double(state.range(1)));
  });
}
BENCHMARK(BM_GaussianSmoothing)->Args({2000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeaturePreservingSmoothing(benchmark::State& state) {
  run_on(state, [&](const auto& dem) {
    // 15.0 is the third argument, and range(1) is converted to size_t for the second.
    return velmora::terrain::feature_preserving_smoothing(dem, std::size_t(state.range(1)), 15.0);
  });
}
// This runs on a 1000x1000 DEM, a quarter of the cells the other indices use, so its
// items-per-second figure is the one to compare.
BENCHMARK(BM_FeaturePreservingSmoothing)->Args({1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
