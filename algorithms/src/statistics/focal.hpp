#pragma once
// Focal (moving-window) statistics: every cell gets a statistic of the valid
// cells in a square or circular window centred on it. Windows are clipped at
// the raster's edges, so edge cells are computed from the part of the window
// inside the raster and there is no NaN border; a cell is NaN only when its
// window holds no valid cell. Valid cells are those that are neither NaN nor
// the nodata value; infinities are valid values.

#include <cstddef>

#include "raster/raster.hpp"
#include "statistics/focal_statistic.hpp"

namespace velmora::stats {

struct FocalParams {
  FocalStatistic statistic;
  std::size_t radius;  // cells, at least 1
  bool circular;       // disc dr^2 + dc^2 <= R^2, else the (2R + 1)^2 square
};

// Each statistic on its fast path: running sums for the moments, sliding
// extremes for minima, maxima and ranges, a running histogram for medians and
// percentiles; only the majority visits every cell of every window. Fails
// with Error::Algorithm for a zero radius or a percentile outside 0..100.
// The result has the input's shape, transform and CRS, nodata NaN.
Raster<double> focal_statistics(const Raster<double>& raster, const FocalParams& params);

}  // namespace velmora::stats
