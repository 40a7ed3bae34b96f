#pragma once
#include "pansharpening/method_frame.hpp"

namespace velmora::pansharpening {

// Gram-Schmidt: the bands' plain average stands for a low-resolution pan; it
// and the centred bands are orthogonalised in order, pan (matched to the
// average's spread) takes the average's place, and the transform is undone.
// Needs at least two usable pixels ("Gram-Schmidt: need ≥2 valid pixels").
SharpenedBands gram_schmidt(const Raster<double>& pan, Bands bands);

}  // namespace velmora::pansharpening
