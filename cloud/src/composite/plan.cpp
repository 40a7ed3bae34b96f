/*
 * Decides what a composite processes and how it spends its memory: the dates kept from the items'
 * date keys, the cap on search results, and the strip height that fits the budget. plan_strips
 * charges the output buffers first, gives part of the remainder to decoded windows and sizes
 * strips from what is left. StripBounds::of then maps a strip's rows to a box in the grid's CRS,
 * and reference_raster gives the target geometry for resampling. Unsigned products and differences
 * go through mul and sub, which saturate rather than wrap.
 */
#include "cloud/src/composite/plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace velmora::cloud {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::uint64_t kBytesPerCell = 8;
constexpr std::uint64_t kAvailableFloor = 64ull << 20;    // what the output never squeezes out
constexpr std::uint64_t kTileBudgetFloor = 128ull << 20;  // when the budget allows
constexpr std::uint64_t kTileBudgetCeiling = 1ull << 30;
// The fewest rows the budget formula yields; the caller's maximum and kMaxStripRows are applied
// after it.
constexpr std::uint64_t kMinStripRows = 8;

// Saturates at UINT64_MAX, so a later comparison or division sees a huge value instead of a small
// wrapped one.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}
// Floors at zero: a budget smaller than the output gives 0, which kAvailableFloor then lifts.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

bool is_continuation_byte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::uint64_t saturating_u64(double v) noexcept {
  // !(v > 0.0) catches NaN along with zero and negatives.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(v);
}

std::string date_key(const std::optional<std::string>& datetime) {
  // Byte 10 must not be a UTF-8 continuation byte, or the cut would split a multi-byte character;
  // "2023-06-01T10:21:09Z" cuts cleanly before the 'T'. A missing or shorter datetime gives
  // "unknown".
  if (datetime && datetime->size() >= 10 &&
      (datetime->size() == 10 || !is_continuation_byte((*datetime)[10])))
    return datetime->substr(0, 10);
  return "unknown";
}

std::vector<std::string> select_dates_by_coverage(const std::vector<std::string>& item_dates,
                                                  std::size_t max_scenes) {
  std::map<std::string, std::size_t> counts;  // ascending byte order
  for (const std::string& date : item_dates) ++counts[date];
  std::vector<std::pair<std::string, std::size_t>> ordered(counts.begin(), counts.end());
  // Stable: equal counts keep the map's ascending date order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> dates;
  // A max_scenes of 0 yields no dates.
  for (std::size_t i = 0; i < ordered.size() && i < max_scenes; ++i)
    dates.push_back(std::move(ordered[i].first));
  return dates;
}

std::size_t max_items_for(const BBox& bbox, std::size_t max_scenes) {
  const auto tiles_across = [](double extent) {
    // The degree extent times 111/60, rounded up; e.g. a box 1 degree wide gives ceil(1.85) = 2
    // tiles.
    const double tiles = std::ceil(std::abs(extent) * 111.0 / 60.0);
    return std::max<std::uint64_t>(saturating_u64(tiles), 1);  // NaN gives 1
  };
  // Worked: 6 scenes over a 1 x 1 degree box give 6 * 2 * 2 * 5 = 120, which the clamp lifts to
  // 1000.
  const std::uint64_t n = mul(mul(mul(max_scenes, tiles_across(bbox.max_x - bbox.min_x)),
                                  tiles_across(bbox.max_y - bbox.min_y)),
                              5);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1000, 10000));
}

