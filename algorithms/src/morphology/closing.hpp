#pragma once
// Morphological closing: dilation, then erosion of the dilated raster. Fills
// dark features narrower than the element.

#include "morphology/element.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

Raster<double> closing(const Raster<double>& raster, const StructuringElement& element);

}  // namespace velmora::morphology
