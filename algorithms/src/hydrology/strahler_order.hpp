#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// Strahler order of the stream cells (any non-zero mask value) of a D8 network:
// channel heads are 1, and below a junction the order is the highest order
// among the cell's stream donors, plus one when two or more donors share it.
// Non-stream cells are 0; cells on a cycle of codes keep the order their
// donors from outside the cycle give them (0 if none). Throws Error on a mask
// of another shape.
Raster<double> strahler_order(const Raster<std::uint8_t>& fdir,
                              const Raster<std::uint8_t>& stream_mask);

}  // namespace velmora::hydrology
