// Multidirectional hillshade: four Lambertian shadings of Horn's (1981)
// gradient, each weighted by how nearly its light lines up with the cell's
// aspect; the weights need no angle, only the gradient's components.

#include "terrain/multidirectional_hillshade.hpp"

#include <array>
#include <cmath>

#include "terrain/hillshade.hpp"
#include "terrain/horn_map.hpp"

namespace velmora::terrain {

namespace {

// Fixed values of sin and cos of A = 450 - azimuth for azimuths 225, 270, 315
// and 360 degrees, and of Z = 45 degrees, so that every platform shades alike.
constexpr double kCosZ = 0.7071067811865476;
constexpr double kSinZ = 0.7071067811865475;
constexpr std::array<Light, 4> kLights = {{
    {-0.7071067811865475, -0.7071067811865477, kCosZ, kSinZ},
    {1.2246467991473532e-16, -1.0, kCosZ, kSinZ},
    {0.7071067811865476, -0.7071067811865475, kCosZ, kSinZ},
    {1.0, 6.123233995736766e-17, kCosZ, kSinZ},
}};
constexpr double kLevel = 1e-20;

// max(0, x), with NaN giving 0.
double positive_part(double x) noexcept { return x > 0.0 ? x : 0.0; }

double blended_brightness(const Gradient& g) noexcept {
  const double p = g.dzdx, q = g.dzdy;
  const double gradient2 = p * p + q * q;
  const double norm = std::sqrt(1.0 + gradient2);
  std::array<double, 4> b;
  for (std::size_t k = 0; k < 4; ++k) b[k] = positive_part(kLights[k].facing(p, q) / norm);

  if (gradient2 < kLevel) return std::fmin(1.0, (b[0] + b[1] + b[2] + b[3]) / 4.0);

  // cos^2 of the angle between the cell's aspect and the light's azimuth.
  double weighted = 0.0, weights = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const double along = kLights[k].sin_a * p + kLights[k].cos_a * q;
    const double w = positive_part(1.0 - along * along / gradient2);
    weighted += w * b[k];
    weights += w;
  }
  if (!(weights > 0.0)) return 0.0;
  return std::fmin(1.0, weighted / weights);
}

}  // namespace

Raster<double> multidirectional_hillshade(const Raster<double>& dem) {
  return map_horn_gradient(dem,
                           [](const Gradient& g) { return grey_level(blended_brightness(g)); });
}

}  // namespace velmora::terrain
