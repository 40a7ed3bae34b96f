// Routing on rasters that declare a nodata value other than NaN (arrays from
// Python never do): such cells are invalid for the direction and accumulation
// methods alike.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "hydrology/flow_accumulation_mfd.hpp"
#include "hydrology/flow_accumulation_tfga.hpp"
#include "hydrology/flow_direction_dinf.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kNodata = -9999.0;

// A 3 x 4 plane falling east with a nodata cell at (1, 2).
Raster<double> plane_with_hole() {
  Buffer<double> cells;
  for (double r = 0; r < 3; ++r)
    for (double c = 0; c < 4; ++c) cells.push_back(10.0 - c);
  cells[1 * 4 + 2] = kNodata;
  auto dem = Raster<double>::from_vec(std::move(cells), 3, 4);
  dem.nodata = kNodata;
  return dem;
}

TEST(RoutingWithNodata, DinfTreatsNodataAsInvalid) {
  const auto angles = flow_direction_dinf(plane_with_hole());
  EXPECT_TRUE(std::isnan(angles.data(1, 2)));
  // (1, 1) sees the hole where its east neighbour was: of the facets left, the
  // north one (to north-east, pi/4) and the south one (to south-east, 7pi/4)
  // are equally steep, and the earlier facet keeps the tie.
  EXPECT_EQ(angles.data(1, 1), 0.7853981633974483);
}

TEST(RoutingWithNodata, AccumulationsSendNothingIntoNodataAndGiveItZero) {
  const auto dem = plane_with_hole();
  for (const auto& acc : {flow_accumulation_mfd(dem, 1.1), flow_accumulation_mfd_adaptive(dem, 8.9),
                          flow_accumulation_tfga(dem)}) {
    EXPECT_EQ(acc.data(1, 2), 0.0);
    // The hole receives nothing, yet nothing is lost: the eight valid cells
    // west of the last column all end up there.
    double into_last_column = 0.0;
    for (std::size_t r = 0; r < 3; ++r) into_last_column += acc.data(r, 3);
    EXPECT_NEAR(into_last_column, 8.0, 1e-12);
  }
}

TEST(RoutingCellSize, ZeroOrNonFiniteIsRefused) {
  auto dem = plane_with_hole();
  for (double cell : {0.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    dem.transform.pixel_width = cell;
    EXPECT_THROW(flow_accumulation_mfd(dem, 1.1), Error);
    EXPECT_THROW(flow_accumulation_tfga(dem), Error);
  }
  dem.transform.pixel_width = -30.0;  // the sign does not matter
  EXPECT_NO_THROW(flow_accumulation_mfd_adaptive(dem, 8.9));
}

}  // namespace
}  // namespace velmora::hydrology
