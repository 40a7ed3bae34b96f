/*
 * The gradient subtracts the erosion from the dilation cell by cell, so it is NaN wherever either
 * filter left NaN.
 */
#include "morphology/gradient.hpp"

#include "morphology/difference.hpp"
#include "morphology/dilate.hpp"
#include "morphology/erode.hpp"

namespace velmora::morphology {

Raster<double> gradient(const Raster<double>& raster, const StructuringElement& element) {
  const Raster<double> dilated = dilate(raster, element);
  return difference(raster, dilated, erode(raster, element));
}

}  // namespace velmora::morphology
