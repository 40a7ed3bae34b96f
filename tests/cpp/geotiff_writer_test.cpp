// The GeoTIFF writer, checked on the bytes of the files it writes (through a
// directory lister that does not use libtiff) and by reading them back.

#include "geotiff/geotiff_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cmath>
#include <limits>
#include <map>

#include "geotiff/geokeys.hpp"
#include "geotiff/geotiff_reader.hpp"
#include "geotiff/metadata_text.hpp"
#include "tiff_fixtures.hpp"

namespace velmora {
namespace {

using testing::DirEntry;
using testing::TempDir;

// Quiet NaN serves both as a cell value and as a nodata value, so every comparison against it goes
// through std::isnan, since NaN never equals itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Raster<double> ramp(std::size_t rows, std::size_t cols) {
  Buffer<double> cells(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = 0.25 * static_cast<double>(i) - 3.0;
  return Raster<double>::from_vec(std::move(cells), rows, cols);
}

// Writes the raster to a temporary file, copies its bytes out before the directory is removed on
// return, and indexes the first image directory by tag; pass file_bytes to inspect the header too.
std::map<std::uint16_t, DirEntry> write_and_list(const Raster<double>& raster,
                                                 const GeoTiffOptions& options,
                                                 std::vector<std::uint8_t>* file_bytes = nullptr) {
  TempDir dir;
  encode_geotiff(raster, File::create(dir.path("out.tif")), options);
  const auto bytes = testing::read_file(dir.path("out.tif"));
  if (file_bytes) *file_bytes = bytes;
  std::map<std::uint16_t, DirEntry> by_tag;
  // Starting at 0 makes any tag number acceptable first; a repeated tag fails EXPECT_GT, and
  // emplace then keeps only the first entry for it.
  std::uint16_t previous = 0;
  for (auto& e : testing::list_directory(bytes)) {
    EXPECT_GT(e.tag, previous) << "entries must be in ascending tag order";
    previous = e.tag;
    by_tag.emplace(e.tag, std::move(e));
  }
  return by_tag;
}

TEST(GeoTiffWriter, DirectoryHoldsTheFixedSetOfEntries) {
  auto raster = ramp(3, 4);
  // GDAL coefficient order: origin x, pixel width, row rotation, origin y, column rotation, pixel
  // height.
  raster.transform = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
  raster.crs = Crs::from_epsg(32633);
  raster.nodata = -1.0;
  struct Case {
    GeoTiffOptions options;
    std::uint16_t compression, offset_type;
  };
  // An empty name and any spelling of DEFLATE are both accepted, giving TIFF compression codes 1
  // and 8; only the BigTIFF flag widens the strip offsets and byte counts to LONG8.
  for (const Case& c : {Case{{"", false}, 1, testing::kLong}, Case{{"DEFLATE", false}, 8, testing::kLong},
                        Case{{"deflate", true}, 8, testing::kLong8}}) {
    SCOPED_TRACE(c.options.compression + (c.options.bigtiff ? " bigtiff" : " classic"));
    std::vector<std::uint8_t> bytes;
    const auto e = write_and_list(raster, c.options, &bytes);

    // Header: "II", then 42 (classic) or 43, 8, 0 (BigTIFF).
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[1], 'I');
    // Byte 2 is the low byte of the little-endian version word, which is 42 for classic TIFF and
    // 43 for BigTIFF.
    EXPECT_EQ(bytes[2], c.options.bigtiff ? 43 : 42);
    if (c.options.bigtiff) {
      // BigTIFF follows the version with the offset size (8) and a zero word.
      EXPECT_EQ(bytes[4], 8);
      EXPECT_EQ(bytes[6], 0);
    }

    std::vector<std::uint16_t> tags;
    for (const auto& [tag, entry] : e) tags.push_back(tag);
    // Eighteen entries: the baseline image tags, then ModelPixelScale (33550), ModelTiepoint
    // (33922), GeoKeyDirectory (34735) and the GDAL nodata tag (42113).
    EXPECT_EQ(tags, (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                                283, 296, 317, 339, 33550, 33922, 34735, 42113}));
    // Counts and values of the scalar entries. Width, length and rows per strip
    // are SHORT when they fit 16 bits: libtiff picks the narrowest type.
    const std::map<std::uint16_t, std::uint64_t> scalars = {
        {256, 4}, {257, 3}, {258, 64}, {259, c.compression}, {262, 1}, {277, 1},
        {278, 31250}, {296, 1}, {317, 1}, {339, 3}};
    // Rows per strip is 1,000,000 / (8 bytes * 4 columns) = 31250 exactly; SampleFormat 3 is IEEE
    // floating point at 64 bits per sample.
    for (const auto& [tag, value] : scalars) {
      EXPECT_EQ(e.at(tag).count, 1u) << tag;
      EXPECT_EQ(e.at(tag).number(), value) << tag;
      EXPECT_EQ(e.at(tag).type, testing::kShort) << tag;
    }
    // Three rows fit one strip of 31250 rows, so a single offset is written.
    EXPECT_EQ(e.at(273).type, c.offset_type);
    EXPECT_EQ(e.at(279).type, c.offset_type);
    EXPECT_EQ(e.at(273).count, 1u);
    if (c.compression == 1) {
      // Only the uncompressed strip has a predictable size: 3 rows * 4 columns * 8 bytes = 96; a
      // deflated size depends on the encoder.
      EXPECT_EQ(e.at(279).number(), 3u * 4u * 8u);
    }
    for (std::uint16_t resolution : {282, 283}) {
      EXPECT_EQ(e.at(resolution).type, testing::kRational);
      // With numerator and denominator both 1, the packed value is the same whichever half each
      // occupies.
      EXPECT_EQ(e.at(resolution).number(), (std::uint64_t{1} << 32) | 1u);  // 1/1
    }
    EXPECT_EQ(e.at(33550).type, testing::kDouble);
    // The scale's y term is 30 although the pixel height is -30: the magnitude is stored.
    EXPECT_EQ(e.at(33550).doubles(), (std::vector<double>{30.0, 30.0, 0.0}));
    // Raster point (0, 0, 0) is tied to model point (500000, 4000000, 0), the transform's origin.
    EXPECT_EQ(e.at(33922).doubles(), (std::vector<double>{0, 0, 0, 500000.0, 4000000.0, 0}));
    EXPECT_EQ(e.at(34735).type, testing::kShort);
    // Header version 1, revision 1.0, three keys; then each key is id, location 0 (value inline),
    // count 1, value: model type 1, raster type 1, projected CRS 32633.
    EXPECT_EQ(e.at(34735).shorts(),
              (std::vector<std::uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1,
                                          32633}));
    EXPECT_EQ(e.at(42113).type, testing::kAscii);
    // The ASCII value carries its terminating NUL, so the count is 3 for "-1".
    EXPECT_EQ(e.at(42113).text(), std::string("-1\0", 3));
  }
}

