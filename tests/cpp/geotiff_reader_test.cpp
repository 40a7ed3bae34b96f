// The GeoTIFF reader on hand-made files: every sample type in both byte
// orders, georeferencing tags in their valid and broken forms, nodata texts,
// the scale/offset warning, what it refuses, and malformed input.

#include "geotiff/geotiff_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "geotiff/geokeys.hpp"
#include "geotiff/geotiff_writer.hpp"
#include "geotiff/metadata_text.hpp"
#include "tiff_fixtures.hpp"

namespace velmora {
namespace {

using testing::sample_bytes;
using testing::TempDir;
using testing::TiffBuilder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// TIFF SampleFormat values passed to the builder for unsigned integer, signed integer and
// floating-point samples.
constexpr std::uint16_t kUint = 1, kInt = 2, kFloat = 3;

// Goes through a real file on disk, so read_geotiff's own file handling is part of every test.
Raster<double> read_bytes(const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  testing::write_file(dir.path("in.tif"), bytes);
  return read_geotiff(dir.path("in.tif"));
}

// Returns the Error's display text, or "(no error)" when the bytes read; any other exception
// propagates to the test.
std::string read_error(const std::vector<std::uint8_t>& bytes) {
  try {
    read_bytes(bytes);
  } catch (const Error& e) {
    return e.display();
  }
  return "(no error)";
}

// Whether a and b are the same doubles, NaN matching NaN.
void expect_cells(const Raster<double>& raster, const std::vector<double>& want) {
  ASSERT_EQ(raster.data.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(raster.data[i])) << "cell " << i;
    else
      EXPECT_EQ(raster.data[i], want[i]) << "cell " << i;
  }
}

// Cells count up from 10 in row-major order, so the default 3 x 2 image holds 10..15 and a nodata
// text of "10" hits only the first cell.
TiffBuilder gray_u8(std::uint32_t width = 3, std::uint32_t height = 2) {
  std::vector<std::uint8_t> cells(std::size_t{width} * height);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(10 + i);
  TiffBuilder b;
  b.image(width, height, 1, 8, kUint, cells);
  return b;
}

TEST(GeoTiffReader, PlainTiffGetsTheDefaultGeoreferencing) {
  const auto raster = read_bytes(gray_u8().bytes());
  EXPECT_EQ(raster.rows(), 2u);
  EXPECT_EQ(raster.cols(), 3u);
  expect_cells(raster, {10, 11, 12, 13, 14, 15});
  // Without georeferencing tags the origin is at 0, 0 with unit cells and a negative cell height.
  EXPECT_EQ(raster.transform, (GeoTransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0}));
  EXPECT_FALSE(raster.crs);
  EXPECT_FALSE(raster.nodata);
}

TEST(GeoTiffReader, TransformComesFromTheFirstTiepointAndThePixelScale) {
  struct Case {
    std::vector<double> scale, tiepoint;
    GeoTransform want;
  };
  // Cases whose scale or tiepoint is unusable must give this default-constructed transform.
  const GeoTransform unit{};
  const Case cases[] = {
      // Raster point (1, 2) at map (100, 200) with 10 x 5 cells: the corner of
      // cell (0, 0) lies one cell west and two cells north.
      {{10, 5, 0}, {1, 2, 0, 100, 200, 0}, {90, 10, 0, 210, 0, -5}},
      {{10, 5}, {0, 0, 0, 100, 200, 0, 9, 9, 0, 1, 1, 0}, {100, 10, 0, 200, 0, -5}},
      {{10, 5, 0}, {0, 0, 0, 100, 200}, unit},  // tiepoint too short
      {{10}, {0, 0, 0, 100, 200, 0}, unit},     // scale too short
      {{}, {0, 0, 0, 100, 200, 0}, unit},
  };
  // From the first tiepoint, origin x = map x - column * scale x and origin y = map y + row *
  // scale y: 100 - 1 * 10 = 90 and 200 + 2 * 5 = 210; a second tiepoint is ignored and two scale
  // values suffice.
  for (const Case& c : cases) {
    auto b = gray_u8();
    // An empty scale writes no scale tag at all, which the last case relies on.
    if (!c.scale.empty()) b.doubles(33550, c.scale);
    b.doubles(33922, c.tiepoint);
    EXPECT_EQ(read_bytes(b.bytes()).transform, c.want)
        << c.scale.size() << " scale values, " << c.tiepoint.size() << " tiepoint values";
  }
}

