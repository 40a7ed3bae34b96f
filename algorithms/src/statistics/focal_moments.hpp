#pragma once
// Focal mean, standard deviation, sum and count from running window sums.

#include <cstddef>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::stats {

enum class Moment { Mean, StdDev, Sum, Count };

// The moment of the valid cells in the window around every cell, clipped at
// the raster's edges; NaN where the window holds no valid cell. The window is
// given row by row (window_half_widths); `square` selects the engine whose
// cost does not grow with the radius.
Grid<double> focal_moment(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                          bool square, Moment moment);

}  // namespace velmora::stats
