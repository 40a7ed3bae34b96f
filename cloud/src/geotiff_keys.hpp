#pragma once
// The georeferencing of a COG's first image, from its GeoTIFF tags: the affine
// transform (model tie point and pixel scale, else the model transformation),
// the EPSG code of the GeoKey directory and the GDAL nodata text. Unreadable
// georeferencing never fails: it falls back to defaults.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cloud/src/ifd.hpp"
#include "crs.hpp"
#include "raster/geotransform.hpp"

namespace velmora::cloud {

struct GeoTiffMeta {
  std::optional<double> nodata;
  std::optional<Crs> crs;
  GeoTransform transform;
};

// The tags whose out-of-line values the georeferencing needs.
bool is_geotiff_tag(std::uint16_t tag);

// `out_of_line[i]` holds the bytes read for entry i (empty when not read).
GeoTiffMeta geotiff_meta_from_entries(std::span<const RawTagEntry> entries,
                                      std::span<const std::vector<std::uint8_t>> out_of_line);

}  // namespace velmora::cloud