// Writes a one-row image of `values` in the given format and bit width, in both byte orders, and
// expects each cell to be the value widened to double.
template <class T>
void expect_sample_type(std::uint16_t format, const std::vector<T>& values) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(std::string(typeid(T).name()) + (big_endian ? " MM" : " II"));
    TiffBuilder b(big_endian);
    b.image(static_cast<std::uint32_t>(values.size()), 1, 1, sizeof(T) * 8, format,
            sample_bytes(values));
    std::vector<double> want(values.begin(), values.end());
    expect_cells(read_bytes(b.bytes()), want);
  }
}

TEST(GeoTiffReader, EverySupportedSampleTypeInBothByteOrders) {
  using L8 = std::numeric_limits<std::int8_t>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  expect_sample_type<std::uint8_t>(kUint, {0, 1, 255});
  expect_sample_type<std::int8_t>(kInt, {L8::min(), -1, L8::max()});
  expect_sample_type<std::uint16_t>(kUint, {0, 258, 65535});
  expect_sample_type<std::int16_t>(kInt, {L16::min(), -2, L16::max()});
  expect_sample_type<std::uint32_t>(kUint, {0, 65536 + 3, 4294967295u});
  expect_sample_type<std::int32_t>(kInt, {L32::min(), -3, L32::max()});
  // The float cases include a value near float32's maximum and its smallest denormal, both of
  // which must widen to double exactly.
  expect_sample_type<float>(kFloat, {-1.5f, 0.1f, 3.4e38f, std::numeric_limits<float>::denorm_min()});
  expect_sample_type<double>(kFloat, {-1.5, 0.1, 1e300, -0.0});
}

