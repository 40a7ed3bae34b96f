#pragma once
// Patch labelling: the connected patches of a classification raster, groups
// of valid cells of one class touching through 4 or 8 neighbours.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "raster/raster.hpp"

namespace velmora::landscape {

// Labels 1, 2, ... numbered in the order the patches first appear in a
// row-major scan, 0 for invalid cells (NaN or the nodata value); and the
// number of patches. A valid cell's class is its value rounded half away from
// zero to a 64-bit integer (so 0.6 and 1.4 are both class 1, and class 0 is a
// class like any other). The label raster has the input's transform and CRS,
// nodata 0. Fails with Error::Other "Empty raster" for zero rows or columns,
// and for more patches than 32-bit labels hold.
std::pair<Raster<std::int32_t>, std::size_t> label_patches(const Raster<double>& classification,
                                                           bool connectivity8);

// The number of patches label_patches would find, without the label raster.
std::size_t count_patches(const Raster<double>& classification, bool connectivity8);

}  // namespace velmora::landscape
