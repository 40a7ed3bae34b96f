#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::terrain {

struct GeomorphonParams {
  double flatness;           // degrees: steeper views count as rising or falling
  std::size_t radius;        // cells: how far each direction is searched
  std::size_t skip;          // cells: the nearest cells of each direction are not looked at
  double flatness_distance;  // cells: beyond it a fixed height, not angle, is flat; 0 = none
};

// Landform codes 1 to 10 (1 flat, 2 peak, 3 ridge, 4 shoulder, 5 spur, 6 slope,
// 7 hollow, 8 footslope, 9 valley, 10 pit) from the numbers of rising and
// falling directions among the eight compass directions; 0 (the nodata value)
// on the border band of skip + 1 cells and at invalid cells. Throws
// Error::algorithm for a zero radius, a skip not below the radius, or a
// flatness not above 0.
Raster<std::uint8_t> geomorphons(const Raster<double>& dem, const GeomorphonParams& params);

}  // namespace velmora::terrain
