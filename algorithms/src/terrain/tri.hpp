#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Terrain ruggedness index: the root mean square of the differences between a
// cell and its valid 3 x 3 neighbours. Edge cells, invalid centres and cells
// without a valid neighbour are NaN. Elevation units.
Raster<double> tri(const Raster<double>& dem);

}  // namespace velmora::terrain
