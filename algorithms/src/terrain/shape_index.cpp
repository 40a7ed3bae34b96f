// Shape index and curvedness (Koenderink and van Doorn 1992) from the
// principal values of each 3x3 window's Hessian (Zevenbergen-Thorne second
// derivatives); a symmetric 2x2 matrix has them in closed form.

#include "terrain/shape_index.hpp"

#include <cmath>
#include <limits>

#include "terrain/surface_derivatives.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {

constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kTiny = 1e-20;

struct PrincipalValues {
  double k1, k2;  // k1 >= k2
};

// Eigenvalues of the symmetric matrix ((r, s), (s, t)).
PrincipalValues principal_values(const SurfaceDerivatives& d) noexcept {
  const double mean = (d.r + d.t) / 2.0;
  const double half_difference = (d.r - d.t) / 2.0;
  const double radius = std::sqrt(half_difference * half_difference + d.s * d.s);
  return {mean + radius, mean - radius};
}

double shape_index_of(PrincipalValues k) noexcept {
  if (std::abs(k.k1 - k.k2) >= kTiny) return kTwoOverPi * std::atan((k.k1 + k.k2) / (k.k1 - k.k2));
  if (std::abs(k.k1) >= kTiny) return k.k1 > 0.0 ? 1.0 : -1.0;  // umbilic: bowl or dome
  return std::numeric_limits<double>::quiet_NaN();              // planar: no shape
}

double curvedness_of(PrincipalValues k) noexcept {
  return std::sqrt((k.k1 * k.k1 + k.k2 * k.k2) / 2.0);
}

template <class Measure>
Raster<double> map_principal_values(const Raster<double>& dem, Measure measure) {
  // Only the second derivatives are used; the unused first ones fold away.
  const ZevenbergenThorne derivatives(dem.transform.pixel_width);
  return map_window3(dem, [&](std::size_t) {
    return [=](const Window3& w) { return measure(principal_values(derivatives(w))); };
  });
}

}  // namespace

Raster<double> shape_index(const Raster<double>& dem) {
  return map_principal_values(dem, [](PrincipalValues k) { return shape_index_of(k); });
}

Raster<double> curvedness(const Raster<double>& dem) {
  return map_principal_values(dem, [](PrincipalValues k) { return curvedness_of(k); });
}

}  // namespace velmora::terrain
