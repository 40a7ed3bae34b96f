/*
 * Turns nodata values into stored text and back, and scans band metadata XML for SCALE and OFFSET
 * items, building a warning line when either is not the identity. Both parsers trim white space
 * before reading a number with `parse_float_text`, so padding around a stored value does not stop
 * it from reading.
 */
#include "geotiff/metadata_text.hpp"

#include <cmath>

#include "float_text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim_white_space(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  // `first` found a non-space character, so `find_last_not_of` also finds one, at or after
  // `first`, and the length is never negative.
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The first item of `name` whose value differs from `identity`. An item is the
// text between the first '>' after name="..." and the next '<'.
std::optional<double> non_identity_item(std::string_view metadata, std::string_view name,
                                        double identity) {
  const std::string needle = "name=\"" + std::string(name) + "\"";
  // Each search resumes just past the previous match, so repeated items are visited in document
  // order.
  for (auto at = metadata.find(needle); at != std::string_view::npos;
       at = metadata.find(needle, at + needle.size())) {
    const auto open = metadata.find('>', at);
    if (open == std::string_view::npos) continue;
    const auto close = metadata.find('<', open + 1);
    // With no closing '<', the item runs to the end of the metadata.
    const auto item = metadata.substr(open + 1, close == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : close - open - 1);
    // For `<Item name="SCALE">1</Item><Item name="SCALE">0.5</Item>`, the first item equals the
    // identity and is skipped, and 0.5 is returned.
    const auto value = parse_float_text(trim_white_space(item));
    if (value && !(*value == identity)) return value;  // NaN is never the identity
  }
  return std::nullopt;
}

}  // namespace

std::string nodata_text(double nodata) {
  return std::isnan(nodata) ? "nan" : plain_float_text(nodata);
}

std::optional<double> parse_nodata_text(std::string_view stored) {
  std::string_view text = trim_white_space(stored);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return parse_float_text(text);
}

std::optional<ScaleOffset> parse_non_identity_scale_offset(std::string_view metadata) {
  const auto scale = non_identity_item(metadata, "SCALE", 1.0);
  const auto offset = non_identity_item(metadata, "OFFSET", 0.0);
  // When only one item differs, the other takes its identity value: SCALE 2 with no OFFSET gives
  // {2, 0}.
  if (!scale && !offset) return std::nullopt;
  return ScaleOffset{scale.value_or(1.0), offset.value_or(0.0)};
}

std::string scale_offset_warning(const ScaleOffset& found) {
  return "warning: GeoTIFF declares band scale/offset (SCALE=" + plain_float_text(found.scale) +
         ", OFFSET=" + plain_float_text(found.offset) +
         ") which VelMORA does not apply \u2014 values are returned RAW (packed). Unpack with: "
         "value = raw * scale + offset\n";
}

}  // namespace velmora
