// Slope: the angle (or percent rise) of Horn's (1981) 3x3 gradient, whose
// length is the tangent of the slope angle. The unit is a template argument
// picked once per call, so the per-cell kernel never tests it.

#include "terrain/slope.hpp"

#include <cmath>

#include "terrain/horn_map.hpp"

namespace velmora::terrain {

namespace {
constexpr double kRadToDeg = 57.29577951308232;

double tangent(const Gradient& g) noexcept { return std::sqrt(g.dzdx * g.dzdx + g.dzdy * g.dzdy); }

// The tangent vectorises; the arc tangent is the library's, cell by cell.
template <SlopeUnits Units>
Raster<double> slope_in(const Raster<double>& dem) {
  if constexpr (Units == SlopeUnits::Percent)
    return map_horn_gradient(dem, [](const Gradient& g) { return tangent(g) * 100.0; });
  return map_horn_gradient(dem, tangent, [](double t) {
    if constexpr (Units == SlopeUnits::Degrees) return std::atan(t) * kRadToDeg;
    else return std::atan(t);
  });
}
}  // namespace

Raster<double> slope(const Raster<double>& dem, SlopeUnits units) {
  switch (units) {
    case SlopeUnits::Percent: return slope_in<SlopeUnits::Percent>(dem);
    case SlopeUnits::Radians: return slope_in<SlopeUnits::Radians>(dem);
    case SlopeUnits::Degrees: break;
  }
  return slope_in<SlopeUnits::Degrees>(dem);
}

}  // namespace velmora::terrain
