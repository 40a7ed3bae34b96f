// Kernel timings without the Python bridge: `velmora_bench --benchmark_filter=Slope`.

#include <benchmark/benchmark.h>

#include <cmath>

#include "terrain/slope.hpp"

namespace {

velmora::Raster<double> synthetic_dem(std::size_t n) {
  velmora::Buffer<double> cells(n * n);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c)
      cells[r * n + c] = 100.0 * std::sin(0.01 * double(r)) * std::cos(0.013 * double(c)) +
                         0.05 * double(r + c);
  auto dem = velmora::Raster<double>::from_vec(std::move(cells), n, n);
  dem.transform = velmora::GeoTransform::from_cell_size(30.0);
  return dem;
}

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
