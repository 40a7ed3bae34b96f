// Valley depth by one priority flood of the DEM turned upside down: there its
// hills and ridges are closed depressions, and how far the fill raises a cell
// is its height above the saddle that encloses it.

#include "terrain/valley_depth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "hydrology/priority_flood.hpp"
#include "par_map.hpp"

namespace velmora::terrain {

Raster<double> valley_depth(const Raster<double>& dem) {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (rows == 0 || cols == 0) return Raster<double>::derived_from(dem, Grid<double>(rows, cols));

  double highest = -std::numeric_limits<double>::infinity();
  for (const double z : dem.data)
    if (dem.is_valid(z)) highest = std::max(highest, z);
  if (std::isinf(highest)) throw Error::other("DEM contains no valid elevation data");

  auto inverted = Raster<double>::with_same_meta(dem, rows, cols);
  inverted.nodata = nan;
  par_for_rows(rows, [&](std::size_t r) {
    const auto z = dem.data.row(r);
    const auto out = inverted.data.row(r);
    for (std::size_t c = 0; c < cols; ++c) out[c] = dem.is_valid(z[c]) ? highest - z[c] : nan;
  });

  // Without a gradient the fill is unique, whatever order the flood takes.
  const Raster<double> filled = hydrology::priority_flood(inverted, 0.0);

  auto depth = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    const auto f = filled.data.row(r);
    const auto i = std::as_const(inverted.data).row(r);
    for (std::size_t c = 0; c < cols; ++c)
      if (!std::isnan(f[c]) && !std::isnan(i[c])) out[c] = std::max(0.0, f[c] - i[c]);
  });
  return Raster<double>::derived_from(dem, std::move(depth));
}

}  // namespace velmora::terrain
