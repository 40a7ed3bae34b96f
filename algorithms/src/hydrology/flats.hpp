#pragma once
#include <cstdint>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// Gives codes to the cells of level areas that drain: `codes` holds the
// steepest-descent codes of `dem` and is completed in place.
void resolve_flats(const Raster<double>& dem, Grid<std::uint8_t>& codes);

}  // namespace velmora::hydrology
