// Terrain ruggedness index after Riley, DeGloria and Elliot (1999): the root
// mean square of the elevation differences between a cell and its valid 3 x 3
// neighbours (a mean, so that cells missing some neighbours stay comparable with
// the rest).

#include "terrain/tri.hpp"

#include <cmath>
#include <limits>

#include "window/window3.hpp"

namespace velmora::terrain {

Raster<double> tri(const Raster<double>& dem) {
  // Invalid neighbours (NaN or nodata) add nothing, without a branch, so that
  // the kernel vectorises: the squares are summed in window order, and adding
  // +0 leaves a sum of squares unchanged.
  const double nodata = dem.nodata.value_or(std::numeric_limits<double>::quiet_NaN());
  return map_window3(
      dem,
      [nodata](std::size_t) {
        return [nodata](const Window3& w) {
          const double z = w.z5;
          double squares = 0.0, n = 0.0;
          for (const double v : {w.z1, w.z2, w.z3, w.z4, w.z6, w.z7, w.z8, w.z9}) {
            const bool valid = v == v && v != nodata;
            const double d = v - z;
            squares += valid ? d * d : 0.0;
            n += valid ? 1.0 : 0.0;
          }
          return n == 0.0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(squares / n);
        };
      },
      CentreRule::NanOrNodata, NeighbourRule::Any);
}

}  // namespace velmora::terrain
