// Horizon angle toward one azimuth: the horizon scan from every cell.

#include "terrain/horizon_angles.hpp"

#include <cmath>
#include <span>

#include "par_map.hpp"
#include "terrain/horizon_scan.hpp"

namespace velmora::terrain {

Raster<double> horizon_angle_map(const Raster<double>& dem, double direction_radians,
                                 std::size_t max_distance) {
  if (max_distance == 0) throw Error::algorithm("Radius must be > 0");
  if (dem.has_no_cells()) return Raster<double>::empty_like(dem);
  // Azimuth clockwise from north; north is toward decreasing row.
  const HorizonRay ray(-std::cos(direction_radians), std::sin(direction_radians), max_distance,
                       dem.transform.pixel_width, dem.rows(), dem.cols());
  const bool has_nan = any_nan(dem.data);
  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    HorizonRowScanner(dem, has_nan).scan_row(r, ray, HorizonMode::Elevation, out);
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
