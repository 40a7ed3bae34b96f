/*
 * Decodes the first TIFF image through libtiff into typed samples, then reduces them to a float64
 * raster of the first band. decode_raw_inner reads the dimensions and georeferencing tags, refuses
 * separate planes, asks for RGB output from JPEG YCbCr, and hands the shape and a size-derived
 * limit to read_image_samples. decoded_to_raster checks the sample count, takes every stride-th
 * sample and maps nodata to NaN, and finish_raster wraps the result. read_geotiff chains these
 * steps, taking the file's size before the File is moved in.
 */
#include "geotiff/geotiff_reader.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "geotiff/geo_tags.hpp"
#include "geotiff/geokeys.hpp"
#include "geotiff/image_samples.hpp"
#include "geotiff/metadata_text.hpp"
#include "geotiff/tiff_handle.hpp"
#include "raster/nodata_sample.hpp"

namespace velmora {
namespace {

// The largest single value (a tag's list, say) that libtiff may allocate.
constexpr std::uint64_t kMaxTagBytes = 64ull << 20;
// Decoded bytes allowed per file byte: a 1 MiB file may decode to 4 GiB, while a 100 KiB file gets
// 400 MiB, which the 1 GiB floor then raises.
constexpr std::uint64_t kDecodeRatio = 4096;
constexpr std::uint64_t kMinDecodeLimit = 1ull << 30;
// From 2^52 bytes on, multiplying by 4096 would pass 2^64, so such sizes get no limit rather than
// a wrapped one.
constexpr std::uint64_t kSizeWithoutLimit = 1ull << 52;

std::uint32_t samples_per_pixel(TIFF* tif) {
  std::uint16_t count = 0;
  // An absent tag or a stored zero both count as one sample per pixel.
  if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &count) || count == 0) return 1;
  return count;
}

void refuse_separate_planes(TIFF* tif, std::uint32_t samples) {
  std::uint16_t planar = 0;
  if (samples >= 2 && TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) &&
      planar == PLANARCONFIG_SEPARATE)
    throw Error::other(
        "planar (PlanarConfiguration=2, INTERLEAVE=BAND) multi-band TIFFs are not supported; "
        "convert with `gdal_translate -co INTERLEAVE=PIXEL in.tif out.tif`");
}

// Raster point (i, j) of the first tiepoint sits at map point (x, y); cells are
// sx wide and sy high, north up.
std::optional<GeoTransform> transform_from_tags(TIFF* tif) {
  const auto scale = tag_doubles(tif, geo_tags::kModelPixelScale);
  const auto tiepoint = tag_doubles(tif, geo_tags::kModelTiepoint);
  if (scale.size() < 2 || tiepoint.size() < 6) return std::nullopt;
  const double sx = scale[0], sy = scale[1];
  const double i = tiepoint[0], j = tiepoint[1], x = tiepoint[3], y = tiepoint[4];
  // The tiepoint's raster offset is moved back to cell (0,0): pixel (10, 20) tied to (500, 1000)
  // with 2 by 3 cells gives origin (480, 1060) and pixel height -3. The tiepoint's third and sixth
  // values are ignored.
  return GeoTransform{x - i * sx, sx, 0.0, y + j * sy, 0.0, -sy};
}

std::optional<Crs> crs_from_tags(TIFF* tif) {
  const auto code = epsg_from_geokeys(tag_shorts(tif, geo_tags::kGeoKeyDirectory));
  if (!code) return std::nullopt;
  return Crs::from_epsg(*code);
}

std::optional<double> nodata_from_tags(TIFF* tif) {
  const auto stored = tag_text(tif, geo_tags::kGdalNodata);
  return stored ? parse_nodata_text(*stored) : std::nullopt;
}

void warn_about_scale_offset(TIFF* tif) {
  const auto metadata = tag_text(tif, geo_tags::kGdalMetadata);
  if (!metadata) return;
  // Cutting at the first NUL keeps a stored terminator out of the parser.
  const auto text = metadata->substr(0, metadata->find('\0'));
  if (const auto found = parse_non_identity_scale_offset(text))
    std::fputs(scale_offset_warning(*found).c_str(), stderr);
}

