#pragma once
// Planning a composite: which acquisition dates to use, how many output rows a
// strip holds under the memory budget, and the geometry of each strip.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/src/composite/request.hpp"
#include "cloud/src/tile_index.hpp"
#include "raster/raster.hpp"

namespace velmora::cloud {

// The date of an item: the first 10 bytes of its datetime ("2023-06-01" of
// "2023-06-01T10:21:09Z") when they end on a character boundary, else "unknown".
std::string date_key(const std::optional<std::string>& datetime);

// The dates to composite, given each item's date key: by item count, largest
// first, equal counts in ascending byte order of the date; at most `max_scenes`.
std::vector<std::string> select_dates_by_coverage(const std::vector<std::string>& item_dates,
                                                  std::size_t max_scenes);

// Items a composite's search may collect: 5 per scene and per 60/111 degree
// square of the box (about a Sentinel-2 tile), within 1000 to 10000.
std::size_t max_items_for(const BBox& bbox, std::size_t max_scenes);

// How a composite spends its memory budget. All sizes in bytes; every
// product and difference saturates instead of wrapping.
struct StripPlan {
  std::uint64_t chunk = 1;          // bands per band phase
  std::uint64_t available = 0;      // the budget left after the output buffers
  std::uint64_t tile_budget = 0;    // bytes of decoded windows in flight
  std::uint64_t total_permits = 1;  // tile_budget in MiB, at least 1
  std::uint64_t rows = 1;           // output rows per strip, 1 to 512
  std::uint64_t strips = 0;         // ceil(height / rows)
};

struct StripPlanInput {
  std::size_t bands = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t scenes = 0;
  std::size_t band_chunk_size = 1;
  double budget_gb = 16.0;
  std::size_t max_strip_rows = 512;
};

inline constexpr std::uint64_t kBytesPerPermit = 1048576;
inline constexpr std::uint64_t kMaxStripRows = 512;

StripPlan plan_strips(const StripPlanInput& input);

// A non-negative double as u64: NaN and negatives give 0, values beyond the
// range the maximum, the rest cut toward zero.
std::uint64_t saturating_u64(double v) noexcept;

// One horizontal strip of the output grid.
struct StripBounds {
  BBox bbox;        // the strip's rows of the grid's box
  BBox fetch_bbox;  // widened by two output cells on every side
  std::size_t row_start = 0;
  std::size_t row_end = 0;
  std::size_t rows = 0;

  // Rows row_start .. row_end - 1 of `grid`. The fetch box reaches two cells
  // beyond the strip so that bilinear resampling at its edges finds its
  // neighbours, whatever the CRS's units.
  static StripBounds of(const OutputGrid& grid, std::size_t row_start, std::size_t row_end);

  // The strip's target geometry: rows x width zeros from the box's top-left
  // corner with the given cell size; no CRS, no nodata.
  Raster<double> reference_raster(std::size_t width, double pixel_width,
                                  double pixel_height) const;
};

}  // namespace velmora::cloud
