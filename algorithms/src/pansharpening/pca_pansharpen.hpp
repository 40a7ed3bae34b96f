#pragma once
#include "pansharpening/method_frame.hpp"

namespace velmora::pansharpening {

// Principal-component sharpening: the bands' first principal component is
// replaced by pan, matched to its spread, and the transform undone. Needs at
// least two usable pixels ("PCA pansharpening: need ≥2 valid pixels to
// estimate covariance").
SharpenedBands pca_pansharpen(const Raster<double>& pan, Bands bands);

}  // namespace velmora::pansharpening
