/*
 * Backs the shared pansharpening frame: input checks, a mask of pixels where pan and every band
 * are finite, and sums over that mask taken in flat order so that parallel runs give identical
 * bits. Results for all bands live in one buffer, from which band copies out one raster.
 */
#include "pansharpening/method_frame.hpp"

#include <algorithm>
#include <cmath>

#include "pool.hpp"
#include "raster/validate.hpp"

namespace velmora::pansharpening {

void check_inputs(const Raster<double>& pan, Bands bands, const char* no_band_message) {
  if (bands.empty()) throw Error::algorithm(no_band_message);
  std::vector<const Raster<double>*> all{&pan};
  for (const auto& band : bands) all.push_back(&band);
  check_aligned(all);
}

std::vector<const double*> band_cells(Bands bands) {
  std::vector<const double*> cells;
  for (const auto& band : bands) cells.push_back(band.data.data());
  return cells;
}

UsablePixels usable_pixels(const Raster<double>& pan, Bands bands) {
  // An empty raster gives an empty mask with count 0, which Gram-Schmidt then rejects.
  if (pan.has_no_cells()) return {};
  const std::size_t cols = pan.cols();
  const std::vector<const double*> band = band_cells(bands);
  UsablePixels usable{std::vector<std::uint8_t>(pan.data.size()), 0};
  // Each row task writes only its own slot, and the slots are added in row order afterwards, so no
  // counter is shared.
  std::vector<std::size_t> per_row(pan.rows(), 0);
  par_for_rows(pan.rows(), [&](std::size_t r) {
    std::size_t count = 0;
    for (std::size_t i = r * cols; i < (r + 1) * cols; ++i) {
      bool finite = std::isfinite(pan.data[i]);
      for (const double* b : band) finite &= std::isfinite(b[i]);
      usable.mask[i] = finite;
      count += finite;
    }
    per_row[r] = count;
  });
  for (std::size_t count : per_row) usable.count += count;
  return usable;
}

std::vector<double> usable_sums(const UsablePixels& usable, std::span<const SumOf> terms) {
  std::vector<double> sums(terms.size(), 0.0);
  const std::uint8_t* ok = usable.mask.data();
  const std::size_t size = usable.mask.size();
  // A term is one pass over every pixel: a poll before each.
  parallel_indices(std::size_t(0), terms.size(), carrying_cancellation([&](std::size_t k) {
    const Deviation a = terms[k].a;
    double s = 0.0;
    // With b, the term is the sum of products of deviations; without it, the plain sum of
    // deviations, which with mean 0.0 is the raw sum used for means.
    if (const auto& b = terms[k].b) {
      // One task walks all indices in flat order from 0.0, so the result does not depend on
      // scheduling.
      for (std::size_t i = 0; i < size; ++i)
        if (ok[i]) s += (a.x[i] - a.mean) * (b->x[i] - b->mean);
    } else {
      for (std::size_t i = 0; i < size; ++i)
        if (ok[i]) s += a.x[i] - a.mean;
    }
    sums[k] = s;
  }));
  return sums;
}

SharpenedBands SharpenedBands::like(const Raster<double>& pan, std::size_t n) {
  return {Buffer<double>(n * pan.rows() * pan.cols()), n, pan.rows(), pan.cols(), pan.transform,
          pan.crs};
}

Raster<double> SharpenedBands::band(std::size_t k) const {
  const std::size_t size = rows * cols;
  // Band k occupies cells k*rows*cols to (k+1)*rows*cols; with 2 rows and 3 cols, band 1 is cells
  // 6 to 11.
  Buffer<double> copy(cells.begin() + std::ptrdiff_t(k * size),
                      cells.begin() + std::ptrdiff_t((k + 1) * size));
  auto raster = Raster<double>::from_vec(std::move(copy), rows, cols);
  raster.transform = transform;
  raster.crs = crs;
  // A NaN nodata matches the NaN the methods leave at pixels they did not compute.
  raster.nodata = std::numeric_limits<double>::quiet_NaN();
  return raster;
}

}  // namespace velmora::pansharpening
