// Spectral-index and radar kernels without the Python bridge:
// `velmora_bench --benchmark_filter=Ndvi`.

#include <benchmark/benchmark.h>

#include "imagery/decibels.hpp"
#include "imagery/indices.hpp"
#include "imagery/lee_filter.hpp"
#include "synthetic_dem.hpp"

namespace {

using velmora::bench::synthetic_dem;
namespace imagery = velmora::imagery;

// Each benchmark builds its input rasters once, before the timed loop, so only the kernel call
// inside the loop is measured.
void BM_NormalizedDifference(benchmark::State& state) {
  const auto a = synthetic_dem(std::size_t(state.range(0)));
  auto b = a;
  // The second band mirrors the first: each cell v becomes 1.0 - v, so 0.3 becomes 0.7, and the
  // two inputs hold different values on the same grid.
  for (double& v : b.data) v = 1.0 - v;
  for (auto _ : state) {
    auto result = imagery::normalized_difference(a, b);
    // DoNotOptimize on the output buffer keeps the compiler from dropping a call whose result is
    // otherwise unused.
    benchmark::DoNotOptimize(result.data.data());
  }
  // One item is one cell, so Arg(4000) counts 16,000,000 items per iteration and the reported rate
  // is cells per second.
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
// UseRealTime reports wall-clock time, which counts the whole call even when a kernel spreads its
// work over threads.
BENCHMARK(BM_NormalizedDifference)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Evi(benchmark::State& state) {
  const auto a = synthetic_dem(std::size_t(state.range(0)));
  auto b = a;
  for (double& v : b.data) v = 1.0 - v;
  for (auto _ : state) {
    // The first raster goes in as both the first and the third band, with its mirror as the
    // second.
    auto result = imagery::evi(a, b, a);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_Evi)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearToDb(benchmark::State& state) {
  const auto a = synthetic_dem(std::size_t(state.range(0)));
  for (auto _ : state) {
    auto result = imagery::linear_to_db(a);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_LinearToDb)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeeFilter(benchmark::State& state) {
  const auto a = synthetic_dem(std::size_t(state.range(0)));
  // The second argument picks the variant: 0 runs the plain Lee filter and any other value the
  // refined one, both with 7 and 1.0 as their last two arguments.
  const bool refined = state.range(1) != 0;
  for (auto _ : state) {
    auto result = refined ? imagery::refined_lee_filter(a, 7, 1.0) : imagery::lee_filter(a, 7, 1.0);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
// Both variants run on the same 4000x4000 grid, so their times compare directly.
BENCHMARK(BM_LeeFilter)->Args({4000, 0})->Args({4000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
