// The Brovey transform (Gillespie, Kahle and Walker 1987): a band keeps its
// share of the pixel's brightness, and the brightness becomes pan's.

#include "pansharpening/brovey.hpp"

#include <cmath>
#include <limits>

namespace velmora::pansharpening {

SharpenedBands brovey(const Raster<double>& pan, Bands bands) {
  check_inputs(pan, bands, "Brovey needs at least one MS band");
  const std::size_t n = bands.size(), cols = pan.cols();
  const std::vector<const double*> band = band_cells(bands);
  const double inv_n = 1.0 / double(n);
  SharpenedBands results = SharpenedBands::like(pan, n);
  fill_rows(results, [&](std::size_t r, std::span<const std::span<double>> out) {
    for (std::size_t c = 0, i = r * cols; c < cols; ++c, ++i) {
      // NaN unless pan and every band are finite and the bands' mean positive.
      double ratio = std::numeric_limits<double>::quiet_NaN();
      double sum = 0.0;
      bool finite = std::isfinite(pan.data[i]);
      for (const double* b : band) {
        finite &= std::isfinite(b[i]);
        sum += b[i];
      }
      const double mean = sum * inv_n;
      if (finite && mean > 0.0) ratio = pan.data[i] / mean;
      for (std::size_t k = 0; k < n; ++k) out[k][c] = band[k][i] * ratio;
    }
  });
  return results;
}

}  // namespace velmora::pansharpening
