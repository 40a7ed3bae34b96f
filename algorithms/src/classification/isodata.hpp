#pragma once
// ISODATA (Ball and Hall 1965): one-dimensional k-means whose cluster count
// adapts while it runs. Each iteration drops clusters with too few members,
// splits wide ones and merges close ones; the start is the k-means quantile
// start.

#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::classification {

// Classes 1..K for the finite cells (K, the final cluster count, follows list
// positions: kept clusters in their order, split-off centres at the end,
// merged midpoints in the earlier centroid's place); NaN elsewhere. Throws
// Error::Algorithm for initial_k < 2 or fewer finite cells than initial_k.
Raster<double> isodata(const Raster<double>& raster, std::size_t initial_k,
                       std::size_t max_iterations);

}  // namespace velmora::classification
