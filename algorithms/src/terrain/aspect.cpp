// Aspect: the downhill direction of Horn's (1981) gradient, clockwise from
// north. The direction itself is `downslope_direction` in the header, shared
// with northness and eastness so that neither has to store an aspect raster.

#include "terrain/aspect.hpp"

#include "terrain/horn_map.hpp"

namespace velmora::terrain {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Sector code 1..8 of an azimuth in degrees; NaN stays NaN.
double compass8(double degrees) noexcept {
  if (std::isnan(degrees)) return degrees;
  if (degrees < 22.5 || degrees >= 337.5) return 1.0;
  double code = 2.0;
  for (double next_sector = 67.5; degrees >= next_sector; next_sector += 45.0) code += 1.0;
  return code;
}

}  // namespace

Raster<double> aspect(const Raster<double>& dem, AspectOutput output) {
  switch (output) {
    case AspectOutput::Radians:
      return map_horn_gradient(dem, [](const Gradient& g) { return downslope_direction(g); });
    case AspectOutput::Compass8:
      return map_horn_gradient(
          dem, [](const Gradient& g) { return compass8(downslope_direction(g) * kRadToDeg); });
    case AspectOutput::Degrees: break;
  }
  // The gradient vectorises; the library's atan2 runs cell by cell.
  return map_horn_gradient(
      dem, [](const Gradient& g) { return g; },
      [](const Gradient& g) { return downslope_direction(g) * kRadToDeg; });
}

}  // namespace velmora::terrain
