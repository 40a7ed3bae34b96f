#pragma once
// Decoded tile bytes to float64 samples, in file order, for the sample types
// the COG reader accepts (8/16/32-bit integers, 15-bit packed unsigned, 32- and
// 64-bit floats), and the nodata value as those samples hold it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::cloud {

// Throws CloudError::UnsupportedDataType for another type, CloudError::Decompress
// for a length that does not hold whole samples.
std::vector<double> decode_tile_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                                        std::uint16_t sf);

// How many samples `byte_count` decoded bytes hold; throws as decode_tile_samples.
std::size_t tile_sample_count(std::size_t byte_count, std::uint16_t bps, std::uint16_t sf);

// Samples [first, first + count) of bytes whose length tile_sample_count
// accepted, written to `out`: a window takes only the parts of a tile it needs.
void decode_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps, std::uint16_t sf,
                    std::size_t first, std::size_t count, double* out);

// Whether the reader can decode samples of this type.
bool is_decodable_sample_type(std::uint16_t bps, std::uint16_t sf);

// The nodata value as samples of this type hold it, widened back to float64.
// Cells are compared in their own type, so float32 nodata 0.1 matches float32
// cells of 0.1, which as float64 differ from 0.1; an integer type matches only
// a whole value in its range. Nothing when no sample can equal it (NaN
// included: NaN cells are no data anyway).
std::optional<double> nodata_in_sample_type(std::optional<double> nodata, std::uint16_t bps,
                                            std::uint16_t sf);

}  // namespace velmora::cloud
