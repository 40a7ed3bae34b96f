/*
 * Dilation is the shared extreme filter taking the maximum, with erosion's edge and gap rules.
 */
#include "morphology/dilate.hpp"

#include "morphology/extreme_filter.hpp"

namespace velmora::morphology {

Raster<double> dilate(const Raster<double>& raster, const StructuringElement& element) {
  return extreme_filter(raster, element, Extreme::Max);
}

}  // namespace velmora::morphology
