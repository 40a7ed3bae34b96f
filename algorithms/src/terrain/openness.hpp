#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Topographic openness in degrees: the mean over a fan of `directions`
// directions of 90 degrees minus the horizon angle within `radius` cells,
// looking up at the terrain (positive) or down into it (negative). NaN at NaN
// cells. Throws Error::algorithm for a zero radius or fan, and
// Error::invalid_parameter for a fan larger than the grid can tell apart.
Raster<double> compute_openness(const Raster<double>& dem, std::size_t radius,
                                std::size_t directions, bool positive);

}  // namespace velmora::terrain
