/*
 * Parses classic little-endian TIFF directories and derives one image's fields from them.
 * parse_ifd splits a window into 12-byte entries and marks as inline those whose values fit the
 * four-byte value slot; the bytes of the others are fetched by the caller and passed to
 * ifd_info_from_entries by entry index. That function reads each field from the first entry of its
 * tag, inline or from those bytes, rejecting wrong counts, types and out-of-range values, and
 * falls back to defaults where nothing was read. The read_offset_values helpers decode a list as
 * far as whole values lie in the bytes given.
 */
#include "cloud/src/ifd.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "cloud/src/cloud_error.hpp"

namespace velmora::cloud {
namespace {

enum : std::uint16_t {
  kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258,
  kCompression = 259, kSamplesPerPixel = 277, kPlanarConfig = 284, kPredictor = 317,
  kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325,
  kSampleFormat = 339,
};
constexpr std::uint32_t kMaskSubfile = 4;

}  // namespace

// Little-endian: the bytes 0x34, 0x12 read as 0x1234.
std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint64_t read_u64(const std::uint8_t* p) {
  // The low four bytes come first.
  return std::uint64_t(read_u32(p)) | std::uint64_t(read_u32(p + 4)) << 32;
}

// Sizes by TIFF field type code: 1 byte for BYTE, ASCII, SBYTE and UNDEFINED; 2 for SHORT and
// SSHORT; 4 for LONG, SLONG and FLOAT; 8 for RATIONAL, SRATIONAL, DOUBLE and LONG8.
std::uint32_t field_type_size(std::uint16_t field_type) {
  switch (field_type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: case 16: return 8;
    default: return 1;
  }
}

std::uint64_t RawTagEntry::byte_length() const {
  // Widened first, so even a count of 0xFFFFFFFF times 8 cannot overflow.
  return std::uint64_t(field_type_size(field_type)) * count;
}

std::array<std::uint8_t, 4> inline_bytes(const RawTagEntry& entry) {
  // value_offset was read little-endian, so taking its low byte first gives back the bytes in file
  // order.
  const std::uint32_t v = entry.value_offset;
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

ParsedIfd parse_ifd(std::span<const std::uint8_t> window) {
  if (window.size() < 2) throw CloudError::invalid_tiff("IFD too short");
  const std::uint16_t n = read_u16(window.data());
  // Two bytes of count, twelve per entry and four of next-directory offset: 10 entries need 126
  // bytes.
  const std::size_t need = 12 * std::size_t{n} + 6;
  if (window.size() < need)
    throw CloudError::invalid_tiff("IFD needs " + std::to_string(need) + " bytes but only " +
                                   std::to_string(window.size()) + " available");
  ParsedIfd out;
  out.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = window.data() + 2 + 12 * i;
    RawTagEntry e;
    e.tag = read_u16(p);
    e.field_type = read_u16(p + 2);
    e.count = read_u32(p + 4);
    e.value_offset = read_u32(p + 8);
    // Two SHORTs (4 bytes) stay inline; three (6 bytes) point elsewhere.
    e.is_inline = e.byte_length() <= 4;
    out.entries.push_back(e);
  }
  // The next directory's offset follows the last entry.
  out.next_offset = read_u32(window.data() + 2 + 12 * std::size_t{n});
  return out;
}

std::vector<std::uint64_t> read_offset_values_u64(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t count, std::uint16_t field_type) {
  // Only SHORT, LONG and LONG8 are read; BYTE and every other type give an empty list.
  const std::size_t size = field_type == 3 ? 2 : field_type == 4 ? 4 : field_type == 16 ? 8 : 0;
  if (size == 0) return {};
  // Partial values are dropped: five SHORTs with seven bytes at hand give three values.
  const std::size_t n = std::min<std::size_t>(count, bytes.size() / size);
  std::vector<std::uint64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    out[i] = size == 2 ? read_u16(p) : size == 4 ? read_u32(p) : read_u64(p);
  }
  return out;
}

