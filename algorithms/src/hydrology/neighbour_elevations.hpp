#pragma once
// The eight neighbours of a cell in D8 code order (index k holds code k + 1:
// east first, then counter-clockwise), as the direction and accumulation
// methods read them: NaN stands for a neighbour outside the grid or invalid.

#include <array>
#include <cstddef>
#include <limits>

#include "hydrology/grid_shape.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

using NeighbourElevations = std::array<double, 8>;

inline NeighbourElevations neighbour_elevations(const Raster<double>& dem,
                                                std::size_t cell) noexcept {
  NeighbourElevations z;
  z.fill(std::numeric_limits<double>::quiet_NaN());
  for_each_d8_neighbour(GridShape::of(dem), cell, [&](std::size_t n, std::uint8_t code) {
    if (dem.is_valid(dem.data[n])) z[code - 1] = dem.data[n];
  });
  return z;
}

}  // namespace velmora::hydrology