TEST(GeoTiffWriter, StripsHoldAboutAMegabyteAndNeverLessThanARow) {
  // ceil(1,000,000 / (8 * cols))
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 125000}, {3, 41667}, {125000, 1}, {125001, 1}, {1000, 125}};
  // Three columns need 1,000,000 / 24 = 41666.67 rows, which rounds up to 41667; a row of 125,001
  // columns is 1,000,008 bytes on its own, yet a strip still gets one row.
  for (auto [cols, rows] : cases) EXPECT_EQ(rows_per_strip(cols), rows) << cols;

  // Two rows of 125,001 columns: two strips of one row each.
  const auto e = write_and_list(ramp(2, 125001), {"deflate", false});
  // A width of 125,001 exceeds 65535, so the writer stores it as LONG.
  EXPECT_EQ(e.at(256).type, testing::kLong);  // no longer fits a SHORT
  EXPECT_EQ(e.at(278).number(), 1u);
  // One row per strip over two rows gives one offset and one byte count per strip.
  EXPECT_EQ(e.at(273).count, 2u);
  EXPECT_EQ(e.at(279).count, 2u);
}

TEST(GeoTiffWriter, ReadsBackCellsGeoreferencingAndNodata) {
  struct Case {
    std::size_t rows, cols;
    GeoTiffOptions options;
    std::optional<std::uint32_t> epsg;
    std::optional<double> nodata;
  };
  const Case cases[] = {
      {1, 1, {"", false}, std::nullopt, std::nullopt},
      {5, 7, {"none", false}, 4326, -1.0},
      {5, 7, {"Deflate", false}, 32633, kNaN},
      {2, 125001, {"DEFLATE", true}, 3857, 0.5},  // several strips, BigTIFF
      {300, 3, {"", true}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " " +
                 c.options.compression);
    auto raster = ramp(c.rows, c.cols);
    // The first cell is always NaN, so NaN cells are checked whether or not a nodata value is
    // declared.
    raster.data[0] = kNaN;
    // The last cell takes the nodata value unless that value is NaN; ramp itself already holds
    // -1.0 at cell 8 and 0.5 at cell 14, so those cells also read back as nodata.
    if (c.nodata && !std::isnan(*c.nodata)) raster.data[raster.data.size() - 1] = *c.nodata;
    raster.transform = {-12.5, 0.25, 0.0, 48.75, 0.0, -0.5};
    if (c.epsg) raster.crs = Crs::from_epsg(*c.epsg);
    raster.nodata = c.nodata;

    TempDir dir;
    encode_geotiff(raster, File::create(dir.path("r.tif")), c.options);
    const Raster<double> back = read_geotiff(dir.path("r.tif"));

    ASSERT_EQ(back.rows(), c.rows);
    ASSERT_EQ(back.cols(), c.cols);
    for (std::size_t i = 0; i < raster.data.size(); ++i) {
      // Cells equal to the declared nodata are expected back as NaN, because the reader reports
      // nodata as NaN.
      const double want = c.nodata && raster.data[i] == *c.nodata ? kNaN : raster.data[i];
      if (std::isnan(want))
        ASSERT_TRUE(std::isnan(back.data[i])) << i;
      else
        ASSERT_EQ(back.data[i], want) << i;
    }
    EXPECT_EQ(back.transform, raster.transform);
    // An absent CRS must read back with no EPSG code rather than a default.
    EXPECT_EQ(back.crs ? back.crs->epsg : std::nullopt, c.epsg);
    EXPECT_EQ(back.nodata.has_value(), c.nodata.has_value());
    if (back.nodata) {
      EXPECT_TRUE(std::isnan(*back.nodata));
    }
  }
}

