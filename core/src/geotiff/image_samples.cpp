/*
 * Decodes every sample of a TIFF image into one typed, row-major buffer, with the C++ type chosen
 * from SampleFormat and BitsPerSample. SampleReader checks the whole image's byte count against
 * the decoding limit before allocating. It then confirms that libtiff's row sizes and strip or
 * tile counts match the shape. Strips are decoded straight into the buffer; tiles go through one
 * reused tile buffer, and the part of each tile inside the image is copied into place. A failing
 * or short decode raises an error naming the block and the byte counts.
 */
#include "geotiff/image_samples.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace velmora {
namespace {

constexpr const char* kReadFailure = "Cannot read image data: ";

Error read_failure(const std::string& what) { return Error::other(kReadFailure + what); }

// Every caller passes 32-bit dimensions and a nonzero divisor, so a + b - 1 cannot wrap.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// a * b, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

// Refuses `bytes` (nothing = beyond 64 bits) above the decoding limit or the
// largest size an allocation can have.
void check_size(std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> limit,
                const std::string& what) {
  // The cap is the smaller of the limit and PTRDIFF_MAX, the most one allocation can span; with no
  // limit only the latter applies.
  const std::uint64_t cap =
      std::min<std::uint64_t>(limit.value_or(std::numeric_limits<std::uint64_t>::max()),
                              std::numeric_limits<std::ptrdiff_t>::max());
  // An overflowed product (nothing) is refused like any oversize.
  if (!bytes || *bytes > cap)
    throw read_failure(what + " exceeds the decoding limit of " + std::to_string(cap) + " bytes");
}

template <class T>
class SampleReader {
 public:
  SampleReader(TiffHandle& handle, const ImageShape& shape, std::optional<std::uint64_t> limit)
      : handle_(handle), tif_(handle.get()), shape_(shape), limit_(limit),
        row_samples_(std::uint64_t{shape.width} * shape.samples_per_pixel) {}

  Buffer<T> read() {
    // The size is checked before the buffer exists: 100000 x 100000 one-byte pixels are 10^10
    // bytes, refused under a 1 GiB limit.
    const auto bytes = product(row_samples_ * sizeof(T), shape_.height);
    check_size(bytes, limit_,
               "decoded image of " + std::to_string(shape_.width) + " x " +
                   std::to_string(shape_.height) + " pixels of " +
                   std::to_string(shape_.samples_per_pixel) + " samples");
    Buffer<T> samples(*bytes / sizeof(T));
    // An empty image needs no decoding, and read_strips below relies on a height of at least one.
    if (samples.empty()) return samples;
    if (TIFFIsTiled(tif_))
      read_tiles(samples);
    else
      read_strips(samples);
    return samples;
  }

 private:
  // libtiff sizes rows by its own rules (subsampled colour, odd bit depths);
  // decoding is safe only where they agree with ours.
  void check_row_bytes(std::uint64_t libtiff_bytes, std::uint64_t samples) const {
    // For 8-bit pixels of three samples, 100 pixels wide, libtiff must report 300 bytes a row. Any
    // other figure means its layout differs from the typed buffer, and decoding would misplace or
    // overrun samples.
    if (libtiff_bytes != samples * sizeof(T))
      throw read_failure("rows of " + std::to_string(libtiff_bytes) + " bytes where " +
                         std::to_string(samples * sizeof(T)) +
                         " were expected (unsupported sample layout)");
  }

  void decoded(tmsize_t got, tmsize_t expected, const char* block, std::uint64_t index) {
    // A negative count is libtiff's error return and is reported through the handle; any other
    // mismatch is a short block.
    if (got < 0) throw handle_.failure(kReadFailure);
    if (got != expected)
      throw read_failure(std::string(block) + " " + std::to_string(index) + " decoded to " +
                         std::to_string(got) + " of " + std::to_string(expected) + " bytes");
  }

