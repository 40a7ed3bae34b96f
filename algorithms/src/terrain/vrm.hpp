#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Vector ruggedness measure: 1 - |sum of unit surface normals| / count over
// the (2R + 1) x (2R + 1) window, 0 for a plane, towards 1 for rough terrain.
// Cells within R + 1 of an edge are NaN. Throws Error::algorithm for a DEM
// smaller than 3 x 3. The result has the DEM's transform and no CRS.
Raster<double> vrm(const Raster<double>& dem, std::size_t radius);

}  // namespace velmora::terrain
