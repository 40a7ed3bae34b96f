#pragma once
// Top-hat transforms: what an opening removes (bright features narrower than
// the element) and what a closing fills (dark ones).

#include "morphology/element.hpp"
#include "raster/raster.hpp"

namespace velmora::morphology {

// The raster minus its opening.
Raster<double> top_hat(const Raster<double>& raster, const StructuringElement& element);
// The closing minus the raster.
Raster<double> black_hat(const Raster<double>& raster, const StructuringElement& element);

}  // namespace velmora::morphology
