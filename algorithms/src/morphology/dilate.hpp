#pragma once
// Grey-level dilation: the maximum under a structuring element.

#include "morphology/element.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

// See extreme_filter for the rules on edges and invalid cells.
Raster<double> dilate(const Raster<double>& raster, const StructuringElement& element);

}  // namespace velmora::morphology
