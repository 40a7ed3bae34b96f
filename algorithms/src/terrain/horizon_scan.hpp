#pragma once
// The horizon scan: from a cell, march along a direction and keep the highest
// terrain angle seen within a number of steps. Horizon angle maps use one
// direction; sky view factor and openness average a fan of them.
//
// Step k samples the point (r0 + k dr, c0 + k dc) rounded half away from zero
// to a cell, at the distance d_k = s |k (dr, dc)|; the scan ends at the first
// sample outside the grid or on a NaN cell, skips steps with d_k below the
// machine epsilon, and returns max(0, max_k atan(dz_k / d_k)) with dz = z - z0
// (elevation mode) or z0 - z (depression mode).
//
// Rows are scanned a whole row at a time (terrain/ray_sweep.hpp), keeping per
// cell the largest tangent dz / d and the runner-up; the angle is the
// arctangent of the largest. Where two tangents are too close for their
// arctangents to be ordered with certainty, that cell's scan is repeated with
// the angles themselves, so the result is exactly the scan's as stated, with
// one arctangent per direction instead of one per step.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/raster.hpp"
#include "terrain/ray_sweep.hpp"

namespace velmora::terrain {

enum class HorizonMode { Elevation, Depression };

// One scan direction with its step count and cell size, the steps bounded by
// what the grid can hold.
class HorizonRay {
 public:
  HorizonRay(double dr, double dc, std::size_t steps, double cell_size, std::size_t rows,
             std::size_t cols);

  // 0 when no step can ever be measured (a zero or NaN cell size, a NaN
  // direction): then every scan returns 0.
  std::size_t steps() const noexcept { return steps_; }
  bool uniform() const noexcept { return uniform_; }
  StepTarget target(std::size_t r, std::size_t k) const noexcept;
  std::int64_t column(std::size_t c, std::size_t k) const noexcept;
  double distance(std::size_t k) const noexcept;

 private:
  double dr_, dc_, cell_;
  std::size_t steps_ = 0;
  std::int64_t cols_limit_;  // bound on the columns a shift is checked against
  bool uniform_ = true;
};

// The fan of n directions theta_i = i 2 pi / n stepping by (cos, sin) in
// (row, column) space: i = 0 looks south, then east, north and west.
struct FanDirection {
  double dr, dc;
};
std::vector<FanDirection> direction_fan(std::size_t n);

// Refuses a fan larger than the grid can tell apart (at most 8 directions per
// cell of its longer side, and never fewer than 360), before anything is allocated.
void check_fan_size(std::size_t directions, std::size_t rows, std::size_t cols);

// A step count no scan on this grid can exceed: larger radii give the same scans.
std::size_t grid_step_bound(std::size_t rows, std::size_t cols) noexcept;

// Scans whole rows of one DEM. Not shared between threads: each worker makes
// its own (it holds the row's scratch).
class HorizonRowScanner {
 public:
  HorizonRowScanner(const Raster<double>& dem, bool dem_has_nan);

  // The horizon angle (radians) of every non-NaN cell of row r along `ray`,
  // written to angles[c]; NaN cells are left alone.
  void scan_row(std::size_t r, const HorizonRay& ray, HorizonMode mode, std::span<double> angles);

 private:
  const Raster<double>& dem_;
  RowSweep sweep_;
  std::vector<double> best_, second_;
};

// The scan of one cell, angle by angle as stated (the reference the row scan
// falls back on for near ties).
double horizon_scan(const Grid<double>& dem, std::size_t r0, std::size_t c0, const HorizonRay& ray,
                    HorizonMode mode);

}  // namespace velmora::terrain
