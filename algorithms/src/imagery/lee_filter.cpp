// Lee's (1980) adaptive filter: a local linear minimum-mean-square-error
// estimate under multiplicative speckle, from the moments of a square window.

#include "imagery/lee_filter.hpp"

#include "valid_value.hpp"
#include "window/lee_window.hpp"

namespace velmora::imagery {

Raster<double> lee_filter(const Raster<double>& image, std::size_t window_size, double looks) {
  const lee::Speckle speckle = lee::check_parameters(window_size, looks);
  const ValidValue valid(image);
  return lee::map_valid_centres(
      image, speckle.half, [&](std::size_t, std::size_t, double z, const lee::Window& w) {
        lee::Moments m;
        for (std::size_t i = w.r0; i <= w.r1; ++i) {
          const double* row = image.data.row(i).data();
          for (std::size_t j = w.c0; j <= w.c1; ++j)
            if (valid(row[j])) m.add(row[j]);
        }
        return lee::weighted(m, z, speckle.cu2);
      });
}

}  // namespace velmora::imagery
