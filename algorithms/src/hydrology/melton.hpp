#pragma once
// Melton ruggedness (Melton 1965) per basin: relief divided by the square root
// of the basin area, a measure of how prone a basin is to debris flows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::hydrology {

struct MeltonRuggedness {
  std::int32_t watershed_id;
  std::size_t area_cells;  // cells of the basin with a non-NaN elevation
  double area_m2;
  double min_elevation, max_elevation, relief, melton_ratio;
};

// One record per basin id above 0 that has a non-NaN elevation, in ascending
// order of id. Infinite elevations count like any other. Throws Error for a
// cell size not above 0 ("Cell size must be positive") or a DEM of another
// shape than the basin raster.
std::vector<MeltonRuggedness> melton_ruggedness(const Raster<std::int32_t>& watersheds,
                                                const Raster<double>& dem, double cell_size);

}  // namespace velmora::hydrology
