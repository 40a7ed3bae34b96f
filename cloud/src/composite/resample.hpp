#pragma once
// Bringing a scene's mosaic onto a strip of the output grid: bilinear
// interpolation between cell centres that ignores missing cells (a NaN or
// nodata sample drops out and the others are reweighted), so a scene's edge and
// its clouds do not bleed into the values next to them.

#include "raster/raster.hpp"

namespace velmora::cloud {

// `source` on the grid of `reference` (only its shape and transform are used;
// rotations are ignored): the reference's transform and CRS, NaN as nodata, NaN
// where the cell centre lies outside the source or no sample with weight counts.
Raster<double> resample_bilinear(const Raster<double>& source, const Raster<double>& reference);

}  // namespace velmora::cloud
