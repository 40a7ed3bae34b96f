/*
 * Builds the flat per-band planes and the validity mask that the segmentations read, optionally
 * rescaling each band to [0, 1] by its finite range. It also checks a stack's shape before
 * segmenting. stack_planes takes band 0's shape for every band, so require_stack_shape should run
 * first, as felzenszwalb does.
 */
#include "segmentation/band_stack.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "par_map.hpp"
#include "unit_scale.hpp"

namespace velmora::segmentation {

StackPlanes stack_planes(std::span<const Raster<double>> bands, Scaling scaling) {
  StackPlanes stack;
  // An empty span gives a 0 x 0 stack with no planes and an empty mask.
  if (bands.empty()) return stack;
  stack.rows = bands[0].rows();
  stack.cols = bands[0].cols();
  const std::size_t n = stack.pixels();
  // Every pixel starts valid and each band can only clear the flag, so the mask ends as the AND
  // over all bands.
  stack.valid = Buffer<std::uint8_t>(n, 1);
  // Scaled planes sit back to back in one buffer, band b starting at offset b * n.
  if (scaling == Scaling::UnitRange) stack.scaled = Buffer<double>(bands.size() * n);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Grid<double>& cells = bands[b].data;
    // Each call touches only row r's cells, so parallel rows write disjoint parts of the mask.
    const auto mark_invalid = [&](std::size_t r) {
      for (std::size_t i = r * stack.cols; i < (r + 1) * stack.cols; ++i)
        if (!std::isfinite(cells[i])) stack.valid[i] = 0;
    };
    if (scaling == Scaling::Raw) {
      par_for_rows(stack.rows, mark_invalid);
      stack.planes.push_back(cells.data());
      continue;
    }
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    // Per-row extremes are merged serially afterwards, so min and max are the same for any thread
    // count; a row with no finite value keeps (+inf, -inf) and changes nothing.
    std::vector<std::pair<double, double>> by_row(stack.rows, {min, max});
    par_for_rows(stack.rows, [&](std::size_t r) {
      auto [lo, hi] = by_row[r];
      for (const double v : cells.row(r))
        if (std::isfinite(v)) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      by_row[r] = {lo, hi};
    });
    for (const auto& [lo, hi] : by_row) {
      min = std::min(min, lo);
      max = std::max(max, hi);
    }
    // A constant band, or one with no finite value, is scaled by 1: all its
    // finite values become (min - min) / 1 = 0.
    const bool spread = min < max;
    const UnitScale unit = spread ? UnitScale(min, max) : UnitScale(0.0, 1.0);
    double* plane = stack.scaled.data() + b * n;
    par_for_rows(stack.rows, [&](std::size_t r) {
      mark_invalid(r);
      for (std::size_t i = r * stack.cols; i < (r + 1) * stack.cols; ++i) {
        const double v = cells[i];
        // Non-finite cells store 0 so the plane holds no NaN; the mask already marks them invalid.
        plane[i] = !std::isfinite(v) ? 0.0 : spread ? unit(v) : 0.0;
      }
    });
    stack.planes.push_back(plane);
  }
  return stack;
}

void require_stack_shape(std::span<const Raster<double>> bands, const std::string& method) {
  // Reads bands[0] unchecked, so callers must reject an empty span first.
  const std::size_t rows = bands[0].rows(), cols = bands[0].cols();
  for (const auto& band : bands)
    if (band.rows() != rows || band.cols() != cols)
      throw Error::algorithm(method + " bands must share shape");
  if (rows < 2 || cols < 2) throw Error::algorithm(method + " requires raster >= 2x2");
  // Labels are int32, so a 50000 x 50000 stack (2.5e9 pixels) is rejected here.
  if (rows * cols > std::size_t(std::numeric_limits<std::int32_t>::max()))
    throw Error::algorithm(method + " supports rasters of at most 2147483647 pixels");
}

}  // namespace velmora::segmentation
