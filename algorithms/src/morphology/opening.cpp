/*
 * Opening dilates the erosion, and each pass widens the NaN around gaps and edges.
 */
#include "morphology/opening.hpp"

#include "morphology/dilate.hpp"
#include "morphology/erode.hpp"

namespace velmora::morphology {

Raster<double> opening(const Raster<double>& raster, const StructuringElement& element) {
  return dilate(erode(raster, element), element);
}

}  // namespace velmora::morphology
