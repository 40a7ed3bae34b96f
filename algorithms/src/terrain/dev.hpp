#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Deviation from mean elevation: (z - mean) / standard deviation of the valid
// cells around a cell in the (2R + 1) x (2R + 1) window, the cell itself left
// out (population statistics). Windows of equal neighbours give 0. Cells
// within R of an edge, invalid centres and windows with fewer than two valid
// neighbours are NaN. Unitless.
Raster<double> dev(const Raster<double>& dem, std::size_t radius);

}  // namespace velmora::terrain
