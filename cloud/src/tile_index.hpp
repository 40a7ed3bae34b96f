#pragma once
// Which pixel window of one image level a map-space box covers, and which tiles
// hold that window. Pure arithmetic: a box that covers no pixel gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster/geotransform.hpp"

namespace velmora::cloud {

struct BBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct TileRequest {
  std::size_t index = 0;  // row * tiles_across + col: the position in TileOffsets
  std::size_t col = 0;
  std::size_t row = 0;
};

struct TileWindow {
  std::vector<TileRequest> tiles;  // row-major
  std::size_t tiles_across = 0;
  std::size_t tiles_down = 0;
  std::size_t col_off = 0, row_off = 0;  // first pixel
  std::size_t col_end = 0, row_end = 0;  // one past the last
  std::size_t window_width = 0, window_height = 0;
  // The tile rows and columns the window meets: [tile_col0, tile_col1) x [tile_row0, tile_row1).
  std::size_t tile_col0 = 0, tile_col1 = 0, tile_row0 = 0, tile_row1 = 0;

  std::size_t tile_count() const noexcept {
    return (tile_col1 - tile_col0) * (tile_row1 - tile_row0);
  }
};

// The window and its tile range, without listing the tiles (a header may
// declare more tiles than could ever be listed). Tile sides of 0 give nothing.
std::optional<TileWindow> pixel_window_for_bbox(const BBox& bbox, const GeoTransform& transform,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t tile_width,
                                                std::uint32_t tile_height);

// The window with its tiles listed, row by row from the top, left to right.
std::optional<TileWindow> tiles_for_bbox(const BBox& bbox, const GeoTransform& transform,
                                         std::uint32_t width, std::uint32_t height,
                                         std::uint32_t tile_width, std::uint32_t tile_height);

// Lists the tiles of a window from pixel_window_for_bbox.
void list_tiles(TileWindow& window);

}  // namespace velmora::cloud
