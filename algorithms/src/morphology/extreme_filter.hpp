#pragma once
// Grey-level erosion and dilation share one filter: the minimum or maximum
// under a structuring element, strict about missing data.

#include "morphology/element.hpp"
#include "raster/raster.hpp"
#include "window/sliding_extreme.hpp"

namespace velmora::morphology {

// The extreme of the values under `element` centred on each cell. A cell gets
// a result only when the whole footprint's extent (its half-width to each
// side) lies inside the raster, the cell itself is valid and every value under
// the footprint is valid (not NaN, not the nodata value); NaN elsewhere.
// Infinities are values. A footprint without offsets (an all-false custom
// mask) gives the extreme's identity, +inf for the minimum and -inf for the
// maximum. The square element takes the separable van Herk/Gil-Werman path,
// whose cost per cell does not depend on the radius; the others scan their
// offsets. Throws the element's validation error before touching the raster.
// The result carries the input's transform and CRS, nodata NaN.
Raster<double> extreme_filter(const Raster<double>& raster, const StructuringElement& element,
                              Extreme extreme);

}  // namespace velmora::morphology