// libtiff is shared with every other library of the process (GDAL's GeoTIFF
// driver among them), which define these tags their own way. Once we have
// written and read a file, a handle that libtiff opens for someone else must
// still know none of our tags: the file's georeferencing tags come as the
// anonymous fields libtiff makes for unknown tags, and a new file has none.
TEST(GeoTiffWriter, OtherLibtiffHandlesNeverSeeOurTagDefinitions) {
  auto raster = ramp(3, 4);
  raster.crs = Crs::from_epsg(32633);
  raster.nodata = -1.0;
  TempDir dir;
  encode_geotiff(raster, File::create(dir.path("ours.tif")), {"DEFLATE", false});
  read_geotiff(dir.path("ours.tif"));

  // A plain libtiff handle is opened after both our write and our read, so anything those two
  // calls registered would show here.
  TIFF* theirs = TIFFOpen(dir.path("ours.tif").c_str(), "r");
  ASSERT_NE(theirs, nullptr);
  for (const std::uint32_t tag : {33550u, 33922u, 34735u, 42113u}) {
    const TIFFField* field = TIFFFindField(theirs, tag, TIFF_ANY);
    ASSERT_NE(field, nullptr) << tag;
    EXPECT_EQ(TIFFFieldName(field), "Tag " + std::to_string(tag));
  }
  TIFFClose(theirs);

  TIFF* fresh = TIFFOpen(dir.path("theirs.tif").c_str(), "w");
  ASSERT_NE(fresh, nullptr);
  // 42112, which the writer does not emit, must be unknown to a fresh handle as well.
  for (const std::uint32_t tag : {33550u, 33922u, 34735u, 42112u, 42113u})
    EXPECT_EQ(TIFFFindField(fresh, tag, TIFF_ANY), nullptr) << tag;
  TIFFClose(fresh);
}

