/*
 * Turns a map-space box into the pixel window it covers on one image level, by inverting the
 * level's affine geotransform, and then into the range of tiles that hold that window.
 * pixel_window_for_bbox does only the arithmetic. list_tiles fills the tile list as a separate
 * step, and tiles_for_bbox runs the two in turn. A box outside the image, or a singular transform,
 * gives nullopt.
 */
#include "cloud/src/tile_index.hpp"

#include <cmath>
#include <limits>

namespace velmora::cloud {
namespace {

// NaN becomes 0, and values beyond the int64 range clamp to its ends, so the cast never sees an
// out-of-range double.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Negative positions clamp to 0 and larger ones to the image side, keeping the window inside the
// image.
std::size_t clamp_to(std::int64_t v, std::uint32_t size) {
  if (v < 0) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(v, size));
}

// min/max of two values where a NaN gives way to the other.
double lesser(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double greater(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

std::optional<TileWindow> pixel_window_for_bbox(const BBox& bbox, const GeoTransform& t,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t tile_width,
                                                std::uint32_t tile_height) {
  if (tile_width == 0 || tile_height == 0) return std::nullopt;
  const double a = t.pixel_width, b = t.row_rotation, d = t.col_rotation, e = t.pixel_height;
  const double det = a * e - b * d;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A determinant tiny next to its own terms counts as singular: positions become NaN, saturate
  // turns them into 0, and the window comes out empty.
  const bool degenerate = det == 0.0 || (std::fabs(a * e) + std::fabs(b * d)) * 1e-12 > std::fabs(det);
  auto position = [&](double x, double y) -> std::pair<double, double> {
    if (degenerate) return {nan, nan};
    const double dx = x - t.origin_x, dy = y - t.origin_y;
    // With a=10, e=-10, no rotation and origin (0,100), the point (15,85) gives column 1.5 and row
    // 1.5.
    return {(e * dx - b * dy) / det, (a * dy - d * dx) / det};
  };
  // Top-left and bottom-right corners; taking the min and max of both handles transforms that flip
  // an axis.
  const auto [c1, r1] = position(bbox.min_x, bbox.max_y);
  const auto [c2, r2] = position(bbox.max_x, bbox.min_y);

  TileWindow w;
  // Flooring the start and ceiling the end keeps partly covered pixels in the window.
  w.col_off = clamp_to(saturate(std::floor(lesser(c1, c2))), width);
  w.col_end = clamp_to(saturate(std::ceil(greater(c1, c2))), width);
  w.row_off = clamp_to(saturate(std::floor(lesser(r1, r2))), height);
  w.row_end = clamp_to(saturate(std::ceil(greater(r1, r2))), height);
  if (w.row_off >= w.row_end || w.col_off >= w.col_end) return std::nullopt;

  w.tiles_across = (std::size_t{width} + tile_width - 1) / tile_width;
  w.tiles_down = (std::size_t{height} + tile_height - 1) / tile_height;
  w.tile_col0 = w.col_off / tile_width;
  // For a width of 1000 and tiles of 256, col_end 1000 ends at tile 4, which is also tiles_across.
  w.tile_col1 = std::min((w.col_end + tile_width - 1) / tile_width, w.tiles_across);
  w.tile_row0 = w.row_off / tile_height;
  w.tile_row1 = std::min((w.row_end + tile_height - 1) / tile_height, w.tiles_down);
  w.window_width = w.col_end - w.col_off;
  w.window_height = w.row_end - w.row_off;
  return w;
}

void list_tiles(TileWindow& w) {
  // Clearing first means a repeated call replaces the list rather than appending to it.
  w.tiles.clear();
  w.tiles.reserve(w.tile_count());
  for (std::size_t row = w.tile_row0; row < w.tile_row1; ++row)
    for (std::size_t col = w.tile_col0; col < w.tile_col1; ++col)
      w.tiles.push_back({row * w.tiles_across + col, col, row});
}

std::optional<TileWindow> tiles_for_bbox(const BBox& bbox, const GeoTransform& transform,
                                         std::uint32_t width, std::uint32_t height,
                                         std::uint32_t tile_width, std::uint32_t tile_height) {
  auto w = pixel_window_for_bbox(bbox, transform, width, height, tile_width, tile_height);
  if (w) list_tiles(*w);
  return w;
}

}  // namespace velmora::cloud
