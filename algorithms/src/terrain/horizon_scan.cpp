#include "terrain/horizon_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "par_map.hpp"
#include "raster/convert.hpp"

namespace velmora::terrain {

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;

// Whether round(c + y) == c + round(y) for every column c of the grid, i.e. y's
// fraction lies clear of one half by more than the rounding of c + y can move it.
bool shift_is_shared(double y, double extent) noexcept {
  if (!std::isfinite(y)) return false;
  const double fraction = y - std::floor(y);
  const double tolerance = (extent + std::abs(y) + 1.0) * 0x1p-50;
  return std::abs(fraction - 0.5) > tolerance;
}

// Largest tangent and runner-up per cell, from the samples of the live rays.
template <HorizonMode Mode>
struct TangentVisitor {
  const HorizonRay& ray;
  const double* __restrict z0;
  double* __restrict best;
  double* __restrict second;

  static double rise(double z, double centre) noexcept {
    return Mode == HorizonMode::Elevation ? z - centre : centre - z;
  }
  void take(std::size_t c, double t) noexcept {  // NaN tangents change nothing
    second[c] = std::max(second[c], std::min(t, best[c]));
    best[c] = std::max(best[c], t);
  }

  void samples(std::size_t k, const double* __restrict at, std::size_t lo, std::size_t hi,
               const std::uint8_t* __restrict ended) noexcept {
    const double d = ray.distance(k);
    if (!(d >= kMachineEpsilon)) return;  // too close to measure (a NaN d measures nothing)
    if (ended) {
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      for (std::size_t c = lo; c < hi; ++c)
        take(c, ended[c] ? kNaN : rise(at[c - lo], z0[c]) / d);
    } else {
      for (std::size_t c = lo; c < hi; ++c) take(c, rise(at[c - lo], z0[c]) / d);
    }
  }
  void sample(std::size_t k, std::size_t c, double z) noexcept {
    const double d = ray.distance(k);
    if (d >= kMachineEpsilon) take(c, rise(z, z0[c]) / d);
  }
};

// Whether the arctangents of two tangents a >= b might come out in either
// order: closer than a margin that, at every steepness, stays far above the
// rounding of atan (its slope 1 / (1 + a^2) shrinks differences of steep ones).
bool near_tie(double a, double b) noexcept {
  return b > 0.0 && b < a && a - b <= 1e-13 * a * (1.0 + a);
}

}  // namespace

bool any_nan(const Grid<double>& grid) {
  std::atomic<bool> found{false};
  par_for_rows(grid.rows(), [&](std::size_t r) {
    if (found.load(std::memory_order_relaxed)) return;
    bool row_has = false;
    for (double v : grid.row(r)) row_has |= std::isnan(v);
    if (row_has) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

std::size_t grid_step_bound(std::size_t rows, std::size_t cols) noexcept {
  // A unit step moves at least 1/sqrt(2) along one axis, so after this many
  // steps every ray has left the grid.
  const std::size_t longest = std::max(rows, cols);
  if (longest > (std::size_t(-1) - 2) / 2) return std::size_t(-1);
  return 2 * longest + 2;
}

HorizonRay::HorizonRay(double dr, double dc, std::size_t steps, double cell_size,
                       std::size_t rows, std::size_t cols)
    : dr_(dr), dc_(dc), cell_(std::abs(cell_size)),
      cols_limit_(std::int64_t(std::max(rows, cols))) {
  steps_ = std::min(steps, grid_step_bound(rows, cols));
  // Distances grow with k: if the last step cannot be measured, none can.
  if (steps_ == 0 || !(distance(steps_) >= kMachineEpsilon)) {
    steps_ = 0;
    return;
  }
  for (std::size_t k = 1; k <= steps_ && uniform_; ++k)
    uniform_ = shift_is_shared(double(k) * dc_, double(cols_limit_));
}

StepTarget HorizonRay::target(std::size_t r, std::size_t k) const noexcept {
  const double y = double(k) * dc_;
  return {round_to_i64(double(r) + double(k) * dr_), round_to_i64(y),
          shift_is_shared(y, double(cols_limit_))};
}

std::int64_t HorizonRay::column(std::size_t c, std::size_t k) const noexcept {
  return round_to_i64(double(c) + double(k) * dc_);
}

double HorizonRay::distance(std::size_t k) const noexcept {
  const double x = double(k) * dr_, y = double(k) * dc_;
  return cell_ * std::sqrt(x * x + y * y);
}

std::vector<FanDirection> direction_fan(std::size_t n) {
  std::vector<FanDirection> fan(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double theta = double(i) * 6.283185307179586 / double(n);
    fan[i] = {std::cos(theta), std::sin(theta)};
  }
  return fan;
}

void check_fan_size(std::size_t directions, std::size_t rows, std::size_t cols) {
  const std::size_t longest = std::max(rows, cols);
  const std::size_t limit =
      longest > std::size_t(-1) / 8 ? std::size_t(-1) : std::max<std::size_t>(360, 8 * longest);
  if (directions > limit)
    throw Error::invalid_parameter(
        "directions", std::to_string(directions),
        "more than the " + std::to_string(limit) + " directions a " + std::to_string(rows) +
            " x " + std::to_string(cols) + " grid can tell apart");
}

HorizonRowScanner::HorizonRowScanner(const Raster<double>& dem, bool dem_has_nan)
    : dem_(dem), sweep_(dem.data, dem_has_nan), best_(dem.cols()), second_(dem.cols()) {}

void HorizonRowScanner::scan_row(std::size_t r, const HorizonRay& ray, HorizonMode mode,
                                 std::span<double> angles) {
  const std::span<const double> z0 = dem_.data.row(r);
  std::fill(best_.begin(), best_.end(), 0.0);
  std::fill(second_.begin(), second_.end(), 0.0);
  if (mode == HorizonMode::Elevation) {
    TangentVisitor<HorizonMode::Elevation> visitor{ray, z0.data(), best_.data(), second_.data()};
    sweep_.run(r, ray, visitor);
  } else {
    TangentVisitor<HorizonMode::Depression> visitor{ray, z0.data(), best_.data(), second_.data()};
    sweep_.run(r, ray, visitor);
  }
  for (std::size_t c = 0; c < z0.size(); ++c) {
    if (std::isnan(z0[c])) continue;
    const double b = best_[c];
    if (near_tie(b, second_[c])) angles[c] = horizon_scan(dem_.data, r, c, ray, mode);
    else angles[c] = b > 0.0 ? std::atan(b) : 0.0;
  }
}

double horizon_scan(const Grid<double>& dem, std::size_t r0, std::size_t c0, const HorizonRay& ray,
                    HorizonMode mode) {
  const double z0 = dem(r0, c0);
  const auto rows = std::int64_t(dem.rows()), cols = std::int64_t(dem.cols());
  double best = 0.0;
  for (std::size_t k = 1; k <= ray.steps(); ++k) {
    const std::int64_t row = ray.target(r0, k).row, col = ray.column(c0, k);
    if (row < 0 || row >= rows || col < 0 || col >= cols) break;
    const double z = dem(std::size_t(row), std::size_t(col));
    if (std::isnan(z)) break;
    const double d = ray.distance(k);
    if (d < kMachineEpsilon) continue;
    const double angle =
        std::atan((mode == HorizonMode::Elevation ? z - z0 : z0 - z) / d);
    if (angle > best) best = angle;  // a NaN angle leaves best unchanged
  }
  return best;
}

}  // namespace velmora::terrain
