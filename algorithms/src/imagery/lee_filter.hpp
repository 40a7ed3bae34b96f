#pragma once
// Lee speckle filters for radar backscatter in linear power.
//
// Both pull each valid cell towards the mean of its window by how little the
// window varies beyond the speckle expected for `looks` (equivalent number of
// looks): a window no more variable than speckle becomes its mean, a strongly
// varying one keeps most of its centre's deviation. Windows are squares of
// `window_size` cells cut off (not shifted) at the raster's edges; invalid
// cells (NaN, nodata) are left out, and invalid centres stay NaN.
//
// `window_size` must be odd and at least 3 ("window_size must be an odd number
// >= 3") and `looks` positive ("looks (ENL) must be positive"); both are
// checked before any cell is read.

#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::imagery {

// Lee (1980): the statistics of the whole window.
Raster<double> lee_filter(const Raster<double>& image, std::size_t window_size, double looks);

// Refined Lee (1981): the statistics of the half of the window on the centre's
// side of its strongest edge (with the dividing line), so that edges and thin
// features are not smeared.
Raster<double> refined_lee_filter(const Raster<double>& image, std::size_t window_size,
                                  double looks);

}  // namespace velmora::imagery
