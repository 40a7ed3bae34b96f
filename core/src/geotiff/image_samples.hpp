#pragma once
// Reads every sample of a TIFF's first image, strip by strip or tile by tile,
// into one row-major buffer. The image and tile sizes are checked in 64 bits
// against the decoding limit before anything is allocated, and libtiff's own
// idea of a row must match ours, so it never writes past what we hand it.

#include <cstdint>
#include <optional>

#include "geotiff/geotiff_reader.hpp"
#include "geotiff/tiff_handle.hpp"

namespace velmora {

struct ImageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples_per_pixel = 1;
};

// The samples in the type that BitsPerSample and SampleFormat name; throws
// `Error::unsupported_data_type` for types the reader does not take, and
// "Cannot read image data: ..." for data that does not decode or exceeds `limit`.
TiffSamples read_image_samples(TiffHandle& handle, const ImageShape& shape,
                               std::optional<std::uint64_t> limit);

}  // namespace velmora
