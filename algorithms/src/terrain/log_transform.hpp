#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// sign(x) * ln(1 + |x|) cell by cell: compresses large magnitudes, keeps the
// sign and maps 0 to 0. Invalid cells (NaN, nodata) become NaN.
Raster<double> log_transform(const Raster<double>& raster);

}  // namespace velmora::terrain
