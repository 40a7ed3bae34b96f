// Kernel timings of the focal statistics and grey-level morphology without
// the Python bridge: `velmora_bench --benchmark_filter='Focal|Morph'`.

#include <benchmark/benchmark.h>

#include "statistics/focal.hpp"
#include "synthetic_dem.hpp"

namespace {

using velmora::stats::FocalStatistic;

// The statistic is a template parameter, so each Kind registers under its own benchmark name.
template <FocalStatistic::Kind K>
void BM_Focal(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(static_cast<std::size_t>(state.range(0)), 7.0);
  // The statistic list holds only K. range(1) fills the size field and range(2) the flag, which is
  // true for any nonzero value.
  const velmora::stats::FocalParams params{{K}, std::size_t(state.range(1)), state.range(2) != 0};
  for (auto _ : state) {
    auto result = velmora::stats::focal_statistics(dem, params);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

// ArgsProduct runs every combination: one grid size, four sizes and two flag values, giving 8 runs
// per statistic on a 2000x2000 DEM.
#define FOCAL_CASES(K)                                                                  \
  BENCHMARK(BM_Focal<FocalStatistic::Kind::K>)                                       \
      ->ArgsProduct({{2000}, {1, 2, 5, 25}, {0, 1}})                                    \
      ->Unit(benchmark::kMillisecond)                                                   \
      ->UseRealTime()

// The four registrations yield 32 focal runs in all.
FOCAL_CASES(Mean);
FOCAL_CASES(StdDev);
FOCAL_CASES(Max);
FOCAL_CASES(Median);

}  // namespace

#include "morphology/erode.hpp"

namespace {

void BM_MorphErode(benchmark::State& state) {
  const auto dem = velmora::bench::synthetic_dem(static_cast<std::size_t>(state.range(0)), 7.0);
  // A square structuring element whose size comes from the second argument.
  const velmora::morphology::StructuringElement square{
      velmora::morphology::StructuringElement::Square{std::size_t(state.range(1))}};
  for (auto _ : state) {
    auto result = velmora::morphology::erode(dem, square);
    benchmark::DoNotOptimize(result.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
// Three erosion runs with sizes 1, 5 and 25 on the same 2000x2000 DEM.
BENCHMARK(BM_MorphErode)->ArgsProduct({{2000}, {1, 5, 25}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#include <cmath>

#include "landscape/connected_components.hpp"

namespace {

void BM_LabelPatches(benchmark::State& state) {
  auto classes = velmora::bench::synthetic_dem(static_cast<std::size_t>(state.range(0)), 7.0);
  // floor(v / 20) turns the continuous surface into integer classes, so 47.3 becomes 2 and -5
  // becomes -1, and labelling finds runs of equal class.
  for (double& v : classes.data) v = std::floor(v / 20.0);
  for (auto _ : state) {
    // label_patches returns a pair, and the buffer of its first member is kept alive.
    auto result = velmora::landscape::label_patches(classes, true);
    benchmark::DoNotOptimize(result.first.data.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_LabelPatches)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