std::vector<double> read_offset_values_f64(std::span<const std::uint8_t> bytes,
                                           std::uint32_t count, std::uint16_t field_type) {
  // DOUBLE (12) is taken bit for bit and FLOAT (11) widened from its 32 bits; other types give
  // none.
  const std::size_t size = field_type == 12 ? 8 : field_type == 11 ? 4 : 0;
  if (size == 0) return {};
  const std::size_t n = std::min<std::size_t>(count, bytes.size() / size);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    if (size == 8) {
      const std::uint64_t bits = read_u64(p);
      // memcpy reinterprets the bits without breaking aliasing rules.
      std::memcpy(&out[i], &bits, 8);
    } else {
      const std::uint32_t bits = read_u32(p);
      float f;
      std::memcpy(&f, &bits, 4);
      out[i] = f;
    }
  }
  return out;
}

bool is_image_field_tag(std::uint16_t tag) {
  switch (tag) {
    case kImageWidth: case kImageLength: case kBitsPerSample: case kCompression:
    case kSamplesPerPixel: case kPlanarConfig: case kTileWidth: case kTileLength:
    case kTileOffsets: case kTileByteCounts: case kSampleFormat:
      return true;
    default:
      return false;
  }
}

namespace {

struct FieldName {
  std::uint16_t tag;
  const char* name;
};
// Names used in error messages; tags not listed appear by number alone.
constexpr FieldName kFieldNames[] = {
    {kImageWidth, "ImageWidth"},         {kImageLength, "ImageLength"},
    {kBitsPerSample, "BitsPerSample"},   {kCompression, "Compression"},
    {kSamplesPerPixel, "SamplesPerPixel"}, {kPlanarConfig, "PlanarConfiguration"},
    {kPredictor, "Predictor"},           {kTileWidth, "TileWidth"},
    {kTileLength, "TileLength"},         {kSampleFormat, "SampleFormat"},
};

// e.g. "ImageWidth (tag 256)", or "tag 999" for a tag not listed.
std::string field_name(std::uint16_t tag) {
  for (const FieldName& f : kFieldNames)
    if (f.tag == tag) return std::string(f.name) + " (tag " + std::to_string(tag) + ")";
  return "tag " + std::to_string(tag);
}

// The values of an entry of BYTE, SHORT or LONG numbers, inline or from the
// bytes read for it (fewer when fewer were read); none for other types.
std::vector<std::uint64_t> unsigned_values(const RawTagEntry& e,
                                           std::span<const std::uint8_t> out_of_line) {
  // SHORT and LONG go through read_offset_values_u64, inline ones from their four bytes; the count
  // caps the result.
  if (e.field_type == 3 || e.field_type == 4) {
    if (!e.is_inline) return read_offset_values_u64(out_of_line, e.count, e.field_type);
    const auto raw = inline_bytes(e);
    return read_offset_values_u64(raw, e.count, e.field_type);
  }
  // BYTE is handled here because read_offset_values_u64 gives none for it; each byte is one value,
  // at most `count` of them.
  if (e.field_type != 1) return {};
  const auto raw = inline_bytes(e);
  const std::span<const std::uint8_t> bytes =
      e.is_inline ? std::span<const std::uint8_t>(raw) : out_of_line;
  return std::vector<std::uint64_t>(bytes.begin(),
                                    bytes.begin() + std::min<std::size_t>(e.count, bytes.size()));
}

}  // namespace

