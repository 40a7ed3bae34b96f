#include "pansharpening/method_frame.hpp"

#include <cmath>

#include "par_map.hpp"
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
  const std::size_t cols = pan.cols();
  const std::vector<const double*> band = band_cells(bands);
  UsablePixels usable{std::vector<std::uint8_t>(pan.data.size()), 0};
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

}  // namespace velmora::pansharpening
