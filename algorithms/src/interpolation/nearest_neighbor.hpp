#pragma once
// Nearest-neighbour interpolation: each cell takes the value of the sample
// nearest to its centre (ties to the earlier sample), optionally only when that
// sample lies within a maximum distance. The cells nearest to each sample form
// its Voronoi region.

#include <cstddef>
#include <optional>
#include <span>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

struct NearestParams {
  std::optional<double> max_distance;  // a farther nearest sample leaves the cell NaN
  std::size_t rows = 0, cols = 0;
  GeoTransform transform;
};

Raster<double> nearest_neighbor(std::span<const SamplePoint> samples, const NearestParams& params);

}  // namespace velmora::interpolation
