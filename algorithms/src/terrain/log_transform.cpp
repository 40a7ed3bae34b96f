// Sign-preserving logarithm, for displaying or modelling quantities whose
// magnitudes span orders of magnitude on both sides of zero.

#include "terrain/log_transform.hpp"

#include <cmath>

#include "par_map.hpp"

namespace velmora::terrain {

Raster<double> log_transform(const Raster<double>& raster) {
  auto cells = par_map_rows(raster.rows(), raster.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> in = raster.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c) {
      const double x = in[c];
      if (!raster.is_valid(x)) continue;
      // ln(|x| + 1) as written, not log1p: the sum is part of the definition.
      out[c] = std::copysign(1.0, x) * std::log(std::abs(x) + 1.0);
    }
  });
  return Raster<double>::derived_from(raster, std::move(cells));
}

}  // namespace velmora::terrain
