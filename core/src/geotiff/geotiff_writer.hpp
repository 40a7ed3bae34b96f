#pragma once
// The GeoTIFF writer: one float64 raster as a single-band, little-endian GeoTIFF
// (classic or BigTIFF) in strips of about a megabyte, raw or Deflate-compressed,
// with its origin, cell size, EPSG code and nodata value.

#include <cstddef>
#include <optional>
#include <string>

#include "geotiff/file.hpp"
#include "raster/raster.hpp"

namespace velmora {

struct GeoTiffOptions {
  std::string compression;  // "" or "none", or "deflate"; any case
  bool bigtiff = false;
};

// Writes `raster` into `file`, which must be empty; the writer closes the file
// before it returns. On failure the file keeps what was written so far.
void encode_geotiff(const Raster<double>& raster, File file, const GeoTiffOptions& options);

// The standard-error warning for a classic TIFF whose samples alone come close
// to the 4 GiB limit of 32-bit offsets; nothing below that size or for BigTIFF.
std::optional<std::string> classic_size_warning(std::size_t rows, std::size_t cols, bool bigtiff);

// Rows in each strip, so that a strip holds about one million bytes of samples.
std::size_t rows_per_strip(std::size_t cols);

}  // namespace velmora
