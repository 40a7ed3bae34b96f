// Kernel timings without the Python bridge: `velmora_bench --benchmark_filter=Slope`.

#include <benchmark/benchmark.h>

#include <cmath>

#include "synthetic_dem.hpp"
#include "terrain/accumulation_zones.hpp"
#include "terrain/aspect.hpp"
#include "terrain/curvature.hpp"
#include "terrain/curvature_advanced.hpp"
#include "terrain/hillshade.hpp"
#include "terrain/multidirectional_hillshade.hpp"
#include "terrain/shape_index.hpp"
#include "terrain/slope.hpp"
#include "terrain/uncertainty.hpp"

namespace {

using velmora::bench::synthetic_dem;

// Slope is timed at two sizes to show how the kernel scales.
void BM_SlopeDegrees(benchmark::State& state) {
  const auto dem = synthetic_dem(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = velmora::terrain::slope(dem, velmora::terrain::SlopeUnits::Degrees);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
// 1000 and 4000 mean 1,000,000 and 16,000,000 cells, sixteen times the work.
BENCHMARK(BM_SlopeDegrees)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The other 3x3 derivatives, one benchmark each on the same DEM.
template <class Kernel>
void run_kernel(benchmark::State& state, Kernel kernel) {
  // The DEM has no roughness, so these kernels see the smooth hills and ramp only.
  const auto dem = synthetic_dem(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = kernel(dem);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

namespace terrain = velmora::terrain;
using Dem = velmora::Raster<double>;

// The macro defines BM_<name>, whose lambda returns `call` verbatim. The call text must therefore
// name the lambda's parameter `dem`. It then registers the benchmark at 4000x4000.
#define TERRAIN_BENCHMARK(name, call)                                             \
  void BM_##name(benchmark::State& state) {                                      \
    run_kernel(state, [](const Dem& dem) { return call; });                      \
  }                                                                              \
  BENCHMARK(BM_##name)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()

TERRAIN_BENCHMARK(AspectDegrees, terrain::aspect(dem, terrain::AspectOutput::Degrees));
// `{}` passes value-initialised parameters to hillshade.
TERRAIN_BENCHMARK(Hillshade, terrain::hillshade(dem, {}));
TERRAIN_BENCHMARK(MultidirectionalHillshade, terrain::multidirectional_hillshade(dem));
// The curvature parameters are given positionally, in the order of the struct's fields.
TERRAIN_BENCHMARK(ProfileCurvature,
                  terrain::curvature(dem, {1.0, terrain::CurvatureType::Profile, false, false}));
// These kernels take only the DEM, so the macro needs nothing else.
TERRAIN_BENCHMARK(AccumulationZones, terrain::accumulation_zones(dem));
TERRAIN_BENCHMARK(RingCurvature,
                  terrain::advanced_curvatures(dem, terrain::AdvancedCurvatureType::RingKr));
TERRAIN_BENCHMARK(ShapeIndex, terrain::shape_index(dem));
// 1.0 is slope_uncertainty's second argument.
TERRAIN_BENCHMARK(SlopeUncertainty, terrain::slope_uncertainty(dem, 1.0));

}  // namespace
