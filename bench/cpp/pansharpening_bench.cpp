// Pansharpening without the Python bridge:
// `velmora_bench --benchmark_filter=Pansharpen`.

#include <benchmark/benchmark.h>

#include <vector>

#include "pansharpening/pansharpen.hpp"
#include "synthetic_dem.hpp"

namespace {

// `method` is the name handed to pansharpen, and each BENCHMARK_CAPTURE below binds one.
void BM_Pansharpen(benchmark::State& state, const char* method) {
  const std::size_t n = std::size_t(state.range(0));
  const auto pan = velmora::bench::synthetic_dem(n, 3.0);
  std::vector<velmora::Raster<double>> bands;
  for (int k = 0; k < 4; ++k) {
    auto band = velmora::bench::synthetic_dem(n, 1.0 + k);
    // Each band gets its own roughness and is shifted to 200 + v/(1+k): for band k = 2, v = 30
    // becomes 210. The bands therefore differ from the pan raster and from one another.
    for (double& v : band.data) v = 200.0 + v / (1.0 + k);
    bands.push_back(std::move(band));
  }
  for (auto _ : state) {
    auto result = velmora::pansharpening::pansharpen(pan, bands, method);
    // The pansharpen result exposes its buffer as `cells`, so that buffer is what is kept alive.
    benchmark::DoNotOptimize(result.cells.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK_CAPTURE(BM_Pansharpen, brovey, "brovey")->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pansharpen, gram_schmidt, "gs")->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pansharpen, pca, "pca")->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
