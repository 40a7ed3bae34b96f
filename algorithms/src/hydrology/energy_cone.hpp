#pragma once
#include <span>

#include "raster/cell_index.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Energy-cone inundation (Malin and Sheridan 1982): from each source an
// inverted cone, its apex `collapse_height` above the source, descends with
// slope tan(cone_angle_degrees). Each cell gets the height of the highest
// cone surface above it, 0 where no cone reaches, NaN on invalid DEM cells.
// Distances are between cell centres times the DEM's pixel width; there is no
// line-of-sight test.
Raster<double> energy_cone(const Raster<double>& dem, std::span<const CellIndex> sources,
                           double cone_angle_degrees, double collapse_height);

}  // namespace velmora::hydrology
