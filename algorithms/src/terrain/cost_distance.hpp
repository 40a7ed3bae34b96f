#pragma once
#include <span>

#include "raster/cell_index.hpp"
#include "raster/raster.hpp"

namespace velmora::terrain {

// The least accumulated cost of travelling from the nearest source to every
// cell, moving between the eight neighbours of each cell. A step costs the mean
// of the two cells' costs times its length in cells (1, or sqrt 2 on a
// diagonal); the cell size plays no part. Cells whose cost is negative or NaN
// are impassable, as sources too (such a source is 0 and reaches nothing);
// cells no source reaches are NaN. Throws when a source lies outside the grid.
Raster<double> cost_distance(const Raster<double>& cost, std::span<const CellIndex> sources);

}  // namespace velmora::terrain
