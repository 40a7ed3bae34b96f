// Convergence index: compares, for each neighbour in a square window, the
// azimuth of its steepest descent (from its Horn gradient) with the azimuth
// from the neighbour towards the cell. The azimuths of the cells and of the
// window offsets are computed once, not once per window.

#include "terrain/convergence.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "par_map.hpp"
#include "terrain/horn_gradient.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kFlatGradient = 2.220446049250313e-16;

// Azimuth clockwise from north, in [0, 360) (or -0).
double azimuth_degrees(double east, double south) {
  const double a = std::atan2(east, -south) * kRadToDeg;
  return a < 0.0 ? a + 360.0 : a;
}

// The azimuth of steepest descent of every cell that can take part (interior,
// eight non-NaN neighbours, not flat); NaN for the rest. Only the direction of
// the gradient matters, so the cell size is left out.
Raster<double> downslope_azimuths(const Raster<double>& dem) {
  return map_window3(
      dem,
      [](std::size_t) {
        return [](const Window3& w) {
          const Gradient g = horn_gradient(w, 1.0, 1.0);
          if (std::abs(g.dzdx) < kFlatGradient && std::abs(g.dzdy) < kFlatGradient) return kNaN;
          return azimuth_degrees(-g.dzdx, -g.dzdy);
        };
      },
      CentreRule::Ignored);
}
}  // namespace

Raster<double> convergence_index(const Raster<double>& dem, std::size_t radius) {
  if (radius == 0) throw Error::algorithm("Radius must be > 0");
  const std::size_t rows = dem.rows(), cols = dem.cols();
  const Grid<double> downslope = downslope_azimuths(dem).data;

  // Offsets beyond the grid never reach a cell, so a huge radius costs no more
  // than one spanning the grid.
  const auto reach_r = std::ptrdiff_t(std::min(radius, rows > 0 ? rows - 1 : 0));
  const auto reach_c = std::ptrdiff_t(std::min(radius, cols > 0 ? cols - 1 : 0));
  const std::size_t table_cols = std::size_t(2 * reach_c + 1);
  // towards[(dr + reach_r, dc + reach_c)]: azimuth from the neighbour at
  // offset (dr, dc) towards the cell.
  auto towards = Grid<double>::uninitialized(std::size_t(2 * reach_r + 1), table_cols);
  for (std::ptrdiff_t dr = -reach_r; dr <= reach_r; ++dr)
    for (std::ptrdiff_t dc = -reach_c; dc <= reach_c; ++dc)
      towards(std::size_t(dr + reach_r), std::size_t(dc + reach_c)) =
          azimuth_degrees(double(-dc), double(-dr));

  // No window driver fits: windows are cut at the grid's edges (the radius driver
  // leaves such cells NaN), and a nodata centre counts (the Lee driver skips it).
  auto cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    const auto row = std::ptrdiff_t(r);
    const std::ptrdiff_t dr_first = std::max(-reach_r, -row);
    const std::ptrdiff_t dr_last = std::min(reach_r, std::ptrdiff_t(rows) - 1 - row);
    for (std::size_t c = 0; c < cols; ++c) {
      if (std::isnan(dem.data(r, c))) continue;
      const auto col = std::ptrdiff_t(c);
      const std::ptrdiff_t dc_first = std::max(-reach_c, -col);
      const std::ptrdiff_t dc_last = std::min(reach_c, std::ptrdiff_t(cols) - 1 - col);
      double sum = 0.0;
      std::size_t k = 0;
      for (std::ptrdiff_t dr = dr_first; dr <= dr_last; ++dr) {
        const double* azimuths = downslope.row(std::size_t(row + dr)).data();
        const double* offsets = towards.row(std::size_t(dr + reach_r)).data();
        for (std::ptrdiff_t dc = dc_first; dc <= dc_last; ++dc) {
          const double a = azimuths[col + dc];
          if (std::isnan(a) || (dr == 0 && dc == 0)) continue;
          double d = std::abs(a - offsets[dc + reach_c]);
          if (d > 180.0) d = 360.0 - d;
          sum += d;
          ++k;
        }
      }
      if (k > 0) out[c] = ((sum / double(k)) / 90.0 - 1.0) * 100.0;
    }
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
