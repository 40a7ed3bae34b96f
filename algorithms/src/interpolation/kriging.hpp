#pragma once
// Ordinary kriging (Matheron 1963): every cell's estimate is the weighted sum of
// its nearest samples whose weights solve the kriging system built from a fitted
// variogram (unbiased, minimum variance). A cell whose system is singular is
// filled by inverse-distance weighting instead, and counted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "interpolation/point_grid.hpp"
#include "interpolation/variogram.hpp"

namespace velmora::interpolation {

struct KrigingParams {
  std::optional<double> search_radius;  // its absolute value is used
  std::size_t rows = 0, cols = 0;
  GeoTransform transform;
  std::size_t max_points = 16;  // nearest samples per cell, at least 1
  bool compute_variance = false;
};

struct KrigingResult {
  Raster<double> estimate;
  std::optional<Raster<double>> variance;
  std::uint64_t n_fallback_cells = 0;
};

// Refuses a `max_points` of 0 and grids that cannot be allocated; the Python
// function calls it before fitting the variogram.
void check_kriging_params(const KrigingParams& params);

KrigingResult ordinary_kriging(std::span<const SamplePoint> samples,
                               const FittedVariogram& variogram, const KrigingParams& params);

// Gaussian elimination with partial pivoting on the m x m row-major matrix `a`
// and right-hand side `b` (both overwritten); throws Error::Algorithm "Kriging:
// singular matrix" when a pivot is below 1e-14.
std::vector<double> solve_kriging_system(std::vector<double>& a, std::vector<double>& b);

}  // namespace velmora::interpolation
