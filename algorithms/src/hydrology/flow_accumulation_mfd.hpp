#pragma once
#include "raster/raster.hpp"

namespace velmora::hydrology {

// Throws Error::InvalidParameter naming `name` unless `value` is finite: a NaN
// or infinite exponent makes every weight NaN or infinite, and the result
// would be zeros or NaN that look like an answer.
void require_finite_exponent(const char* name, double value);

// Multiple-flow-direction accumulation of a filled DEM: each cell divides its
// flow among all lower neighbours in proportion to (contour length x tangent)
// raised to `exponent`. Upstream flow in cells, 0 in invalid cells; a NaN the
// arithmetic produces (weights overflowing to infinity) is kept; infinite
// elevations count as invalid. Throws Error when the cell size is 0 or not
// finite, or the exponent is not finite.
Raster<double> flow_accumulation_mfd(const Raster<double>& filled, double exponent);

// As above with a per-cell exponent that grows with the steepest tangent:
// min(max(tangent x convergence, 0.5), 20). NaN results become 0. Throws Error
// when the convergence is not finite.
Raster<double> flow_accumulation_mfd_adaptive(const Raster<double>& filled, double convergence);

}  // namespace velmora::hydrology
