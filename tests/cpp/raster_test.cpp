// Rasters, CRS display, alignment checks, window offsets and the small text and
// number conversions of the core.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "float_text.hpp"
#include "raster/convert.hpp"
#include "raster/neighborhood.hpp"
#include "raster/raster.hpp"
#include "raster/validate.hpp"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A zero-filled raster whose transform comes from the cell size alone, with no CRS and no nodata.
Raster<double> raster(std::size_t rows, std::size_t cols, double cell_size = 1.0) {
  auto r = Raster<double>::from_vec(Buffer<double>(rows * cols, 0.0), rows, cols);
  r.transform = GeoTransform::from_cell_size(cell_size);
  return r;
}

TEST(Raster, FromVecReadsRowMajorAndChecksTheLength) {
  auto r = Raster<double>::from_vec({1, 2, 3, 4, 5, 6}, 2, 3);
  EXPECT_EQ(r.data(1, 0), 4.0);
  EXPECT_EQ(r.transform, GeoTransform{});
  EXPECT_FALSE(r.crs);
  EXPECT_FALSE(r.nodata);
  try {
    // Six values cannot fill 4 rows of 2. The message gives the shape as cols x rows, hence "2x4".
    Raster<double>::from_vec({1, 2, 3, 4, 5, 6}, 4, 2);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Invalid raster dimensions: 2x4");
  }
  // Empty data is accepted whenever either dimension is zero, and the other dimension is kept.
  EXPECT_EQ(Raster<double>::from_vec({}, 0, 7).cols(), 7u);
  EXPECT_EQ(Raster<double>::from_vec({}, 5, 0).rows(), 5u);
  // 2^40 x 2^40 = 2^80 cells, which modulo 2^64 is 0. A wrapped product would match the empty
  // buffer, so this case shows the overflow is caught as an Error.
  EXPECT_THROW(Raster<double>::from_vec({}, std::size_t(1) << 40, std::size_t(1) << 40), Error);
}

TEST(Raster, WithSameMetaCopiesGeoreferencingButNotNodata) {
  auto source = raster(2, 2, 30.0);
  source.nodata = 0.0;
  source.set_crs(Crs::from_epsg(32633));
  // The copy has a new 3x1 shape of zero-filled cells and keeps the transform and CRS. It drops
  // nodata, which would mean nothing for another cell type.
  auto copy = Raster<std::uint8_t>::with_same_meta(source, 3, 1);
  EXPECT_EQ(copy.rows(), 3u);
  EXPECT_EQ(copy.transform, source.transform);
  EXPECT_EQ(copy.crs, source.crs);
  EXPECT_FALSE(copy.nodata);
  for (auto v : copy.data) EXPECT_EQ(v, 0);
}

TEST(Raster, StatisticsSkipNaNAndNodata) {
  auto all_nan = Raster<double>::from_vec({kNaN, kNaN}, 1, 2);
  auto s = statistics(all_nan);
  // With no valid cell, min, max and mean are all empty. NaN cells count toward nodata_count even
  // without a nodata value.
  EXPECT_FALSE(s.min || s.max || s.mean);
  EXPECT_EQ(s.valid_count, 0u);
  EXPECT_EQ(s.nodata_count, 2u);

  // One cell equals nodata 0 and one is NaN, so both count as nodata. The valid 1 and 3 give min
  // 1, max 3 and mean 2.
  auto r = Raster<double>::from_vec({1, 0, kNaN, 3}, 2, 2);
  r.nodata = 0.0;
  s = statistics(r);
  EXPECT_EQ(*s.min, 1.0);
  EXPECT_EQ(*s.max, 3.0);
  EXPECT_EQ(*s.mean, 2.0);
  EXPECT_EQ(s.valid_count, 2u);
  EXPECT_EQ(s.nodata_count, 2u);
}

TEST(Crs, DisplayRules) {
  // An EPSG code wins over a PROJ string, and a PROJ string wins over WKT. With none of them the
  // CRS shows as Unknown.
  EXPECT_EQ((Crs{std::nullopt, "+proj=longlat", 4326}).display(), "EPSG:4326");
  EXPECT_EQ((Crs{"GEOGCS[...]", "+proj=utm +zone=33", std::nullopt}).display(), "+proj=utm +zone=33");
  EXPECT_EQ(Crs{}.display(), "Unknown");
  // An empty WKT string is still present, so it shows as a bare "WKT:" and not as Unknown.
  EXPECT_EQ((Crs{"", std::nullopt, std::nullopt}).display(), "WKT:");
  const std::string ascii(60, 'a');
  EXPECT_EQ((Crs{ascii, std::nullopt, std::nullopt}).display(), "WKT:" + ascii.substr(0, 50));
  // 49 ASCII bytes then a two-byte character straddling byte 50: cut before it.
  const std::string straddling = std::string(49, 'a') + "\u00e9" + "tail";
  // WKT is cut to at most 50 bytes on a UTF-8 character boundary, so a two-byte character at bytes
  // 50-51 is dropped whole.
  EXPECT_EQ((Crs{straddling, std::nullopt, std::nullopt}).display(), "WKT:" + std::string(49, 'a'));
}

