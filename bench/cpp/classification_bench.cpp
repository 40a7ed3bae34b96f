// Kernel timings of the classifiers, segmentations and texture functions
// without the Python bridge:
// `velmora_bench --benchmark_filter='Kmeans|Isodata|Glcm|Slic|Felzenszwalb'`.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "classification/isodata.hpp"
#include "classification/kmeans.hpp"
#include "segmentation/felzenszwalb.hpp"
#include "segmentation/slic.hpp"
#include "synthetic_dem.hpp"
#include "texture/glcm.hpp"

namespace {

using velmora::Raster;

// Only the choice of starting centroids is timed: the DEM's cells are copied into a flat vector
// once, before the loop, and range(1) gives the number of centroids asked for.
void BM_KmeansStart(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(std::size_t(state.range(0)), 7.0);
  const std::vector<double> values(dem.data.begin(), dem.data.end());
  for (auto _ : state) {
    auto start = velmora::classification::initialize_centroids(values, std::size_t(state.range(1)));
    // Passing the result's data to DoNotOptimize stops the compiler from dropping a call whose
    // result is otherwise unused; each benchmark below does the same.
    benchmark::DoNotOptimize(start.data());
  }
}
BENCHMARK(BM_KmeansStart)->Args({4000, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kmeans(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(std::size_t(state.range(0)), 7.0);
  // The aggregate is filled by position, so the order of these values must match the order of the
  // KmeansParams fields; range(1) fills the second field.
  const velmora::classification::KmeansParams params{5, std::size_t(state.range(1)), 0.0, 42};
  for (auto _ : state) {
    auto classes = velmora::classification::kmeans_raster(dem, params);
    benchmark::DoNotOptimize(classes.data.data());
  }
}
// The two runs use the same 4000 DEM and differ only in that second field, 0 against 20.
BENCHMARK(BM_Kmeans)->Args({4000, 0})->Args({4000, 20})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Isodata(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(std::size_t(state.range(0)), 7.0);
  for (auto _ : state) {
    auto classes = velmora::classification::isodata(dem, 5, 50);
    benchmark::DoNotOptimize(classes.data.data());
  }
}
BENCHMARK(BM_Isodata)->Args({4000})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Glcm(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(std::size_t(state.range(0)), 7.0);
  // Only one feature is requested, and out[0] is the result kept alive against optimisation.
  const std::array features{velmora::texture::GlcmFeature::Contrast};
  for (auto _ : state) {
    auto out = velmora::texture::haralick_glcm(dem, std::size_t(state.range(1)), 1, features);
    benchmark::DoNotOptimize(out[0].data.data());
  }
}
BENCHMARK(BM_Glcm)->Args({2000, 3})->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds three synthetic DEMs of the same size at roughness 0, 3 and 7. These serve as the
// multi-band input that SLIC and Felzenszwalb segment.
std::vector<Raster<double>> three_bands(std::size_t n) {
  std::vector<Raster<double>> bands;
  for (double roughness : {0.0, 3.0, 7.0}) bands.push_back(velmora::bench::synthetic_dem(n, roughness));
  return bands;
}

void BM_Slic(benchmark::State& state) {
  // The bands are built once, outside the timed loop, so their construction does not count towards
  // the segmentation's time.
  const auto bands = three_bands(std::size_t(state.range(0)));
  for (auto _ : state) {
    auto labels = velmora::segmentation::slic(bands, 100, 0.1);
    benchmark::DoNotOptimize(labels.data.data());
  }
}
BENCHMARK(BM_Slic)->Args({4000})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Felzenszwalb(benchmark::State& state) {
  const auto bands = three_bands(std::size_t(state.range(0)));
  for (auto _ : state) {
    auto labels = velmora::segmentation::felzenszwalb(bands, 1.0, 20);
    benchmark::DoNotOptimize(labels.data.data());
  }
}
BENCHMARK(BM_Felzenszwalb)->Args({4000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
