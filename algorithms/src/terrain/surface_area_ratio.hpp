#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Surface area ratio: the true 3-D area of the eight triangles that join a
// cell's centre to its neighbours' centres, divided by their planar area
// (1 on a flat, larger on rougher or steeper ground). Edge cells and cells
// with an invalid centre or neighbour are NaN.
Raster<double> surface_area_ratio(const Raster<double>& dem);

}  // namespace velmora::terrain
