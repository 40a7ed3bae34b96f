#pragma once
#include <cmath>

#include "raster/raster.hpp"

namespace velmora::terrain {

struct HillshadeParams {
  double azimuth = 315.0;  // direction of the light, degrees clockwise from north
  double altitude = 45.0;  // height of the light above the horizon, degrees
  double z_factor = 1.0;   // multiplies both gradient components
  bool normalized = false;  // true: brightness in [0, 1]; false: grey levels 0..255
};

// Brightness of a matte (Lambertian) surface under one distant light: the
// cosine of the angle between the surface normal (Horn's gradient, metric
// per-row cell sizes) and the light, clamped to [0, 1]. Angles are not
// validated; they enter the formulas as given.
Raster<double> hillshade(const Raster<double>& dem, const HillshadeParams& params);

// A distant light, as the sines and cosines the brightness formula takes:
// A = 450 degrees - azimuth (a mathematical angle, counter-clockwise from east)
// and the zenith angle Z = 90 degrees - altitude.
struct Light {
  double sin_a, cos_a, cos_z, sin_z;

  static Light from_degrees(double azimuth, double altitude) noexcept {
    constexpr double kDegToRad = 0.017453292519943295;
    const double a = ((360.0 - azimuth) + 90.0) * kDegToRad;
    const double z = (90.0 - altitude) * kDegToRad;
    return {std::sin(a), std::cos(a), std::cos(z), std::sin(z)};
  }

  // The normal (-p, q, 1) in east, north, up components (q is the rise towards
  // the next row, i.e. south) dotted with the unit vector towards the light;
  // divide by sqrt(1 + p^2 + q^2) for the cosine of the incidence angle.
  double facing(double p, double q) const noexcept {
    return cos_z + sin_z * (sin_a * q - cos_a * p);
  }
};

// Brightness in [0, 1] as an integer grey level 0..255, halves away from zero
// (std::round's bits, NaN kept), without a call into libm so that kernels
// vectorise. Adding and removing 2^52 rounds a level below 2^52 to the nearest
// whole number with ties to even; the exact remainder finds the ties that went
// down.
inline double grey_level(double brightness) noexcept {
  const double level = 255.0 * brightness;
  const double nearest = (level + 0x1p52) - 0x1p52;
  return std::copysign(nearest + (level - nearest == 0.5 ? 1.0 : 0.0), level);
}

}  // namespace velmora::terrain
