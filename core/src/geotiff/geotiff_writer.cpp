/*
 * Writes a float64 raster as one GeoTIFF image through libtiff. The compression name is resolved
 * and any size warning printed before the file is opened. set_up_image then fixes the baseline
 * tags, write_geo_metadata_tags adds the georeferencing, and write_strips encodes the samples. The
 * directory is finished before the descriptor is closed, so an error reported at close still
 * throws. set_up_image and write_strips both call rows_per_strip and must agree on the strip
 * height.
 */
#include "geotiff/geotiff_writer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "geotiff/geo_tags.hpp"
#include "geotiff/geokeys.hpp"
#include "geotiff/metadata_text.hpp"
#include "geotiff/tiff_handle.hpp"

namespace velmora {
namespace {

// rows_per_strip rounds up, so every strip but a short last one holds at least this many sample
// bytes.
constexpr std::size_t kStripBytes = 1'000'000;
// About 3.54 GiB, counting sample bytes only, not tags or offsets.
constexpr double kClassicWarningBytes = 3'800'000'000.0;

std::uint16_t compression_code(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The name is lowered first, so "NONE", "None" and the empty string all mean no compression; the
  // error message quotes the lowered name.
  if (lower.empty() || lower == "none") return COMPRESSION_NONE;
  if (lower == "deflate") return COMPRESSION_ADOBE_DEFLATE;
  throw Error::other("compression '" + lower +
                     "' is not supported by the native GeoTIFF writer (only NONE/DEFLATE); "
                     "other codecs need velmora built with its optional codec feature");
}

// libtiff knows the Predictor tag only for codecs that use one; uncompressed
// images get it as a plain tag so that both kinds state "no predictor".
const TIFFFieldInfo kPlainPredictor[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Predictor")}};

void set_up_image(TiffHandle& handle, std::size_t rows, std::size_t cols,
                  std::uint16_t compression) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Zero sizes are refused, as are sizes beyond the 32-bit width and length tags.
  if (rows == 0 || cols == 0 || rows > kMax || cols > kMax)
    throw Error::other("Cannot create TIFF image: image size " + std::to_string(cols) + " x " +
                       std::to_string(rows) + " is outside 1 to 4294967295 in each dimension");
  TIFF* tif = handle.get();
  // The calls chain with &&, so the first failure skips the rest. Each optional step is written as
  // condition || call: for NONE the ZIPQUALITY call is skipped and the plain predictor field is
  // merged, and for Deflate it is the reverse. TIFFMergeFieldInfo returns 0 on success, hence the
  // == 0.
  const bool ok =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(cols)) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows)) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 64) &&
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
      (compression == COMPRESSION_NONE || TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6)) &&
      (compression != COMPRESSION_NONE || TIFFMergeFieldInfo(tif, kPlainPredictor, 1) == 0) &&
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE) &&
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows_per_strip(cols))) &&
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0) &&
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
  if (!ok) throw handle.failure("Cannot create TIFF image: ");
}

// The four georeferencing tags: pixel scale, tiepoint, GeoKey directory and
// (when the raster has one) the nodata text. Rotation terms are not written.
void write_geo_metadata_tags(TiffHandle& handle, const Raster<double>& raster) {
  TIFF* tif = handle.get();
  const GeoTransform& t = raster.transform;
  // A north-up pixel height is negative, but the scale tag stores its magnitude; the reader
  // negates it back.
  const std::array<double, 3> scale = {t.pixel_width, std::fabs(t.pixel_height), 0.0};
  if (!set_tag_doubles(tif, geo_tags::kModelPixelScale, scale))
    throw handle.failure("Cannot write scale tag: ");
  // The tiepoint ties raster point (0,0) to the origin, so the reader's offset correction is zero
  // for files written here.
  const std::array<double, 6> tiepoint = {0.0, 0.0, 0.0, t.origin_x, t.origin_y, 0.0};
  if (!set_tag_doubles(tif, geo_tags::kModelTiepoint, tiepoint))
    throw handle.failure("Cannot write tiepoint tag: ");
  if (!set_tag_shorts(tif, geo_tags::kGeoKeyDirectory, geokeys_for_crs(raster.crs)))
    throw handle.failure("Cannot write geokey tag: ");
  if (raster.nodata) {
    const std::string text = nodata_text(*raster.nodata);
    // Stored with its terminating NUL, which the count includes.
    if (!set_tag_text(tif, geo_tags::kGdalNodata, std::string_view(text.c_str(), text.size() + 1)))
      throw handle.failure("Cannot write nodata tag: ");
  }
}

