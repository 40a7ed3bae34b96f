#pragma once
// The two text tags that travel with a GeoTIFF band: the nodata value
// (GDAL_NODATA) and the XML metadata whose SCALE and OFFSET items say how packed
// samples unpack (GDAL_METADATA).

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The nodata text the writer stores, without its terminating NUL: "nan" for
// NaN, else the shortest plain decimal that reads back exactly ("-1", "0.5").
std::string nodata_text(double nodata);

// The value of a stored nodata text (its bytes as stored): white space trimmed
// from both ends, then trailing NULs removed, then read as a decimal number.
// Nothing when that does not parse.
std::optional<double> parse_nodata_text(std::string_view stored);

struct ScaleOffset {
  double scale = 1.0;
  double offset = 0.0;
};

// The SCALE and OFFSET items of band metadata, when at least one of them is
// not the identity (1 and 0; NaN counts as not the identity).
std::optional<ScaleOffset> parse_non_identity_scale_offset(std::string_view metadata);

// The standard-error line (with its line break) saying that packed samples are
// returned as stored.
std::string scale_offset_warning(const ScaleOffset& found);

}  // namespace velmora
