// The GeoTIFF writer and reader against an independent reader and writer: files
// written here must read in rasterio with the same cells, transform, EPSG code
// and nodata; files that gdal_translate writes (strips and tiles, several
// codecs, both byte orders, BigTIFF, every sample type, RGB) and real sample
// rasters must read here with the cells rasterio reads. Skipped where the tools
// are not installed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>

#include "geotiff/geotiff_reader.hpp"
#include "geotiff/geotiff_writer.hpp"
#include "tiff_fixtures.hpp"

namespace velmora {
namespace {

using testing::TempDir;

// NaN serves both as a cell value and as a nodata value in the cases below, so comparisons with it
// go through std::isnan because NaN never equals itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// True only when the Python at that fixed path imports rasterio with exit status 0; output is
// discarded, so a missing module only makes the tests skip.
bool has_rasterio() {
  return std::system("/usr/bin/python3 -c 'import rasterio' >/dev/null 2>&1") == 0;
}
// Asks gdal_translate on the PATH for its version; any non-zero exit status counts as not
// installed.
bool has_gdal_translate() {
  return std::system("gdal_translate --version >/dev/null 2>&1") == 0;
}

// What rasterio sees in a file: band 1 as float64 (nodata cells as NaN when
// `masked`), the transform in the conventional order, the EPSG code, nodata.
struct Reference {
  // Row-major cells read back from the raw float64 dump the script writes next to each file.
  std::vector<double> cells;
  // Empty when the script printed "-", which it does whenever rasterio gives no EPSG code for the
  // dataset's CRS or there is no CRS.
  std::optional<std::uint32_t> epsg;
  std::optional<double> nodata;
  GeoTransform transform;
};

// For each path the script writes band 1 as raw float64 bytes to "<path>.ref" and prints one line
// of eight whitespace-separated tokens: the EPSG code or "-", the nodata repr or "-", then the six
// transform values in GDAL order; masked mode fills nodata cells with NaN first.
constexpr const char* kReferenceScript = R"(
import sys, numpy as np, rasterio
masked = sys.argv[1] == "masked"
for path in sys.argv[2:]:
    with rasterio.open(path) as ds:
        band = ds.read(1, masked=masked)
        band = band.astype("float64").filled(np.nan) if masked else band.astype("float64")
        band.tofile(path + ".ref")
        epsg = ds.crs.to_epsg() if ds.crs else None
        nodata = "-" if ds.nodata is None else repr(float(ds.nodata))
        print("-" if epsg is None else epsg, nodata, *map(repr, ds.transform.to_gdal()))
)";

// Runs one Python process for all files and parses its lines in the order of `files`, so the i-th
// Reference belongs to the i-th path.
std::vector<Reference> rasterio_read(const std::vector<std::filesystem::path>& files,
                                     bool masked) {
  TempDir dir;
  std::ofstream(dir.path("reference.py")) << kReferenceScript;
  std::string command = "/usr/bin/python3 " + dir.path("reference.py").string() +
                        (masked ? " masked" : " raw");
  // Each path is wrapped in single quotes so that spaces in the temporary directory don't split it
  // into several arguments.
  for (const auto& f : files) command += " '" + f.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  // The whole stdout is drained in 4 KiB chunks until fread returns 0, and only then is the exit
  // status taken from pclose.
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;

  std::vector<Reference> references;
  std::istringstream lines(output);
  for (const auto& f : files) {
    Reference r;
    std::string epsg, nodata;
    lines >> epsg >> nodata;
    if (epsg != "-") r.epsg = static_cast<std::uint32_t>(std::stoul(epsg));
    // A NaN nodata prints as "nan", which strtod parses back into NaN, so callers must compare it
    // with isnan.
    if (nodata != "-") r.nodata = std::strtod(nodata.c_str(), nullptr);
    std::array<double, 6> c;
    for (double& v : c) {
      std::string text;
      lines >> text;
      v = std::strtod(text.c_str(), nullptr);
    }
    // GDAL order is origin x, cell width, row rotation, origin y, column rotation, cell height,
    // the same order the braced GeoTransform lists in these tests use.
    r.transform = {c[0], c[1], c[2], c[3], c[4], c[5]};
    const auto bytes = testing::read_file(f.string() + ".ref");
    // numpy's tofile writes the machine's own byte order, so a plain memcpy recovers the doubles;
    // the cell count is the file size divided by 8.
    r.cells.resize(bytes.size() / sizeof(double));
    std::memcpy(r.cells.data(), bytes.data(), bytes.size());
    references.push_back(std::move(r));
  }
  return references;
}

// Matches cell by cell with NaN matching NaN; only the first five mismatches are printed so a
// wholly wrong raster doesn't flood the log, while the total count still fails the test.
void expect_same_cells(const Raster<double>& raster, const std::vector<double>& want) {
  ASSERT_EQ(raster.data.size(), want.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool same = std::isnan(want[i]) ? std::isnan(raster.data[i]) : raster.data[i] == want[i];
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "cell " << i << ": " << raster.data[i] << " vs " << want[i];
  }
  EXPECT_EQ(mismatches, 0u);
}

// Cells follow (r * 23 + c * 7) % 200 - 50, plus 0.5 on odd columns, so they lie between -50 and
// 149.5 and many are fractional; for r = 1, c = 1 that is 30 - 50 + 0.5 = -19.5.
Raster<double> varied(std::size_t rows, std::size_t cols) {
  Buffer<double> cells(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      cells[r * cols + c] = static_cast<double>((r * 23 + c * 7) % 200) - 50.0 + 0.5 * (c % 2);
  auto raster = Raster<double>::from_vec(std::move(cells), rows, cols);
  // A north-up transform: the origin is the top-left corner and the cell height is negative.
  raster.transform = {399960.0, 30.0, 0.0, 5000040.0, 0.0, -30.0};
  raster.crs = Crs::from_epsg(32633);
  return raster;
}

TEST(GeoTiffCrossCheck, FilesWrittenHereReadTheSameInRasterio) {
  if (!has_rasterio()) GTEST_SKIP() << "rasterio is not installed";
  struct Case {
    const char* name;
    GeoTiffOptions options;
    std::optional<std::uint32_t> epsg;
    std::optional<double> nodata;
  };
  const Case cases[] = {
      {"deflate_utm.tif", {"deflate", false}, 32633, -9999.0},
      {"bigtiff_wgs84.tif", {"", true}, 4326, kNaN},
      {"plain.tif", {"none", false}, std::nullopt, std::nullopt},
  };
  TempDir dir;
  std::vector<Raster<double>> rasters;
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    auto raster = varied(7, 5);
    // Cell 3 is NaN in every case, so NaN must pass through the writer and rasterio whether or not
    // the nodata is NaN.
    raster.data[3] = kNaN;
    // A finite nodata also gets one cell holding its own value, which the unmasked read must
    // return as that number rather than as NaN.
    if (c.nodata && !std::isnan(*c.nodata)) raster.data[8] = *c.nodata;
    raster.transform = {-35.5, 0.001, 0.0, -7.25, 0.0, -0.002};
    // varied() always sets a CRS, so it is cleared first to let the case without an EPSG code
    // write none.
    raster.crs.reset();
    if (c.epsg) raster.crs = Crs::from_epsg(*c.epsg);
    raster.nodata = c.nodata;
    files.push_back(dir.path(c.name));
    encode_geotiff(raster, File::create(files.back()), c.options);
    rasters.push_back(std::move(raster));
  }
  // Unmasked, so rasterio returns stored values and nodata cells are compared as the numbers
  // written.
  const auto references = rasterio_read(files, /*masked=*/false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Reference& ref = references.at(i);
    expect_same_cells(rasters[i], ref.cells);
    EXPECT_EQ(ref.transform, rasters[i].transform);
    EXPECT_EQ(ref.epsg, cases[i].epsg);
    // Asserted so that the dereference below happens only when both sides hold a nodata.
    ASSERT_EQ(ref.nodata.has_value(), cases[i].nodata.has_value());
    if (ref.nodata) {
      EXPECT_TRUE(std::isnan(*cases[i].nodata) ? std::isnan(*ref.nodata)
                                               : *ref.nodata == *cases[i].nodata);
    }
  }
}

TEST(GeoTiffCrossCheck, FilesWrittenByGdalReadAsRasterioReadsThem) {
  if (!has_rasterio() || !has_gdal_translate()) GTEST_SKIP() << "GDAL tools are not installed";
  TempDir dir;
  // 37 x 23 is not a multiple of the 16-cell tiles used below, so the tiled variants end in partly
  // filled edge tiles.
  auto source = varied(37, 23);
  source.data[5] = source.data[40] = 0.1;  // the float32 nodata of one variant
  encode_geotiff(source, File::create(dir.path("source.tif")), {"deflate", false});

  const std::string tiles = "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 ";
  // Converts to bytes, repeats band 1 three times and maps -50..150 onto 255..0, interleaved per
  // pixel; the reader's first band must then equal rasterio's band 1.
  const std::string rgb = "-ot Byte -b 1 -b 1 -b 1 -scale_2 -50 150 255 0 -co INTERLEAVE=PIXEL ";
  const std::pair<const char*, std::string> variants[] = {
      {"strips_deflate_float32", "-ot Float32 -co COMPRESS=DEFLATE"},
      {"tiles_lzw_int16_predictor", "-ot Int16 -co COMPRESS=LZW -co PREDICTOR=2 " + tiles},
      {"big_endian_tiles_uint16", "-ot UInt16 -co ENDIANNESS=BIG -co COMPRESS=DEFLATE " + tiles},
      {"bigtiff_lzw_float64_predictor", "-co BIGTIFF=YES -co COMPRESS=LZW -co PREDICTOR=3"},
      {"big_endian_int32", "-ot Int32 -co ENDIANNESS=BIG"},
      {"packbits_uint32", "-ot UInt32 -co COMPRESS=PACKBITS"},
      {"zstd_byte", "-ot Byte -co COMPRESS=ZSTD"},
      {"signed_byte", "-ot Byte -co PIXELTYPE=SIGNEDBYTE"},
      {"float32_nodata_0.1", "-ot Float32 -a_nodata 0.1"},
      {"int16_nodata", "-ot Int16 -a_nodata -40 " + tiles},
      {"rgb_tiles", rgb + "-co PHOTOMETRIC=RGB " + tiles},
      {"rgb_jpeg_ycbcr", rgb + "-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR"},
  };
  std::vector<std::filesystem::path> files;
  for (const auto& [name, options] : variants) {
    files.push_back(dir.path(std::string(name) + ".tif"));
    const std::string command = "gdal_translate -q " + options + " " +
                                dir.path("source.tif").string() + " " + files.back().string();
    // ASSERT stops the test at the first variant gdal_translate could not write, since the later
    // reads would have no file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Masked, so nodata cells come back as NaN, which is also how read_geotiff returns them.
  const auto references = rasterio_read(files, /*masked=*/true);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const Raster<double> raster = read_geotiff(files[i]);
    expect_same_cells(raster, references.at(i).cells);
    EXPECT_EQ(raster.transform, references[i].transform);
    EXPECT_EQ(raster.crs ? raster.crs->epsg : std::nullopt, references[i].epsg);
    // Only presence is compared: the reader reports its nodata as NaN once those cells are NaN, so
    // its value would not equal the stored one rasterio prints.
    EXPECT_EQ(raster.nodata.has_value(), references[i].nodata.has_value());
  }

  // Bands stored one after the other are refused.
  const std::string planar = "gdal_translate -q -b 1 -b 1 -co INTERLEAVE=BAND " +
                             dir.path("source.tif").string() + " " +
                             dir.path("planar.tif").string();
  ASSERT_EQ(std::system(planar.c_str()), 0);
  try {
    read_geotiff(dir.path("planar.tif"));
    ADD_FAILURE() << "planar file read";
  } catch (const Error& e) {
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the planar text.
    EXPECT_EQ(e.display().rfind("planar (PlanarConfiguration=2, INTERLEAVE=BAND)", 0), 0u);
  }
}

TEST(GeoTiffCrossCheck, RealSampleRastersReadAsRasterioReadsThem) {
  if (!has_rasterio()) GTEST_SKIP() << "rasterio is not installed";
  const char* data = std::getenv("VELMORA_TEST_DATA");
  if (!data) GTEST_SKIP() << "VELMORA_TEST_DATA is not set (ctest sets it)";
  const std::filesystem::path tests_data(data);
  // The EPSG code each file's GeoKeys give. Both user-defined projections have
  // none, although their geographic keys name 32767 and 4269.
  std::vector<std::pair<std::filesystem::path, std::optional<std::uint32_t>>> samples = {
      {tests_data / "../../examples/data/olinda_dem_utm25s.tif", std::nullopt},
      {tests_data / "lc.tif", std::nullopt},
  };
  // Checked at run time, so the extra sample is read only where that file is present.
  if (std::filesystem::exists("/work/shared/data/L7_ETMs.tif"))  // 6 interleaved bands
    samples.emplace_back("/work/shared/data/L7_ETMs.tif", 31985);

  TempDir dir;
  std::vector<std::filesystem::path> copies;
  for (const auto& [path, epsg] : samples) {
    copies.push_back(dir.path(path.filename().string()));
    // The reference script writes a ".ref" file next to each path, so rasterio reads copies in the
    // temporary directory and the data directory stays untouched.
    std::filesystem::copy_file(path, copies.back());
  }
  const auto references = rasterio_read(copies, /*masked=*/true);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].first.string());
    // The reader takes the original file; the copy is byte-identical, so both sides see the same
    // cells.
    const Raster<double> raster = read_geotiff(samples[i].first);
    expect_same_cells(raster, references.at(i).cells);
    EXPECT_EQ(raster.transform, references[i].transform);
    // Compared with the codes listed above, not with the code rasterio printed.
    EXPECT_EQ(raster.crs ? raster.crs->epsg : std::nullopt, samples[i].second);
  }
}

}  // namespace
}  // namespace velmora
