#pragma once
// Metric cell sizes of a DEM, per row.
//
// Projected DEMs use their pixel size. Geographic DEMs (degrees) get the ground
// distance one pixel spans on the WGS84 ellipsoid at each row's latitude, from
// the prime-vertical and meridional radii of curvature, so slopes on a
// lat/lon grid are measured on the ground.

#include <cstddef>
#include <utility>
#include <variant>

#include "raster/raster.hpp"

namespace velmora::terrain {

class CellSizes {
 public:
  struct Planar {
    double dx, dy;
  };
  struct Geographic {
    double origin_y;      // latitude of the top edge, degrees
    double pixel_height;  // degrees, signed (negative for north-up)
    double lon_step;      // |pixel width|, degrees
    double lat_step;      // |pixel height|, degrees
  };

  // Classifies the DEM's CRS. A DEM without CRS whose cells look like degrees
  // gets a warning on standard error and is treated as planar.
  static CellSizes for_dem(const Raster<double>& dem);

  // (dx, dy) in map units for every cell of `row`.
  std::pair<double, double> at_row(std::size_t row) const;

  bool is_geographic() const { return std::holds_alternative<Geographic>(sizes_); }

 private:
  explicit CellSizes(std::variant<Planar, Geographic> sizes) : sizes_(sizes) {}
  std::variant<Planar, Geographic> sizes_;
};

// Whether a CRS describes longitude/latitude coordinates.
bool is_geographic_crs(const Crs& crs);

}  // namespace velmora::terrain