  void read_strips(Buffer<T>& samples) {
    check_row_bytes(TIFFScanlineSize64(tif_), row_samples_);
    std::uint32_t rows_per_strip = shape_.height;
    // Values above the height, including libtiff's default for an absent tag, reduce to a single
    // strip.
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, shape_.height);
    const std::uint64_t strips = ceil_div(shape_.height, rows_per_strip);
    // A differing count would read strips outside the expected set or leave rows undecoded.
    if (TIFFNumberOfStrips(tif_) != strips)
      throw read_failure("the image has " + std::to_string(TIFFNumberOfStrips(tif_)) +
                         " strips where " + std::to_string(strips) + " were expected");
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
      const std::uint64_t first_row = std::uint64_t{strip} * rows_per_strip;
      // The last strip may be short: 1000 rows at 300 per strip give 4 strips, the last one of 100
      // rows.
      const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, shape_.height - first_row);
      const auto bytes = static_cast<tmsize_t>(rows * row_samples_ * sizeof(T));
      handle_.clear_failure();
      // Each strip decodes straight into its own rows, and exactly that many bytes are requested,
      // so nothing lands past them.
      decoded(TIFFReadEncodedStrip(tif_, strip, samples.data() + first_row * row_samples_, bytes),
              bytes, "strip", strip);
    }
  }

  void read_tiles(Buffer<T>& samples) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_height);
    if (tile_width == 0 || tile_height == 0) throw read_failure("tiles of zero size");
    const std::uint64_t across = ceil_div(shape_.width, tile_width);
    const std::uint64_t down = ceil_div(shape_.height, tile_height);
    if (TIFFNumberOfTiles(tif_) != across * down)
      throw read_failure("the image has " + std::to_string(TIFFNumberOfTiles(tif_)) +
                         " tiles where " + std::to_string(across * down) + " were expected");
    const std::uint64_t tile_row_samples = std::uint64_t{tile_width} * shape_.samples_per_pixel;
    check_row_bytes(TIFFTileRowSize64(tif_), tile_row_samples);
    // A tile is allocated apart from the image, so its size is checked against the limit too.
    const auto tile_bytes = product(tile_row_samples * sizeof(T), tile_height);
    check_size(tile_bytes, limit_,
               "tile of " + std::to_string(tile_width) + " x " + std::to_string(tile_height) +
                   " pixels");
    Buffer<T> tile(*tile_bytes / sizeof(T));
    // Every tile, edge tiles included, must decode to the full tile size.
    const auto expected = static_cast<tmsize_t>(*tile_bytes);

    for (std::uint64_t ty = 0; ty < down; ++ty) {
      const std::uint64_t top = ty * tile_height;
      const std::uint64_t rows = std::min<std::uint64_t>(tile_height, shape_.height - top);
      for (std::uint64_t tx = 0; tx < across; ++tx) {
        // Tiles are numbered across first: with 3 tiles across, column 1 of tile row 2 is index 7.
        const auto index = static_cast<std::uint32_t>(ty * across + tx);
        handle_.clear_failure();
        decoded(TIFFReadEncodedTile(tif_, index, tile.data(), expected), expected, "tile", index);
        // Edge tiles reach past the image; keep only the part inside it.
        const std::uint64_t left = tx * tile_width;
        // A 1000-pixel-wide image with 256-wide tiles has 4 tiles across; the last starts at 768
        // and keeps 232 columns.
        const std::uint64_t width = std::min<std::uint64_t>(tile_width, shape_.width - left);
        for (std::uint64_t r = 0; r < rows; ++r) {
          // The destination skips whole image rows, then the tile's left edge in samples; the
          // source steps by full tile rows.
          std::memcpy(samples.data() + (top + r) * row_samples_ + left * shape_.samples_per_pixel,
                      tile.data() + r * tile_row_samples,
                      width * shape_.samples_per_pixel * sizeof(T));
        }
      }
    }
  }

  TiffHandle& handle_;
  TIFF* tif_;
  ImageShape shape_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t row_samples_;
};

template <class T>
TiffSamples read_as(TiffHandle& handle, const ImageShape& shape,
                    std::optional<std::uint64_t> limit) {
  return SampleReader<T>(handle, shape, limit).read();
}

}  // namespace

TiffSamples read_image_samples(TiffHandle& handle, const ImageShape& shape,
                               std::optional<std::uint64_t> limit) {
  TIFF* tif = handle.get();
  std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT;
  // libtiff defaults BitsPerSample to one, and SampleFormat starts as unsigned, so an image
  // without these tags reaches the default case and is refused.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  // Each supported format and width pair maps to one key: unsigned 16-bit gives 116, and a 32-bit
  // float gives 332.
  switch (format * 100 + bits) {
    case SAMPLEFORMAT_UINT * 100 + 8: return read_as<std::uint8_t>(handle, shape, limit);
    case SAMPLEFORMAT_UINT * 100 + 16: return read_as<std::uint16_t>(handle, shape, limit);
    case SAMPLEFORMAT_UINT * 100 + 32: return read_as<std::uint32_t>(handle, shape, limit);
    case SAMPLEFORMAT_INT * 100 + 8: return read_as<std::int8_t>(handle, shape, limit);
    case SAMPLEFORMAT_INT * 100 + 16: return read_as<std::int16_t>(handle, shape, limit);
    case SAMPLEFORMAT_INT * 100 + 32: return read_as<std::int32_t>(handle, shape, limit);
    case SAMPLEFORMAT_IEEEFP * 100 + 32: return read_as<float>(handle, shape, limit);
    case SAMPLEFORMAT_IEEEFP * 100 + 64: return read_as<double>(handle, shape, limit);
    default:  // 64-bit integers, 16-bit floats, complex, sub-byte and odd widths
      throw Error::unsupported_data_type("Unsupported TIFF pixel format");
  }
}

}  // namespace velmora
