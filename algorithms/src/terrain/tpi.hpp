#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Topographic position index: a cell's elevation minus the mean of the valid
// cells around it in the (2R + 1) x (2R + 1) window (the cell itself left out).
// Cells within R of an edge, invalid centres and windows without a valid
// neighbour are NaN. Elevation units; the cell size plays no part.
Raster<double> tpi(const Raster<double>& dem, std::size_t radius);

}  // namespace velmora::terrain
