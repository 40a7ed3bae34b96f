#pragma once
// A tile's compressed bytes to its decoded bytes (none, LZW, Deflate), and the
// two TIFF predictors undone in place. Pure functions; the output of every
// codec is bounded, so no tile can exhaust memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/buffer.hpp"

namespace velmora::cloud {

using TileBytes = velmora::Buffer<std::uint8_t>;

// The most a decoder may produce for a tile of `expected` bytes:
// expected + expected / 16 + 4096, saturating.
std::uint64_t decompressed_cap(std::uint64_t expected);

// Compression 1 (copy), 5 (LZW), 8 and 32946 (Deflate: zlib, else raw).
// Throws CloudError::UnsupportedCompression or CloudError::Decompress.
TileBytes decompress_tile(std::span<const std::uint8_t> data, std::uint16_t compression,
                          std::size_t expected);

// Predictor 2: horizontal differencing, per sample channel, row by row.
void undo_horizontal_differencing_multi(std::span<std::uint8_t> buffer, std::size_t width,
                                        std::size_t bytes_per_sample,
                                        std::size_t samples_per_pixel);

// Predictor 3: byte differencing over byte planes (most significant plane
// first), regrouped into little-endian samples; complete rows only.
void undo_floating_point_predictor_multi(std::span<std::uint8_t> buffer, std::size_t width,
                                         std::size_t bytes_per_sample,
                                         std::size_t samples_per_pixel);

}  // namespace velmora::cloud
