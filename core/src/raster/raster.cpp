/*
 * Summarises a float raster in one pass: min, max and mean over the valid cells, plus counts of
 * valid and invalid cells.
 */
#include "raster/raster.hpp"

namespace velmora {

RasterStatistics statistics(const Raster<double>& raster) {
  RasterStatistics stats;
  double sum = 0.0, lo = 0.0, hi = 0.0;
  for (double v : raster.data) {
    if (!raster.is_valid(v)) continue;
    // The first valid cell seeds lo and hi, so their 0.0 starting values never reach the result.
    if (stats.valid_count == 0 || v < lo) lo = v;
    if (stats.valid_count == 0 || v > hi) hi = v;
    sum += v;
    ++stats.valid_count;
  }
  stats.nodata_count = raster.data.size() - stats.valid_count;
  if (stats.valid_count > 0) {
    stats.min = lo;
    stats.max = hi;
    stats.mean = sum / static_cast<double>(stats.valid_count);
  }
  return stats;
}

}  // namespace velmora
