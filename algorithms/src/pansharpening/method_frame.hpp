#pragma once
// What every pansharpening method shares. Pan comes first, then the bands in
// stack order: at least one band, each aligned with pan (pan is raster 0,
// band i raster i). A pixel is usable only where pan and every band are finite
// (nodata values are not consulted). Result i sharpens band i; all results
// have pan's shape, transform and CRS and NaN wherever nothing was computed.
//
// Statistics are sums over the usable pixels, each taken in flat order (row
// by row) from 0.0, so each is the same bits on any machine. Sums that do not
// depend on each other run side by side on the pool, one task per sum; work
// that depends on nothing but its pixel is split over the pool by rows.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::pansharpening {

using Bands = std::span<const Raster<double>>;

// Refuses an empty stack with Error::Algorithm(`no_band_message`), then checks
// that every band is aligned with pan.
void check_inputs(const Raster<double>& pan, Bands bands, const char* no_band_message);

// The cells of each band, in band order.
std::vector<const double*> band_cells(Bands bands);

// Usable pixels in flat order: 1 where pan and every band are finite.
struct UsablePixels {
  std::vector<std::uint8_t> mask;
  std::size_t count = 0;
};
UsablePixels usable_pixels(const Raster<double>& pan, Bands bands);

// x[i] - mean at pixel i (mean 0.0 leaves x as it is, -0.0 included).
struct Deviation {
  const double* x;
  double mean = 0.0;
};

// The sum over the usable pixels of a's deviation, or of the product of a's
// and b's deviations.
struct SumOf {
  Deviation a;
  std::optional<Deviation> b;
};
inline SumOf sum_of(Deviation a) { return {a, std::nullopt}; }
inline SumOf sum_of_products(Deviation a, Deviation b) { return {a, b}; }

// Every sum of `terms`, each in flat order from 0.0, computed side by side.
std::vector<double> usable_sums(const UsablePixels& usable, std::span<const SumOf> terms);

// The sharpened bands: n grids of pan's shape in one row-major buffer (band,
// row, col), with pan's transform and CRS.
struct SharpenedBands {
  Buffer<double> cells;
  std::size_t bands = 0, rows = 0, cols = 0;
  GeoTransform transform;
  std::optional<Crs> crs;

  // Results for `n` bands of pan's shape, cells not yet written.
  static SharpenedBands like(const Raster<double>& pan, std::size_t n);
  // Band k's cells, row-major; a method may keep working values there until
  // it writes the results.
  std::span<double> cells_of(std::size_t k) noexcept {
    return {cells.data() + k * rows * cols, rows * cols};
  }
  // Band k as a raster of its own (a copy), nodata NaN.
  Raster<double> band(std::size_t k) const;
};

// Row by row on the pool: `fill(r, out)` with out[k] band k's row r. Inner
// loops can then run along a row, each pixel's arithmetic still in the
// method's own order.
template <class Fill>
void fill_rows(SharpenedBands& results, Fill&& fill) {
  if (results.rows == 0 || results.cols == 0) return;  // 2^40 rows of nothing take hours
  par_for_rows(results.rows, [&](std::size_t r) {
    std::vector<std::span<double>> band_rows;
    for (std::size_t k = 0; k < results.bands; ++k)
      band_rows.push_back(results.cells_of(k).subspan(r * results.cols, results.cols));
    fill(r, std::span<const std::span<double>>(band_rows));
  });
}

// NaN at the row's pixels that are not usable (`usable` points at the row's
// first pixel in the mask).
inline void keep_usable(std::span<double> row, const std::uint8_t* usable) {
  for (std::size_t c = 0; c < row.size(); ++c)
    if (!usable[c]) row[c] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace velmora::pansharpening
