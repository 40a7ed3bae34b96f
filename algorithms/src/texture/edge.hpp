#pragma once
// Edge filters over a 3x3 window, in value units per cell (no cell size, no
// kernel normalisation): the Sobel gradient magnitude and the four-neighbour
// Laplacian. The outermost rows and columns are NaN.

#include "raster/raster.hpp"

namespace velmora::texture {

// sqrt(gx^2 + gy^2) of the Sobel kernels. A NaN neighbour reads as 0 and the
// centre is not used, so only the border is NaN.
// Throws Error::Algorithm for fewer than 3 rows or columns.
Raster<double> sobel_edge(const Raster<double>& data);

// (z2 + z8 + z4 + z6) - 4 z5: positive where a cell lies below its four
// neighbours; NaN when any of the five cells is NaN.
// Throws Error::Algorithm for fewer than 3 rows or columns.
Raster<double> laplacian(const Raster<double>& data);

}  // namespace velmora::texture
