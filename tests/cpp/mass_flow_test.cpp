// What Python cannot reach of the mass-flow models: the DEM's nodata value
// and result metadata.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hydrology/energy_cone.hpp"
#include "hydrology/laharz.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kNoData = -9999.0;

// Rows 0 and 2 at 100, row 1 at 0, one nodata cell in the channel.
Raster<double> channel() {
  Buffer<double> cells = {100, 100, 100, 100, 100, 0, 0, 0, kNoData, 0, 100, 100, 100, 100, 100};
  auto dem = Raster<double>::from_vec(std::move(cells), 3, 5);
  dem.transform = GeoTransform{500.0, 1.0, 0.0, 900.0, 0.0, -1.0};
  dem.crs = Crs::from_epsg(32633);
  dem.nodata = kNoData;
  return dem;
}

TEST(MassFlow, NodataCellsAreInvalid) {
  const auto dem = channel();
  auto fdir = Raster<std::uint8_t>::with_same_meta(dem, 3, 5);
  for (auto& code : fdir.data) code = 1;  // east
  const std::vector<CellIndex> sources = {{1, 0}};
  const auto depth = laharz(dem, fdir, sources, {1000.0, LaharzFlowType::DebrisFlow, {}});
  // The route stops at the nodata cell, which is NaN like every invalid cell.
  EXPECT_NEAR(depth.data(1, 2), 10.0, 1e-12);
  EXPECT_TRUE(std::isnan(depth.data(1, 3)));
  EXPECT_EQ(depth.data(1, 4), 0.0);
  EXPECT_TRUE(depth.nodata && std::isnan(*depth.nodata));
  EXPECT_EQ(depth.crs, dem.crs);

  const auto cone = energy_cone(dem, sources, 10.0, 5.0);
  EXPECT_TRUE(std::isnan(cone.data(1, 3)));
  EXPECT_EQ(cone.data(1, 0), 5.0);
  EXPECT_EQ(cone.transform, dem.transform);

  const std::vector<CellIndex> on_nodata = {{1, 3}};
  try {
    (void)energy_cone(dem, on_nodata, 10.0, 0.0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "source (1, 3) falls on a nodata cell");
  }
}

TEST(MassFlow, CrossSectionArea) {
  // Bed 0 between banks of 100: h x w, the banks being above the water.
  const auto dem = channel();
  EXPECT_EQ(cross_area(dem, 1, 1, -1, 0, 0.0, 4.0, 1.0), 4.0);
  // Water over the banks: they add (level - 100) x w each.
  EXPECT_EQ(cross_area(dem, 1, 1, -1, 0, 0.0, 110.0, 2.0), 220.0 + 2 * 10.0 * 2.0);
}

}  // namespace
}  // namespace velmora::hydrology
