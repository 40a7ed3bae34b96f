// Planar and geographic cell sizes, and the warning for degree-like cells.

#include "terrain/cell_sizes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "terrain/slope.hpp"

namespace velmora::terrain {
namespace {

Raster<double> dem(std::size_t rows, std::size_t cols, GeoTransform t, std::optional<Crs> crs = {}) {
  Buffer<double> cells(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = double(i % cols);
  auto r = Raster<double>::from_vec(std::move(cells), rows, cols);
  r.transform = t;
  r.crs = std::move(crs);
  return r;
}

TEST(CellSizes, WhichCrsIsGeographic) {
  struct Case {
    Crs crs;
    bool geographic;
  };
  const Case cases[] = {
      {Crs::from_epsg(4326), true},
      {Crs::from_epsg(32633), false},
      {Crs{"GEOGCS[\"WGS 84\"]", std::nullopt, 3857}, false},  // the code alone decides
      {Crs{"  geogcrs[\"x\"]", std::nullopt, std::nullopt}, true},
      {Crs{"\u00a0\u3000GEOGCS[", std::nullopt, std::nullopt}, true},  // Unicode white space
      {Crs{"GEOGRAPHICCRS[\"x\"]", std::nullopt, std::nullopt}, false},
      {Crs{"PROJCS[\"UTM\"]", "+proj=longlat", std::nullopt}, false},  // WKT before PROJ
      {Crs{std::nullopt, "+proj=longlat +datum=WGS84", std::nullopt}, true},
      {Crs{std::nullopt, "+PROJ=LONGLAT", std::nullopt}, false},
      {Crs{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_geographic_crs(c.crs), c.geographic) << c.crs.display();
}

TEST(CellSizes, GeographicWidthsShrinkWithLatitude) {
  // One-degree cells, rows centred on 0.5 N, 60.5 N and 89.5 N.
  auto equator = CellSizes::for_dem(dem(1, 1, {0, 1, 0, 1, 0, -1}, Crs::from_epsg(4326)));
  auto [dx0, dy0] = equator.at_row(0);
  EXPECT_NEAR(dx0, 111319.49 * std::cos(0.5 * M_PI / 180), 20.0);  // about 111 km per degree
  EXPECT_NEAR(dy0, 110574.0, 20.0);
  auto north = CellSizes::for_dem(dem(1, 1, {0, 1, 0, 90, 0, -1}, Crs::from_epsg(4326)));
  EXPECT_NEAR(north.at_row(60).first / dx0, std::cos(29.5 * M_PI / 180) / std::cos(0.5 * M_PI / 180),
              0.01);
  EXPECT_LT(north.at_row(0).first, 1000.0);  // centred on 89.5 N
  auto utm = CellSizes::for_dem(dem(1, 1, {0, 30, 0, 0, 0, -20}, Crs::from_epsg(32633)));
  EXPECT_FALSE(utm.is_geographic());
  EXPECT_EQ(utm.at_row(12345), std::make_pair(30.0, 20.0));
}

TEST(CellSizes, GeographicSlopeIsMeasuredOnTheGround) {
  // Rising 1 m per 0.001 degree of longitude at the equator: about 111.3 m per
  // cell, so the slope is atan(1/111.3), not the 45 degrees of planar cells.
  auto d = dem(5, 5, {10, 0.001, 0, 0.0025, 0, -0.001}, Crs::from_epsg(4326));
  const auto s = slope(d, SlopeUnits::Degrees);
  const double dx = CellSizes::for_dem(d).at_row(2).first;
  EXPECT_NEAR(dx, 111.32, 0.01);
  EXPECT_DOUBLE_EQ(s.data(2, 2), std::atan(1.0 / dx) * 57.29577951308232);
}

TEST(CellSizes, WarnsOnceForDegreeLikeCellsWithoutCrs) {
  struct Case {
    GeoTransform t;
    std::size_t rows, cols;
    bool warns;
  };
  const Case cases[] = {
      {GeoTransform::from_cell_size(0.001), 100, 100, true},
      {GeoTransform::from_cell_size(0.01), 100, 100, false},
      {GeoTransform::from_cell_size(0.0), 100, 100, false},
      {GeoTransform::from_cell_size(std::nan("")), 100, 100, false},
      {{179.99, 0.001, 0, 0, 0, -0.001}, 100, 100, false},  // runs past 180 degrees east
      {{-10, 0.005, 0, 89.9, 0, -0.005}, 10, 10, true},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    CellSizes::for_dem(dem(c.rows, c.cols, c.t));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.warns) << err;
    if (c.warns) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
  }
  ::testing::internal::CaptureStderr();
  CellSizes::for_dem(dem(100, 100, GeoTransform::from_cell_size(0.001)));
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "warning: DEM has no CRS and its cell size (1.000e-3) with extent (lon 0.000, lat -0.050) "
      "looks like degrees"));
  ::testing::internal::CaptureStderr();  // a CRS silences it
  CellSizes::for_dem(dem(100, 100, GeoTransform::from_cell_size(0.001), Crs::from_epsg(32633)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Slope, NodataCentreIsNaNButNodataNeighbourIsAnElevation) {
  auto d = dem(5, 5, GeoTransform::from_cell_size(1.0));
  d.nodata = 2.0;  // column 2 holds the value 2 in every row
  const auto s = slope(d, SlopeUnits::Percent);
  EXPECT_TRUE(std::isnan(s.data(2, 2)));
  EXPECT_DOUBLE_EQ(s.data(2, 1), 100.0);
  EXPECT_DOUBLE_EQ(s.data(2, 3), 100.0);
  EXPECT_TRUE(s.nodata && std::isnan(*s.nodata));
  EXPECT_EQ(s.transform, d.transform);
  const auto radians = slope(d, SlopeUnits::Radians);
  EXPECT_DOUBLE_EQ(radians.data(1, 1), M_PI / 4);
}

}  // namespace
}  // namespace velmora::terrain
