// Conditioning and D8 routing kernels without the Python bridge:
// `velmora_bench --benchmark_filter='Flow|Flood|Fill|Breach'`. The flat-lake
// and bowl-lake series show that breaching a level area costs time in
// proportion to its cells, though every one of them is a pit, whether it drains
// through a lower cell or lies closed below every way out.

#include <benchmark/benchmark.h>

#include <cmath>

#include "hydrology/breach.hpp"
#include "hydrology/fill_sinks.hpp"
#include "hydrology/flow_accumulation.hpp"
#include "hydrology/flow_direction.hpp"
#include "hydrology/priority_flood.hpp"
#include "synthetic_dem.hpp"

namespace {

using velmora::Raster;
using velmora::bench::synthetic_dem;
namespace hydrology = velmora::hydrology;

template <class Run>
void time_on_dem(benchmark::State& state, const Raster<double>& dem, Run&& run) {
  for (auto _ : state) {
    auto result = run(dem);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(dem.data.size()));
}

void BM_FlowDirection(benchmark::State& state) {
  time_on_dem(state, synthetic_dem(std::size_t(state.range(0)), 2.0),
              [](const auto& dem) { return hydrology::flow_direction(dem); });
}
BENCHMARK(BM_FlowDirection)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlowAccumulation(benchmark::State& state) {
  const auto dem = synthetic_dem(std::size_t(state.range(0)), 2.0);
  const auto directions = hydrology::flow_direction(hydrology::priority_flood(dem, 1e-5));
  for (auto _ : state) {
    auto result = hydrology::flow_accumulation(directions);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(dem.data.size()));
}
BENCHMARK(BM_FlowAccumulation)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PriorityFlood(benchmark::State& state) {
  time_on_dem(state, synthetic_dem(std::size_t(state.range(0)), 2.0),
              [](const auto& dem) { return hydrology::priority_flood(dem, 1e-5); });
}
BENCHMARK(BM_PriorityFlood)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillSinks(benchmark::State& state) {
  time_on_dem(state, synthetic_dem(std::size_t(state.range(0)), 2.0),
              [](const auto& dem) { return hydrology::fill_sinks(dem); });
}
BENCHMARK(BM_FillSinks)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Breach(benchmark::State& state) {
  time_on_dem(state, synthetic_dem(std::size_t(state.range(0)), 2.0),
              [](const auto& dem) { return hydrology::breach_depressions(dem); });
}
BENCHMARK(BM_Breach)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An n x n lake at one level inside a higher rim, draining through one low
// border cell.
Raster<double> flat_lake(std::size_t n) {
  const std::size_t side = n + 2;
  velmora::Buffer<double> cells(side * side, 12.0);
  for (std::size_t r = 1; r <= n; ++r)
    for (std::size_t c = 1; c <= n; ++c) cells[r * side + c] = 10.0;
  cells[(side / 2) * side + side - 1] = 0.0;
  return Raster<double>::from_vec(std::move(cells), side, side);
}

void BM_BreachFlatLake(benchmark::State& state) {
  const auto n = std::size_t(state.range(0));
  time_on_dem(state, flat_lake(n),
              [](const auto& dem) { return hydrology::breach_depressions(dem); });
  state.SetComplexityN(state.range(0) * state.range(0));
}
BENCHMARK(BM_BreachFlatLake)
    ->Arg(250)->Arg(500)->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An n x n level floor at the bottom of a bowl of 5n x 5n cells: lower than
// every way out, so its first search settles it.
Raster<double> bowl_lake(std::size_t n) {
  const std::size_t side = 5 * n, lo = 2 * n;
  velmora::Buffer<double> cells(side * side);
  for (std::size_t r = 0; r < side; ++r)
    for (std::size_t c = 0; c < side; ++c) {
      const bool lake = r >= lo && r < lo + n && c >= lo && c < lo + n;
      cells[r * side + c] =
          lake ? 0.0 : std::hypot(double(r) - side / 2.0 + 0.5, double(c) - side / 2.0 + 0.5);
    }
  return Raster<double>::from_vec(std::move(cells), side, side);
}

void BM_BreachBowlLake(benchmark::State& state) {
  const auto n = std::size_t(state.range(0));
  time_on_dem(state, bowl_lake(n),
              [](const auto& dem) { return hydrology::breach_depressions(dem); });
  state.SetComplexityN(25 * state.range(0) * state.range(0));
}
BENCHMARK(BM_BreachBowlLake)
    ->Arg(50)->Arg(100)->Arg(200)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
