#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// D-infinity flow angles in radians, counter-clockwise from east, in [0, 2pi);
// -1 where nothing falls away from the cell; NaN in invalid cells.
Raster<double> flow_direction_dinf(const Raster<double>& dem);

}  // namespace velmora::hydrology
