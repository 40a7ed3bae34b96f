#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// Length of each cell's D8 flow path down to its outlet, in cell units (1 per
// straight step, sqrt(2) per diagonal one); outlets are 0. A path caught in a
// cycle of codes never ends: it is cut after rows x cols + 1 steps and gets the
// length of those steps, a finite value longer than any real path.
Raster<double> flow_path_length(const Raster<std::uint8_t>& fdir);

}  // namespace velmora::hydrology
