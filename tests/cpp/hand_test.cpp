// The HAND step on its own: it accepts the rasters derived from its DEM
// whatever their transform (NaN coefficients included), refuses direction
// rasters of another shape, transform or EPSG code with the errors' texts, and
// gives up on cycles.

#include "hydrology/hand.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hydrology/flow_accumulation.hpp"
#include "hydrology/flow_direction.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 3 x 4 plane rising east: every cell drains west.
Raster<double> plane(double cell_size) {
  Buffer<double> cells(12);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = 10.0 * double(i % 4);
  auto dem = Raster<double>::from_vec(std::move(cells), 3, 4);
  dem.transform = GeoTransform::from_cell_size(cell_size);
  return dem;
}

std::string error_text(const Raster<double>& dem, const Raster<std::uint8_t>& directions,
                       const Raster<double>& upstream) {
  try {
    hand(dem, directions, upstream, 1.0);
  } catch (const Error& e) {
    return e.display();
  }
  return "";
}

TEST(Hand, DerivedRastersAlwaysMatchTheirDem) {
  for (double cell_size : {1.0, -30.0, kNaN}) {
    const auto dem = plane(cell_size);
    // Routed on unit cells (a NaN cell size gives no slopes), then carrying the
    // DEM's transform as rasters derived from it do.
    auto directions = flow_direction(plane(1.0));
    directions.transform = dem.transform;
    auto upstream = flow_accumulation(directions);
    const auto heights = hand(dem, directions, upstream, 2.0);  // columns 0 and 1 are channels
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(heights.data(r, 0), 0.0);
      EXPECT_EQ(heights.data(r, 2), 10.0);
      EXPECT_EQ(heights.data(r, 3), 20.0);
    }
    EXPECT_TRUE(std::isnan(*heights.nodata));
  }
}

TEST(Hand, RefusesDirectionsThatDoNotMatchTheDem) {
  const auto dem = plane(1.0);
  const auto directions = flow_direction(dem);
  const auto upstream = flow_accumulation(directions);

  auto wrong_shape = Raster<std::uint8_t>::from_vec(Buffer<std::uint8_t>(8, 0), 2, 4);
  EXPECT_EQ(error_text(dem, wrong_shape, upstream),
            "Shape mismatch (flow_dir): expected (3, 4) (rows, cols), got (2, 4)");

  auto shifted = directions;
  shifted.transform.origin_x = 1e-12;  // exact comparison, unlike check_aligned
  EXPECT_EQ(error_text(dem, shifted, upstream),
            "Misaligned rasters: geotransform mismatch: flow_dir is not aligned with the DEM");

  auto dem_in_utm = dem;
  dem_in_utm.crs = Crs::from_epsg(32725);
  auto directions_in_wgs84 = directions;
  directions_in_wgs84.crs = Crs::from_epsg(4326);
  auto upstream_in_utm = upstream;
  upstream_in_utm.crs = Crs::from_epsg(32725);
  EXPECT_EQ(error_text(dem_in_utm, directions_in_wgs84, upstream_in_utm),
            "Misaligned rasters: CRS mismatch: flow_dir is EPSG:4326 but the DEM is EPSG:32725");
}

TEST(Hand, CyclesAndDeadEndsDrainNowhere) {
  // Row 0: a cycle (east, west) fed from the east; row 1 drains west to a
  // channel at column 0 only when the threshold allows it.
  auto dem = plane(1.0);
  Buffer<std::uint8_t> codes = {1, 5, 5, 5, 0, 5, 5, 5, 0, 0, 0, 0};
  auto directions = Raster<std::uint8_t>::from_vec(std::move(codes), 3, 4);
  directions.transform = dem.transform;
  const auto upstream = flow_accumulation(directions);
  const auto heights = hand(dem, directions, upstream, 3.0);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_TRUE(std::isnan(heights.data(0, c))) << c;
  EXPECT_EQ(heights.data(1, 0), 0.0);  // 3 donors: a channel
  EXPECT_EQ(heights.data(1, 3), 30.0);
  EXPECT_TRUE(std::isnan(heights.data(2, 1)));  // code 0, no channel
}

}  // namespace
}  // namespace velmora::hydrology
