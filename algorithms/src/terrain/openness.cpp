// Topographic openness (Yokoyama, Shirasawa and Pike, 2002): the mean zenith
// angle of the terrain horizon over a fan of directions. Positive openness
// looks at the terrain above the cell, negative openness at the terrain below
// it (the horizon scan in depression mode).

#include "terrain/openness.hpp"

#include <algorithm>

#include "terrain/horizon_fan.hpp"

namespace velmora::terrain {

Raster<double> compute_openness(const Raster<double>& dem, std::size_t radius,
                                std::size_t directions, bool positive) {
  const double n = double(directions);
  return map_horizon_fan(
      dem, radius, directions, positive ? HorizonMode::Elevation : HorizonMode::Depression,
      [](double h) { return (1.5707963267948966 - std::max(h, 0.0)) * 57.29577951308232; },
      [n](double sum) { return sum / n; });
}

}  // namespace velmora::terrain
