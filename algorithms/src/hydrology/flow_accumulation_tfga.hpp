#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Facet-to-facet accumulation of a filled DEM: a plane is fitted to each of the
// eight triangles of the cell and two neighbours; a facet whose steepest
// descent points between its two neighbours sends them its slope, split by
// angle so that the neighbour nearer the descent gets more. Cells where no
// facet qualifies divide their flow by drop over distance among their lower
// neighbours. Upstream flow in cells, 0 in invalid cells and where the
// arithmetic gives NaN. Throws Error when the cell size is 0 or not finite.
Raster<double> flow_accumulation_tfga(const Raster<double>& filled);

}  // namespace velmora::hydrology
