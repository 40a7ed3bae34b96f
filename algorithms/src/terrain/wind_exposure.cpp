// Topex wind exposure: from each cell a ray per compass direction takes unit
// steps outwards; the steepest elevation angle met along it is the ray's
// horizon, and the cell's index is the sum of its horizons.
//
// A ray's steps are the same from every cell (offsets rounded half away from
// zero, distances along the unrounded ray), so they are worked out once per
// direction. Since the arc tangent rises with its argument, the steepest angle
// is that of the steepest gradient, and each ray needs one arc tangent.

#include "terrain/wind_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "terrain/horizon_scan.hpp"

namespace velmora::terrain {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kShortestDistance = 2.220446049250313e-16;

struct RayStep {
  std::ptrdiff_t dr, dc;  // cell offset from the ray's origin
  double distance;        // along the unrounded ray, in map units
};

std::ptrdiff_t nearest_cell(double offset) noexcept {
  if (std::isnan(offset)) return 0;
  constexpr double kLimit = 9.2e18;  // saturate inside the signed range
  return std::ptrdiff_t(std::round(std::fmax(-kLimit, std::fmin(kLimit, offset))));
}

// The steps of the ray towards `azimuth` (degrees clockwise from north), up to
// `max_steps` of them. Steps beyond the grid's extent leave the grid from
// every cell, so the list stops there and never outgrows the grid.
std::vector<RayStep> ray_steps(double azimuth, std::size_t max_steps, std::size_t rows,
                               std::size_t cols, double cell_size) {
  const double row_step = -std::cos(azimuth * kDegToRad);
  const double col_step = std::sin(azimuth * kDegToRad);
  std::vector<RayStep> steps;
  for (std::size_t s = 1; s <= max_steps; ++s) {
    const double y = double(s) * row_step, x = double(s) * col_step;
    const RayStep step{nearest_cell(y), nearest_cell(x), std::sqrt(y * y + x * x) * cell_size};
    if (std::size_t(std::abs(step.dr)) >= rows || std::size_t(std::abs(step.dc)) >= cols) break;
    steps.push_back(step);
  }
  return steps;
}

// Adds to `sums` the horizon angle (degrees) along one ray of every valid cell
// of row r. The ray's k-th step from each cell of the row lies on one row of
// the grid, so the row's rays advance together, step by step, each step a
// contiguous run of targets. A ray ends where it leaves the grid or meets
// NaN; one that ends before any angle adds nothing.
void add_horizons(const Raster<double>& dem, std::size_t r, const std::vector<RayStep>& steps,
                  std::span<double> sums) {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The elevation each ray starts from, NaN once the ray has ended: every
  // later gradient is then NaN and changes nothing.
  std::vector<double> origin(dem.data.row(r).begin(), dem.data.row(r).end());
  std::vector<double> steepest(cols, -std::numeric_limits<double>::infinity());
  std::vector<double> measured(cols, 0.0);
  for (const RayStep& step : steps) {
    const std::ptrdiff_t i = std::ptrdiff_t(r) + step.dr;
    if (i < 0 || i >= std::ptrdiff_t(rows)) break;  // and so for every later step
    // The cells whose target lies inside the grid; the run only shrinks.
    const std::size_t first = step.dc < 0 ? std::size_t(-step.dc) : 0;
    const std::size_t end = step.dc > 0 ? cols - std::size_t(step.dc) : cols;
    std::fill(origin.begin(), origin.begin() + std::ptrdiff_t(first), nan);
    std::fill(origin.begin() + std::ptrdiff_t(end), origin.end(), nan);
    // target[c] is the target of cell first + c.
    const double* __restrict target =
        dem.data.row(std::size_t(i)).data() + std::max<std::ptrdiff_t>(step.dc, 0);
    double* __restrict z = origin.data() + first;
    double* __restrict best = steepest.data() + first;
    double* __restrict seen = measured.data() + first;
    const std::size_t n = end - first;
    if (step.distance < kShortestDistance) {  // too near to measure; NaN still ends the ray
      for (std::size_t c = 0; c < n; ++c) z[c] = target[c] == target[c] ? z[c] : nan;
      continue;
    }
    const double distance = step.distance;
    for (std::size_t c = 0; c < n; ++c) {
      const double t = target[c];
      const double gradient = (t - z[c]) / distance;  // NaN for an ended ray
      z[c] = t == t ? z[c] : nan;
      best[c] = gradient > best[c] ? gradient : best[c];
      seen[c] = gradient == gradient ? 1.0 : seen[c];
    }
  }
  for (std::size_t c = 0; c < cols; ++c)
    if (measured[c] != 0.0 && !std::isnan(sums[c])) sums[c] += std::atan(steepest[c]) * kRadToDeg;
}

}  // namespace

Raster<double> wind_exposure(const Raster<double>& dem, const WindExposureParams& params) {
  if (params.max_distance == 0) throw Error::algorithm("Radius must be > 0");
  if (params.directions == 0) throw Error::algorithm("No directions selected for wind exposure");
  // Every direction is a pass over the whole grid, so a fan of billions would
  // run for days with the interpreter released; the fans of sky view and
  // openness stop at the same bound.
  check_fan_size(params.directions, dem.rows(), dem.cols());

  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double cell_size = std::abs(dem.transform.pixel_width);
  auto sums = Grid<double>::uninitialized(rows, cols);
  par_for_rows(rows, [&](std::size_t r) {
    for (std::size_t c = 0; c < cols; ++c)
      sums(r, c) = std::isnan(dem.data(r, c)) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
  });
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(dem, std::move(sums));

  // One direction at a time over the whole grid: each cell adds its horizons
  // in direction order, and memory does not grow with the number of rays.
  for (std::size_t k = 0; k < params.directions; ++k) {
    const double azimuth = double(k) * 360.0 / double(params.directions);
    const std::vector<RayStep> steps = ray_steps(azimuth, params.max_distance, rows, cols, cell_size);
    if (steps.empty()) continue;
    par_for_rows(rows, [&](std::size_t r) { add_horizons(dem, r, steps, sums.row(r)); });
  }
  return Raster<double>::derived_from(dem, std::move(sums));
}

}  // namespace velmora::terrain
