#pragma once
// The eight neighbours of a cell in D8 code order (index k holds code k + 1:
// east first, then counter-clockwise), as the direction and accumulation
// methods read them: NaN stands for a neighbour outside the grid or invalid.

#include <array>
#include <cstddef>
#include <limits>

#include "hydrology/d8.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

using NeighbourElevations = std::array<double, 8>;

inline NeighbourElevations neighbour_elevations(const Raster<double>& dem, std::size_t row,
                                                std::size_t col) noexcept {
  const std::size_t rows = dem.rows(), cols = dem.cols();
  const bool interior = row > 0 && col > 0 && row + 1 < rows && col + 1 < cols;
  NeighbourElevations z;
  for (std::size_t k = 0; k < 8; ++k) {
    const D8Step& step = kD8[k + 1];
    const std::size_t r = row + std::size_t(std::ptrdiff_t(step.dr));
    const std::size_t c = col + std::size_t(std::ptrdiff_t(step.dc));
    // Off-grid offsets wrap to huge unsigned values, so one comparison per axis.
    if (!interior && (r >= rows || c >= cols)) {
      z[k] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double v = dem.data(r, c);
    z[k] = dem.is_valid(v) ? v : std::numeric_limits<double>::quiet_NaN();
  }
  return z;
}

}  // namespace velmora::hydrology
