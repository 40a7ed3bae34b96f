// Deviation from mean elevation (Gallant and Wilson 2000): how many standard
// deviations a cell lies above the mean of its valid neighbours in a square
// window.
//
// The window sums of z and z^2 slide in double-double, which keeps
// n^2 variance = n S2 - S^2 accurate wherever it is resolvable. Windows whose
// variance is tiny next to their mean square (nearly equal neighbours, flats)
// are recomputed directly from values shifted by one of the neighbours, so
// that equal neighbours give a variance of exactly 0, and so DEV 0.

#include "terrain/dev.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "window/radius_window.hpp"

namespace velmora::terrain {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A variance below this counts as none: the cell gets DEV 0.
constexpr double kFlatVariance = 1e-20;
// Variances below this fraction of the window's mean square are left to the
// direct computation: the running sums could not resolve them to the last bit.
constexpr double kResolvable = 1e-9;

// The statistics of the neighbours around the first valid one, in window order.
double dev_direct(const Raster<double>& dem, std::size_t r, std::size_t c, std::size_t radius) {
  double shift = 0.0, sum = 0.0, squares = 0.0;
  std::size_t n = 0;
  for_each_neighbour(dem.data, r, c, radius, [&](double v) {
    if (!dem.is_valid(v)) return;
    if (n == 0) shift = v;
    const double d = v - shift;
    sum += d;
    squares += d * d;
    ++n;
  });
  if (n < 2) return kNaN;
  const double mean = sum / double(n);
  const double variance = squares / double(n) - mean * mean;
  if (variance < kFlatVariance) return 0.0;
  return ((dem.data(r, c) - shift) - mean) / std::sqrt(variance);
}
}  // namespace

Raster<double> dev(const Raster<double>& dem, std::size_t radius) {
  return map_elevation_sums<2>(
      dem, radius, [](double v) { return std::array{DoubleDouble{v, 0.0}, two_prod(v, v)}; },
      [&](std::size_t r, std::size_t c, double z, const WindowSums<2>& window) {
        const std::size_t n = window.count - 1;  // the centre takes part
        if (n < 2) return kNaN;
        // With S and S2 the neighbours' sums, DEV = (n z - S) / sqrt(n S2 - S^2):
        // both almost exact in double-double, then rounded once each.
        const double neighbours = double(n), n2 = neighbours * neighbours;
        const DoubleDouble sum = window.sum[0] - DoubleDouble{z, 0.0};
        const DoubleDouble squares = window.sum[1] - two_prod(z, z);
        const double spread = (squares * neighbours - sum * sum).hi;  // n^2 variance
        // spread / n^2 against the window's mean square W2 / count:
        if (!(spread * double(window.count) > kResolvable * window.sum[1].hi * n2))
          return dev_direct(dem, r, c, radius);
        if (spread / n2 < kFlatVariance) return 0.0;
        return (two_prod(z, neighbours) - sum).hi / std::sqrt(spread);
      },
      [&](std::size_t r, std::size_t c) { return dev_direct(dem, r, c, radius); });
}

}  // namespace velmora::terrain
