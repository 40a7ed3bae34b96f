#include "cloud/src/ifd.hpp"

#include <cstring>
#include <optional>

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

std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint64_t read_u64(const std::uint8_t* p) {
  return std::uint64_t(read_u32(p)) | std::uint64_t(read_u32(p + 4)) << 32;
}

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
  return std::uint64_t(field_type_size(field_type)) * count;
}

std::array<std::uint8_t, 4> inline_bytes(const RawTagEntry& entry) {
  const std::uint32_t v = entry.value_offset;
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

ParsedIfd parse_ifd(std::span<const std::uint8_t> window) {
  if (window.size() < 2) throw CloudError::invalid_tiff("IFD too short");
  const std::uint16_t n = read_u16(window.data());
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
    e.is_inline = e.byte_length() <= 4;
    out.entries.push_back(e);
  }
  out.next_offset = read_u32(window.data() + 2 + 12 * std::size_t{n});
  return out;
}

std::vector<std::uint64_t> read_offset_values_u64(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t count, std::uint16_t field_type) {
  const std::size_t size = field_type == 3 ? 2 : field_type == 4 ? 4 : field_type == 16 ? 8 : 0;
  if (size == 0) return {};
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
  const std::size_t size = field_type == 12 ? 8 : field_type == 11 ? 4 : 0;
  if (size == 0) return {};
  const std::size_t n = std::min<std::size_t>(count, bytes.size() / size);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    if (size == 8) {
      const std::uint64_t bits = read_u64(p);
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

IfdInfo ifd_info_from_entries(std::vector<RawTagEntry> entries,
                              std::span<const std::vector<std::uint8_t>> out_of_line) {
  IfdInfo info;
  auto first = [&](std::uint16_t tag) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].tag == tag) return i;
    return std::nullopt;
  };
  auto bytes_of = [&](std::size_t i) -> std::span<const std::uint8_t> {
    return i < out_of_line.size() ? std::span<const std::uint8_t>(out_of_line[i])
                                  : std::span<const std::uint8_t>();
  };
  // A single value: inline from the entry, else the first value read for it.
  auto single = [&](std::uint16_t tag, std::uint64_t fallback, bool from_values = true) {
    const auto i = first(tag);
    if (!i) return fallback;
    const RawTagEntry& e = entries[*i];
    if (e.is_inline) return std::uint64_t(e.value_offset);
    if (!from_values) return fallback;
    const auto values = read_offset_values_u64(bytes_of(*i), e.count, e.field_type);
    return values.empty() ? fallback : values.front();
  };
  auto short_value = [&](std::uint16_t tag, std::uint16_t fallback, bool from_values = true) {
    const auto i = first(tag);
    if (i && entries[*i].is_inline) return std::uint16_t(entries[*i].value_offset & 0xFFFF);
    return std::uint16_t(single(tag, fallback, from_values));
  };
  // Inline lists hold their values in the entry itself: one LONG, or up to two
  // SHORTs (a two-tile file keeps both in the four bytes).
  auto list = [&](std::uint16_t tag) -> std::vector<std::uint64_t> {
    const auto i = first(tag);
    if (!i) return {};
    const RawTagEntry& e = entries[*i];
    if (e.is_inline) {
      const auto raw = inline_bytes(e);
      return read_offset_values_u64(raw, e.count, e.field_type);
    }
    return read_offset_values_u64(bytes_of(*i), e.count, e.field_type);
  };

  info.width = static_cast<std::uint32_t>(single(kImageWidth, 0));
  info.height = static_cast<std::uint32_t>(single(kImageLength, 0));
  info.tile_width = static_cast<std::uint32_t>(single(kTileWidth, info.width));
  info.tile_height = static_cast<std::uint32_t>(single(kTileLength, info.height));
  info.bits_per_sample = short_value(kBitsPerSample, 8);
  info.sample_format = short_value(kSampleFormat, 1);
  info.compression = short_value(kCompression, 1);
  info.samples_per_pixel = short_value(kSamplesPerPixel, 1);
  info.planar_config = short_value(kPlanarConfig, 1);
  info.predictor = short_value(kPredictor, 1, /*from_values=*/false);
  info.tile_offsets = list(kTileOffsets);
  info.tile_byte_counts = list(kTileByteCounts);
  info.is_mask = (single(kNewSubfileType, 0, false) & kMaskSubfile) != 0;
  info.entries = std::move(entries);
  return info;
}

}  // namespace velmora::cloud
