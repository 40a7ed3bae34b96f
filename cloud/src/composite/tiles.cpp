/*
 * Merges an item's downloaded windows into one north-up raster. mosaic_tile_rasters first moves
 * every raster whose EPSG names a UTM zone other than the target's into that zone through realign,
 * then checks that the rasters share a CRS and cell size, sizes a union grid on the first raster's
 * cells, and pastes the rasters in order, later data over earlier. Each new grid is capped by
 * mosaic_cell_limit relative to the cells of its input, and a grid that would be empty or too
 * large gives nothing.
 */
#include "cloud/src/composite/tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cloud/src/reproject.hpp"
#include "par_map.hpp"

namespace velmora::cloud {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A count from a non-negative quotient: NaN and negatives give 0.
double whole_cells(double quotient, bool round_up) {
  // The negated test also sends NaN to 0. realign rounds up so its box is fully covered by cells;
  // the mosaic rounds to nearest, so an extent of 99.9999 cells gives 100 rather than 101.
  if (!(quotient > 0.0)) return 0.0;
  return round_up ? std::ceil(quotient) : std::round(quotient);
}

bool fits(double rows, double cols, std::uint64_t limit) {
  // The product is taken in double, so large row and column counts cannot wrap around.
  return rows >= 1.0 && cols >= 1.0 && rows * cols <= static_cast<double>(limit);
}

std::uint64_t cells_of(const Raster<double>& r) {
  return static_cast<std::uint64_t>(r.rows()) * static_cast<std::uint64_t>(r.cols());
}

// `source` (in zone `from`) resampled into zone `to`: every cell centre of the
// new grid is carried back into the source's zone and read there. Nothing when
// the new grid would be empty or out of proportion to the source.
std::optional<Raster<double>> realign(const Raster<double>& source, UtmZone from, UtmZone to,
                                      std::uint32_t to_epsg, const MosaicOptions& options) {
  const GeoTransform& t = source.transform;
  const double x0 = t.origin_x, y0 = t.origin_y, pw = t.pixel_width, ph = t.pixel_height;
  const double cols = static_cast<double>(source.cols()), rows = static_cast<double>(source.rows());
  const double apw = std::abs(pw), aph = std::abs(ph);

  BoxAccumulator extent;
  // Only the four corners are projected, and the new box spans their projected positions.
  for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x0 + cols * pw, y0},
                             std::pair{x0, y0 + rows * ph},
                             std::pair{x0 + cols * pw, y0 + rows * ph}}) {
    const auto [lon, lat] = utm_to_wgs84(from.zone, from.north, x, y);
    const auto [e, n] = wgs84_to_utm(to.zone, to.north, lon, lat);
    extent.add(e, n);
  }
  BBox box = extent.box();
  if (options.clip) {
    // Only the part that is needed, on the clip's lattice, so that the new
    // cells coincide with the output's where the cell sizes agree.
    const BBox& clip = *options.clip;
    box.min_x = std::max(box.min_x, clip.min_x);
    box.max_x = std::min(box.max_x, clip.max_x);
    box.min_y = std::max(box.min_y, clip.min_y);
    box.max_y = std::min(box.max_y, clip.max_y);
    // min_x snaps down onto the clip's lattice: clip.min_x 1000, cell 10 and box.min_x 1023 give
    // 1000 + floor(2.3) * 10 = 1020. max_x and min_y are not snapped; the rounded-up cell counts
    // cover them.
    box.min_x = clip.min_x + std::floor((box.min_x - clip.min_x) / apw) * apw;
    // max_y snaps up toward the clip's top edge: clip.max_y 5000, cell 10 and box.max_y 4987 give
    // 5000 - floor(1.3) * 10 = 4990.
    box.max_y = clip.max_y - std::floor((clip.max_y - box.max_y) / aph) * aph;
  }
  const double new_cols = whole_cells((box.max_x - box.min_x) / apw, true);
  const double new_rows = whole_cells((box.max_y - box.min_y) / aph, true);
  // This also rejects a box the clip left empty or inverted, since whole_cells then gives 0.
  if (!fits(new_rows, new_cols, mosaic_cell_limit(cells_of(source)))) return std::nullopt;

  const auto out_rows = static_cast<std::size_t>(new_rows);
  const auto out_cols = static_cast<std::size_t>(new_cols);
  const std::size_t src_rows = source.rows(), src_cols = source.cols();
  const double last_col = cols - 1.0, last_row = rows - 1.0;
  auto cells = par_map_rows(out_rows, out_cols, [&](std::size_t r, std::span<double> out) {
    const double y = box.max_y - (static_cast<double>(r) + 0.5) * aph;
    for (std::size_t c = 0; c < out_cols; ++c) {
      const double x = box.min_x + (static_cast<double>(c) + 0.5) * apw;
      const auto [lon, lat] = utm_to_wgs84(to.zone, to.north, x, y);
      const auto [xs, ys] = wgs84_to_utm(from.zone, from.north, lon, lat);
      // Fractional source indices measured from cell centres, so fx 0 is the centre of column 0.
      const double fx = (xs - x0) / pw - 0.5;
      const double fy = (ys - y0) / ph - 0.5;
      if (options.realign == Resampling::Nearest) {
        // Nearest takes the source cell containing the point; points outside the source leave the
        // output cell unwritten.
        const double cx = std::floor(fx + 0.5), ry = std::floor(fy + 0.5);
        if (cx >= 0.0 && cx < cols && ry >= 0.0 && ry < rows)
          out[c] = source.data(static_cast<std::size_t>(ry), static_cast<std::size_t>(cx));
        continue;
      }
      // Bilinear needs a 2x2 neighbourhood, so points in the outer half-cell rim of the source, or
      // with NaN indices, are skipped.
      if (!(fx >= 0.0 && fx < last_col && fy >= 0.0 && fy < last_row)) continue;
      const double fc0 = std::floor(fx), fr0 = std::floor(fy);
      const auto c0 = static_cast<std::size_t>(fc0), r0 = static_cast<std::size_t>(fr0);
      if (c0 + 1 >= src_cols || r0 + 1 >= src_rows) continue;
      const double s00 = source.data(r0, c0), s01 = source.data(r0, c0 + 1);
      const double s10 = source.data(r0 + 1, c0), s11 = source.data(r0 + 1, c0 + 1);
      // A NaN or infinite corner leaves the cell unwritten rather than blending it into its
      // neighbours.
      if (!(std::isfinite(s00) && std::isfinite(s01) && std::isfinite(s10) && std::isfinite(s11)))
        continue;
      const double dx = fx - fc0, dy = fy - fr0;
      // Example: dx 0.25 and dy 0 give 0.75 * s00 + 0.25 * s01.
      out[c] = s00 * (1.0 - dx) * (1.0 - dy) + s01 * dx * (1.0 - dy) + s10 * (1.0 - dx) * dy +
               s11 * dx * dy;
    }
  });
  // The result keeps the source's nodata value but is north-up with positive cell sizes, whatever
  // the signs of the source's.
  return Raster<double>{std::move(cells), GeoTransform{box.min_x, apw, 0.0, box.max_y, 0.0, -aph},
                        Crs::from_epsg(to_epsg), source.nodata};
}

