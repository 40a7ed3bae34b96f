#pragma once
// Focal minimum, maximum and range from sliding extremes.

#include <cstddef>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::stats {

enum class ExtremeKind { Min, Max, Range };

// The extreme of the valid cells in the window around every cell, clipped at
// the raster's edges; NaN where the window holds no valid cell. Infinite
// values are values like any other. The window is given row by row
// (window_half_widths); `square` takes the separable path whose cost does not
// grow with the radius, otherwise each window row is a sliding extreme of its
// own width, so a cell costs a few operations per window row.
Grid<double> focal_extreme(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                           bool square, ExtremeKind kind);

}  // namespace velmora::stats
