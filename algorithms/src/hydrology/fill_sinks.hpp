#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Raises every closed depression to its spill level plus a small gradient, so
// that every filled cell drains: each interior valid cell ends at
// max(z, min over its valid neighbours k of W_k + distance_k * |pixel width| * 1e-5),
// while border cells and cells beside invalid ones keep their elevation.
// Invalid cells come out NaN, and NaN is the result's nodata value. Throws
// `Error` (invalid parameter "cell_size") when the pixel width is not finite.
Raster<double> fill_sinks(const Raster<double>& dem);

}  // namespace velmora::hydrology
