// Terrain ruggedness index after Riley, DeGloria and Elliot (1999): the root
// mean square of the elevation differences between a cell and its valid 3 x 3
// neighbours (a mean, so that cells missing some neighbours stay comparable with
// the rest).

#include "terrain/tri.hpp"

#include <cmath>
#include <limits>

#include "window/radius_window.hpp"

namespace velmora::terrain {

Raster<double> tri(const Raster<double>& dem) {
  return map_radius_window(dem, 1, [&](std::size_t r, std::size_t c) {
    const double z = dem.data(r, c);
    double squares = 0.0;
    std::size_t n = 0;
    for_each_neighbour(dem.data, r, c, 1, [&](double v) {
      if (!dem.is_valid(v)) return;
      const double d = v - z;
      squares += d * d;
      ++n;
    });
    return n == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(squares / double(n));
  });
}

}  // namespace velmora::terrain
