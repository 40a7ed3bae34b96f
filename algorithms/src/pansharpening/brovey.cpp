// The Brovey transform (Gillespie, Kahle and Walker 1987): a band keeps its
// share of the pixel's brightness, and the brightness becomes pan's.

#include "pansharpening/brovey.hpp"

#include <cmath>

namespace velmora::pansharpening {

std::vector<Raster<double>> brovey(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "Brovey needs at least one MS band");
  const std::size_t n = bands.size();
  const std::vector<const double*> band = band_cells(bands);
  const double inv_n = 1.0 / double(n);
  return sharpen_each_pixel(pan, n, [&](std::size_t i, double* out) {
    const double p = pan.data[i];
    if (!std::isfinite(p)) return false;
    double sum = 0.0;
    for (const double* b : band) {
      if (!std::isfinite(b[i])) return false;
      sum += b[i];
    }
    const double mean = sum * inv_n;
    if (!(mean > 0.0)) return false;
    const double ratio = p / mean;
    for (std::size_t k = 0; k < n; ++k) out[k] = band[k][i] * ratio;
    return true;
  });
}

}  // namespace velmora::pansharpening
