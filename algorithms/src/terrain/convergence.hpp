#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Convergence index: the mean angle between the downslope direction of each
// neighbour in the (2R + 1) x (2R + 1) window and the direction from that
// neighbour to the cell, mapped to [-100, 100]: -100 where every slope faces
// the cell (hollows, pits), +100 where every slope faces away (ridges, peaks),
// 0 on a plane. No border band. Throws Error::algorithm for radius 0.
Raster<double> convergence_index(const Raster<double>& dem, std::size_t radius);

}  // namespace velmora::terrain
