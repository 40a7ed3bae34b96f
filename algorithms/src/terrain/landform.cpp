// Landform classification after Weiss (2001): the topographic position index
// at a small (3 cells) and a large (10 cells) radius, each turned into a
// z-score over the whole raster, places a cell high, middle or low at each
// scale; the local slope separates steep from gentle middle positions.

#include "terrain/landform.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "par_map.hpp"
#include "terrain/slope.hpp"
#include "terrain/tpi.hpp"

namespace velmora::terrain {

namespace {
constexpr std::size_t kSmallRadius = 3;
constexpr std::size_t kLargeRadius = 10;
constexpr double kPositionThreshold = 1.0;  // standard deviations
constexpr double kSteepDegrees = 6.0;
constexpr double kMinSpread = 1e-10;

struct ZScore {
  double mean = 0.0, sd = 0.0;

  // Over the non-NaN cells, one pass of running sums.
  static ZScore of(const Grid<double>& values) {
    std::size_t n = 0;
    double sum = 0.0, squares = 0.0;
    for (const double v : values) {
      if (std::isnan(v)) continue;
      ++n;
      sum += v;
      squares += v * v;
    }
    if (n == 0) return {};
    const double mean = sum / double(n);
    const double variance = squares / double(n) - mean * mean;
    return {mean, variance > 0.0 ? std::sqrt(variance) : 0.0};
  }

  double operator()(double v) const { return sd > kMinSpread ? (v - mean) / sd : 0.0; }
};

int classify(double small, double large, double slope_degrees) {
  const double t = kPositionThreshold;
  const bool steep = slope_degrees >= kSteepDegrees;
  if (small > t) return large > t ? 1 : large < -t ? 3 : 2;
  if (large > t && small >= -t) return steep ? 4 : 5;
  if (small >= -t && small <= t && large >= -t && large <= t) return steep ? 7 : 6;
  if (small < -t) return large > t ? 9 : large < -t ? 11 : 10;
  return 8;
}
}  // namespace

Raster<double> landform_classification(const Raster<double>& dem) {
  const Raster<double> small = tpi(dem, kSmallRadius);
  const Raster<double> large = tpi(dem, kLargeRadius);
  const Raster<double> slope_degrees = slope(dem, SlopeUnits::Degrees);
  const ZScore small_z = ZScore::of(small.data), large_z = ZScore::of(large.data);

  auto cells = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    for (std::size_t c = 0; c < out.size(); ++c) {
      const double s = small.data(r, c), l = large.data(r, c), g = slope_degrees.data(r, c);
      if (std::isnan(s) || std::isnan(l) || std::isnan(g)) continue;
      out[c] = classify(small_z(s), large_z(l), g);
    }
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
