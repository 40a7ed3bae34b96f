#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::hydrology {

// Fills every depression by flooding inward from the outlets (border cells and
// cells beside invalid ones) in order of elevation: each cell is raised to at
// least `epsilon` above the neighbour that reached it first. With epsilon 0
// filled depressions are left level. Invalid cells and the DEM's nodata value
// are kept; the cell size plays no part.
Raster<double> priority_flood(const Raster<double>& dem, double epsilon);

// The flooding on its own, for callers that choose their own outlets:
// `surface` is raised in place. `closed` marks the cells the flood never enters
// (invalid cells) and the `seeds`, which keep their values and start the flood.
// Cells that no chain of open neighbours links to a seed keep their values.
void flood_from_seeds(Grid<double>& surface, Grid<std::uint8_t>& closed,
                      const std::vector<std::size_t>& seeds, double epsilon);

}  // namespace velmora::hydrology
