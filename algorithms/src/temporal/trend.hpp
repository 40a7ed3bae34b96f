#pragma once
// Per-pixel trend tests over a temporal stack (one raster per time step, in
// band order): the least-squares line with the two-sided p-value of its slope,
// and the Mann-Kendall rank test with the Sen slope. Only finite cells are
// used; rows run in parallel and every pixel is computed on its own, with
// memory linear in the number of time steps.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::temporal {

struct LinearTrendResult {
  Raster<double> slope, intercept, r_squared, p_value;
};

struct MannKendallResult {
  Raster<double> tau, p_value, trend, sens_slope;
};

// `times` holds one time per band; absent, band i is at time i.
LinearTrendResult linear_trend(std::span<const Raster<double>* const> rasters,
                               const std::optional<std::vector<double>>& times);
MannKendallResult mann_kendall_with_times(std::span<const Raster<double>* const> rasters,
                                          const std::optional<std::vector<double>>& times);

// Standard normal distribution function (Abramowitz-Stegun 26.2.17).
double normal_cdf(double x);
// Two-sided p-value of a t statistic with df degrees of freedom.
double t_test_p_value(double t, double df);
// Regularised incomplete beta function I_x(a, b), 0 < x < 1.
double incomplete_beta(double a, double b, double x);
double ln_gamma(double z);

// The Sen slope of one series: the median of the pairwise slopes
// (v_j - v_i) / (t_j - t_i) over finite values with distinct times (SenSlope,
// which a loop over many series keeps for its buffers).
double sens_slope_series(std::span<const double> series, std::span<const double> times);

// Kendall's S of a series of finite values (over all pairs i < j, +1 where
// v_j > v_i and -1 where v_j < v_i) and its ties: over the runs of t >= 2
// equal values, the sums of t (t - 1) / 2 (the equal pairs) and of
// (2t + 5) (t - 1) t (the variance correction), in ascending order of value.
// May reorder `values`.
struct KendallCounts {
  std::int64_t s;
  double tied_pairs, tie_variance;
};
KendallCounts kendall_counts(std::span<double> values, std::vector<double>& scratch);

}  // namespace velmora::temporal
