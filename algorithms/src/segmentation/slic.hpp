#pragma once
// SLIC superpixels (Achanta et al., 2012): centres seeded on a regular grid of
// step S move by ten rounds of local k-means, each pixel comparing only the
// centres whose 2S x 2S neighbourhood covers it, with distance
// |features - centre|^2 + (compactness / S)^2 |position - centre|^2 over
// range-normalised bands; a last pass hands fragments smaller than S^2 / 4 to
// the neighbouring superpixel they touch most.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::segmentation {

// Superpixels numbered 1, 2, ... in order of first appearance (row-major), 0
// for pixels not finite in every band. The result has band 0's transform and
// CRS, nodata 0. Throws Error::Algorithm for no band, n_segments < 2,
// compactness not > 0, bands of different shapes, or fewer than 2 rows or
// columns.
Raster<std::int32_t> slic(std::span<const Raster<double>> bands, std::size_t n_segments,
                          double compactness);

// Components (4-connected pixels of one label) smaller than min_size take the
// label their outside 4-neighbours hold most often (the smallest label on a
// tie); a component that touches no other label keeps its own. Labels below 0
// mean "none": they join nothing and stay. Reads only the given labels, so the
// outcome does not depend on the order components are handled in.
std::vector<std::int32_t> enforce_connectivity_4(std::span<const std::int32_t> labels,
                                                 std::size_t rows, std::size_t cols,
                                                 std::size_t min_size);

}  // namespace velmora::segmentation
