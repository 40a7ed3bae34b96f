#pragma once
#include "pansharpening/method_frame.hpp"

namespace velmora::pansharpening {

// Brovey: each band times pan over the bands' mean, at pixels where pan and
// every band are finite and the mean is positive.
SharpenedBands brovey(const Raster<double>& pan, Bands bands);

}  // namespace velmora::pansharpening
