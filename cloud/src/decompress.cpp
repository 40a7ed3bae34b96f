#include "cloud/src/decompress.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/lzw.hpp"

namespace velmora::cloud {

static_assert(std::endian::native == std::endian::little,
              "tile samples are decoded as little-endian host values");

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d.get();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::size_t cap_as_size(std::uint64_t cap) {
  if (cap > std::size_t(-1) / 2) throw CloudError::decompress("decoded tile size out of range");
  return static_cast<std::size_t>(cap);
}

std::string exceeds(std::uint64_t cap) {
  return "decompressed tile exceeds " + std::to_string(cap) + " bytes; malformed input";
}

// The most `n` bytes of a stream can decode to, so that a tile's buffer is
// sized by what its bytes could hold rather than by what the header claims (a
// few bytes under a header of huge tiles must not cost a tile-sized buffer
// each). Deflate spends at least 2 bits on a match of at most 258 bytes (and
// its decoder may read a few zero bytes past the end); TIFF LZW codes are at
// least 9 bits wide, and the k-th code after a clear emits at most k bytes,
// none more than 4096.
std::uint64_t most_decoded(std::uint16_t compression, std::uint64_t n) {
  const auto times = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
  };
  if (compression != 5) return times(saturating_add(n, 16), 1032);
  const std::uint64_t codes = n / 9 * 8 + n % 9 * 8 / 9;
  return codes <= 8192 ? codes * (codes + 1) / 2 : times(codes, 4096);
}

// A buffer much longer than what was decoded into it is given back.
TileBytes fitted(TileBytes out, std::size_t produced) {
  out.resize(produced);
  if (produced < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

// One Deflate attempt into `out`; the error text, or empty on success.
template <class Decode>
std::string inflate_into(Decode decode, std::span<const std::uint8_t> data, TileBytes& out,
                         std::uint64_t cap) {
  std::size_t in_used = 0, produced = 0;
  const libdeflate_result r =
      decode(decompressor(), data.data(), data.size(), out.data(), out.size(), &in_used, &produced);
  switch (r) {
    case LIBDEFLATE_SUCCESS:
      out = fitted(std::move(out), produced);
      return {};
    case LIBDEFLATE_INSUFFICIENT_SPACE: return exceeds(cap);
    default: return "invalid or corrupt deflate data";
  }
}

TileBytes inflate(std::span<const std::uint8_t> data, std::uint64_t cap) {
  // Exactly cap bytes still decode; a stream that needs more fails.
  const std::size_t room = cap_as_size(std::min(cap, most_decoded(8, data.size())));
  TileBytes out(room);
  if (inflate_into(&libdeflate_zlib_decompress_ex, data, out, cap).empty()) return out;
  out.resize(room);
  const std::string raw_error = inflate_into(&libdeflate_deflate_decompress_ex, data, out, cap);
  if (raw_error.empty()) return out;
  throw CloudError::decompress("DEFLATE: " + raw_error);
}

TileBytes lzw(std::span<const std::uint8_t> data, std::uint64_t cap, std::size_t expected) {
  TileBytes out(cap_as_size(std::min(cap, most_decoded(5, data.size()))));
  const LzwResult r = lzw_decode(data, out);
  if (!r.error.empty()) throw CloudError::decompress("LZW: " + r.error);
  if (r.output_full || r.consumed < data.size())
    throw CloudError::decompress("LZW: decompressed tile exceeds " + std::to_string(cap) +
                                 " bytes (expected " + std::to_string(expected) +
                                 "); malformed input");
  return fitted(std::move(out), r.produced);
}

}  // namespace

std::uint64_t decompressed_cap(std::uint64_t expected) {
  return saturating_add(saturating_add(expected, expected / 16), 4096);
}

TileBytes decompress_tile(std::span<const std::uint8_t> data, std::uint16_t compression,
                          std::size_t expected) {
  switch (compression) {
    case 1: return TileBytes(data.begin(), data.end());
    case 5: return lzw(data, decompressed_cap(expected), expected);
    case 8:
    case 32946: return inflate(data, decompressed_cap(expected));
    default: throw CloudError::unsupported_compression(compression);
  }
}

namespace {

template <class T>
void running_sum(std::uint8_t* row, std::size_t samples, std::size_t stride) {
  for (std::size_t j = stride; j < samples; ++j) {
    T a, b;
    std::memcpy(&a, row + j * sizeof(T), sizeof(T));
    std::memcpy(&b, row + (j - stride) * sizeof(T), sizeof(T));
    a = static_cast<T>(a + b);
    std::memcpy(row + j * sizeof(T), &a, sizeof(T));
  }
}

}  // namespace

void undo_horizontal_differencing_multi(std::span<std::uint8_t> buffer, std::size_t width,
                                        std::size_t bytes_per_sample,
                                        std::size_t samples_per_pixel) {
  if (width == 0 || bytes_per_sample == 0) return;
  const std::size_t spp = samples_per_pixel == 0 ? 1 : samples_per_pixel;
  const std::size_t row_bytes = width * bytes_per_sample * spp;
  for (std::size_t start = 0; start < buffer.size(); start += row_bytes) {
    std::uint8_t* row = buffer.data() + start;
    const std::size_t bytes = std::min(row_bytes, buffer.size() - start);
    const std::size_t samples = bytes / bytes_per_sample;
    switch (bytes_per_sample) {
      case 1: running_sum<std::uint8_t>(row, samples, spp); break;
      case 2: running_sum<std::uint16_t>(row, samples, spp); break;
      case 4: running_sum<std::uint32_t>(row, samples, spp); break;
      case 8: running_sum<std::uint64_t>(row, samples, spp); break;
      default: running_sum<std::uint8_t>(row, samples * bytes_per_sample, bytes_per_sample * spp);
    }
  }
}

void undo_floating_point_predictor_multi(std::span<std::uint8_t> buffer, std::size_t width,
                                         std::size_t bytes_per_sample,
                                         std::size_t samples_per_pixel) {
  if (width == 0 || samples_per_pixel == 0 || bytes_per_sample <= 1) return;
  const std::size_t n = width * samples_per_pixel;
  const std::size_t B = bytes_per_sample;
  const std::size_t row_bytes = n * B;
  std::vector<std::uint8_t> scratch(row_bytes);
  for (std::size_t start = 0; start + row_bytes <= buffer.size(); start += row_bytes) {
    std::uint8_t* row = buffer.data() + start;
    if (samples_per_pixel == 1) {
      // The running sum kept in a register, not reloaded from the row.
      std::uint8_t sum = row[0];
      for (std::size_t i = 1; i < row_bytes; ++i) row[i] = sum = static_cast<std::uint8_t>(sum + row[i]);
    } else {
      for (std::size_t i = samples_per_pixel; i < row_bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - samples_per_pixel]);
    }
    if (B == 4) {
      // The common float32 case: assemble each sample as one word.
      const std::uint8_t *p0 = row, *p1 = row + n, *p2 = row + 2 * n, *p3 = row + 3 * n;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = std::uint32_t(p0[i]) << 24 | std::uint32_t(p1[i]) << 16 |
                                std::uint32_t(p2[i]) << 8 | p3[i];
        std::memcpy(scratch.data() + 4 * i, &v, 4);
      }
    } else {
      for (std::size_t k = 0; k < B; ++k) {
        const std::uint8_t* plane = row + k * n;
        const std::size_t byte = B - 1 - k;
        for (std::size_t i = 0; i < n; ++i) scratch[i * B + byte] = plane[i];
      }
    }
    std::memcpy(row, scratch.data(), row_bytes);
  }
}

}  // namespace velmora::cloud
