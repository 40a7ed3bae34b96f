#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Depth of each cell below the flooded inverted DEM: the DEM is turned upside
// down about its highest valid value, its closed depressions are filled
// level, and the result is how far the fill raised each cell. Read on the DEM,
// it is the cell's height above the best low point of its routes to the grid
// border (or to invalid cells): 0 wherever the terrain can be left without
// going down, the relief above the enclosing saddle on hills and ridges.
// Invalid cells are NaN. Throws when no cell is valid or one is +infinity.
Raster<double> valley_depth(const Raster<double>& dem);

}  // namespace velmora::terrain