bool north_up(const GeoTransform& t) {
  // Rotation terms within 1e-10 count as none, and rows must run southward.
  return std::abs(t.row_rotation) < 1e-10 && std::abs(t.col_rotation) < 1e-10 &&
         t.pixel_height < 0.0;
}

// Both carry codes: the codes decide. Otherwise identical WKT, else identical
// PROJ texts.
bool same_crs(const Crs& a, const Crs& b) {
  // When only one side has a code the comparison falls to WKT, then to PROJ text; with no matching
  // pair present the CRSs count as different.
  if (a.epsg && b.epsg) return *a.epsg == *b.epsg;
  if (a.wkt && b.wkt) return *a.wkt == *b.wkt;
  return a.proj4 && b.proj4 && *a.proj4 == *b.proj4;
}

bool mergeable(const std::vector<Raster<double>>& rasters) {
  const Raster<double>& first = rasters.front();
  const double pw0 = first.transform.pixel_width, ph0 = std::abs(first.transform.pixel_height);
  for (const Raster<double>& r : rasters)
    if (!north_up(r.transform)) return false;
  for (std::size_t i = 1; i < rasters.size(); ++i) {
    const Raster<double>& r = rasters[i];
    // A raster without a CRS, or a first raster without one, passes this check.
    if (first.crs && r.crs && !same_crs(*first.crs, *r.crs)) return false;
    // Sizes within 1% of the first raster's pass: 10.05 against 10 gives 0.005. The negated form
    // rejects NaN, such as from a zero first size.
    if (!(std::abs((r.transform.pixel_width - pw0) / pw0) <= 0.01)) return false;
    if (!(std::abs((std::abs(r.transform.pixel_height) - ph0) / ph0) <= 0.01)) return false;
  }
  return true;
}

// A rounded offset in whole cells, NaN counting as 0; far-off values are
// clamped, which puts them outside the output all the same.
std::int64_t offset_cells(double quotient) {
  const double rounded = std::round(quotient);
  if (std::isnan(rounded)) return 0;
  // The bounds of 9e18 lie inside the range of int64, so the cast is defined.
  return static_cast<std::int64_t>(std::clamp(rounded, -9.0e18, 9.0e18));
}

}  // namespace

std::uint64_t mosaic_cell_limit(std::uint64_t input_cells) noexcept {
  // Example: 1,000,000 input cells allow 4,000,000 + 1,048,576 = 5,048,576 output cells; the guard
  // saturates at UINT64_MAX instead of overflowing.
  constexpr std::uint64_t kGrowth = 4, kSlack = 1u << 20;
  if (input_cells > (UINT64_MAX - kSlack) / kGrowth) return UINT64_MAX;
  return kGrowth * input_cells + kSlack;
}

