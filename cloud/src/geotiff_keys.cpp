/*
 * Turns an image's raw TIFF entries, and the out-of-line bytes fetched for them, into its
 * georeferencing. Each tag is read from its first entry only, and a tag that is absent, unread or
 * too short leaves the matching default of GeoTiffMeta in place.
 */
#include "cloud/src/geotiff_keys.hpp"

#include <algorithm>
#include <string_view>

#include "geotiff/geo_tags.hpp"
#include "geotiff/geokeys.hpp"
#include "geotiff/metadata_text.hpp"

namespace velmora::cloud {
namespace {

constexpr std::uint16_t kModelTransformation = 34264;
constexpr std::uint16_t kGeoDoubleParams = 34736;
constexpr std::uint16_t kGeoAsciiParams = 34737;

}  // namespace

bool is_geotiff_tag(std::uint16_t tag) {
  return tag == geo_tags::kModelPixelScale || tag == geo_tags::kModelTiepoint ||
         tag == kModelTransformation || tag == geo_tags::kGeoKeyDirectory ||
         tag == kGeoDoubleParams || tag == kGeoAsciiParams || tag == geo_tags::kGdalNodata;
}

GeoTiffMeta geotiff_meta_from_entries(std::span<const RawTagEntry> entries,
                                      std::span<const std::vector<std::uint8_t>> out_of_line) {
  // The values read for the first entry of a tag; none when it was not read.
  auto values_of = [&](std::uint32_t tag) -> std::pair<const RawTagEntry*, std::span<const std::uint8_t>> {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].tag != tag) continue;
      // An inline entry, or one with no bytes slot, comes back with empty bytes, which doubles()
      // and the GeoKey read treat as absent.
      if (entries[i].is_inline || i >= out_of_line.size()) return {&entries[i], {}};
      return {&entries[i], out_of_line[i]};
    }
    return {nullptr, {}};
  };
  auto doubles = [&](std::uint32_t tag) {
    const auto [entry, bytes] = values_of(tag);
    if (!entry || bytes.empty()) return std::vector<double>{};
    return read_offset_values_f64(bytes, entry->count, entry->field_type);
  };

  GeoTiffMeta meta;
  const auto scale = doubles(geo_tags::kModelPixelScale);
  const auto tie = doubles(geo_tags::kModelTiepoint);
  if (scale.size() >= 2 && tie.size() >= 6) {
    const double sx = scale[0], sy = scale[1];
    // The tie point (I, J, K, X, Y, Z) maps pixel (I, J) to (X, Y); e.g. tie {10, 20, 0, 500000,
    // 4000000, 0} and scale {30, 30} give origin 499700, 4000600 and a cell height of -30.
    meta.transform = GeoTransform{tie[3] - tie[0] * sx, sx, 0.0, tie[4] + tie[1] * sy, 0.0, -sy};
  } else if (const auto m = doubles(kModelTransformation); m.size() >= 16) {
    // In the row-major 4x4 matrix, m[3] and m[7] are the translations and m[0], m[1], m[4], m[5]
    // the linear terms.
    meta.transform = GeoTransform{m[3], m[0], m[1], m[7], m[4], m[5]};
  }
  // (otherwise the default: origin 0, 0 and unit cells, north up)

  if (const auto [entry, bytes] = values_of(geo_tags::kGeoKeyDirectory);
      entry && bytes.size() >= 8) {
    // At least eight bytes, the directory's header of four SHORTs, must have been read; each value
    // is then narrowed to the 16 bits a GeoKey holds.
    const auto values = read_offset_values_u64(bytes, entry->count, entry->field_type);
    std::vector<std::uint16_t> directory(values.size());
    std::transform(values.begin(), values.end(), directory.begin(),
                   [](std::uint64_t v) { return static_cast<std::uint16_t>(v); });
    if (const auto code = epsg_from_geokeys(directory)) meta.crs = Crs::from_epsg(*code);
  }

  if (const auto [entry, bytes] = values_of(geo_tags::kGdalNodata); entry) {
    std::string text;
    if (entry->is_inline) {
      const auto raw = inline_bytes(*entry);
      // An inline value keeps all four bytes; the cut at the first NUL below drops the padding.
      text.assign(raw.begin(), raw.end());
    } else {
      // Out of line, at most `count` bytes are taken, and no more than were read.
      const std::size_t n = std::min<std::size_t>(entry->count, bytes.size());
      text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    }
    text = text.substr(0, text.find('\0'));
    meta.nodata = parse_nodata_text(text);
  }
  return meta;
}

}  // namespace velmora::cloud
