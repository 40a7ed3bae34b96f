#include "terrain/slope.hpp"

#include <cmath>

#include "terrain/cell_sizes.hpp"
#include "terrain/window3x3.hpp"

namespace velmora::terrain {

namespace {
constexpr double kRadToDeg = 57.29577951308232;

template <SlopeUnits Units>
Raster<double> slope_in(const Raster<double>& dem, const CellSizes& sizes) {
  return map_window3(dem, [&](std::size_t row) {
    const auto [dx, dy] = sizes.at_row(row);
    return [dx, dy](const Window3& w) {
      const Gradient g = horn_gradient(w, dx, dy);
      const double tangent = std::sqrt(g.dzdx * g.dzdx + g.dzdy * g.dzdy);
      if constexpr (Units == SlopeUnits::Degrees) return std::atan(tangent) * kRadToDeg;
      if constexpr (Units == SlopeUnits::Percent) return tangent * 100.0;
      if constexpr (Units == SlopeUnits::Radians) return std::atan(tangent);
    };
  });
}
}  // namespace

Raster<double> slope(const Raster<double>& dem, SlopeUnits units) {
  const CellSizes sizes = CellSizes::for_dem(dem);
  switch (units) {
    case SlopeUnits::Percent: return slope_in<SlopeUnits::Percent>(dem, sizes);
    case SlopeUnits::Radians: return slope_in<SlopeUnits::Radians>(dem, sizes);
    case SlopeUnits::Degrees: break;
  }
  return slope_in<SlopeUnits::Degrees>(dem, sizes);
}

}  // namespace velmora::terrain
