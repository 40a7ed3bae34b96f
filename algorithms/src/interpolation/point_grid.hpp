#pragma once
// Scattered samples and the grid they are interpolated onto.
//
// A sample's position in its list is its identity: every tie between samples
// (equal distances, two exact hits) goes to the earlier one. The output grid is
// described by a GeoTransform and read at cell centres; the interpolation
// functions of the module build a north-up grid whose lower-left corner is the
// map origin (0, 0).

#include <cstddef>
#include <limits>
#include <utility>
#include <span>

#include "par_map.hpp"
#include "raster/geotransform.hpp"
#include "raster/raster.hpp"

namespace velmora::interpolation {

struct SamplePoint {
  double x;
  double y;
  double value;
};

// The grid of `rows` x `cols` square cells of side `cell_size` whose lower-left
// corner is the origin: origin (0, rows * cell_size), pixel (cell_size, -cell_size).
GeoTransform north_up_grid(std::size_t rows, double cell_size);

// Map coordinates of the centre of cell (row, col).
inline std::pair<double, double> cell_centre(const GeoTransform& t, std::size_t row,
                                             std::size_t col) {
  const double c = double(col) + 0.5, r = double(row) + 0.5;
  return {t.origin_x + c * t.pixel_width + r * t.row_rotation,
          t.origin_y + c * t.col_rotation + r * t.pixel_height};
}

// Refuses, before anything is allocated, a grid whose shape NumPy cannot hold
// (a side, or the cell count with an empty side taken as 1, beyond the signed
// machine size) or whose cells would not fit in this machine's memory.
void check_grid_size(std::size_t rows, std::size_t cols);

// The squared distance every method uses; (a - b)^2 equals (b - a)^2 exactly,
// so the order of the operands does not matter.
inline double squared_distance(double ax, double ay, double bx, double by) {
  const double dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

// Wraps computed cells as an interpolation result: nodata NaN, the grid's
// transform, no CRS.
inline Raster<double> interpolated_raster(Grid<double> cells, const GeoTransform& transform) {
  return Raster<double>{std::move(cells), transform, std::nullopt,
                        std::numeric_limits<double>::quiet_NaN()};
}

// The gridding skeleton: `cell(x, y)` gives the value of the cell whose centre
// is (x, y); rows run in parallel, cells left to right. The result has nodata
// NaN, the given transform and no CRS.
template <class Cell>
Raster<double> grid_cells(std::size_t rows, std::size_t cols, const GeoTransform& transform,
                          Cell&& cell) {
  check_grid_size(rows, cols);
  auto cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> row) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const auto [x, y] = cell_centre(transform, r, c);
      row[c] = cell(x, y);
    }
  });
  return interpolated_raster(std::move(cells), transform);
}

}  // namespace velmora::interpolation
