#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Multiple-flow-direction accumulation of a filled DEM: each cell divides its
// flow among all lower neighbours in proportion to (contour length x tangent)
// raised to `exponent`. Upstream flow in cells, 0 in invalid cells; a NaN the
// arithmetic produces (weights overflowing to infinity) is kept. Throws Error
// when the cell size is 0 or not finite.
Raster<double> flow_accumulation_mfd(const Raster<double>& filled, double exponent);

// As above with a per-cell exponent that grows with the steepest tangent:
// min(max(tangent x convergence, 0.5), 20). NaN results become 0.
Raster<double> flow_accumulation_mfd_adaptive(const Raster<double>& filled, double convergence);

}  // namespace velmora::hydrology
