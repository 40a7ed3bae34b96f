/*
 * Morphological closing: dilates the raster with the structuring element, then erodes that result
 * with the same element.
 */
#include "morphology/closing.hpp"

#include "morphology/dilate.hpp"
#include "morphology/erode.hpp"

namespace velmora::morphology {

Raster<double> closing(const Raster<double>& raster, const StructuringElement& element) {
  return erode(dilate(raster, element), element);
}

}  // namespace velmora::morphology
