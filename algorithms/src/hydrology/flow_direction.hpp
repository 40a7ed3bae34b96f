#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// D8 flow direction: every valid cell points at its steepest downslope
// neighbour (ties go to the lower code); cells without a lower neighbour get 0,
// after which level areas are resolved so that they drain towards their outlets.
// The result keeps the DEM's transform and CRS and declares 0 as nodata.
Raster<std::uint8_t> flow_direction(const Raster<double>& dem);

}  // namespace velmora::hydrology
