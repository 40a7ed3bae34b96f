#pragma once
#include "raster/raster.hpp"

namespace velmora::terrain {

// Landform classes 1 to 11 (as floats; NaN where unclassified) from the
// topographic position at radii 3 and 10, each standardised over the raster,
// and the slope, which splits the classes of middle small-scale position.
// Class 1 stands above its surroundings at both scales, 11 lies below at both.
Raster<double> landform_classification(const Raster<double>& dem);

}  // namespace velmora::terrain
