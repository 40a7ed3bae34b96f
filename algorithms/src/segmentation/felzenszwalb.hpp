#pragma once
// Graph-based segmentation (Felzenszwalb & Huttenlocher, 2004): valid pixels
// are nodes, 8-neighbour pairs are edges weighted by the Euclidean distance of
// their band values, and components merge along edges in increasing weight
// while the edge is no heavier than scale / size + the largest internal edge
// of both components; components still smaller than min_size are then merged
// along the same edges.

#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/raster.hpp"

namespace velmora::segmentation {

// Regions numbered 1, 2, ... in order of first appearance (row-major), 0 for
// pixels not finite in every band. The result has band 0's transform and CRS,
// nodata 0. Throws Error::Algorithm for no band, scale not > 0, bands of
// different shapes, or fewer than 2 rows or columns.
Raster<std::int32_t> felzenszwalb(std::span<const Raster<double>> bands, double scale,
                                  std::uint64_t min_size);

}  // namespace velmora::segmentation
