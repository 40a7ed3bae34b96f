#pragma once
// What every pansharpening method shares. Pan comes first, then the bands in
// stack order: at least one band, each aligned with pan (pan is raster 0,
// band i raster i). A pixel is usable only where pan and every band are finite
// (nodata values are not consulted). Result i sharpens band i and has pan's
// shape, transform and CRS, NaN as nodata and NaN wherever nothing was
// computed.
//
// Statistics are sums over the usable pixels in flat order (row by row),
// each starting at 0.0, so they are the same bits on any machine; they run on
// the calling thread. Per-pixel work that depends on nothing but its pixel
// runs on the pool.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "par_map.hpp"
#include "raster/raster.hpp"

namespace velmora::pansharpening {

using Bands = std::span<const Raster<double>>;

// Refuses an empty stack with Error::Algorithm(`no_band_message`), then checks
// that every band is aligned with pan.
void check_inputs(const Raster<double>& pan, Bands bands, const char* no_band_message);

// Usable pixels in flat order: 1 where pan and every band are finite.
struct UsablePixels {
  std::vector<std::uint8_t> mask;
  std::size_t count = 0;
};
UsablePixels usable_pixels(const Raster<double>& pan, Bands bands);

// The cells of each band, in band order.
std::vector<const double*> band_cells(Bands bands);

// One result per band: for every pixel i, `pixel(i, out)` returns whether it
// computes the pixel and, if so, has written its n values to out[0..n). The
// pixels run on the pool; each result starts as NaN.
template <class Pixel>
std::vector<Raster<double>> sharpen_each_pixel(const Raster<double>& pan, std::size_t n,
                                               Pixel&& pixel) {
  const std::size_t rows = pan.rows(), cols = pan.cols();
  std::vector<Grid<double>> outputs;
  outputs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) outputs.push_back(Grid<double>::uninitialized(rows, cols));

  par_for_rows(rows, [&](std::size_t r) {
    // Each worker touches its own rows first.
    for (auto& output : outputs) {
      const auto row = output.row(r);
      std::fill(row.begin(), row.end(), std::numeric_limits<double>::quiet_NaN());
    }
    std::vector<double> values(n);
    for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) {
      if (!pixel(i, values.data())) continue;
      for (std::size_t k = 0; k < n; ++k) outputs[k][i] = values[k];
    }
  });

  std::vector<Raster<double>> results;
  results.reserve(n);
  for (auto& output : outputs) results.push_back(Raster<double>::derived_from(pan, std::move(output)));
  return results;
}

}  // namespace velmora::pansharpening