// Strips go out through a scratch copy: libtiff may swap bytes or apply
// codec steps in the buffer it is given, and the raster is read only.
void write_strips(TiffHandle& handle, const Raster<double>& raster) {
  const std::size_t cols = raster.cols();
  const std::size_t strip_rows = rows_per_strip(cols);
  // Scratch holds one full strip, or the whole raster when it has fewer rows; a short last strip
  // uses only the front of it.
  std::vector<double> scratch(std::min(strip_rows, raster.rows()) * cols);
  // The strip index advances in step with first, the top row of each strip.
  for (std::size_t first = 0, strip = 0; first < raster.rows(); first += strip_rows, ++strip) {
    const std::size_t count = std::min(strip_rows, raster.rows() - first) * cols;
    // Copying count values onward from row first relies on the grid's rows lying contiguous in
    // row-major order.
    std::copy_n(raster.data.row(first).data(), count, scratch.data());
    const auto bytes = static_cast<tmsize_t>(count * sizeof(double));
    // A failed or short write returns a count other than bytes, and either case throws.
    if (TIFFWriteEncodedStrip(handle.get(), static_cast<std::uint32_t>(strip), scratch.data(),
                              bytes) != bytes)
      throw handle.failure("Cannot write image data: ");
  }
}

}  // namespace

std::size_t rows_per_strip(std::size_t cols) {
  const std::size_t row_bytes = 8 * cols;
  // Rounds up: 1000 columns are 8000 bytes a row, giving 125 rows; 300 columns (2400 bytes) give
  // 417 rows, or 1,000,800 bytes.
  return (kStripBytes + row_bytes - 1) / row_bytes;
}

std::optional<std::string> classic_size_warning(std::size_t rows, std::size_t cols,
                                                bool bigtiff) {
  // In floating point: the product may not fit 64 bits, and two decimals of
  // GiB need no more precision than that.
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * 8.0;
  // For example, 20000 x 25000 cells are 4e9 bytes (3.73 GiB) and warn; 20000 x 20000 cells are
  // 3.2e9 bytes and do not.
  if (bigtiff || !(bytes > kClassicWarningBytes)) return std::nullopt;
  // 400 bytes hold the fixed text and the number; snprintf truncates anything longer rather than
  // overrunning.
  char text[400];
  std::snprintf(text, sizeof text,
                "velmora: WARNING - estimated GeoTIFF size is %.2f GiB, close to the 4 GiB "
                "classic-TIFF limit. Set GeoTiffOptions::bigtiff = true to write BigTIFF "
                "instead, or the write fails once a strip offset exceeds 4294967295 bytes.\n",
                bytes / 1073741824.0);
  return text;
}

void encode_geotiff(const Raster<double>& raster, File file, const GeoTiffOptions& options) {
  // An unknown compression name throws here, before the file is touched by libtiff.
  const std::uint16_t compression = compression_code(options.compression);
  if (auto warning = classic_size_warning(raster.rows(), raster.cols(), options.bigtiff))
    std::fputs(warning->c_str(), stderr);

  // In libtiff's mode string, "w" writes, "l" forces little-endian byte order and "8" selects
  // BigTIFF.
  TiffHandle handle =
      TiffHandle::open(file, options.bigtiff ? "wl8" : "wl", 0, "TIFF encoder error: ");
  set_up_image(handle, raster.rows(), raster.cols(), compression);
  write_geo_metadata_tags(handle, raster);
  write_strips(handle, raster);
  // Finishing the directory writes the tags after the strips; only after that can close report the
  // last failed write.
  if (!handle.finish_directory()) throw handle.failure("Cannot write image data: ");
  // Closing explicitly, rather than leaving it to the destructor, lets a failed close become an
  // exception.
  if (const std::error_code closed = file.close())
    throw Error::other("Cannot write image data: " + closed.message());
}

}  // namespace velmora
