#include "cloud/src/sample_decode.hpp"

#include <cstring>
#include <string>

#include "cloud/src/cloud_error.hpp"

namespace velmora::cloud {
namespace {

template <class T>
void widen(std::span<const std::uint8_t> bytes, std::vector<double>& out) {
  const std::size_t n = bytes.size() / sizeof(T);
  out.resize(n);
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(v);
  }
}

void unpack15(std::span<const std::uint8_t> bytes, std::vector<double>& out) {
  const std::size_t n = bytes.size();
  const std::size_t count = n * 8 / 15;
  out.resize(count);
  auto byte = [&](std::size_t i) -> std::uint32_t { return i < n ? bytes[i] : 0; };
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = 15 * k / 8;
    const unsigned o = static_cast<unsigned>(15 * k % 8);
    const std::uint32_t w = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[k] = static_cast<double>((w >> (9 - o)) & 0x7FFF);
  }
}

void check_aligned(std::size_t n, std::size_t element) {
  if (n % element != 0)
    throw CloudError::decompress("raw data length " + std::to_string(n) +
                                 " not aligned to element size " + std::to_string(element));
}

}  // namespace

bool is_decodable_sample_type(std::uint16_t bps, std::uint16_t sf) {
  switch (bps) {
    case 8: case 16: return sf == 1 || sf == 2;
    case 15: return sf == 1;
    case 32: return sf == 1 || sf == 2 || sf == 3;
    case 64: return sf == 3;
    default: return false;
  }
}

void decode_tile_samples_into(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                              std::uint16_t sf, std::vector<double>& out) {
  if (!is_decodable_sample_type(bps, sf)) throw CloudError::unsupported_data_type(bps, sf);
  const std::size_t n = bytes.size();
  switch (bps) {
    case 8:
      return sf == 1 ? widen<std::uint8_t>(bytes, out) : widen<std::int8_t>(bytes, out);
    case 15:
      if (n % 15 != 0)
        throw CloudError::decompress(
            "raw data of " + std::to_string(n) + " bytes (" + std::to_string(n * 8) +
            " bits) is not a clean multiple of 15 bits per sample; tile is likely truncated or "
            "the encoder padded samples in an unsupported way");
      return unpack15(bytes, out);
    case 16:
      check_aligned(n, 2);
      return sf == 1 ? widen<std::uint16_t>(bytes, out) : widen<std::int16_t>(bytes, out);
    case 32:
      check_aligned(n, 4);
      if (sf == 3) return widen<float>(bytes, out);
      return sf == 1 ? widen<std::uint32_t>(bytes, out) : widen<std::int32_t>(bytes, out);
    default:
      check_aligned(n, 8);
      return widen<double>(bytes, out);
  }
}

std::vector<double> decode_tile_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                                        std::uint16_t sf) {
  std::vector<double> out;
  decode_tile_samples_into(bytes, bps, sf, out);
  return out;
}

}  // namespace velmora::cloud
