// Analytical hillshading after Horn (1981, "Hill shading and the reflectance
// map"): the Lambertian brightness of the surface normal of Horn's gradient.
// The light's sines and cosines are worked out once per call, not per cell.

#include "terrain/hillshade.hpp"

#include "terrain/horn_map.hpp"

namespace velmora::terrain {

namespace {
// Faces turned away from the light are black; NaN stays NaN.
double clamp_unit(double b) noexcept {
  if (b < 0.0) return 0.0;
  if (b > 1.0) return 1.0;
  return b;
}
}  // namespace

Raster<double> hillshade(const Raster<double>& dem, const HillshadeParams& params) {
  const Light light = Light::from_degrees(params.azimuth, params.altitude);
  const bool normalized = params.normalized;
  return map_horn_gradient(
      dem,
      [light, normalized](const Gradient& g) {
        const double p = g.dzdx, q = g.dzdy;
        const double b = clamp_unit(light.facing(p, q) / std::sqrt(1.0 + p * p + q * q));
        return normalized ? b : grey_level(b);
      },
      params.z_factor);
}

}  // namespace velmora::terrain
