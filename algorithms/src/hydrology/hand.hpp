#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// Height above nearest drainage: for each cell, its height above the first
// channel cell (upstream count >= `stream_threshold`) on its D8 path, never
// negative; NaN where the path meets no channel cell or the DEM is NaN.
// `directions` and `upstream` must match the DEM's shape, transform and EPSG
// code (Error otherwise).
Raster<double> hand(const Raster<double>& dem, const Raster<std::uint8_t>& directions,
                    const Raster<double>& upstream, double stream_threshold);

}  // namespace velmora::hydrology
