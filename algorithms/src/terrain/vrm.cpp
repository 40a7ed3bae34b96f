// Vector ruggedness measure (Sappington, Longshore and Thompson 2007): how much
// the unit surface normals in a window disagree. Each cell's normal comes once
// from its Horn gradient; the window sums of the normals slide with the shared
// window-sums engine.

#include "terrain/vrm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "terrain/horn_gradient.hpp"
#include "window/window3.hpp"
#include "window/window_sums.hpp"

namespace velmora::terrain {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 6.283185307179586;

std::array<double, 3> unit_normal(const Window3& w, double cell_size) {
  const Gradient g = horn_gradient(w, cell_size, cell_size);
  const double p = g.dzdx, q = g.dzdy;
  const double theta = std::atan(std::sqrt(p * p + q * q));
  double phi = std::atan2(-q, -p);
  if (phi < 0.0) phi += kTwoPi;
  if (std::abs(p) < 1e-15 && std::abs(q) < 1e-15) phi = 0.0;
  return {std::sin(theta) * std::sin(phi), std::sin(theta) * std::cos(phi), std::cos(theta)};
}
}  // namespace

Raster<double> vrm(const Raster<double>& dem, std::size_t radius) {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  if (rows < 3 || cols < 3) throw Error::algorithm("DEM must be at least 3\u00d73 for VRM");
  // The normal (x, y, z) of every cell whose eight neighbours are non-NaN,
  // whatever the cell holds itself; NaN elsewhere.
  const double cell_size = std::abs(dem.transform.pixel_width);
  const auto normals = map_window3_n<3>(
      dem, [&](std::size_t) { return [&](const Window3& w) { return unit_normal(w, cell_size); }; },
      CentreRule::Ignored);

  // One cell more than the radius, so that every window lies among the
  // interior cells (a radius beyond the grid already leaves nothing to do).
  const std::size_t margin = radius < std::max(rows, cols) ? radius + 1 : radius;
  auto cells = map_window_sums<3>(
      rows, cols, radius, margin,
      [&](std::size_t r, std::size_t c) {
        const double x = normals[0].data(r, c);
        return Contribution<3>{
            !std::isnan(x), {DoubleDouble{x}, {normals[1].data(r, c)}, {normals[2].data(r, c)}}};
      },
      [](std::size_t, std::size_t, const WindowSums<3>& window) {
        // Normals are unit vectors or NaN, so `nonfinite` stays 0.
        if (window.count == 0) return kNaN;
        const double x = window.sum[0].hi, y = window.sum[1].hi, z = window.sum[2].hi;
        return 1.0 - std::sqrt(x * x + y * y + z * z) / double(window.count);
      });
  return Raster<double>{std::move(cells), dem.transform, std::nullopt, kNaN};
}

}  // namespace velmora::terrain
