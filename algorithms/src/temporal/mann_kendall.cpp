// The Mann-Kendall trend test per pixel (Mann 1945, Kendall 1975): S counts
// rising minus falling pairs in band order, its variance is corrected for
// ties, and the continuity-corrected normal statistic gives a two-sided
// p-value; the size of the trend is the Sen slope against the times.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "temporal/inversions.hpp"
#include "temporal/sen_slope.hpp"
#include "temporal/stack_frame.hpp"
#include "temporal/trend.hpp"

namespace velmora::temporal {

KendallCounts kendall_counts(std::span<double> values, std::vector<double>& scratch) {
  const std::size_t n = values.size();
  if (n <= 32) {
    // Short series: every pair compared, without branches. An element with c
    // equal values (itself included) stands in a run of t = c, so summing
    // (c - 1) / 2 and (c - 1) (2c + 5) over elements sums the runs' terms;
    // all are whole numbers far below 2^53, exact in any order.
    std::int64_t s = 0;
    std::uint64_t tied = 0, variance = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t equal = 0;
      for (std::size_t j = 0; j < n; ++j) equal += values[j] == values[i];
      for (std::size_t j = i + 1; j < n; ++j) s += (values[j] > values[i]) - (values[j] < values[i]);
      tied += equal - 1;
      variance += (equal - 1) * (2 * equal + 5);
    }
    return {s, double(tied / 2), double(variance)};
  }
  // Falling pairs are the inversions of the series; equal pairs are the pairs
  // within runs of equal values, found in the sorted series; every other pair
  // rises.
  const std::uint64_t falling = sort_counting_inversions(values, scratch, std::less<>{});
  std::uint64_t equal = 0;
  double tied = 0.0, variance = 0.0;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && values[j] == values[i]) ++j;
    if (j - i >= 2) {
      const double t = double(j - i);
      equal += std::uint64_t(j - i) * (j - i - 1) / 2;
      tied += ((t - 1.0) * t) * 0.5;
      variance += (2.0 * t + 5.0) * ((t - 1.0) * t);
    }
    i = j;
  }
  const std::uint64_t rising = std::uint64_t(n) * (n - 1) / 2 - equal - falling;
  return {std::int64_t(rising) - std::int64_t(falling), tied, variance};
}

double sens_slope_series(std::span<const double> series, std::span<const double> times) {
  return SenSlope()(series, times);
}

namespace {

struct MannKendallWorkspace {
  std::vector<double> finite, scratch;
  SenSlope sens_slope;
};

void mann_kendall_pixel(std::span<const double> values, std::span<const double> times,
                        std::array<double*, 4> out, MannKendallWorkspace& work) {
  std::vector<double>& finite = work.finite;
  finite.clear();
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  const std::size_t n = finite.size();
  if (n < 3) return;
  const auto [s, ties, tie_variance] = kendall_counts(finite, work.scratch);
  *out[3] = work.sens_slope(values, times);

  const double nd = double(n);
  const double npairs = ((nd - 1.0) * nd) * 0.5;
  const double denominator = (npairs - ties) * npairs;
  if (denominator > 0.0) *out[0] = double(s) / std::sqrt(denominator);
  const double variance = (((nd - 1.0) * nd) * (2.0 * nd + 5.0) - tie_variance) / 18.0;
  if (!(variance > 0.0)) return;
  const double z = s > 0 ? double(s - 1) / std::sqrt(variance)
                 : s < 0 ? double(s + 1) / std::sqrt(variance)
                         : 0.0;
  const double p = 2.0 * normal_cdf(-std::abs(z));
  *out[1] = p;
  *out[2] = p < 0.05 && s > 0 ? 1.0 : p < 0.05 && s < 0 ? -1.0 : 0.0;
}

}  // namespace

MannKendallResult mann_kendall_with_times(std::span<const Raster<double>* const> rasters,
                                          const std::optional<std::vector<double>>& times) {
  return over_stack<MannKendallResult, MannKendallWorkspace>(rasters, times, mann_kendall_pixel);
}

}  // namespace velmora::temporal
