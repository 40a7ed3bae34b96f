#pragma once
// Landscape-level metrics of a whole classification raster.

#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::landscape {

struct LandscapeMetrics {
  double shdi;              // Shannon diversity of the class shares (natural logarithm)
  double sidi;              // Simpson diversity, 1 - sum of squared shares
  std::size_t num_patches;  // 8-connected patches, as label_patches counts them
  std::size_t num_classes;
  double total_area_m2;     // valid cells times |pixel width x pixel height|
  std::size_t total_cells;  // valid cells
};

// Valid cells are neither NaN nor the nodata value; their classes are their
// values rounded half away from zero to 64-bit integers. The Shannon and
// Simpson terms are added in ascending class order. Fails with Error::Other
// "No valid cells in classification" when there is no valid cell (an empty
// raster included).
LandscapeMetrics landscape_metrics(const Raster<double>& classification);

}  // namespace velmora::landscape
