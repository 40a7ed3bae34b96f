// Excess topography (Blothe et al. 2015) is the height above the slope-limited
// surface, found here by fast sweeping: each sweep visits the cells in one of
// four raster orders and lowers each to at most its neighbours' levels plus the
// rise the threshold allows over their distance. Updates are made in place, so a
// constraint crosses the grid within one sweep along the sweep's direction; the
// rounds stop when the largest change is small. Sweeps run in a fixed order on
// one thread, since the order decides the result when the rounds stop early.

#include "terrain/excess_topography.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "par_map.hpp"

namespace velmora::terrain {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSettled = 0.0001;

// The surface with a frame of NaN around it, so that every cell of the grid
// has eight neighbours to read and the frame takes part in nothing.
class FramedSurface {
 public:
  explicit FramedSurface(const Raster<double>& dem)
      : rows_(dem.rows()), cols_(dem.cols()), stride_(dem.cols() + 2),
        cells_(Grid<double>::filled(dem.rows() + 2, dem.cols() + 2,
                                    std::numeric_limits<double>::quiet_NaN())) {
    for (std::size_t r = 0; r < rows_; ++r) {
      throw_if_cancelled();
      for (std::size_t c = 0; c < cols_; ++c)
        if (dem.is_valid(dem.data(r, c))) at(r, c) = dem.data(r, c);
    }
  }

  double& at(std::size_t r, std::size_t c) noexcept { return cells_[(r + 1) * stride_ + c + 1]; }
  double at(std::size_t r, std::size_t c) const noexcept {
    return cells_[(r + 1) * stride_ + c + 1];
  }
  std::ptrdiff_t offset(int dr, int dc) const noexcept {
    return std::ptrdiff_t(dr) * std::ptrdiff_t(stride_) + dc;
  }

 private:
  std::size_t rows_, cols_, stride_;
  Grid<double> cells_;
};

struct Neighbour {
  std::ptrdiff_t offset;  // in the framed surface
  double rise;            // the most the surface may climb from it
};

// Lowers the cell at `cell` to its neighbours' limits; returns the change.
double limit(double* cell, const std::array<Neighbour, 8>& neighbours) noexcept {
  double lowest = *cell;
  for (const Neighbour& n : neighbours) {
    const double allowed = cell[n.offset] + n.rise;  // NaN for a NaN neighbour
    if (allowed < lowest) lowest = allowed;
  }
  if (!(*cell > lowest)) return 0.0;
  const double change = *cell - lowest;
  *cell = lowest;
  return change;
}

}  // namespace

Raster<double> excess_topography(const Raster<double>& dem, double threshold_degrees,
                                 std::size_t max_iterations) {
  if (!(threshold_degrees > 0.0 && threshold_degrees < 90.0))
    throw Error::other("threshold_degrees must be in the open interval (0, 90)");
  const double cell_size = std::abs(dem.transform.pixel_width);
  if (!(cell_size > 0.0)) throw Error::other("cell size must be positive");
  if (dem.has_no_cells()) return Raster<double>::empty_like(dem);

  const std::size_t rows = dem.rows(), cols = dem.cols();
  FramedSurface surface(dem);
  const double side = cell_size * std::tan(threshold_degrees * kDegToRad);
  const double diagonal = kSqrt2 * side;
  // Side neighbours, then diagonals (one rise each) rather than D8's order; the
  // lowest limit is a minimum, which no order changes.
  const std::array<Neighbour, 8> neighbours = {{
      {surface.offset(-1, 0), side}, {surface.offset(1, 0), side},
      {surface.offset(0, -1), side}, {surface.offset(0, 1), side},
      {surface.offset(-1, -1), diagonal}, {surface.offset(-1, 1), diagonal},
      {surface.offset(1, -1), diagonal}, {surface.offset(1, 1), diagonal},
  }};

  for (std::size_t round = 0; round < max_iterations && rows > 0 && cols > 0; ++round) {
    double largest = 0.0;
    auto sweep = [&](bool rows_down, bool cols_right) {
      for (std::size_t i = 0; i < rows; ++i) {
        throw_if_cancelled();  // a sweep runs on one thread: it polls row by row
        const std::size_t r = rows_down ? i : rows - 1 - i;
        for (std::size_t j = 0; j < cols; ++j) {
          const std::size_t c = cols_right ? j : cols - 1 - j;
          double& cell = surface.at(r, c);
          if (std::isnan(cell)) continue;
          largest = std::max(largest, limit(&cell, neighbours));
        }
      }
    };
    sweep(true, true);
    sweep(true, false);
    sweep(false, true);
    sweep(false, false);
    if (largest <= kSettled) break;
  }

  auto excess = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    for (std::size_t c = 0; c < cols; ++c) {
      const double z = dem.data(r, c);
      if (dem.is_valid(z)) out[c] = std::max(0.0, z - surface.at(r, c));
    }
  });
  return Raster<double>::derived_from(dem, std::move(excess));
}

}  // namespace velmora::terrain
