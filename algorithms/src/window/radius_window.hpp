#pragma once
// Square windows of radius R, shared by the neighbourhood indices (TPI, TRI,
// DEV).
//
// Borders: a cell is computed only when its whole window, plus any extra
// margin an index asks for, lies inside the grid; every other cell stays NaN.
// A radius as large as the grid leaves every cell NaN without doing any work,
// and (2R + 1)^2 is never formed.
//
// Two ways to evaluate windows:
//  - `map_radius_window` calls a kernel for every cell whose window fits and
//    whose centre is valid; the kernel walks the window with
//    `for_each_neighbour`, rows north to south and columns west to east, the
//    centre skipped.
//  - `map_elevation_sums` keeps running sums of the DEM's valid elevations
//    while the window slides (the shared window-sums engine), so a cell costs
//    the same whatever the radius; it adds the rules for invalid cells and
//    hands windows holding an infinity to a direct walk.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "raster/raster.hpp"
#include "window/window_sums.hpp"

namespace velmora {

// Calls visit(value) for every cell of the window of radius `radius` around
// (r, c) except the centre, row by row from north to south and west to east
// within a row. The window must fit in the grid.
template <class Visit>
void for_each_neighbour(const Grid<double>& grid, std::size_t r, std::size_t c,
                        std::size_t radius, Visit&& visit) {
  for (std::size_t rr = r - radius; rr <= r + radius; ++rr) {
    const double* row = grid.row(rr).data();
    for (std::size_t cc = c - radius; cc <= c + radius; ++cc)
      if (rr != r || cc != c) visit(row[cc]);
  }
}

// out(r, c) = kernel(r, c) for every cell whose window of radius `radius`
// fits and whose centre is valid (not NaN, not the nodata value); NaN
// elsewhere. The result carries the DEM's transform and CRS, nodata NaN.
template <class Kernel>
Raster<double> map_radius_window(const Raster<double>& dem, std::size_t radius, Kernel&& kernel) {
  const AxisBand rows = axis_band(dem.rows(), radius), cols = axis_band(dem.cols(), radius);
  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    if (r < rows.begin || r >= rows.end) return;
    const std::span<const double> centre = dem.data.row(r);
    for (std::size_t c = cols.begin; c < cols.end; ++c)
      if (dem.is_valid(centre[c])) out[c] = kernel(r, c);
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

// Window sums of the DEM's valid elevations (NaN and nodata left out), for
// indices of a cell against its neighbours. `values(v)` gives the N values a
// valid elevation v adds. For every cell whose window of radius `radius` fits
// and whose centre z is valid, out = finish(r, c, z, sums), where the sums
// include the centre; windows holding an infinite value go to direct(r, c)
// instead, which walks the window itself. NaN elsewhere; the result carries
// the DEM's transform and CRS, nodata NaN.
template <std::size_t N, class Values, class Finish, class Direct>
Raster<double> map_elevation_sums(const Raster<double>& dem, std::size_t radius, Values&& values,
                                  Finish&& finish, Direct&& direct) {
  auto cells = map_window_sums<N>(
      dem.rows(), dem.cols(), radius, radius,
      [&](std::size_t r, std::size_t c) {
        const double v = dem.data(r, c);
        return Contribution<N>{dem.is_valid(v), values(v)};
      },
      [&](std::size_t r, std::size_t c, const WindowSums<N>& window) {
        const double z = dem.data(r, c);
        if (!dem.is_valid(z)) return std::numeric_limits<double>::quiet_NaN();
        if (window.nonfinite > 0) return direct(r, c);
        return finish(r, c, z, window);
      });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora
