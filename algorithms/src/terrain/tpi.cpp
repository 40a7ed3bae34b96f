// Topographic position index (Weiss 2001): a cell's elevation minus the mean of
// its valid neighbours in a square window. The window sums slide with the shared
// radius-window machinery; a window holding an infinite elevation is summed
// directly so that the infinity acts as in the plain formula.

#include "terrain/tpi.hpp"

#include <array>
#include <limits>

#include "window/radius_window.hpp"

namespace velmora::terrain {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double tpi_direct(const Raster<double>& dem, std::size_t r, std::size_t c, std::size_t radius) {
  double sum = 0.0;
  std::size_t n = 0;
  for_each_neighbour(dem.data, r, c, radius, [&](double v) {
    if (!dem.is_valid(v)) return;
    sum += v;
    ++n;
  });
  return n == 0 ? kNaN : dem.data(r, c) - sum / double(n);
}
}  // namespace

Raster<double> tpi(const Raster<double>& dem, std::size_t radius) {
  return map_elevation_sums<1>(
      dem, radius, [](double v) { return std::array{DoubleDouble{v, 0.0}}; },
      [](std::size_t, std::size_t, double z, const WindowSums<1>& window) {
        // z - (W - z) / n, with n = count - 1, as (count z - W) / n: one
        // rounding of an almost exact numerator, one of the division.
        const std::size_t n = window.count - 1;  // the centre takes part
        if (n == 0) return kNaN;
        return (two_prod(z, double(window.count)) - window.sum[0]).hi / double(n);
      },
      [&](std::size_t r, std::size_t c) { return tpi_direct(dem, r, c, radius); });
}

}  // namespace velmora::terrain
