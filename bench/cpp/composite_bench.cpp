// The per-pixel reduction of a composite strip: 6 scenes of a 512-row strip
// across a 10980-column Sentinel-2 tile, a fifth of each scene's cells NaN
// (clouds). Peer: np.nanmedian(axis=0) on a stack of the same shape, timed
// from Python (README's Performance table).
// `velmora_bench --benchmark_filter=Composite`.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "cloud/src/composite/reduce.hpp"
#include "cloud/src/composite/tiles.hpp"

namespace {

using velmora::Grid;
using velmora::cloud::Stack;

Stack cloudy_stack(std::size_t scenes, std::size_t rows, std::size_t cols) {
  Stack stack;
  std::uint64_t state = 42;
  for (std::size_t k = 0; k < scenes; ++k) {
    auto g = Grid<double>::uninitialized(rows, cols);
    for (std::size_t i = 0; i < g.size(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
      g[i] = u < 0.2 ? std::numeric_limits<double>::quiet_NaN() : 1000.0 * u;
    }
    stack.push_back(std::move(g));
  }
  return stack;
}

void BM_CompositeMedian(benchmark::State& state) {
  const Stack stack = cloudy_stack(6, 512, 10980);
  for (auto _ : state) {
    auto m = velmora::cloud::median_composite(stack, 512, 10980);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations() * 512 * 10980);
}
BENCHMARK(BM_CompositeMedian)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompositeReduceStrip(benchmark::State& state) {
  const Stack stack = cloudy_stack(6, 512, 10980);
  for (auto _ : state) {
    auto m = velmora::cloud::reduce_stack(stack, 512, 10980);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations() * 512 * 10980);
}
BENCHMARK(BM_CompositeReduceStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// A 1000 x 1000 window of an item in 32N resampled into 33N (two series
// conversions per cell), as composites near a zone boundary do.
void BM_CompositeRealignZone(benchmark::State& state) {
  using velmora::Raster;
  Raster<double> source{Grid<double>::filled(1000, 1000, 1.0),
                        velmora::GeoTransform{1038000, 10, 0, 4010000, 0, -10},
                        velmora::Crs::from_epsg(32632), std::nullopt};
  velmora::cloud::MosaicOptions options;
  options.target_epsg = 32633;
  for (auto _ : state) {
    auto m = velmora::cloud::mosaic_tile_rasters({source}, options);
    benchmark::DoNotOptimize(m->data.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_CompositeRealignZone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
