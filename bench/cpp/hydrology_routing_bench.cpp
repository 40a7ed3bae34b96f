// Routing kernel timings without the Python bridge:
// `velmora_bench --benchmark_filter='Mfd|Tfga|Dinf|Watershed|PathLength'`.

#include <benchmark/benchmark.h>

#include <cmath>

#include "hydrology/flow_accumulation_mfd.hpp"
#include "hydrology/flow_accumulation_tfga.hpp"
#include "hydrology/flow_direction.hpp"
#include "hydrology/flow_direction_dinf.hpp"
#include "hydrology/flow_path_length.hpp"
#include "hydrology/watershed.hpp"

namespace {

using velmora::Raster;

// Rolling hills on a tilt towards the south-east: every cell but the last row
// and column has a lower neighbour, as after filling.
Raster<double> tilted_hills(std::size_t n) {
  velmora::Buffer<double> cells(n * n);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c)
      cells[r * n + c] = 20.0 * std::sin(0.01 * double(r)) * std::cos(0.013 * double(c)) -
                         0.5 * double(r + c);
  auto dem = Raster<double>::from_vec(std::move(cells), n, n);
  // Gives the DEM a cell size of 30, so the kernels see a georeferenced grid rather than the
  // transform from_vec leaves.
  dem.transform = velmora::GeoTransform::from_cell_size(30.0);
  return dem;
}

// fn builds a fresh result on every iteration. Items processed is range(0) squared, the cell count
// of the n x n DEM: 1e6 cells at side 1000 and 1.6e7 at side 4000.
template <class Fn>
void run(benchmark::State& state, Fn&& fn) {
  for (auto _ : state) {
    auto result = fn();
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_Mfd(benchmark::State& state) {
  // The DEM is built outside the timed loop, so each iteration times only the accumulation call.
  const auto dem = tilted_hills(std::size_t(state.range(0)));
  run(state, [&] { return velmora::hydrology::flow_accumulation_mfd(dem, 1.1); });
}
void BM_MfdAdaptive(benchmark::State& state) {
  const auto dem = tilted_hills(std::size_t(state.range(0)));
  run(state, [&] { return velmora::hydrology::flow_accumulation_mfd_adaptive(dem, 8.9); });
}
void BM_Tfga(benchmark::State& state) {
  const auto dem = tilted_hills(std::size_t(state.range(0)));
  run(state, [&] { return velmora::hydrology::flow_accumulation_tfga(dem); });
}
void BM_Dinf(benchmark::State& state) {
  const auto dem = tilted_hills(std::size_t(state.range(0)));
  run(state, [&] { return velmora::hydrology::flow_direction_dinf(dem); });
}
void BM_Watershed(benchmark::State& state) {
  // The D8 codes are computed once, before timing, so only the watershed kernel is measured;
  // BM_PathLength does the same.
  const auto codes = velmora::hydrology::flow_direction(tilted_hills(std::size_t(state.range(0))));
  run(state, [&] { return velmora::hydrology::watershed(codes, std::nullopt); });
}
void BM_PathLength(benchmark::State& state) {
  const auto codes = velmora::hydrology::flow_direction(tilted_hills(std::size_t(state.range(0))));
  run(state, [&] { return velmora::hydrology::flow_path_length(codes); });
}

// Registers a benchmark at the two sides 1000 and 4000, reported in milliseconds of wall-clock
// time.
#define ROUTING_BENCHMARK(name) \
  BENCHMARK(name)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()
ROUTING_BENCHMARK(BM_Mfd);
ROUTING_BENCHMARK(BM_MfdAdaptive);
ROUTING_BENCHMARK(BM_Tfga);
ROUTING_BENCHMARK(BM_Dinf);
ROUTING_BENCHMARK(BM_Watershed);
ROUTING_BENCHMARK(BM_PathLength);

}  // namespace
