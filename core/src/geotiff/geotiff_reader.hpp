#pragma once
// The GeoTIFF reader: the first image of a local TIFF (classic or BigTIFF,
// either byte order, strips or tiles, any codec libtiff decodes) as a float64
// raster of its first band, with the origin, cell size, EPSG code and nodata
// value it declares. Files are untrusted: every size is checked before memory
// is taken, and the decoded image may not exceed a limit that grows with the
// file's size.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "crs.hpp"
#include "geotiff/file.hpp"
#include "raster/buffer.hpp"
#include "raster/geotransform.hpp"
#include "raster/raster.hpp"

namespace velmora {

// All samples of an image, row-major, the samples of one pixel side by side.
using TiffSamples =
    std::variant<Buffer<std::uint8_t>, Buffer<std::int8_t>, Buffer<std::uint16_t>,
                 Buffer<std::int16_t>, Buffer<std::uint32_t>, Buffer<std::int32_t>, Buffer<float>,
                 Buffer<double>>;

struct DecodedTiff {
  TiffSamples samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples_per_pixel = 1;
  std::optional<GeoTransform> transform;  // from the tiepoint and pixel scale
  std::optional<Crs> crs;                 // only an EPSG code, when a GeoKey gives one
  std::optional<double> nodata;           // the parsed nodata text
};

// Decodes the first image of `file` (which it closes) with its georeferencing.
// `file_size` sets the decoding limit: 4096 times the size, at least 1 GiB, for
// the decoded image and for any one tile; without a size there is no limit.
DecodedTiff decode_raw_inner(File file, std::optional<std::uint64_t> file_size);

// The first band as float64, with the cells equal to the nodata value (compared
// in the sample type) turned into NaN and NaN declared as nodata.
Raster<double> decoded_to_raster(DecodedTiff decoded);

// A raster over `data` (rows x cols, row-major) with the given georeferencing,
// or the default transform when none is given.
Raster<double> finish_raster(Buffer<double> data, std::size_t rows, std::size_t cols,
                             std::optional<GeoTransform> transform, std::optional<Crs> crs,
                             std::optional<double> nodata);

// Opens `path`, decodes it within the limit its size allows and returns the
// raster; `Error::io` when the file cannot be opened.
Raster<double> read_geotiff(const std::filesystem::path& path);

// The most bytes the decoded image (and any one tile) may take for a file of
// `file_size` bytes; nothing means no limit.
std::optional<std::uint64_t> decode_limit(std::optional<std::uint64_t> file_size);

}  // namespace velmora
