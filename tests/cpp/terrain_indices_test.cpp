// What Python cannot reach: declared nodata values and result metadata of the
// terrain indices.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "terrain/contour.hpp"
#include "terrain/convergence.hpp"
#include "terrain/dev.hpp"
#include "terrain/geomorphons.hpp"
#include "terrain/landform.hpp"
#include "terrain/log_transform.hpp"
#include "terrain/surface_area_ratio.hpp"
#include "terrain/tpi.hpp"
#include "terrain/tri.hpp"
#include "terrain/vrm.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNoData = -9999.0;

// Every fixture gets the same 2-unit cell transform, EPSG 32633 and kNoData, so results can be
// checked for carrying that metadata.
Raster<double> raster(std::size_t rows, std::size_t cols, std::initializer_list<double> values) {
  Buffer<double> cells(values.begin(), values.end());
  auto r = Raster<double>::from_vec(std::move(cells), rows, cols);
  r.transform = GeoTransform{500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  r.crs = Crs::from_epsg(32633);
  r.nodata = kNoData;
  return r;
}

// Cell i is (i mod cols) * 1.5 + (i / cols) * (i mod 7), an uneven surface with no nodata cells;
// with 25 columns, cell 27 is 2 * 1.5 + 1 * 6 = 9.
Raster<double> ramp(std::size_t rows, std::size_t cols) {
  Buffer<double> cells(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i] = double(i % cols) * 1.5 + double(i / cols) * double(i % 7);
  auto r = Raster<double>::from_vec(std::move(cells), rows, cols);
  r.transform = GeoTransform{500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  r.crs = Crs::from_epsg(32633);
  r.nodata = kNoData;
  return r;
}

TEST(TerrainIndicesNodata, NeighboursEqualToNodataAreLeftOut) {
  // Centre 10 and six neighbours of 4; two neighbours are the nodata value.
  const auto dem = raster(3, 3, {kNoData, 4, 4, 4, 10, kNoData, 4, 4, 4});
  // Only the six neighbours of 4 count, so the centre of 10 lies 6 above their mean, and each kept
  // neighbour differs from it by 6.
  EXPECT_DOUBLE_EQ(tpi(dem, 1).data(1, 1), 6.0);
  EXPECT_DOUBLE_EQ(tri(dem).data(1, 1), 6.0);
  // The kept neighbours all equal 4, with no spread, and the expected deviation is 0.
  EXPECT_DOUBLE_EQ(dev(dem, 1).data(1, 1), 0.0);
  // A centre equal to nodata is not computed.
  const auto hole = raster(3, 3, {1, 2, 3, 4, kNoData, 5, 6, 7, 8});
  EXPECT_TRUE(std::isnan(tpi(hole, 1).data(1, 1)));
  EXPECT_TRUE(std::isnan(log_transform(hole).data(1, 1)));
  // Other cells are still transformed: the corner elevation 1 is expected to give ln 2.
  EXPECT_DOUBLE_EQ(log_transform(hole).data(0, 0), std::log(2.0));
}

TEST(TerrainIndicesNodata, SurfaceAreaRatioRefusesNodataNeighbours) {
  const auto dem = raster(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, kNoData});
  // With nodata declared, the neighbour of -9999 makes the ratio NaN; with it reset, the same cell
  // counts as an elevation.
  EXPECT_TRUE(std::isnan(surface_area_ratio(dem).data(1, 1)));
  auto plain = dem;
  plain.nodata.reset();
  EXPECT_FALSE(std::isnan(surface_area_ratio(plain).data(1, 1)));
}

TEST(TerrainIndicesNodata, GeomorphonsSkipNodataCentresAndViews) {
  auto dem = raster(5, 5, {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 5, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(geomorphons(dem, {1.0, 3, 0, 0.0}).data(2, 2), 2);  // a peak
  dem.data(2, 2) = kNoData;
  const auto codes = geomorphons(dem, {1.0, 3, 0, 0.0});
  // A nodata centre gets code 0, which is also the nodata the result declares.
  EXPECT_EQ(codes.data(2, 2), 0);
  ASSERT_TRUE(codes.nodata.has_value());
  EXPECT_EQ(*codes.nodata, 0);
  EXPECT_EQ(codes.transform, dem.transform);
  EXPECT_EQ(codes.crs, dem.crs);
}

TEST(TerrainIndicesNodata, ContoursIgnoreTheNodataValue) {
  const auto dem = raster(1, 2, {kNoData, 5});
  // -9999 is taken as an elevation, and with an interval of 10 the expected level is -9990.
  EXPECT_DOUBLE_EQ(contour_lines(dem, 10.0).data(0, 0), -9990.0);
}

TEST(TerrainIndicesMetadata, ResultsKeepTransformAndCrsAndDeclareNaN) {
  // 25 x 25 cells leave room for the radius-2 windows.
  const auto dem = ramp(25, 25);
  for (const Raster<double>& result :
       {tpi(dem, 2), tri(dem), dev(dem, 2), convergence_index(dem, 1), surface_area_ratio(dem),
        landform_classification(dem), log_transform(dem), contour_lines(dem, 5.0)}) {
    EXPECT_EQ(result.transform, dem.transform);
    EXPECT_EQ(result.crs, dem.crs);
    ASSERT_TRUE(result.nodata.has_value());
    EXPECT_TRUE(std::isnan(*result.nodata));
  }
  const auto ruggedness = vrm(dem, 1);  // the transform only
  EXPECT_EQ(ruggedness.transform, dem.transform);
  EXPECT_FALSE(ruggedness.crs.has_value());
  EXPECT_TRUE(std::isnan(*ruggedness.nodata));
}

}  // namespace
}  // namespace velmora::terrain
