/*
 * Both transforms pass the input as the first argument to difference, so results keep its
 * transform and CRS and are NaN wherever the opening or closing is.
 */
#include "morphology/tophat.hpp"

#include "morphology/closing.hpp"
#include "morphology/difference.hpp"
#include "morphology/opening.hpp"

namespace velmora::morphology {

Raster<double> top_hat(const Raster<double>& raster, const StructuringElement& element) {
  return difference(raster, raster, opening(raster, element));
}

Raster<double> black_hat(const Raster<double>& raster, const StructuringElement& element) {
  return difference(raster, closing(raster, element), raster);
}

}  // namespace velmora::morphology
