#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Topographic wetness index ln(a / tan(beta)) from an upstream cell count and a
// slope in radians: a = (count + 1) * |pixel width| is the specific catchment
// area, and slopes below 0.001 rad are raised to it. NaN where either input is
// NaN. The rasters must be aligned (Error otherwise).
Raster<double> twi(const Raster<double>& upstream, const Raster<double>& slope_radians);

}  // namespace velmora::terrain
