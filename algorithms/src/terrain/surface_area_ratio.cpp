// Surface area ratio after Jenness (2004): the eight triangles fanning out from
// a cell's centre to consecutive neighbours (clockwise from east) tile the
// square between the neighbours' centres; their summed 3-D area over their
// planar area (4 dx dy) measures how folded the surface is.

#include "terrain/surface_area_ratio.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "window/window3.hpp"

namespace velmora::terrain {

namespace {
struct Neighbour {
  int dr, dc;
  double Window3::*value;
};

// Clockwise from east, not D8's counter-clockwise order: the triangle areas are
// summed in this order, and the rounding of the ratio follows it.
constexpr std::array<Neighbour, 8> kCycle = {{
    {0, 1, &Window3::z6}, {1, 1, &Window3::z9}, {1, 0, &Window3::z8}, {1, -1, &Window3::z7},
    {0, -1, &Window3::z4}, {-1, -1, &Window3::z1}, {-1, 0, &Window3::z2}, {-1, 1, &Window3::z3},
}};
}  // namespace

Raster<double> surface_area_ratio(const Raster<double>& dem) {
  const double dx = std::abs(dem.transform.pixel_width);
  const double dy = std::abs(dem.transform.pixel_height);
  const std::optional<double> nodata = dem.nodata;
  return map_window3(dem, [&](std::size_t) {
    return [&](const Window3& w) {
      const double z = w.z5;
      double planar = 0.0, surface = 0.0;
      for (std::size_t k = 0; k < kCycle.size(); ++k) {
        const Neighbour& a = kCycle[k];
        const Neighbour& b = kCycle[(k + 1) % kCycle.size()];
        const double e1 = w.*a.value, e2 = w.*b.value;
        if (nodata && (e1 == *nodata || e2 == *nodata))
          return std::numeric_limits<double>::quiet_NaN();
        const double ux = a.dc * dx, uy = -a.dr * dy, uz = e1 - z;
        const double wx = b.dc * dx, wy = -b.dr * dy, wz = e2 - z;
        const double cross_x = uy * wz - wy * uz;
        const double cross_y = uz * wx - ux * wz;
        const double cross_z = ux * wy - wx * uy;
        planar += std::abs(cross_z) / 2.0;
        surface += std::sqrt(cross_x * cross_x + cross_y * cross_y + cross_z * cross_z) / 2.0;
      }
      return planar > 1e-20 ? surface / planar : std::numeric_limits<double>::quiet_NaN();
    };
  });
}

}  // namespace velmora::terrain
