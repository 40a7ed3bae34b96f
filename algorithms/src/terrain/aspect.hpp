#pragma once
#include <cmath>
#include <limits>

#include "raster/raster.hpp"
#include "terrain/horn_gradient.hpp"

namespace velmora::terrain {

// Compass8: 1 north, 2 north-east, ... 8 north-west, 45-degree sectors centred
// on the eight directions.
enum class AspectOutput { Degrees, Radians, Compass8 };

// The direction the surface faces downhill, clockwise from north (the previous
// row), from Horn's gradient with metric per-row cell sizes. Level cells (both
// gradient components below 1e-10) have no direction and are NaN.
Raster<double> aspect(const Raster<double>& dem, AspectOutput output);

// Downhill direction of a gradient in radians, 0 (north) to 2 pi inclusive;
// NaN when level.
inline double downslope_direction(const Gradient& g) noexcept {
  constexpr double kLevel = 1e-10;
  constexpr double kFullTurn = 6.283185307179586;
  if (std::abs(g.dzdx) < kLevel && std::abs(g.dzdy) < kLevel)
    return std::numeric_limits<double>::quiet_NaN();
  // atan2(east, north) of the downhill vector (-dz/dx, +dz/dy): rows grow south.
  const double a = std::atan2(-g.dzdx, g.dzdy);
  return a < 0.0 ? a + kFullTurn : a;
}

}  // namespace velmora::terrain