TEST(GeoTiffReader, NodataIsComparedInTheSampleType) {
  struct Case {
    const char* label;
    std::uint16_t bits, format;
    std::vector<std::uint8_t> samples;
    std::string nodata;  // as stored
    std::vector<double> want;
  };
  const auto f32 = [](std::vector<float> v) { return sample_bytes(v); };
  // 300 and 2.5 cannot be uint8 samples, so no cell matches them, while "-0" equals 0 and marks
  // the zero cell.
  const Case cases[] = {
      // float32 0.1 widened is not the double 0.1, yet it is the band's nodata.
      {"float32 0.1", 32, kFloat, f32({0.1f, 0.2f}), std::string("0.1\0", 4), {kNaN, double(0.2f)}},
      {"float32 nan", 32, kFloat, f32({std::nanf(""), 1.0f}), std::string("nan\0", 4), {kNaN, 1.0}},
      // 1e300 is beyond float32: no cell equals it, not even infinity.
      {"float32 1e300", 32, kFloat, f32({INFINITY, 1.0f}), "1e300", {kInf, 1.0}},
      {"int16 -9999", 16, kInt, sample_bytes<std::int16_t>({-9999, 5}), "-9999", {kNaN, 5}},
      {"uint8 300", 8, kUint, {44, 255}, "300", {44, 255}},
      {"uint8 2.5", 8, kUint, {2, 3}, "2.5", {2, 3}},
      {"uint8 -0", 8, kUint, {0, 3}, "-0", {kNaN, 3}},
      {"float64 -1", 64, kFloat, sample_bytes<double>({-1.0, 1.0}), std::string("-1\0", 3),
       {kNaN, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder b;
    b.image(2, 1, 1, c.bits, c.format, c.samples).text(42113, c.nodata);
    const auto raster = read_bytes(b.bytes());
    expect_cells(raster, c.want);
    ASSERT_TRUE(raster.nodata);
    // Every case ends with the raster's nodata set to NaN, even when no cell matched the stored
    // value.
    EXPECT_TRUE(std::isnan(*raster.nodata));
  }
}

TEST(GeoTiffReader, NodataTextParsing) {
  // White space is trimmed from both ends first and trailing NULs dropped after, so "\t-3e2\0\0"
  // reads -300 while "-3e2\n\0" and "-1 \0" keep the white space before the NUL and are rejected.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {std::string("-1\0", 3), -1.0},
      {" 12.5 ", 12.5},
      {std::string("\t-3e2\0\0", 7), -300.0},
      {std::string("-3e2\n\0", 6), std::nullopt},  // NULs go after trimming
      {std::string("-1 \0", 4), std::nullopt},  // white space before the NUL stays
      {"+5", 5.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E-3", 0.001},
      {"1e400", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"nan(1)", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_nodata_text(text);
    EXPECT_EQ(got, want) << '"' << text << '"';
  }
  // NaN is checked on its own because EXPECT_EQ on the optionals would find NaN unequal to itself.
  const auto nan = parse_nodata_text("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));

  // A GDAL_NODATA stored as bytes rather than ASCII reads the same.
  auto b = gray_u8();
  // The last argument stores the same bytes under the TIFF BYTE field type instead of ASCII; the
  // first cell, 10, becomes a gap.
  b.text(42113, std::string("10\0", 3), testing::kByte);
  expect_cells(read_bytes(b.bytes()), {kNaN, 11, 12, 13, 14, 15});
}

TEST(GeoTiffReader, OnlyInlineCodesBelowUserDefinedAreEpsgCodes) {
  using Keys = std::vector<std::uint16_t>;
  // Each list is a four-short header whose last short is the key count, then four-short entries
  // whose last short is the value itself only when the location short is 0.
  const std::pair<Keys, std::optional<std::uint32_t>> cases[] = {
      {{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}, 4326},
      {{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}, 32633},
      // An undefined (0) projected key defers to the geographic key.
      {{1, 1, 0, 2, 3072, 0, 1, 0, 2048, 0, 1, 4326}, 4326},
      // More keys announced than held: the walk stops at the last whole entry.
      {{1, 1, 0, 9, 1024, 0, 1, 1, 3072, 0, 1, 32633, 2048, 0}, 32633},
      {{1, 1, 0}, std::nullopt},
      {{}, std::nullopt},
      // The value of a key stored in another tag is an index, not a code.
      {{1, 1, 0, 1, 3072, 34736, 1, 4326}, std::nullopt},
      // User-defined and private values are no EPSG codes.
      {{1, 1, 0, 1, 2048, 0, 1, 32767}, std::nullopt},
      {{1, 1, 0, 1, 3072, 0, 1, 40000}, std::nullopt},
      // A user-defined projection on NAD83: the geographic key names only the
      // datum, so the raster has no EPSG code (not 4269).
      {{1, 1, 0, 3, 1024, 0, 1, 1, 2048, 0, 1, 4269, 3072, 0, 1, 32767}, std::nullopt},
      // A projected code wins over the geographic key that precedes it.
      {{1, 1, 0, 2, 2048, 0, 1, 4326, 3072, 0, 1, 32633}, 32633},
  };
  for (const auto& [keys, want] : cases) {
    EXPECT_EQ(epsg_from_geokeys(keys), want) << ::testing::PrintToString(keys);
  }
  auto b = gray_u8();
  b.shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633});
  const auto raster = read_bytes(b.bytes());
  // End to end, the reader keeps only the EPSG code; neither WKT nor PROJ text is filled in.
  ASSERT_TRUE(raster.crs);
  EXPECT_EQ(raster.crs->epsg, 32633u);
  EXPECT_FALSE(raster.crs->wkt);
  EXPECT_FALSE(raster.crs->proj4);
}

// One GDAL metadata item for sample 0, using the given name as both its name and its role.
std::string item(const char* name, const char* value) {
  return std::string("<Item name=\"") + name + "\" sample=\"0\" role=\"" + name + "\">" + value +
         "</Item>";
}

TEST(GeoTiffReader, WarnsAboutScaleAndOffsetItNeverApplies) {
  struct Case {
    std::string metadata;
    std::optional<std::pair<double, double>> want;
  };
  // The last parsable value of each name counts (1 then 0.01 gives 0.01, "abc" then 2 gives 2); a
  // missing name defaults to scale 1 or offset 0, and the identity pair alone gives nothing.
  const Case cases[] = {
      {item("SCALE", "1") + item("SCALE", "0.01"), std::pair(0.01, 0.0)},
      {item("OFFSET", "0"), std::nullopt},
      {item("OFFSET", " -273.15 ") + item("SCALE", "1"), std::pair(1.0, -273.15)},
      {item("SCALE", "abc") + item("SCALE", "2"), std::pair(2.0, 0.0)},
      {"name=\"SCALE\" no bracket", std::nullopt},
      {"<Item name=\"SCALE\">3", std::pair(3.0, 0.0)},  // the item runs to the end
      {item("DESCRIPTION", "x"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_non_identity_scale_offset(c.metadata);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.metadata;
    if (got) {
      EXPECT_EQ(got->scale, c.want->first) << c.metadata;
      EXPECT_EQ(got->offset, c.want->second) << c.metadata;
    }
  }
  // A NaN scale is reported as non-identity rather than dropped.
  EXPECT_TRUE(std::isnan(parse_non_identity_scale_offset(item("SCALE", "nan"))->scale));

  auto b = gray_u8();
  b.text(42112, "<GDALMetadata>" + item("SCALE", "0.01") + "</GDALMetadata>");
  ::testing::internal::CaptureStderr();
  const auto raster = read_bytes(b.bytes());
  // The warning is matched exactly, em dash included, so any change to its wording must change
  // this test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: GeoTIFF declares band scale/offset (SCALE=0.01, OFFSET=0) which VelMORA does "
            "not apply \u2014 values are returned RAW (packed). Unpack with: value = raw * scale + "
            "offset\n");
  expect_cells(raster, {10, 11, 12, 13, 14, 15});  // never scaled
}

TEST(GeoTiffReader, InterleavedSamplesGiveTheFirstBand) {
  TiffBuilder b(true);
  // Three samples per pixel, big-endian, 2 x 2: only every third byte, 1 to 4, reaches the raster.
  b.image(2, 2, 3, 8, kUint, {1, 100, 200, 2, 101, 201, 3, 102, 202, 4, 103, 203});
  expect_cells(read_bytes(b.bytes()), {1, 2, 3, 4});

  // The same pixels stored as one 16 x 16 tile.
  std::vector<std::uint8_t> tile(16 * 16 * 3, 0);
  const std::uint8_t pixels[2][2][3] = {{{1, 9, 9}, {2, 9, 9}}, {{3, 9, 9}, {4, 9, 9}}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) std::memcpy(&tile[(r * 16 + c) * 3], pixels[r][c], 3);
  TiffBuilder tiled;
  tiled.image(2, 2, 3, 8, kUint, tile, 16, 16);
  expect_cells(read_bytes(tiled.bytes()), {1, 2, 3, 4});
}

TEST(GeoTiffReader, RefusesWhatItCannotRead) {
  const std::string unsupported = "Unsupported data type: Unsupported TIFF pixel format";
  // The buffer is 2 * spp * max(bits / 8, 1) bytes, so 1-bit samples still get bytes to read.
  const auto image = [](std::uint16_t spp, std::uint16_t bits, std::uint16_t format) {
    TiffBuilder b;
    b.image(2, 1, spp, bits, format, std::vector<std::uint8_t>(2 * spp * std::max(bits / 8, 1), 7));
    return b;
  };
  EXPECT_EQ(read_error(image(3, 8, kUint).shorts(284, {2}).bytes()),
            "planar (PlanarConfiguration=2, INTERLEAVE=BAND) multi-band TIFFs are not supported; "
            "convert with `gdal_translate -co INTERLEAVE=PIXEL in.tif out.tif`");
  // Planar configuration 2 with a single sample is laid out just like interleaved data, so it
  // reads.
  EXPECT_EQ(read_error(image(1, 8, kUint).shorts(284, {2}).bytes()), "(no error)");
  // 16-bit float, 64-bit integer and 1-bit samples all give the same unsupported-format message.
  EXPECT_EQ(read_error(image(1, 16, kFloat).bytes()), unsupported);
  EXPECT_EQ(read_error(image(1, 64, kUint).bytes()), unsupported);
  EXPECT_EQ(read_error(image(1, 64, kInt).bytes()), unsupported);
  EXPECT_EQ(read_error(image(1, 1, kUint).bytes()), unsupported);

  for (const std::vector<std::uint8_t>& junk :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'},
        std::vector<std::uint8_t>{'I', 'I', 41, 0, 8, 0, 0, 0}}) {
    const auto text = read_error(junk);
    // Empty input, plain text and an 8-byte header with nothing after it all fail inside the TIFF
    // decoder, so only the message prefix is fixed.
    EXPECT_EQ(text.rfind("TIFF decode error: ", 0), 0u) << text;
  }

  // A Deflate strip with its stream damaged.
  TempDir dir;
  encode_geotiff(Raster<double>::from_vec(Buffer<double>(400, 1.25), 20, 20),
                 File::create(dir.path("ok.tif")), {"deflate", false});
  auto bytes = testing::read_file(dir.path("ok.tif"));
  for (const auto& e : testing::list_directory(bytes))
    if (e.tag == 273) std::fill_n(bytes.begin() + static_cast<long>(e.number()) + 2, 20, 0xEE);
  const auto text = read_error(bytes);
  EXPECT_EQ(text.rfind("Cannot read image data: ", 0), 0u) << text;
}

TEST(GeoTiffReader, DecodingLimitGrowsWithTheFileSize) {
  // The limit is 4096 times the file size but at least 1 GiB, and none when the size is unknown or
  // the product would pass 64 bits: (2^52 - 1) * 4096 fits, while 2^52 * 4096 = 2^64 does not.
  EXPECT_EQ(decode_limit(std::nullopt), std::nullopt);
  EXPECT_EQ(decode_limit(0), 1ull << 30);
  EXPECT_EQ(decode_limit(1 << 18), 1ull << 30);  // 256 KiB * 4096 = 1 GiB
  EXPECT_EQ(decode_limit((1 << 18) + 1), (1ull << 30) + 4096);
  EXPECT_EQ(decode_limit((1ull << 52) - 1), ((1ull << 52) - 1) * 4096);
  EXPECT_EQ(decode_limit(1ull << 52), std::nullopt);

  // Tiny files that claim a huge image or a huge tile are refused before any
  // memory is taken for them.
  const auto deflate = [](TiffBuilder b) { return b.shorts(259, {8}); };
  // The deflate lambda sets Compression (tag 259) to Deflate on a copy of each builder; here
  // width, height and rows per strip become 65,536, claiming one strip of 2^32 cells at 8 bytes
  // each.
  TiffBuilder image;  // 65,536 x 65,536 float64 pixels: 32 GiB
  image.image(1, 1, 1, 64, kFloat, sample_bytes<double>({1.0}))
      .longs(256, {65536}).longs(257, {65536}).longs(278, {65536});
  TiffBuilder tile;  // one 65,536 x 65,536 tile for a 16 x 16 image
  tile.image(16, 16, 1, 64, kFloat, std::vector<std::uint8_t>(64, 0), 16, 16)
      .longs(322, {65536}).longs(323, {65536});
  for (const auto& b : {deflate(image), deflate(tile)}) {
    const auto text = read_error(b.bytes());
    EXPECT_EQ(text.rfind("Cannot read image data: ", 0), 0u) << text;
    // 1073741824 is 2^30, the floor, because both files are far below 256 KiB.
    EXPECT_NE(text.find("exceeds the decoding limit of 1073741824 bytes"), std::string::npos)
        << text;
  }
  // Sizes beyond 64 bits already stop libtiff in the directory.
  TiffBuilder wide;  // 4,294,967,295 x 4,294,967,295 pixels
  wide.image(1, 1, 1, 64, kFloat, sample_bytes<double>({1.0}))
      .longs(256, {4294967295u}).longs(257, {4294967295u}).longs(278, {4294967295u});
  const auto text = read_error(deflate(wide).bytes());
  // Here the claimed size overflows before the reader's own check, so the failure shows as a TIFF
  // decode error instead.
  EXPECT_EQ(text.rfind("TIFF decode error: ", 0), 0u) << text;
}

}  // namespace
}  // namespace velmora