StripPlan plan_strips(const StripPlanInput& in) {
  // Zero dimensions count as 1, so the output charge is never zero; scenes may stay 0.
  const std::uint64_t bands = std::max<std::uint64_t>(in.bands, 1);
  const std::uint64_t width = std::max<std::uint64_t>(in.width, 1);
  const std::uint64_t height = std::max<std::uint64_t>(in.height, 1);
  const std::uint64_t scenes = in.scenes;

  StripPlan plan;
  // A chunk size of 0 means one band per phase; a larger one is capped at the band count.
  plan.chunk = in.band_chunk_size == 0 ? 1 : std::min<std::uint64_t>(in.band_chunk_size, bands);

  // The output of every band is charged first.
  const std::uint64_t budget = saturating_u64(in.budget_gb * 1e9);
  // Worked: 4 bands of 10000 x 10000 cells take 3.2e9 bytes; a budget_gb of 16 (times 1e9, NaN or
  // negative giving 0) then leaves 12.8e9. A budget below the output still leaves kAvailableFloor.
  const std::uint64_t output = mul(mul(mul(bands, width), height), kBytesPerCell);
  plan.available = std::max(sub(budget, output), kAvailableFloor);

  // A quarter of what is left goes to windows in flight, within bounds.
  const std::uint64_t quarter = saturating_u64(static_cast<double>(plan.available) * 0.25);
  const std::uint64_t small = std::min(plan.available, kTileBudgetFloor);
  // Worked: 12.8e9 available gives a quarter of 3.2e9, capped at 1 GiB; 200 MiB gives a quarter of
  // 50 MiB, under the 128 MiB floor, so 128 MiB; with only the 64 MiB floor available, all 64 MiB.
  plan.tile_budget = quarter < small ? small : std::min(quarter, kTileBudgetCeiling);
  // One permit per MiB of tile budget, at least one.
  plan.total_permits = std::max<std::uint64_t>(plan.tile_budget / kBytesPerPermit, 1);

  // The rest holds a strip of every scene's stack for the chunk plus the output.
  const std::uint64_t k = mul(mul(width, scenes), plan.chunk + 1);
  // A row costs 8 bytes for each of width x scenes stack cells per chunk band plus one output
  // cell, i.e. 8k bytes; the numerator is at least 64k, so this gives at least 8 rows. Worked:
  // width 10000, 6 scenes, chunk 1 give k = 120000, and 12.8e9 minus 1 GiB over 960000 gives about
  // 12214 rows, capped to 512 below.
  std::uint64_t rows = std::max(sub(plan.available, plan.tile_budget), mul(64, k)) /
                       std::max<std::uint64_t>(mul(8, k), 1);
  rows = std::max(rows, kMinStripRows);
  // The caller's max_strip_rows can lower the count under kMinStripRows, even to 0, which the next
  // line lifts back to 1.
  rows = std::min<std::uint64_t>(rows, in.max_strip_rows);
  rows = std::max<std::uint64_t>(rows, 1);
  plan.rows = std::min(rows, kMaxStripRows);
  // Ceiling division on the unclamped height, so a height of 0 gives 0 strips although it counted
  // as 1 above; e.g. 1000 rows at 512 per strip give 2 strips.
  plan.strips = in.height / plan.rows + (in.height % plan.rows != 0);
  return plan;
}

StripBounds StripBounds::of(const OutputGrid& grid, std::size_t row_start, std::size_t row_end) {
  // Absolute cell sizes, so a north-up grid's negative pixel height still walks rows down from the
  // box's top.
  const double ph = std::abs(grid.transform.pixel_height);
  const double pw = std::abs(grid.transform.pixel_width);
  const double top = grid.bbox.max_y;
  StripBounds strip;
  strip.row_start = row_start;
  strip.row_end = row_end;
  strip.rows = row_end - row_start;
  // Row 0 starts at max_y: rows 10 to 20 with 30-unit cells span max_y - 600 to max_y - 300.
  strip.bbox = BBox{grid.bbox.min_x, top - static_cast<double>(row_end) * ph, grid.bbox.max_x,
                    top - static_cast<double>(row_start) * ph};
  const double margin_x = 2.0 * pw, margin_y = 2.0 * ph;
  strip.fetch_bbox = BBox{strip.bbox.min_x - margin_x, strip.bbox.min_y - margin_y,
                          strip.bbox.max_x + margin_x, strip.bbox.max_y + margin_y};
  return strip;
}

Raster<double> StripBounds::reference_raster(std::size_t width, double pixel_width,
                                             double pixel_height) const {
  // Both cell sizes keep the signs given, so a north-up reference needs a negative pixel_height
  // for its rows to run down from bbox.max_y.
  return Raster<double>{Grid<double>(rows, width),
                        GeoTransform{bbox.min_x, pixel_width, 0.0, bbox.max_y, 0.0, pixel_height},
                        std::nullopt, std::nullopt};
}

}  // namespace velmora::cloud
