#pragma once
// Morphological gradient: dilation minus erosion, the local range under the
// element.

#include "morphology/element.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

Raster<double> gradient(const Raster<double>& raster, const StructuringElement& element);

}  // namespace velmora::morphology
