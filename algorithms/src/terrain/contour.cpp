// Contour lines as a raster: each cell is marked with the first contour level
// that the surface crosses on the way to its right neighbour, or failing that
// to its lower neighbour, so every crossing between adjacent cells leaves a
// mark on one of the two.

#include "terrain/contour.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "par_map.hpp"

namespace velmora::terrain {

namespace {
// Spans this small are treated as level: no contour between them.
constexpr double kMinSpan = 1e-15;

// The lowest level k * interval within [min(a, b), max(a, b)], if any.
std::optional<double> level_between(double a, double b, double interval) {
  if (std::isnan(b)) return std::nullopt;
  const double lo = std::min(a, b), hi = std::max(a, b);
  if (!(hi - lo > kMinSpan)) return std::nullopt;
  const double level = std::ceil(lo / interval) * interval + 0.0;  // + 0 turns -0 into 0
  if (lo <= level && level <= hi) return level;
  return std::nullopt;
}
}  // namespace

Raster<double> contour_lines(const Raster<double>& dem, double interval) {
  if (!(interval > 0.0)) throw Error::algorithm("Contour interval must be > 0");
  const std::size_t rows = dem.rows(), cols = dem.cols();
  auto cells = par_map_rows(rows, cols, [&](std::size_t r, std::span<double> out) {
    for (std::size_t c = 0; c < cols; ++c) {
      const double z = dem.data(r, c);
      if (std::isnan(z)) continue;
      std::optional<double> level;
      if (c + 1 < cols) level = level_between(z, dem.data(r, c + 1), interval);
      if (!level && r + 1 < rows) level = level_between(z, dem.data(r + 1, c), interval);
      if (level) out[c] = *level;
    }
  });
  return Raster<double>::derived_from(dem, std::move(cells));
}

}  // namespace velmora::terrain
