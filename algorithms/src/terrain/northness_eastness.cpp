// Northness and eastness: the cosine and sine of the aspect of Horn's (1981)
// gradient, continuous where the aspect itself jumps from 360 back to 0.

#include "terrain/northness_eastness.hpp"

#include <cmath>

#include "terrain/aspect.hpp"
#include "terrain/horn_map.hpp"

namespace velmora::terrain {

// One pass each: the aspect never needs to be stored.
Raster<double> northness(const Raster<double>& dem) {
  return map_horn_gradient(dem, [](const Gradient& g) { return std::cos(downslope_direction(g)); });
}

Raster<double> eastness(const Raster<double>& dem) {
  return map_horn_gradient(dem, [](const Gradient& g) { return std::sin(downslope_direction(g)); });
}

}  // namespace velmora::terrain
