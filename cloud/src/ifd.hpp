#pragma once
// Classic little-endian TIFF directories as the COG reader sees them: the
// 12-byte entries, the value lists they point to, and the fields of one image.
// Pure functions of bytes; where values lie outside the bytes at hand, the
// header reader (cog_header) fetches them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include "cloud/src/tile_layout.hpp"

namespace velmora::cloud {

struct RawTagEntry {
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;
  std::uint32_t count = 0;
  std::uint32_t value_offset = 0;  // the value itself when inline, else its file offset
  bool is_inline = false;          // type size x count <= 4

  // Bytes of the value list (size x count, in 64 bits).
  std::uint64_t byte_length() const;
};

// Bytes of one value of a TIFF field type (1 for unknown types).
std::uint32_t field_type_size(std::uint16_t field_type);

struct ParsedIfd {
  std::vector<RawTagEntry> entries;
  std::uint32_t next_offset = 0;
};

// Reads one directory from `window` (its first byte is the directory's).
// Throws CloudError::InvalidTiff when the window is too short.
ParsedIfd parse_ifd(std::span<const std::uint8_t> window);

// The values of a list, as far as whole values lie in `bytes`: SHORT, LONG and
// LONG8 as unsigned numbers; DOUBLE and FLOAT as doubles; other types give none.
std::vector<std::uint64_t> read_offset_values_u64(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t count, std::uint16_t field_type);
std::vector<double> read_offset_values_f64(std::span<const std::uint8_t> bytes,
                                           std::uint32_t count, std::uint16_t field_type);

// The four bytes of an inline entry, in file order.
std::array<std::uint8_t, 4> inline_bytes(const RawTagEntry& entry);

std::uint16_t read_u16(const std::uint8_t* p);
std::uint32_t read_u32(const std::uint8_t* p);
std::uint64_t read_u64(const std::uint8_t* p);

// One image of the file.
struct IfdInfo {
  std::vector<std::uint64_t> tile_offsets;
  std::vector<std::uint64_t> tile_byte_counts;  // 0 marks a sparse tile
  std::vector<RawTagEntry> entries;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint16_t bits_per_sample = 8;
  std::uint16_t sample_format = 1;
  std::uint16_t compression = 1;
  std::uint16_t samples_per_pixel = 1;
  std::uint16_t planar_config = 1;
  std::uint16_t predictor = 1;
  bool is_mask = false;  // NewSubfileType bit 2: a transparency mask, not a level
  std::optional<TileLayout> layout;  // checked when read; none for an untiled level
};

// The tags whose out-of-line values an image's fields need.
bool is_image_field_tag(std::uint16_t tag);

// The fields of an image from its entries; `out_of_line[i]` holds the bytes
// read for entry i when it is not inline (empty when not read). Throws
// CloudError::InvalidTiff for a field of one number (one per sample for
// BitsPerSample and SampleFormat) stored with another count, or in a type that
// cannot hold it, and for a PlanarConfiguration other than 1 or 2.
IfdInfo ifd_info_from_entries(std::vector<RawTagEntry> entries,
                              std::span<const std::vector<std::uint8_t>> out_of_line);

}  // namespace velmora::cloud
