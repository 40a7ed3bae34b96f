#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Removes depressions mainly by carving: from every pit, the least-cost path to
// an outlet (a border cell or a cell lower than the pit) is found, where a step
// costs how far it climbs above the pit times its length, and the cells along
// it are lowered onto a straight profile from the pit to the outlet. What is
// still closed afterwards is filled by a priority flood with epsilon 1e-5 from
// the border. Invalid cells and the DEM's nodata value are kept.
Raster<double> breach_depressions(const Raster<double>& dem);

}  // namespace velmora::hydrology
