/*
 * Sends a pansharpening request to the Brovey, Gram-Schmidt or PCA routine by exact name, passing
 * pan and bands through unchanged.
 */
#include "pansharpening/pansharpen.hpp"

#include <string>

#include "pansharpening/brovey.hpp"
#include "pansharpening/gram_schmidt.hpp"
#include "pansharpening/pca_pansharpen.hpp"

namespace velmora::pansharpening {

SharpenedBands pansharpen(const Raster<double>& pan, Bands bands, std::string_view method) {
  if (method == "brovey") return brovey(pan, bands);
  // "gs" is an alias for the same Gram-Schmidt call.
  if (method == "gram_schmidt" || method == "gs") return gram_schmidt(pan, bands);
  if (method == "pca") return pca_pansharpen(pan, bands);
  // Names are compared as given, so "Brovey" lands here.
  throw Error::other("unknown pansharpening method '" + std::string(method) +
                     "' (expected: brovey, gram_schmidt, pca)");
}

}  // namespace velmora::pansharpening