std::optional<Raster<double>> mosaic_tile_rasters(std::vector<Raster<double>> rasters,
                                                  const MosaicOptions& options) {
  if (rasters.empty()) return std::nullopt;

  // Zone alignment.
  std::optional<std::uint32_t> reference = options.target_epsg;
  // Without a target, the first raster that carries an EPSG code sets the zone.
  if (!reference)
    for (const Raster<double>& r : rasters)
      if (r.crs && r.crs->epsg) {
        reference = r.crs->epsg;
        break;
      }
  // A reference code that is not a UTM zone turns zone alignment off altogether.
  const std::optional<UtmZone> reference_zone =
      reference ? utm_zone(*reference) : std::optional<UtmZone>();
  bool unaligned = false;
  if (reference_zone) {
    for (Raster<double>& r : rasters) {
      // Rasters without a code, already in the reference, or (below) in a CRS that is not a UTM
      // zone are left as they are.
      if (!r.crs || !r.crs->epsg || *r.crs->epsg == *reference) continue;
      const auto zone = utm_zone(*r.crs->epsg);
      if (!zone) continue;
      // unaligned is consulted only when a single raster remains; with several, a raster still in
      // its own zone is left to mergeable.
      if (auto moved = realign(r, *zone, *reference_zone, *reference, options))
        r = std::move(*moved);
      else
        unaligned = true;
    }
  }
  if (rasters.size() == 1) {
    if (unaligned) return std::nullopt;  // still in another zone than the target
    return std::move(rasters.front());
  }

  if (!mergeable(rasters)) return std::nullopt;

  // The union grid, on the first raster's cell size.
  const Raster<double>& first = rasters.front();
  const double pw0 = first.transform.pixel_width;
  const double ph0 = std::abs(first.transform.pixel_height);
  double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
  // The sum over all inputs sets the cap, so the union may hold up to four times their total cells
  // plus the slack.
  std::uint64_t input_cells = 0;
  for (const Raster<double>& r : rasters) {
    input_cells += cells_of(r);
    const double cols = static_cast<double>(r.cols()), rows = static_cast<double>(r.rows());
    for (const auto& [col, row] : {std::pair{0.0, 0.0}, std::pair{cols, 0.0},
                                   std::pair{0.0, rows}, std::pair{cols, rows}}) {
      // Every corner of every raster widens the union box; for north-up transforms these are its
      // true extremes.
      const auto [x, y] = r.transform.pixel_to_geo_corner(col, row);
      if (x < min_x) min_x = x;
      if (x > max_x) max_x = x;
      if (y < min_y) min_y = y;
      if (y > max_y) max_y = y;
    }
  }
  // Rounding to nearest means an extent of 99.4 cells gives 99, dropping the last partial cell.
  const double out_cols = whole_cells((max_x - min_x) / pw0, false);
  const double out_rows = whole_cells((max_y - min_y) / ph0, false);
  if (!fits(out_rows, out_cols, mosaic_cell_limit(input_cells))) return std::nullopt;

  // The first raster's nodata, else NaN, fills uncovered cells and is also the value never pasted
  // over earlier data.
  const double fill = first.nodata.value_or(kNan);
  const auto rows_out = static_cast<std::size_t>(out_rows);
  const auto cols_out = static_cast<std::size_t>(out_cols);
  Raster<double> mosaic{Grid<double>::filled(rows_out, cols_out, fill),
                        GeoTransform{min_x, pw0, 0.0, max_y, 0.0, -ph0}, first.crs, fill};

  // Later rasters overwrite earlier ones where they have data.
  for (const Raster<double>& r : rasters) {
    // Each origin is rounded to the nearest union cell, so a raster less than half a cell off the
    // lattice is pasted slightly shifted.
    const std::int64_t col_off = offset_cells((r.transform.origin_x - min_x) / pw0);
    const std::int64_t row_off = offset_cells((max_y - r.transform.origin_y) / ph0);
    for (std::size_t row = 0; row < r.rows(); ++row) {
      const std::int64_t target_row = row_off + static_cast<std::int64_t>(row);
      if (target_row < 0 || target_row >= static_cast<std::int64_t>(rows_out)) continue;
      const std::span<const double> in = r.data.row(row);
      const std::span<double> out = mosaic.data.row(static_cast<std::size_t>(target_row));
      for (std::size_t col = 0; col < in.size(); ++col) {
        const std::int64_t target_col = col_off + static_cast<std::int64_t>(col);
        if (target_col < 0 || target_col >= static_cast<std::int64_t>(cols_out)) continue;
        const double v = in[col];
        // Non-finite values and the fill value are skipped, so a later raster's gaps do not erase
        // earlier data; the fill compared is the first raster's nodata for every raster pasted.
        if (std::isfinite(v) && v != fill) out[static_cast<std::size_t>(target_col)] = v;
      }
    }
  }
  return mosaic;
}

}  // namespace velmora::cloud