template <class T>
Buffer<double> first_band(Buffer<T> samples, std::size_t cells, std::size_t stride,
                          std::optional<double> nodata) {
  // Nodata is compared in the sample type; when it has no such form, no cell is marked missing.
  const std::optional<T> as_sample = nodata ? nodata_as_sample<T>(*nodata) : std::nullopt;
  const bool has_missing = as_sample.has_value();
  const T missing = as_sample.value_or(T{});
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if constexpr (std::is_same_v<T, double>) {
    if (stride == 1) {  // already the band: mark nodata in place
      if (has_missing)
        for (double& v : samples)
          if (v == missing) v = kNaN;
      return samples;
    }
  }
  // Sample k * stride is the first band of pixel k: with three samples per pixel, cell 2 comes
  // from sample 6.
  Buffer<double> band(cells);
  for (std::size_t k = 0; k < cells; ++k) {
    const T v = samples[k * stride];
    band[k] = has_missing && v == missing ? kNaN : static_cast<double>(v);
  }
  return band;
}

}  // namespace

std::optional<std::uint64_t> decode_limit(std::optional<std::uint64_t> file_size) {
  if (!file_size || *file_size >= kSizeWithoutLimit) return std::nullopt;
  return std::max(*file_size * kDecodeRatio, kMinDecodeLimit);
}

DecodedTiff decode_raw_inner(File file, std::optional<std::uint64_t> file_size) {
  TiffHandle handle = TiffHandle::open(file, "r", kMaxTagBytes, "TIFF decode error: ");
  TIFF* tif = handle.get();

  DecodedTiff decoded;
  // Missing width or height tags leave zero, and read_image_samples then returns an empty buffer.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &decoded.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &decoded.height);
  decoded.samples_per_pixel = samples_per_pixel(tif);
  // Separate planes are refused before any reading, because the sample reader assumes interleaved
  // pixels.
  refuse_separate_planes(tif, decoded.samples_per_pixel);
  decoded.transform = transform_from_tags(tif);
  decoded.crs = crs_from_tags(tif);
  decoded.nodata = nodata_from_tags(tif);
  warn_about_scale_offset(tif);

  // JPEG-compressed colour is stored as subsampled YCbCr; have it decoded to RGB.
  std::uint16_t photometric = 0, compression = 0;
  // The colour mode must be set before read_image_samples so that every strip or tile read already
  // decodes to RGB.
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
      photometric == PHOTOMETRIC_YCBCR && TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) &&
      compression == COMPRESSION_JPEG)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  const ImageShape shape{decoded.width, decoded.height, decoded.samples_per_pixel};
  decoded.samples = read_image_samples(handle, shape, decode_limit(file_size));
  return decoded;
}

Raster<double> decoded_to_raster(DecodedTiff decoded) {
  const std::size_t cells = std::size_t{decoded.width} * decoded.height;
  std::size_t expected = 0;
  // A buffer whose length differs from width x height x samples, or a product that overflows, is
  // rejected as invalid dimensions.
  const bool fits =
      !__builtin_mul_overflow(cells, std::size_t{decoded.samples_per_pixel}, &expected);
  const std::size_t stride = decoded.samples_per_pixel;
  Buffer<double> band = std::visit(
      [&](auto& samples) -> Buffer<double> {
        if (!fits || samples.size() != expected)
          throw Error::invalid_dimensions(decoded.width, decoded.height);
        return first_band(std::move(samples), cells, stride, decoded.nodata);
      },
      decoded.samples);
  // Nodata cells are NaN by now, so NaN is declared whenever the file declared any nodata value,
  // even one that matched no cell.
  const std::optional<double> nodata =
      decoded.nodata ? std::optional(std::numeric_limits<double>::quiet_NaN()) : std::nullopt;
  return finish_raster(std::move(band), decoded.height, decoded.width, decoded.transform,
                       std::move(decoded.crs), nodata);
}

Raster<double> finish_raster(Buffer<double> data, std::size_t rows, std::size_t cols,
                             std::optional<GeoTransform> transform, std::optional<Crs> crs,
                             std::optional<double> nodata) {
  std::size_t cells = 0;
  // The error takes width first, hence cols before rows.
  if (__builtin_mul_overflow(rows, cols, &cells) || data.size() != cells)
    throw Error::invalid_dimensions(cols, rows);
  return Raster<double>{Grid<double>(rows, cols, std::move(data)),
                        transform.value_or(GeoTransform{}), std::move(crs), nodata};
}

Raster<double> read_geotiff(const std::filesystem::path& path) {
  File file = File::open(path);
  const auto size = file.size();
  // The size is read before the File is moved into the decoder.
  return decoded_to_raster(decode_raw_inner(std::move(file), size));
}

}  // namespace velmora
