#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

enum class SlopeUnits { Degrees, Percent, Radians };

// Steepness from Horn's gradient, with per-row metric cell sizes so that
// geographic DEMs get slopes measured on the ground.
Raster<double> slope(const Raster<double>& dem, SlopeUnits units);

}  // namespace velmora::terrain
