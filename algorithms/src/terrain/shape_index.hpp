#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Local form from the principal values k1 >= k2 of the Hessian ((r, s), (s, t))
// of each 3x3 window (Zevenbergen-Thorne second derivatives, not normalised
// by the slope, so a bowl has k1, k2 > 0).
//
// Shape index (2/pi) atan((k1 + k2) / (k1 - k2)) in [-1, 1]: bowl +1, valley
// +0.5, saddle 0, ridge -0.5, dome -1; NaN on a planar window.
Raster<double> shape_index(const Raster<double>& dem);

// Curvedness sqrt((k1^2 + k2^2) / 2) >= 0: how strongly the surface bends.
Raster<double> curvedness(const Raster<double>& dem);

}  // namespace velmora::terrain
