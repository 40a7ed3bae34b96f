// Topex wind exposure: from each cell a ray per compass direction takes unit
// steps outwards; the steepest elevation angle met along it is the ray's
// horizon, and the cell's index is the sum of its horizons.
//
// Step s from cell (r, c) lands on (r + s dy, c + s dx), each coordinate
// rounded half away from zero. The sum is a 64-bit float first, so where s dy
// lies a hair below a half, r + s dy is stored as the half itself from some
// rows and not from others: the offset is not the same from every cell. The
// landing row depends only on (r, s) and the landing column only on (c, s), so
// each step's columns are worked out once per direction, as runs of cells
// that share a shift, and a row's rays advance together along those runs.
// Since the arc tangent rises with its argument, the steepest angle is that of
// the steepest gradient, and each ray needs one arc tangent.

#include "terrain/wind_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "pool.hpp"
#include "raster/convert.hpp"
#include "terrain/horizon_scan.hpp"

namespace velmora::terrain {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kShortestDistance = 2.220446049250313e-16;

// Cells first .. end - 1 of a row whose step lands `shift` columns away.
struct ColumnRun {
  std::size_t first, end;
  std::ptrdiff_t shift;
};

struct RayStep {
  double row_offset;  // s x the row step, unrounded
  double distance;    // along the unrounded ray, in map units
  // Runs first_run .. end_run - 1 of the ray: in column order, together the
  // cells whose step lands inside the grid.
  std::size_t first_run, end_run;
};

// The steps of one direction, up to the first that leaves the grid from every cell.
class Ray {
 public:
  Ray(double row_step, double col_step, std::size_t max_steps, std::size_t rows, std::size_t cols,
      double cell_size) {
    // Beyond one cell past the grid's extent every cell's step lands outside,
    // so the list never outgrows the grid.
    const double row_reach = double(rows) + 1.0, col_reach = double(cols) + 1.0;
    std::size_t count = 0;
    while (count < max_steps) {
      const double s = double(count + 1);
      if (std::abs(s * row_step) >= row_reach || std::abs(s * col_step) >= col_reach) break;
      ++count;
    }
    // Each step's columns cell by cell, steps in parallel.
    std::vector<std::vector<ColumnRun>> runs(count);
    parallel_indices(std::size_t{0}, count,
                     [&](std::size_t k) { runs[k] = column_runs(double(k + 1) * col_step, cols); });
    for (std::size_t k = 0; k < count && !runs[k].empty(); ++k) {
      const double y = double(k + 1) * row_step, x = double(k + 1) * col_step;
      steps_.push_back({y, std::sqrt(y * y + x * x) * cell_size, runs_.size(),
                        runs_.size() + runs[k].size()});
      runs_.insert(runs_.end(), runs[k].begin(), runs[k].end());
    }
  }

  std::span<const RayStep> steps() const noexcept { return steps_; }
  std::span<const ColumnRun> runs(const RayStep& step) const noexcept {
    return std::span<const ColumnRun>(runs_).subspan(step.first_run, step.end_run - step.first_run);
  }

 private:
  // Where cells 0 .. cols - 1 land when their column moves by `offset`: the
  // landing column rises with the cell's, so those that land inside are
  // consecutive, in runs of a shared shift.
  static std::vector<ColumnRun> column_runs(double offset, std::size_t cols) {
    std::vector<ColumnRun> runs;
    const auto limit = std::int64_t(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      const std::int64_t j = round_to_i64(double(c) + offset);
      if (j < 0 || j >= limit) continue;
      const std::ptrdiff_t shift = j - std::int64_t(c);
      if (!runs.empty() && runs.back().end == c && runs.back().shift == shift) ++runs.back().end;
      else runs.push_back({c, c + 1, shift});
    }
    return runs;
  }

  std::vector<RayStep> steps_;
  std::vector<ColumnRun> runs_;
};

// Adds to `sums` the horizon angle (degrees) along one ray of every valid cell
// of row r. The ray's k-th step from each cell of the row lies on one row of
// the grid, so the row's rays advance together, step by step, each run of a
// step a contiguous stretch of targets. A ray ends where it leaves the grid
// or meets NaN; one that ends before any angle adds nothing.
void add_horizons(const Raster<double>& dem, std::size_t r, const Ray& ray,
                  std::span<double> sums) {
  const std::size_t cols = dem.cols();
  const auto rows = std::int64_t(dem.rows());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The elevation each ray starts from, NaN once the ray has ended: every
  // later gradient is then NaN and changes nothing.
  std::vector<double> origin(dem.data.row(r).begin(), dem.data.row(r).end());
  std::vector<double> steepest(cols, -std::numeric_limits<double>::infinity());
  std::vector<double> measured(cols, 0.0);
  for (const RayStep& step : ray.steps()) {
    const std::int64_t i = round_to_i64(double(r) + step.row_offset);
    if (i < 0 || i >= rows) break;  // every ray of the row ends here
    // Rays whose step lands left or right of the grid end here.
    const std::span<const ColumnRun> runs = ray.runs(step);
    const std::size_t first = runs.front().first, end = runs.back().end;
    std::fill(origin.begin(), origin.begin() + std::ptrdiff_t(first), nan);
    std::fill(origin.begin() + std::ptrdiff_t(end), origin.end(), nan);
    const double* landing_row = dem.data.row(std::size_t(i)).data();
    const double distance = step.distance;
    for (const ColumnRun& run : runs) {
      // target[c] is the target of cell run.first + c.
      const double* __restrict target = landing_row + std::ptrdiff_t(run.first) + run.shift;
      double* __restrict z = origin.data() + run.first;
      double* __restrict best = steepest.data() + run.first;
      double* __restrict seen = measured.data() + run.first;
      const std::size_t n = run.end - run.first;
      if (distance < kShortestDistance) {  // too near to measure; NaN still ends the ray
        for (std::size_t c = 0; c < n; ++c) z[c] = target[c] == target[c] ? z[c] : nan;
        continue;
      }
      for (std::size_t c = 0; c < n; ++c) {
        const double t = target[c];
        const double gradient = (t - z[c]) / distance;  // NaN for an ended ray
        z[c] = t == t ? z[c] : nan;
        best[c] = gradient > best[c] ? gradient : best[c];
        seen[c] = gradient == gradient ? 1.0 : seen[c];
      }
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
  if (dem.has_no_cells()) return Raster<double>::empty_like(dem);

  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double cell_size = std::abs(dem.transform.pixel_width);
  auto sums = Grid<double>::uninitialized(rows, cols);
  par_for_rows(rows, [&](std::size_t r) {
    for (std::size_t c = 0; c < cols; ++c)
      sums(r, c) = std::isnan(dem.data(r, c)) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
  });

  // One direction at a time over the whole grid: each cell adds its horizons
  // in direction order, and memory does not grow with the number of rays.
  for (std::size_t k = 0; k < params.directions; ++k) {
    const double azimuth = double(k) * 360.0 / double(params.directions) * kDegToRad;
    const Ray ray(-std::cos(azimuth), std::sin(azimuth), params.max_distance, rows, cols,
                  cell_size);
    if (ray.steps().empty()) continue;
    par_for_rows(rows, [&](std::size_t r) { add_horizons(dem, r, ray, sums.row(r)); });
  }
  return Raster<double>::derived_from(dem, std::move(sums));
}

}  // namespace velmora::terrain