TEST(GeoTiffWriter, GeoKeyDirectoryForEachKindOfCrs) {
  using Keys = std::vector<std::uint16_t>;
  // Without a usable code only the model-type and raster-type keys are written, and the header
  // counts two keys.
  const Keys without_code = {1, 1, 0, 2, 1024, 0, 1, 1, 1025, 0, 1, 1};
  Crs wkt_only;
  wkt_only.wkt = "GEOGCS[\"WGS 84\"]";
  const std::pair<std::optional<Crs>, Keys> cases[] = {
      {Crs::from_epsg(4326), {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}},
      {Crs::from_epsg(32633), {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}},
      // Only 4326 is written as geographic; other geographic codes go to 3072.
      {Crs::from_epsg(4269), {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 4269}},
      {wkt_only, without_code},
      {std::nullopt, without_code},
      // Codes a GeoKey cannot carry as EPSG codes: left out, never truncated
      // (70000 would otherwise become 4464).
      {Crs::from_epsg(70000), without_code},
      {Crs::from_epsg(32767), without_code},
      {Crs::from_epsg(0), without_code},
  };
  for (const auto& [crs, keys] : cases) {
    EXPECT_EQ(geokeys_for_crs(crs), keys) << (crs ? crs->display() : "none");
    // epsg_from_geokeys must invert the directory: a code comes back only when a CRS key was
    // written (16 shorts), otherwise nullopt.
    EXPECT_EQ(epsg_from_geokeys(keys), crs && keys.size() == 16 ? crs->epsg : std::nullopt);
  }
}