IfdInfo ifd_info_from_entries(std::vector<RawTagEntry> entries,
                              std::span<const std::vector<std::uint8_t>> out_of_line) {
  IfdInfo info;
  // Only the first entry of a tag counts; later duplicates are ignored.
  auto first = [&](std::uint16_t tag) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].tag == tag) return i;
    return std::nullopt;
  };
  auto bytes_of = [&](std::size_t i) -> std::span<const std::uint8_t> {
    // An index past `out_of_line` reads as no bytes.
    return i < out_of_line.size() ? std::span<const std::uint8_t>(out_of_line[i])
                                  : std::span<const std::uint8_t>();
  };
  // A field of one number (or one per sample, when `per_sample` is not 0): an
  // unsigned integer type that holds the value, else the file is invalid; a
  // value read from the wrong place would size everything after it.
  auto field = [&](std::uint16_t tag, std::uint64_t fallback, std::uint64_t max,
                   std::size_t per_sample = 0) -> std::uint64_t {
    const auto i = first(tag);
    if (!i) return fallback;
    const RawTagEntry& e = entries[*i];
    // The count is checked before the type; e.g. a BitsPerSample with 3 values passes only when
    // there are 3 samples per pixel.
    if (e.count != 1 && (per_sample == 0 || e.count != per_sample))
      throw CloudError::invalid_tiff(
          field_name(tag) + " has " + std::to_string(e.count) + " values; it must have " +
          (per_sample == 0 ? std::string("exactly 1")
                           : "1 or one per sample (" + std::to_string(per_sample) + ")"));
    if (e.field_type != 1 && e.field_type != 3 && e.field_type != 4)
      throw CloudError::invalid_tiff(field_name(tag) + " has field type " +
                                     std::to_string(e.field_type) +
                                     "; it must be BYTE, SHORT or LONG");
    const auto values = unsigned_values(e, bytes_of(*i));
    // Bytes never fetched leave the fallback: an out-of-line BitsPerSample that was not read gives
    // 8.
    if (values.empty()) return fallback;
    for (std::uint64_t v : values) {
      if (v > max)
        throw CloudError::invalid_tiff(field_name(tag) + " value " + std::to_string(v) +
                                       " does not fit the field");
      // Every value must equal the first: BitsPerSample {16, 16, 16} gives 16, while {8, 16, 8}
      // throws.
      if (v != values.front())
        throw CloudError::invalid_tiff(field_name(tag) + " differs between samples (" +
                                       std::to_string(values.front()) + " and " +
                                       std::to_string(v) + ")");
    }
    return values.front();
  };
  // Inline lists hold their values in the entry itself: one LONG, or up to two
  // SHORTs (a two-tile file keeps both in the four bytes).
  auto list = [&](std::uint16_t tag) -> std::vector<std::uint64_t> {
    // No type check here: a list stored as BYTE, or as any type other than SHORT, LONG or LONG8,
    // comes back empty.
    const auto i = first(tag);
    if (!i) return {};
    const RawTagEntry& e = entries[*i];
    if (e.is_inline) {
      const auto raw = inline_bytes(e);
      return read_offset_values_u64(raw, e.count, e.field_type);
    }
    return read_offset_values_u64(bytes_of(*i), e.count, e.field_type);
  };

  constexpr std::uint64_t k16 = 0xFFFF, k32 = 0xFFFFFFFF;
  info.width = static_cast<std::uint32_t>(field(kImageWidth, 0, k32));
  info.height = static_cast<std::uint32_t>(field(kImageLength, 0, k32));
  // Without tile fields one tile spans the whole image, e.g. a 500 x 300 image gets a 500 x 300
  // tile.
  info.tile_width = static_cast<std::uint32_t>(field(kTileWidth, info.width, k32));
  info.tile_height = static_cast<std::uint32_t>(field(kTileLength, info.height, k32));
  info.samples_per_pixel = static_cast<std::uint16_t>(field(kSamplesPerPixel, 1, k16));
  // A SamplesPerPixel of 0 is taken as 1 for the per-sample counts below.
  const std::size_t spp = info.samples_per_pixel == 0 ? 1 : info.samples_per_pixel;
  info.bits_per_sample = static_cast<std::uint16_t>(field(kBitsPerSample, 8, k16, spp));
  info.sample_format = static_cast<std::uint16_t>(field(kSampleFormat, 1, k16, spp));
  info.compression = static_cast<std::uint16_t>(field(kCompression, 1, k16));
  info.planar_config = static_cast<std::uint16_t>(field(kPlanarConfig, 1, k16));
  // Any other value names no arrangement of the samples; reading it as
  // chunky would make pixels of whatever the bytes hold.
  if (info.planar_config != 1 && info.planar_config != 2)
    throw CloudError::invalid_tiff(field_name(kPlanarConfig) + " is " +
                                   std::to_string(info.planar_config) +
                                   "; it must be 1 (chunky) or 2 (planar)");
  // Predictor is checked only as one number that fits 16 bits.
  info.predictor = static_cast<std::uint16_t>(field(kPredictor, 1, k16));
  info.tile_offsets = list(kTileOffsets);
  info.tile_byte_counts = list(kTileByteCounts);
  // Only an inline NewSubfileType is read; an out-of-line one leaves is_mask false.
  if (const auto i = first(kNewSubfileType); i && entries[*i].is_inline)
    info.is_mask = (entries[*i].value_offset & kMaskSubfile) != 0;
  // Moved last because the lambdas above read `entries`, which is empty after the move.
  info.entries = std::move(entries);
  return info;
}

}  // namespace velmora::cloud
