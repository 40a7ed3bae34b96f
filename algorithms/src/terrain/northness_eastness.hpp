#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Continuous measures of orientation from the aspect: northness cos(aspect)
// is +1 facing north and -1 facing south; eastness sin(aspect) is +1 facing
// east and -1 facing west. NaN where the aspect is (border, invalid, level).
Raster<double> northness(const Raster<double>& dem);
Raster<double> eastness(const Raster<double>& dem);

}  // namespace velmora::terrain
