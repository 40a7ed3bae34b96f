/*
 * Matches a scene's mask mosaic onto a band mosaic's grid by sampling, for each band cell centre,
 * the mask cell beneath it, then lets the cloud-mask strategy reject cells. Band cells the mask
 * does not cover are copied back from the unmasked band afterwards, so only covered cells can
 * change. A mask covering no band cell, or a strategy that throws Error, returns the band as it
 * was.
 */
#include "cloud/src/composite/scene_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "par_map.hpp"

#include "error.hpp"

namespace velmora::cloud {
namespace {

// The index of the cell of `extent` cells that holds coordinate `f` (in cells
// from the origin), or -1 outside.
std::ptrdiff_t cell_at(double f, std::size_t extent) {
  // Flooring rather than truncating keeps a coordinate such as -0.5 out of cell 0, and the negated
  // range test also sends NaN to -1.
  const double i = std::floor(f);
  if (!(i >= 0.0 && i < static_cast<double>(extent))) return -1;
  return static_cast<std::ptrdiff_t>(i);
}

}  // namespace

Raster<double> apply_scene_mask(const imagery::CloudMaskStrategy& strategy,
                                const Raster<double>& band, const Raster<double>& mask) {
  const std::size_t rows = band.rows(), cols = band.cols();
  const GeoTransform& b = band.transform;
  const GeoTransform& m = mask.transform;

  // A column's mask index depends only on x, so it is computed once here and shared by every row.
  std::vector<std::ptrdiff_t> mask_col(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    const double x = b.origin_x + (static_cast<double>(c) + 0.5) * b.pixel_width;
    mask_col[c] = cell_at((x - m.origin_x) / m.pixel_width, mask.cols());
  }
  // The mask on the band's grid; `outside` marks band cells it does not cover.
  Raster<double> matched{Grid<double>(rows, cols), b, band.crs, std::nullopt};
  std::vector<std::uint8_t> outside(rows * cols, 0);
  std::vector<std::uint8_t> row_inside(rows, 0);
  // Each row task writes only its own row's entries of matched, outside and row_inside, so rows
  // can run in any order or concurrently.
  par_for_rows(rows, [&](std::size_t r) {
    // Example: band origin_y 100 and pixel_height -10 put row 0's centre at y 95; a mask with
    // origin_y 100 and pixel_height -20 gives (95 - 100) / -20 = 0.25, so mask row 0.
    const double y = b.origin_y + (static_cast<double>(r) + 0.5) * b.pixel_height;
    const std::ptrdiff_t mask_row = cell_at((y - m.origin_y) / m.pixel_height, mask.rows());
    for (std::size_t c = 0; c < cols; ++c) {
      if (mask_row < 0 || mask_col[c] < 0) {
        outside[r * cols + c] = 1;
        continue;
      }
      matched.data(r, c) = mask.data(static_cast<std::size_t>(mask_row),
                                     static_cast<std::size_t>(mask_col[c]));
      row_inside[r] = 1;
    }
  });
  // A mask that misses the band entirely gives the strategy nothing to judge, so the band goes out
  // unmasked.
  const bool any_inside = std::find(row_inside.begin(), row_inside.end(), 1) != row_inside.end();
  if (!any_inside) return band;

  Raster<double> masked;
  try {
    masked = strategy.mask(band, matched);
  } catch (const Error&) {
    return band;
  }
  // Cells the mask did not reach hold 0 in matched, whatever the strategy made of them, so their
  // band values are restored here.
  for (std::size_t i = 0; i < rows * cols; ++i)
    if (outside[i]) masked.data[i] = band.data[i];
  return masked;
}

}  // namespace velmora::cloud
