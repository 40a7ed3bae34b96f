#include "segmentation/band_stack.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "par_map.hpp"
#include "unit_scale.hpp"

namespace velmora::segmentation {

StackPlanes stack_planes(std::span<const Raster<double>> bands, Scaling scaling) {
  StackPlanes planes;
  planes.bands = bands.size();
  if (bands.empty()) return planes;
  planes.rows = bands[0].rows();
  planes.cols = bands[0].cols();
  const std::size_t n = planes.pixels();
  planes.values = Buffer<double>(planes.bands * n);
  planes.valid = Buffer<std::uint8_t>(n, 1);
  for (std::size_t b = 0; b < planes.bands; ++b) {
    const Grid<double>& cells = bands[b].data;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    if (scaling == Scaling::UnitRange) {
      std::vector<std::pair<double, double>> by_row(planes.rows, {min, max});
      par_for_rows(planes.rows, [&](std::size_t r) {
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
    }
    // A constant band, or one with no finite value, is scaled by 1: all its
    // finite values become (min - min) / 1 = 0.
    const bool spread = min < max;
    const UnitScale unit = spread ? UnitScale(min, max) : UnitScale(0.0, 1.0);
    double* plane = planes.values.data() + b * n;
    par_for_rows(planes.rows, [&](std::size_t r) {
      for (std::size_t i = r * planes.cols; i < (r + 1) * planes.cols; ++i) {
        const double v = cells[i];
        if (!std::isfinite(v)) {
          plane[i] = 0.0;
          planes.valid[i] = 0;
        } else {
          plane[i] = scaling == Scaling::Raw ? v : spread ? unit(v) : 0.0;
        }
      }
    });
  }
  return planes;
}

void require_stack_shape(std::span<const Raster<double>> bands, const std::string& method) {
  const std::size_t rows = bands[0].rows(), cols = bands[0].cols();
  for (const auto& band : bands)
    if (band.rows() != rows || band.cols() != cols)
      throw Error::algorithm(method + " bands must share shape");
  if (rows < 2 || cols < 2) throw Error::algorithm(method + " requires raster >= 2x2");
  if (rows * cols > std::size_t(std::numeric_limits<std::int32_t>::max()))
    throw Error::algorithm(method + " supports rasters of at most 2147483647 pixels");
}

}  // namespace velmora::segmentation
