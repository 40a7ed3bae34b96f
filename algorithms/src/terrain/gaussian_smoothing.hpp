#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Separable Gaussian low-pass filter with sigma in cells (radius ceil(3 sigma),
// at least 1; sigma <= 0 acts as 0.5). NaN cells stay NaN and are left out of
// their neighbours' means, which are renormalised over the cells used, edges
// included, so there is no border band. The cell size plays no part.
Raster<double> gaussian_smoothing(const Raster<double>& raster, double sigma);

}  // namespace velmora::terrain
