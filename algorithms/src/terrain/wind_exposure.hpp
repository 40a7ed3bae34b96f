#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

struct WindExposureParams {
  std::size_t max_distance = 30;  // unit steps along each ray, in cells
  std::size_t directions = 8;     // rays, equally spaced clockwise from north
};

// Topex exposure: for each cell, the sum over a fan of compass directions of
// the steepest elevation angle (degrees) to the terrain within `max_distance`
// cells. Sheltered cells get large sums, crests and summits small or negative
// ones. A ray ends at the grid's edge or at the first NaN cell; NaN cells are
// NaN. Fans beyond max(360, 8 x the longer side) are refused.
Raster<double> wind_exposure(const Raster<double>& dem, const WindExposureParams& params);

}  // namespace velmora::terrain
