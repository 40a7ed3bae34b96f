#pragma once
#include <cstddef>

#include "raster/raster.hpp"

namespace velmora::terrain {

// Excess topography (Blöthe et al. 2015): the height of the terrain above the
// highest surface that nowhere rises above the DEM and nowhere climbs more
// steeply than `threshold_degrees` between neighbouring cells. The surface is
// found by fast sweeping, at most `max_iterations` rounds of four sweeps,
// stopping once a round changes no cell by more than 0.0001. Invalid cells are
// NaN and split the constraint. The cell size is the raster's pixel width.
Raster<double> excess_topography(const Raster<double>& dem, double threshold_degrees,
                                 std::size_t max_iterations);

}  // namespace velmora::terrain
