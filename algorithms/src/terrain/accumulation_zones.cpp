// Accumulation zones: the four sign classes of plan and profile curvature from
// the Evans-Young derivatives of each 3x3 window, from concave in both (flow
// gathers) to convex in both (flow spreads).

#include "terrain/accumulation_zones.hpp"

#include <cmath>
#include <limits>

#include "terrain/curvature_forms.hpp"
#include "terrain/surface_derivatives.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

namespace {
// Both curvatures come from the same window, so one pass computes both. The
// class is computed without branches: signs of curvature on real terrain are
// too irregular to predict.
double zone(double plan, double profile) noexcept {
  if (std::isnan(plan) || std::isnan(profile)) return std::numeric_limits<double>::quiet_NaN();
  static constexpr double kZoneBySigns[4] = {4.0, 3.0, 2.0, 1.0};
  return kZoneBySigns[2 * int(plan < 0.0) + int(profile < 0.0)];
}
}  // namespace

Raster<double> accumulation_zones(const Raster<double>& dem) {
  const EvansYoung derivatives(dem.transform.pixel_width);
  return map_window3(dem, [&](std::size_t) {
    return [=](const Window3& w) {
      const SurfaceDerivatives d = derivatives(w);
      return zone(plan_curvature(d), profile_curvature(d));
    };
  });
}

}  // namespace velmora::terrain
