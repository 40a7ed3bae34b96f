#pragma once
// The empirical semivariogram of scattered samples and the fit of a model
// curve to it: every pair of samples falls into one of `n_lags` equal distance
// bins, whose semivariance is half the mean squared difference of the pairs'
// values; the spherical, exponential or Gaussian curve is then fitted by an
// exhaustive search over nugget, sill and range, minimising the count-weighted
// squared error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

struct VariogramParams {
  std::optional<double> max_lag;  // absent: half the largest distance between samples
  std::size_t n_lags = 15;
  double lag_tolerance = 1.0;  // window around a bin centre, as a fraction of the bin width
};

struct EmpiricalVariogram {
  std::vector<double> lags;          // bin centres
  std::vector<double> semivariance;  // NaN for a bin without pairs
  std::vector<std::uint64_t> counts;
};

enum class VariogramModel { Spherical, Exponential, Gaussian };

struct FittedVariogram {
  VariogramModel model = VariogramModel::Spherical;
  double nugget = 0.0;
  double sill = 0.0;
  double range = 0.0;
  double partial_sill = 0.0;  // sill - nugget
  double weighted_sse = 0.0;
};

// The model curve at distance h >= 0; 0 at distance 0 (the nugget applies only
// above it).
double variogram_curve(VariogramModel model, double nugget, double partial_sill, double range,
                       double h);
inline double variogram_curve(const FittedVariogram& v, double h) {
  return variogram_curve(v.model, v.nugget, v.partial_sill, v.range, h);
}

EmpiricalVariogram empirical_variogram(std::span<const SamplePoint> samples,
                                       const VariogramParams& params);
FittedVariogram fit_variogram(const EmpiricalVariogram& empirical, VariogramModel model);
// The best of the three models; on equal errors the earlier one in the order
// spherical, exponential, Gaussian.
FittedVariogram fit_best_variogram(const EmpiricalVariogram& empirical);

}  // namespace velmora::interpolation
