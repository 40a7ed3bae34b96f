/*
 * Erosion is the shared extreme filter taking the minimum, with dilation's edge and gap rules.
 */
#include "morphology/erode.hpp"

#include "morphology/extreme_filter.hpp"

namespace velmora::morphology {

Raster<double> erode(const Raster<double>& raster, const StructuringElement& element) {
  return extreme_filter(raster, element, Extreme::Min);
}

}  // namespace velmora::morphology
