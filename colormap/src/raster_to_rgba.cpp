/*
 * Colours a raster in two row-parallel passes: usable_range finds the smallest and largest usable
 * value, then each usable cell is mapped to t = (v - min) / (max - min), coloured by the scheme
 * and written as four bytes into one buffer that becomes the image. Values 10..30 give v = 15 the
 * colour at t = 0.25.
 */
#include "raster_to_rgba.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "par_map.hpp"

namespace velmora::colormap {

namespace {

constexpr double kMachineEpsilon = 0x1p-52;

struct Range {
  // Starts inverted, so the first usable value sets both ends and a row without one stays
  // infinite.
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
};

// The smallest and largest usable value; rows in parallel, then joined (min
// and max do not depend on the order).
Range usable_range(const Raster<double>& raster) {
  std::vector<Range> by_row(raster.rows());
  par_for_rows(raster.rows(), [&](std::size_t r) {
    Range range;
    for (double v : raster.data.row(r))
      if (std::isfinite(v) && raster.is_valid(v)) {
        range.min = std::min(range.min, v);
        range.max = std::max(range.max, v);
      }
    by_row[r] = range;
  });
  Range all;
  for (const Range& r : by_row) {
    all.min = std::min(all.min, r.min);
    all.max = std::max(all.max, r.max);
  }
  return all;
}

}  // namespace

RgbaImage raster_to_rgba(const Raster<double>& raster, ColorScheme scheme) {
  const std::size_t rows = raster.rows(), cols = raster.cols();
  Range range = usable_range(raster);
  // Infinite ends mean no usable cell; a constant raster of 7s becomes 7..8, giving every cell t =
  // 0.
  if (!std::isfinite(range.min) || !std::isfinite(range.max)) range = {0.0, 1.0};
  else if (std::abs(range.max - range.min) < kMachineEpsilon) range.max = range.min + 1.0;
  const double span = range.max - range.min;
  const double scale = std::abs(span) > kMachineEpsilon ? 1.0 / span : 1.0;

  Buffer<std::uint8_t> pixels(rows * cols * 4);
  par_for_rows(rows, [&](std::size_t r) {
    // Each row writes only its own cols x 4 bytes, so rows need no locking.
    std::uint8_t* out = pixels.data() + r * cols * 4;
    const std::span<const double> values = raster.data.row(r);
    for (std::size_t c = 0; c < cols; ++c, out += 4) {
      const double v = values[c];
      if (!(std::isfinite(v) && raster.is_valid(v))) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      const Rgb color = scheme.color_at((v - range.min) * scale);
      out[0] = color.r;
      out[1] = color.g;
      out[2] = color.b;
      out[3] = 255;
    }
  });
  return RgbaImage(cols, rows, std::move(pixels));
}

}  // namespace velmora::colormap
