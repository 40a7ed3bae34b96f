#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// The upstream cell count of a D8 direction raster: for each cell, how many
// cells' chains of receivers pass through it (the cell itself not counted).
// Codes outside 1..8 and codes pointing off the grid pass nothing on; cells on
// a cycle keep what reaches them from outside it. Whole numbers, exact up to
// 2^53; the result has the direction raster's transform and CRS and no nodata.
Raster<double> flow_accumulation(const Raster<std::uint8_t>& directions);

}  // namespace velmora::hydrology
