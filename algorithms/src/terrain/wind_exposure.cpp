// Topex wind exposure: from each cell a ray per compass direction takes unit
// steps outwards; the steepest elevation angle met along it is the ray's
// horizon, and the cell's index is the sum of its horizons.
//
// A ray's steps are the same from every cell (offsets rounded half away from
// zero, distances along the unrounded ray), so they are worked out once per
// direction. Since the arc tangent rises with its argument, the steepest angle
// is that of the steepest gradient, and each ray needs one arc tangent.

#include "terrain/wind_exposure.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "par_map.hpp"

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

// The cell's horizon angle along one ray in degrees, or NaN when no step gave
// an angle (the ray left the grid or met NaN at once).
double horizon(const Raster<double>& dem, std::size_t r, std::size_t c,
               const std::vector<RayStep>& steps) {
  const double z = dem.data(r, c);
  const auto rows = std::ptrdiff_t(dem.rows()), cols = std::ptrdiff_t(dem.cols());
  double steepest = -std::numeric_limits<double>::infinity();
  bool measured = false;
  for (const RayStep& step : steps) {
    const std::ptrdiff_t i = std::ptrdiff_t(r) + step.dr, j = std::ptrdiff_t(c) + step.dc;
    if (i < 0 || j < 0 || i >= rows || j >= cols) break;
    const double target = dem.data(std::size_t(i), std::size_t(j));
    if (std::isnan(target)) break;
    if (step.distance < kShortestDistance) continue;
    const double gradient = (target - z) / step.distance;
    if (std::isnan(gradient)) continue;
    measured = true;
    if (gradient > steepest) steepest = gradient;
  }
  return measured ? std::atan(steepest) * kRadToDeg : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

Raster<double> wind_exposure(const Raster<double>& dem, const WindExposureParams& params) {
  if (params.max_distance == 0) throw Error::algorithm("Radius must be > 0");
  if (params.directions == 0) throw Error::algorithm("No directions selected for wind exposure");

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
    par_for_rows(rows, [&](std::size_t r) {
      for (std::size_t c = 0; c < cols; ++c) {
        if (std::isnan(sums(r, c))) continue;
        const double angle = horizon(dem, r, c, steps);
        if (!std::isnan(angle)) sums(r, c) += angle;
      }
    });
  }
  return Raster<double>::derived_from(dem, std::move(sums));
}

}  // namespace velmora::terrain
