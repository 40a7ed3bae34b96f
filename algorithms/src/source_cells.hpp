#pragma once
// Checks of the source cells that searches and flows start from, with the
// messages users see.

#include <string>

#include "raster/cell_index.hpp"
#include "raster/raster.hpp"

namespace velmora {

inline std::string source_text(const CellIndex& source) {
  return "source (" + std::to_string(source.row) + ", " + std::to_string(source.col) + ")";
}

// Throws unless `source` lies inside a rows x cols grid.
inline void check_source_inside(const CellIndex& source, std::size_t rows, std::size_t cols) {
  if (source.row >= rows || source.col >= cols)
    throw Error::other(source_text(source) + " is outside the " + std::to_string(rows) + "x" +
                       std::to_string(cols) + " grid");
}

// Throws unless `source` lies inside the DEM on a valid cell.
inline void check_source_on_data(const CellIndex& source, const Raster<double>& dem) {
  check_source_inside(source, dem.rows(), dem.cols());
  if (!dem.is_valid(dem.data(source.row, source.col)))
    throw Error::other(source_text(source) + " falls on a nodata cell");
}

}  // namespace velmora
