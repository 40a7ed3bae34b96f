#pragma once
// Decoded tile bytes to float64 samples, in file order, for the sample types
// the COG reader accepts (8/16/32-bit integers, 15-bit packed unsigned, 32- and
// 64-bit floats).

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::cloud {

// Throws CloudError::UnsupportedDataType for another type, CloudError::Decompress
// for a length that does not hold whole samples.
std::vector<double> decode_tile_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                                        std::uint16_t sf);
// The same into a reused vector.
void decode_tile_samples_into(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                              std::uint16_t sf, std::vector<double>& out);

// Whether the reader can decode samples of this type.
bool is_decodable_sample_type(std::uint16_t bps, std::uint16_t sf);

}  // namespace velmora::cloud
