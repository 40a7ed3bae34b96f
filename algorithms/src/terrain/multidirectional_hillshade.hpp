#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Hillshade lit from four azimuths at once (225, 270, 315 and 360 degrees,
// all at 45 degrees altitude), blended per cell with weights cos^2(aspect -
// azimuth), so that slopes of every orientation keep visible relief. Grey
// levels 0..255; a level cell takes the plain mean of the four lights.
Raster<double> multidirectional_hillshade(const Raster<double>& dem);

}  // namespace velmora::terrain
