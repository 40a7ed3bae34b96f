#pragma once
#include "raster/raster.hpp"

namespace velmora::relief {

// Ambient light per cell: the sky view factor over 16 directions of 30 cell
// steps each (1 on open ground, lower in pits and valleys), NaN at NaN cells.
// The DEM must have fewer than 2^31 rows and columns.
Raster<double> ambient_occlusion(const Raster<double>& dem);

}  // namespace velmora::relief
