#pragma once
// Pansharpening by method name: "brovey", "gram_schmidt" (or "gs") and "pca",
// matched exactly (callers lower-case first). Any other name fails with
// "unknown pansharpening method '{}' (expected: brovey, gram_schmidt, pca)".

#include <string_view>

#include "pansharpening/method_frame.hpp"

namespace velmora::pansharpening {

SharpenedBands pansharpen(const Raster<double>& pan, Bands bands,
                                       std::string_view method);

}  // namespace velmora::pansharpening