TEST(GeoTiffWriter, NodataIsStoredAsShortestPlainDecimalWithItsNul) {
  // Plain decimals, never exponent notation: 1e-7 becomes seven digits after the point and 1e20
  // becomes 21 digits; non-finite values are spelled nan, inf and -inf.
  const std::pair<double, const char*> cases[] = {
      {kNaN, "nan"},
      {-1.0, "-1"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {-9999.0, "-9999"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(nodata_text(value), text);

  auto raster = ramp(1, 1);
  raster.nodata = kNaN;
  // "nan" plus its NUL is four characters in the tag.
  EXPECT_EQ(write_and_list(raster, {}).at(42113).text(), std::string("nan\0", 4));
  raster.nodata = std::nullopt;
  // No declared nodata means no nodata entry at all.
  EXPECT_EQ(write_and_list(raster, {}).count(42113), 0u);
}

TEST(GeoTiffWriter, RotationIsDroppedAndPixelHeightWrittenAsItsMagnitude) {
  auto raster = ramp(2, 2);
  // Rotation terms 0.3 and 0.4 must vanish from the file; the positive pixel height 3.0 stays 3.0
  // because only its magnitude is written.
  raster.transform = {10.0, 2.0, 0.3, 20.0, 0.4, 3.0};
  const auto e = write_and_list(raster, {});
  EXPECT_EQ(e.at(33550).doubles(), (std::vector<double>{2.0, 3.0, 0.0}));
  EXPECT_EQ(e.at(33922).doubles(), (std::vector<double>{0, 0, 0, 10.0, 20.0, 0}));
}

TEST(GeoTiffWriter, RefusesOtherCodecsBeforeWritingAnything) {
  TempDir dir;
  for (const char* name : {"lzw", "ZSTD", "jpeg"}) {
    try {
      // File::create truncates the file, so the size check after the call shows whether anything
      // was written before the refusal.
      encode_geotiff(ramp(2, 2), File::create(dir.path("x.tif")), {name, false});
      FAIL() << name;
    } catch (const Error& e) {
      // The message quotes the codec name lowercased; rfind(..., 0) == 0 tests that it is a
      // prefix.
      std::string lower(name);
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
      EXPECT_TRUE(e.is<error_kind::Other>());
      EXPECT_EQ(e.display().rfind("compression '" + lower +
                                      "' is not supported by the native GeoTIFF writer "
                                      "(only NONE/DEFLATE)",
                                  0),
                0u)
          << e.display();
    }
    EXPECT_EQ(std::filesystem::file_size(dir.path("x.tif")), 0u);
  }
}

TEST(GeoTiffWriter, WarnsOnlyForClassicFilesNearFourGigabytes) {
  // 475,000,000 cells are exactly 3,800,000,000 bytes: no warning yet.
  EXPECT_FALSE(classic_size_warning(475'000'000, 1, false));
  // Rows and columns enter only through their product.
  EXPECT_FALSE(classic_size_warning(1, 475'000'000, false));
  // A BigTIFF request is not warned about even past the threshold.
  EXPECT_FALSE(classic_size_warning(475'000'001, 1, true));
  // 475,000,001 cells are 3,800,000,008 bytes, and 3,800,000,008 / 2^30 prints as 3.54 GiB.
  const auto warning = classic_size_warning(475'000'001, 1, false);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->rfind("velmora: WARNING - estimated GeoTIFF size is 3.54 GiB, close to the "
                           "4 GiB classic-TIFF limit. ",
                           0),
            0u)
      << *warning;
  EXPECT_NE(warning->find("bigtiff"), std::string::npos);
  EXPECT_EQ(warning->back(), '\n');
  // The warning is a single line ending in its newline.
  EXPECT_EQ(std::count(warning->begin(), warning->end(), '\n'), 1);
}

TEST(GeoTiffWriter, ReportsEachFailureWithItsOwnText) {
  TempDir dir;
  // An empty raster cannot become a TIFF image; the header is already out.
  try {
    // Zero rows with three columns gives an empty buffer.
    encode_geotiff(Raster<double>::from_vec({}, 0, 3), File::create(dir.path("empty.tif")), {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display().rfind("Cannot create TIFF image: ", 0), 0u) << e.display();
  }
  // A device that is always full refuses the header.
  if (std::filesystem::exists("/dev/full")) {
    try {
      // Writes to /dev/full fail with ENOSPC, whose text the error must carry.
      encode_geotiff(ramp(2, 2), File::create("/dev/full"), {});
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.display().rfind("TIFF encoder error: ", 0), 0u) << e.display();
      EXPECT_NE(e.display().find("No space left on device"), std::string::npos) << e.display();
    }
  }
}

TEST(GeoTiffWriterDeathTest, AFileSizeLimitFailsTheStripWrite) {
  // In a child process: a 4 KiB file size limit lets the header through and
  // stops the first 80 KB strip.
  TempDir dir;
  const auto path = dir.path("limited.tif");
  // Runs in the death-test child, so the limit and the signal disposition do not reach the test
  // process.
  const auto write_under_limit = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored first, so going past RLIMIT_FSIZE fails the write with EFBIG ("File too
    // large") instead of killing the process.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // rows_per_strip(100) is 1250, so the 100 x 100 raster is one strip of 80,000 bytes, far
      // past the 4096-byte limit.
      encode_geotiff(ramp(100, 100), File::create(path), {});
    } catch (const Error& e) {
      std::fputs(e.display().c_str(), stderr);
      // Exit code 0 means the expected message, 1 means another error, and 2 means nothing was
      // thrown.
      std::exit(e.display().rfind("Cannot write image data: ", 0) == 0 ? 0 : 1);
    }
    std::exit(2);
  };
  EXPECT_EXIT(write_under_limit(), ::testing::ExitedWithCode(0), "File too large");
}

}  // namespace
}  // namespace velmora