TEST(GeoTransform, PixelToGeoCorner) {
  const auto t = GeoTransform::from_cell_size(30.0);
  EXPECT_EQ(t.pixel_to_geo_corner(0, 0), std::make_pair(0.0, 0.0));
  // Arguments are (column, row): column 1 gives x = 30, and row 2 gives y = 2 * -30 = -60.
  EXPECT_EQ(t.pixel_to_geo_corner(1, 2), std::make_pair(30.0, -60.0));
  const GeoTransform rotated{100, 2, 0.5, 200, 0.25, -2};
  // Rotation terms count too: x = 100 + 4*2 + 3*0.5 = 109.5 and y = 200 + 4*0.25 + 3*(-2) = 195.
  EXPECT_EQ(rotated.pixel_to_geo_corner(4, 3), std::make_pair(100 + 8 + 1.5, 200 + 1 - 6.0));
}

TEST(FloatText, ShortestRoundTrip) {
  const std::pair<double, const char*> cases[] = {
      {30.0, "30.0"}, {-30.0, "-30.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {0.5, "0.5"},
      {1e-5, "1e-5"}, {2.5e-7, "2.5e-7"}, {1e16, "1e16"}, {1.5e20, "1.5e20"},
      {1e-4, "0.0001"}, {9999999999999998.0, "9999999999999998.0"}, {0.1 + 0.2, "0.30000000000000004"},
      {kNaN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {-1.25e-300, "-1.25e-300"},
  };
  // float_text prints the shortest digits that round-trip and keeps ".0" on integral values.
  // Exponents have no "+" or padding. The cases fix the switch points: 1e-4 stays fixed but 1e-5
  // does not, and 9999999999999998 stays fixed but 1e16 does not.
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << text;
}

TEST(RoundToI32, HalfAwayFromZeroClampedNonFiniteZero) {
  const std::pair<double, std::int32_t> cases[] = {
      {1.5, 2}, {-1.5, -2}, {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {0.49999999999999994, 0},
      {kNaN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {3e9, 2147483647}, {-3e9, -2147483647 - 1},
      {2147483647.4, 2147483647}, {-2147483648.4, -2147483647 - 1},
  };
  // Halves round away from zero, NaN and infinities give 0, and finite values beyond int32 clamp
  // to its limits. 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it rounds to
  // 1.0, so rounding by floor(x + 0.5) would give 1.
  for (const auto& [value, expected] : cases) EXPECT_EQ(round_to_i32(value), expected) << value;
}

// Returns the error's display text, or "ok" when check_aligned accepts the rasters.
std::string aligned_error(std::initializer_list<const Raster<double>*> rasters) {
  try {
    check_aligned(rasters);
  } catch (const Error& e) {
    return e.display();
  }
  return "ok";
}

TEST(CheckAligned, ShapesFirstThenTransformsThenEpsg) {
  const auto a = raster(3, 4), b = raster(4, 3);
  EXPECT_EQ(aligned_error({&a, &b}),
            "Shape mismatch (input raster 1 vs raster 0): expected (3, 4) (rows, cols), got (4, 3)");

  auto shifted = raster(3, 4);
  shifted.transform.origin_x = 5;
  // Raster 1's shifted transform is not reported, because shapes are checked across all rasters
  // before any transform.
  EXPECT_EQ(aligned_error({&a, &shifted, &b}),
            "Shape mismatch (input raster 2 vs raster 0): expected (3, 4) (rows, cols), got (4, 3)");

  const auto coarse = raster(3, 4, 30.0), fine = raster(3, 4, 10.0);
  // Transforms appear as float_text values in GDAL coefficient order, and the later raster is
  // named first.
  EXPECT_EQ(aligned_error({&coarse, &fine}),
            "Misaligned rasters: geotransform mismatch: input raster 1 has [0.0, 10.0, 0.0, 0.0, "
            "0.0, -10.0] but raster 0 has [0.0, 30.0, 0.0, 0.0, 0.0, -30.0] (GDAL coefficient order)");

  // A cell size 1e-8 off and an origin 1e-10 off both pass, while a cell size 0.001 off fails.
  auto near = raster(3, 4, 30.0 + 1e-8);
  EXPECT_EQ(aligned_error({&coarse, &near}), "ok");
  auto far = raster(3, 4, 30.001);
  EXPECT_NE(aligned_error({&coarse, &far}), "ok");
  auto tiny_offset = raster(3, 4, 30.0);
  tiny_offset.transform.origin_x = 1e-10;
  EXPECT_EQ(aligned_error({&coarse, &tiny_offset}), "ok");
  auto nan_cell = raster(3, 4, kNaN);
  EXPECT_EQ(aligned_error({&coarse, &nan_cell}), "ok");
  EXPECT_EQ(aligned_error({&nan_cell, &coarse}), "ok");

  auto geographic = raster(3, 4, 30.0), utm = raster(3, 4, 30.0), bare = raster(3, 4, 30.0);
  geographic.set_crs(Crs::from_epsg(4326));
  utm.set_crs(Crs::from_epsg(32633));
  EXPECT_EQ(aligned_error({&geographic, &utm}),
            "Misaligned rasters: CRS mismatch: input raster 1 is EPSG:32633 but raster 0 is EPSG:4326");
  // A raster without a CRS matches any CRS, in either position.
  EXPECT_EQ(aligned_error({&bare, &geographic}), "ok");
  EXPECT_EQ(aligned_error({&geographic, &bare}), "ok");
}

TEST(Neighborhood, OffsetsInRowMajorOrder) {
  EXPECT_EQ(Neighborhood::offsets(WindowShape::Circle, 1),
            (std::vector<Offset>{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
  const auto disk2 = Neighborhood::offsets(WindowShape::Circle, 2);
  // Among others, (-2, -1) lies at squared distance 5, beyond the radius 2 squared of 4, and is
  // left out.
  EXPECT_EQ(disk2.size(), 13u);
  EXPECT_EQ(std::count(disk2.begin(), disk2.end(), Offset{-2, -1}), 0);
  const auto square1 = Neighborhood::offsets(WindowShape::Square, 1);
  ASSERT_EQ(square1.size(), 9u);
  EXPECT_EQ(square1.front(), (Offset{-1, -1}));
  EXPECT_EQ(square1[1], (Offset{-1, 0}));
  EXPECT_EQ(square1.back(), (Offset{1, 1}));
  // A square of radius r has (2r + 1)^2 offsets, so radius 3 gives 49. Radius 0 of either shape
  // gives only the centre.
  EXPECT_EQ(Neighborhood::offsets(WindowShape::Square, 3).size(), 49u);
  for (auto shape : {WindowShape::Square, WindowShape::Circle})
    EXPECT_EQ(Neighborhood::offsets(shape, 0), (std::vector<Offset>{{0, 0}}));
}

TEST(Grid, AllocationFailuresSayHowMuchAndForWhat) {
  // Returns the AllocationFailure message, or "allocated". In the first case 2^30 x 2^27 cells of
  // 8 bytes is 2^60 = 1152921504606846976 bytes, or 2^30 GiB: countable, but too large to
  // allocate.
  const auto message = [](std::size_t rows, std::size_t cols) -> std::string {
    try {
      (void)Grid<double>::uninitialized(rows, cols);
    } catch (const AllocationFailure& e) {
      return e.what();
    }
    return "allocated";
  };
  // More than any machine holds, and more than the address space can count.
  EXPECT_EQ(message(std::size_t(1) << 30, std::size_t(1) << 27),
            "cannot allocate 1152921504606846976 bytes (1073741824.0 GiB) for a 1073741824 x "
            "134217728 grid of 8-byte cells");
  // 2^40 x 2^30 = 2^70 cells already exceed size_t before the 8-byte factor, so the message gives
  // no byte count.
  EXPECT_EQ(message(std::size_t(1) << 40, std::size_t(1) << 30),
            "cannot allocate more bytes than the address space holds for a 1099511627776 x "
            "1073741824 grid of 8-byte cells");
  // A failure is still a std::bad_alloc to code that only knows that.
  EXPECT_THROW((void)Grid<std::uint8_t>::filled(std::size_t(1) << 62, 8, 0), std::bad_alloc);
}


}  // namespace
}  // namespace velmora
