// What Python cannot reach in the imagery functions: declared nodata values,
// result metadata and misaligned georeferencing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imagery/decibels.hpp"
#include "imagery/indices.hpp"
#include "imagery/lee_filter.hpp"
#include "imagery/water_mask.hpp"

namespace velmora::imagery {
namespace {

// The default nodata that band declares.
constexpr double kNoData = -9999.0;
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Builds a one-row raster of the given values on a fixed 2-unit grid at (500, 900) in EPSG:32633;
// passing std::nullopt declares no nodata.
Raster<double> band(std::initializer_list<double> values, std::optional<double> nodata = kNoData) {
  Buffer<double> cells(values.begin(), values.end());
  auto r = Raster<double>::from_vec(std::move(cells), 1, values.size());
  r.transform = GeoTransform{500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  r.crs = Crs::from_epsg(32633);
  r.nodata = nodata;
  return r;
}

// Every result must keep its source's transform, CRS and shape.
template <class T>
void expect_metadata_of(const Raster<T>& result, const Raster<double>& source) {
  EXPECT_EQ(result.transform, source.transform);
  EXPECT_EQ(result.crs, source.crs);
  EXPECT_EQ(result.rows(), source.rows());
  EXPECT_EQ(result.cols(), source.cols());
}

TEST(SpectralIndices, EachBandIsCheckedAgainstItsOwnNodata) {
  const auto nir = band({0.5, kNoData, 0.5, 0.5});
  // red declares -7.0, so its own nodata is checked rather than nir's.
  const auto red = band({0.1, 0.1, -7.0, 0.1}, -7.0);
  const auto nd = normalized_difference(nir, red);
  // (0.5 - 0.1) / (0.5 + 0.1).
  EXPECT_DOUBLE_EQ(nd.data[0], 0.4 / 0.6);
  EXPECT_TRUE(std::isnan(nd.data[1]));  // nir's nodata
  EXPECT_TRUE(std::isnan(nd.data[2]));  // red's nodata, finite as it is
  ASSERT_TRUE(nd.nodata.has_value());
  EXPECT_TRUE(std::isnan(*nd.nodata));
  expect_metadata_of(nd, nir);
  // A NaN nodata value marks only NaN cells; -9999 in red is then a value.
  const auto plain = normalized_difference(band({kNoData}, kNan), band({kNoData}, kNan));
  // Two equal non-zero values give (x - x) / (x + x) = 0.
  EXPECT_EQ(plain.data[0], 0.0);
}

TEST(SpectralIndices, MisalignedGeoreferencingIsRefused) {
  const auto a = band({1, 2});
  auto shifted = band({1, 2});
  // An origin of 501 instead of 500 makes raster 1 differ from raster 0.
  shifted.transform.origin_x += 1.0;
  try {
    (void)evi(a, a, shifted);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(),
              "Misaligned rasters: geotransform mismatch: input raster 1 has "
              "[501.0, 2.0, 0.0, 900.0, 0.0, -2.0] but raster 0 has [500.0, 2.0, 0.0, 900.0, 0.0, -2.0] "
              "(GDAL coefficient "
              "order)");
  }
  auto other_crs = band({1, 2});
  other_crs.crs = Crs::from_epsg(4326);
  try {
    (void)savi(a, other_crs);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Misaligned rasters: CRS mismatch: input raster 1 is EPSG:4326 but "
                           "raster 0 is EPSG:32633");
  }
  // A tiny relative difference is within the tolerance.
  auto close = band({1, 2});
  // A relative change of 1e-12 in pixel width.
  close.transform.pixel_width *= 1.0 + 1e-12;
  EXPECT_NO_THROW((void)bsi(a, close, a, a));
}

TEST(Radar, NodataCellsAreLeftOut) {
  const auto power = band({10.0, kNoData, 100.0});
  const auto db = linear_to_db(power);
  // 10 * log10(10) = 10.
  EXPECT_EQ(db.data[0], 10.0);
  EXPECT_TRUE(std::isnan(db.data[1]));
  EXPECT_TRUE(std::isnan(*db.nodata));
  expect_metadata_of(db, power);
  EXPECT_TRUE(std::isnan(db_to_linear(power).data[1]));

  const auto levels = band({-20.0, kNoData, kNan, 0.0});
  // -20 is below the -15 threshold and counts as water, 0 counts as land; declared nodata and NaN
  // both map to kNoMaskData, which is also the mask's nodata.
  const auto mask = sar_water_mask(levels, -15.0, false);
  EXPECT_EQ(mask.data[0], kWater);
  EXPECT_EQ(mask.data[1], kNoMaskData);
  EXPECT_EQ(mask.data[2], kNoMaskData);
  EXPECT_EQ(mask.data[3], kLand);
  ASSERT_TRUE(mask.nodata.has_value());
  EXPECT_EQ(*mask.nodata, kNoMaskData);
  expect_metadata_of(mask, levels);
}

TEST(Radar, LeeFiltersLeaveNodataOutOfTheirWindows) {
  // Without its nodata cell, the window of the middle cell is that of the
  // last cell of {9, 1}.
  const auto image = band({9.0, 1.0, kNoData});
  const auto same = band({9.0, 1.0});
  // Both filters share one signature; a window of 3 on a one-row raster spans one cell on either
  // side.
  for (const auto filter : {&lee_filter, &refined_lee_filter}) {
    const auto out = filter(image, 3, 1.0);
    EXPECT_TRUE(std::isnan(out.data[2]));
    EXPECT_EQ(out.data[1], filter(same, 3, 1.0).data[1]);
    // The middle cell is smoothed toward its neighbour 9.0, so it no longer equals its own value.
    EXPECT_NE(out.data[1], 1.0);
    expect_metadata_of(out, image);
    EXPECT_TRUE(std::isnan(*out.nodata));
  }
}

}  // namespace
}  // namespace velmora::imagery
