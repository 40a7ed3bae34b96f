/*
 * Lists a window's cell offsets by scanning the (2r+1)-wide square row by row, keeping every
 * offset for a square and, for a circle, only those within Euclidean distance r.
 */
#include "raster/neighborhood.hpp"

#include <cmath>

namespace velmora {

std::vector<Offset> Neighborhood::offsets(WindowShape shape, std::size_t radius) {
  const auto r = static_cast<std::ptrdiff_t>(radius);
  std::vector<Offset> out;
  // Only a square's count is known ahead: radius 1 reserves 9 offsets.
  if (shape == WindowShape::Square) out.reserve(static_cast<std::size_t>((2 * r + 1) * (2 * r + 1)));
  for (std::ptrdiff_t dr = -r; dr <= r; ++dr) {
    for (std::ptrdiff_t dc = -r; dc <= r; ++dc) {
      const bool inside =
          shape == WindowShape::Square ||
          std::sqrt(static_cast<double>(dr * dr + dc * dc)) <= static_cast<double>(radius);
      if (inside) out.push_back({dr, dc});
    }
  }
  return out;
}

}  // namespace velmora
