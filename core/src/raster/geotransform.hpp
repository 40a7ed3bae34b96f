#pragma once
// The affine map from (column, row) to map coordinates, with its six
// coefficients named. Arrays from Python get the north-up transform of their
// cell size; GeoTIFF files and remote COGs supply their own.

#include <array>
#include <utility>

namespace velmora {

// Affine map from (column, row) to map coordinates.
struct GeoTransform {
  double origin_x = 0.0;
  double pixel_width = 1.0;
  double row_rotation = 0.0;
  double origin_y = 0.0;
  double col_rotation = 0.0;
  double pixel_height = -1.0;

  // North-up grid of square cells with its corner at the origin, as every raster
  // made from a bare array gets.
  static GeoTransform from_cell_size(double cell_size) {
    return {0.0, cell_size, 0.0, 0.0, 0.0, -cell_size};
  }

  // Coefficients in the conventional order: origin x, pixel width, row rotation,
  // origin y, column rotation, pixel height.
  std::array<double, 6> coefficients() const {
    return {origin_x, pixel_width, row_rotation, origin_y, col_rotation, pixel_height};
  }

  // Map coordinates of the upper-left corner of cell (row, col); add half a cell
  // for its centre.
  std::pair<double, double> pixel_to_geo_corner(double col, double row) const {
    return {origin_x + col * pixel_width + row * row_rotation,
            origin_y + col * col_rotation + row * pixel_height};
  }

  friend bool operator==(const GeoTransform&, const GeoTransform&) = default;
};

}  // namespace velmora
