#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// The stream mask: 1 where the upstream cell count is at least `threshold`, 0
// elsewhere (everywhere for a NaN threshold). Keeps the accumulation raster's
// transform and CRS; no nodata value.
Raster<std::uint8_t> stream_mask(const Raster<double>& upstream, double threshold);

}  // namespace velmora::hydrology
