#pragma once
// Focal median and percentiles from a running histogram.

#include <cstddef>
#include <optional>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::stats {

// The median (no percent given) or the percentile `percent` (0..100) of the
// valid cells in the window around every cell, clipped at the raster's edges;
// NaN where the window holds no valid cell. The window is given row by row
// (window_half_widths). Equal to compute_statistic on every window, down to
// which of 0.0 and -0.0 is returned.
Grid<double> focal_rank(const Raster<double>& raster, const std::vector<std::size_t>& half_widths,
                        std::optional<double> percent);

}  // namespace velmora::stats
