#include "cloud/src/tile_layout.hpp"

#include <string>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/ifd.hpp"

namespace velmora::cloud {
namespace {

// TIFF requires tile sides in multiples of 16; a file of tiny tiles would
// otherwise cost a request batch and a decode per handful of pixels.
constexpr std::uint32_t kTileSideMultiple = 16;

}  // namespace

TileLayout check_tile_layout(const IfdInfo& ifd) {
  if (ifd.tile_width == 0 || ifd.tile_height == 0 || ifd.tile_width % kTileSideMultiple != 0 ||
      ifd.tile_height % kTileSideMultiple != 0)
    throw CloudError::invalid_tiff("tile width and length must be multiples of 16 (got " +
                                   std::to_string(ifd.tile_width) + "x" +
                                   std::to_string(ifd.tile_height) + ")");
  TileLayout l;
  l.tile_width = ifd.tile_width;
  l.tile_height = ifd.tile_height;
  l.samples_per_pixel = ifd.samples_per_pixel == 0 ? 1 : ifd.samples_per_pixel;
  // Bytes under an unknown predictor are no samples; the floating-point
  // predictor reorders the bytes of floats and means nothing for integers.
  if (ifd.predictor != 1 && ifd.predictor != 2 && ifd.predictor != 3)
    throw CloudError::invalid_tiff("predictor " + std::to_string(ifd.predictor) +
                                   " is not supported (only 1, 2 and 3)");
  if (ifd.predictor == 3 && ifd.sample_format != 3)
    throw CloudError::invalid_tiff(
        "predictor 3 (floating point) needs floating-point samples, not sample format " +
        std::to_string(ifd.sample_format));
  l.bytes_per_sample = (std::size_t{ifd.bits_per_sample} + 7) / 8;

  std::uint64_t bytes = 0;
  const bool overflow =
      __builtin_mul_overflow(std::uint64_t(l.tile_width), std::uint64_t(l.tile_height), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(l.samples_per_pixel), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(l.bytes_per_sample), &bytes);
  if (overflow || bytes > kTileWorkingBytes)
    throw CloudError::invalid_tiff(
        "a decoded tile of " + (overflow ? std::string("more than 2^64") : std::to_string(bytes)) +
        " bytes (" + std::to_string(l.tile_width) + "x" + std::to_string(l.tile_height) +
        " pixels, " + std::to_string(l.samples_per_pixel) + " samples of " +
        std::to_string(l.bytes_per_sample) + " bytes) exceeds the limit of " +
        std::to_string(kTileWorkingBytes) + " bytes");
  l.decoded_bytes = static_cast<std::size_t>(bytes);
  l.samples = l.tile_width * l.tile_height * l.samples_per_pixel;
  return l;
}

}  // namespace velmora::cloud
