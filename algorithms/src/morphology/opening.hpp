#pragma once
// Morphological opening: erosion, then dilation of the eroded raster. Removes
// bright features narrower than the element.

#include "morphology/element.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

Raster<double> opening(const Raster<double>& raster, const StructuringElement& element);

}  // namespace velmora::morphology
