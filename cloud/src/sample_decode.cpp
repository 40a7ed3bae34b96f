/*
 * Turns the raw bytes of a decompressed tile into doubles by bits per sample and sample format (1
 * unsigned, 2 signed, 3 floating point), and fits a nodata value to that sample type.
 * is_decodable_sample_type fixes the accepted pairs. tile_sample_count checks a byte length
 * against them, and decode_samples reads a run of samples, so decode_tile_samples calls the two in
 * that order.
 */
#include "cloud/src/sample_decode.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "cloud/src/cloud_error.hpp"
#include "raster/nodata_sample.hpp"

namespace velmora::cloud {
namespace {

// memcpy reads each value with no alignment requirement, in the machine's byte order; first counts
// samples, not bytes.
template <class T>
void widen(const std::uint8_t* bytes, std::size_t first, std::size_t count, double* out) {
  const std::uint8_t* p = bytes + first * sizeof(T);
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(v);
  }
}

// Sample k is the 15 bits from bit 15k on, most significant bit first.
void unpack15(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t count,
              double* out) {
  const std::size_t n = bytes.size();
  // Bytes past the end read as 0, so the window for the last samples never reads outside the span.
  auto byte = [&](std::size_t i) -> std::uint32_t { return i < n ? bytes[i] : 0; };
  for (std::size_t k = first; k < first + count; ++k) {
    // For k = 1 the sample starts at bit 15, which is byte 1 at offset 7; w holds bytes 1 to 3 and
    // is shifted right by 9 - 7 = 2, leaving those 15 bits at the bottom.
    const std::size_t i = 15 * k / 8;
    const unsigned o = static_cast<unsigned>(15 * k % 8);
    const std::uint32_t w = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[k - first] = static_cast<double>((w >> (9 - o)) & 0x7FFF);
  }
}

std::size_t aligned_count(std::size_t n, std::size_t element) {
  if (n % element != 0)
    throw CloudError::decompress("raw data length " + std::to_string(n) +
                                 " not aligned to element size " + std::to_string(element));
  return n / element;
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

std::size_t tile_sample_count(std::size_t n, std::uint16_t bps, std::uint16_t sf) {
  if (!is_decodable_sample_type(bps, sf)) throw CloudError::unsupported_data_type(bps, sf);
  switch (bps) {
    case 8: return n;
    // 15-bit data must come in whole 15-byte groups of exactly 8 samples: 30 bytes give 16.
    case 15:
      if (n % 15 != 0)
        throw CloudError::decompress(
            "raw data of " + std::to_string(n) + " bytes (" + std::to_string(n * 8) +
            " bits) is not a clean multiple of 15 bits per sample; tile is likely truncated or "
            "the encoder padded samples in an unsupported way");
      return n * 8 / 15;
    default: return aligned_count(n, bps / 8);
  }
}

// Expects a pair that is_decodable_sample_type accepts; whatever reaches the default case is read
// as 64-bit doubles.
void decode_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps, std::uint16_t sf,
                    std::size_t first, std::size_t count, double* out) {
  const std::uint8_t* p = bytes.data();
  switch (bps) {
    case 8:
      return sf == 1 ? widen<std::uint8_t>(p, first, count, out)
                     : widen<std::int8_t>(p, first, count, out);
    case 15: return unpack15(bytes, first, count, out);
    case 16:
      return sf == 1 ? widen<std::uint16_t>(p, first, count, out)
                     : widen<std::int16_t>(p, first, count, out);
    case 32:
      if (sf == 3) return widen<float>(p, first, count, out);
      return sf == 1 ? widen<std::uint32_t>(p, first, count, out)
                     : widen<std::int32_t>(p, first, count, out);
    default: return widen<double>(p, first, count, out);
  }
}

std::vector<double> decode_tile_samples(std::span<const std::uint8_t> bytes, std::uint16_t bps,
                                        std::uint16_t sf) {
  std::vector<double> out(tile_sample_count(bytes.size(), bps, sf));
  decode_samples(bytes, bps, sf, 0, out.size(), out.data());
  return out;
}

std::optional<double> nodata_in_sample_type(std::optional<double> nodata, std::uint16_t bps,
                                            std::uint16_t sf) {
  // An absent or NaN nodata gives nothing for every type.
  if (!nodata || std::isnan(*nodata)) return std::nullopt;
  auto as = [&]<class T>(T) -> std::optional<double> {
    const auto v = nodata_as_sample<T>(*nodata);
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  };
  // 32-bit floats go through the float conversion; the only other floating type accepted, 64 bits,
  // keeps the value as given.
  if (sf == 3) return bps == 32 ? as(float{}) : *nodata;
  const bool is_signed = sf == 2;
  switch (bps) {
    case 8: return is_signed ? as(std::int8_t{}) : as(std::uint8_t{});
    case 16: return is_signed ? as(std::int16_t{}) : as(std::uint16_t{});
    case 32: return is_signed ? as(std::int32_t{}) : as(std::uint32_t{});
    // 15-bit samples have no type of their own, so the value goes through uint16 and is kept only
    // up to 0x7FFF, the largest 15-bit sample.
    case 15: {
      const auto v = as(std::uint16_t{});
      return v && *v <= 0x7FFF ? v : std::nullopt;
    }
    default: return *nodata;
  }
}

}  // namespace velmora::cloud
