// Analytical hillshading after Horn (1981, "Hill shading and the reflectance
// map"): the Lambertian brightness of the surface normal of Horn's gradient.
// The light's sines and cosines are worked out once per call, not per cell.

#include "terrain/hillshade.hpp"

#include "terrain/horn_map.hpp"

namespace velmora::terrain {

namespace {
// Faces turned away from the light are black; NaN stays NaN.
double clamp_unit(double b) noexcept {
  const double floor = b < 0.0 ? 0.0 : b;
  return floor > 1.0 ? 1.0 : floor;
}

template <bool Normalized>
Raster<double> hillshade_in(const Raster<double>& dem, const HillshadeParams& params) {
  const Light light = Light::from_degrees(params.azimuth, params.altitude);
  return map_horn_gradient(
      dem,
      [light](const Gradient& g) {
        const double p = g.dzdx, q = g.dzdy;
        const double b = clamp_unit(light.facing(p, q) / std::sqrt(1.0 + p * p + q * q));
        if constexpr (Normalized) return b;
        else return grey_level(b);
      },
      params.z_factor);
}
}  // namespace

Raster<double> hillshade(const Raster<double>& dem, const HillshadeParams& params) {
  return params.normalized ? hillshade_in<true>(dem, params) : hillshade_in<false>(dem, params);
}

}  // namespace velmora::terrain
