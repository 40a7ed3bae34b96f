// What the Python functions cannot reach: the other output forms, schemes and
// flags of the terrain derivatives, nodata handling of each family and the
// full result of the error propagation.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "terrain/aspect.hpp"
#include "terrain/cell_sizes.hpp"
#include "terrain/curvature.hpp"
#include "terrain/hillshade.hpp"
#include "terrain/uncertainty.hpp"

namespace velmora::terrain {
namespace {

// A 3x3 DEM from its rows, north first; only its centre is computed.
Raster<double> window_dem(std::initializer_list<double> cells, double cell_size = 1.0) {
  auto dem = Raster<double>::from_vec(Buffer<double>(cells.begin(), cells.end()), 3, 3);
  dem.transform = GeoTransform::from_cell_size(cell_size);
  return dem;
}

// z = east * x + north * y on a 3x3 window (x east, y north).
Raster<double> plane(double east, double north) {
  Buffer<double> cells;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) cells.push_back(east * col - north * row);
  return Raster<double>::from_vec(std::move(cells), 3, 3);
}

double centre(const Raster<double>& r) { return r.data(1, 1); }

TEST(Aspect, Compass8SectorsAndForms) {
  struct Case {
    double east, north;  // rise of the plane
    double compass;
  };
  // The plane faces downhill, against its rise.
  const Case cases[] = {
      {0, -1, 1},  {-1, -1, 2}, {-1, 0, 3}, {-1, 1, 4},
      {0, 1, 5},   {1, 1, 6},   {1, 0, 7},  {1, -1, 8},
      // 22.5 degrees exactly would need an irrational rise: 20 and 25 degrees.
      {-std::sin(0.3490658503988659), -std::cos(0.3490658503988659), 1},
      {-std::sin(0.4363323129985824), -std::cos(0.4363323129985824), 2},
  };
  for (const Case& c : cases) {
    const auto dem = plane(c.east, c.north);
    EXPECT_EQ(centre(aspect(dem, AspectOutput::Compass8)), c.compass) << c.east << " " << c.north;
    EXPECT_NEAR(centre(aspect(dem, AspectOutput::Radians)) * 57.29577951308232,
                centre(aspect(dem, AspectOutput::Degrees)), 1e-12);
  }
  EXPECT_TRUE(std::isnan(centre(aspect(plane(0, 0), AspectOutput::Compass8))));
}

TEST(Aspect, GeographicDemsUseGroundDistances) {
  // Rising 1 m per cell east and south, at 60 degrees north with 0.001-degree cells:
  // a cell is about half as wide as it is tall, so the surface faces west of north-west.
  auto dem = plane(1, -1);
  dem.transform = {10.0, 0.001, 0.0, 60.0015, 0.0, -0.001};
  dem.crs = Crs::from_epsg(4326);
  const auto [dx, dy] = CellSizes::for_dem(dem).at_row(1);
  EXPECT_NEAR(dx / dy, 0.5, 0.01);
  const double expected = std::atan2(-1.0 / dx, 1.0 / dy) * 57.29577951308232 + 360.0;
  EXPECT_NEAR(centre(aspect(dem, AspectOutput::Degrees)), expected, 1e-9);
  EXPECT_LT(expected, 300.0);
}

TEST(Curvature, SchemesFormsAndZFactor) {
  // The valley z = x^2 + y: p = 0, q = 1, r = 2, s = t = 0 in both schemes.
  const auto valley = window_dem({2, 1, 2, 1, 0, 1, 0, -1, 0});
  struct Case {
    CurvatureParams params;
    double expected;
  };
  const double root2 = std::sqrt(2.0);
  const Case cases[] = {
      {{1.0, CurvatureType::General, false, false}, -1 / root2},
      {{1.0, CurvatureType::General, true, false}, -1 / root2},
      {{1.0, CurvatureType::General, false, true}, -1.0},
      {{1.0, CurvatureType::Plan, false, false}, -root2},
      {{1.0, CurvatureType::Plan, true, true}, -2.0},
      {{1.0, CurvatureType::Profile, false, true}, 0.0},
      // z factor 2: q = 2, r = 4; general -(5 * 4) / (2 * 5^1.5), plan -4 / sqrt 5.
      {{2.0, CurvatureType::General, false, false}, -20.0 / (2.0 * std::pow(5.0, 1.5))},
      {{2.0, CurvatureType::Plan, true, false}, -4.0 / std::sqrt(5.0)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(centre(curvature(valley, c.params)), c.expected, 1e-15)
        << int(c.params.curvature_type) << c.params.use_zevenbergen_thorne << c.params.simplified;

  // The two schemes differ where the window is not a quadratic: a lone peak.
  const auto peak = window_dem({0, 0, 0, 0, 9, 0, 0, 0, 0});
  EXPECT_NEAR(centre(curvature(peak, {1.0, CurvatureType::General, false, false})), 6.0, 1e-15);
  EXPECT_NEAR(centre(curvature(peak, {1.0, CurvatureType::General, true, false})), 18.0, 1e-15);
}

TEST(TerrainNodata, CentreRulesPerFamily) {
  auto dem = window_dem({3, 1, 2, 1, -9999, 1, 0, -1, 0});
  dem.nodata = -9999.0;
  // Most derivatives skip a centre equal to nodata...
  EXPECT_TRUE(std::isnan(centre(aspect(dem, AspectOutput::Degrees))));
  EXPECT_TRUE(std::isnan(centre(curvature(dem, {}))));
  // ...while the error propagation takes it as an elevation.
  EXPECT_FALSE(std::isnan(centre(uncertainty(dem, 1.0).general_curvature_rmse)));
  // A neighbour equal to nodata is an ordinary elevation everywhere.
  auto with_nodata_neighbour = window_dem({3, 1, 2, 1, 0, 1, 0, -1, 0});
  with_nodata_neighbour.nodata = 3.0;
  EXPECT_FALSE(std::isnan(centre(curvature(with_nodata_neighbour, {}))));
}

TEST(Hillshade, NormalizedBrightness) {
  HillshadeParams params;
  params.normalized = true;
  EXPECT_EQ(centre(hillshade(plane(0, 0), params)), 0.7071067811865476);
  // Steeply facing south-east, away from the north-west light.
  EXPECT_EQ(centre(hillshade(plane(-50, 50), params)), 0.0);
}

// Grey levels are rounded without libm; std::round is the reference, on a fine
// sweep of brightnesses and on the ones whose level lies next to a half.
TEST(Hillshade, GreyLevelsRoundAsStdRound) {
  std::vector<double> brightness{0.0, -0.0, 1.0, std::nan("")};
  for (int i = 0; i <= 1 << 14; ++i) brightness.push_back(i / double(1 << 14));
  for (int k = 0; k < 255; ++k) {
    const double tie = (k + 0.5) / 255.0;
    brightness.insert(brightness.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0)});
  }
  for (const double b : brightness) {
    const double got = grey_level(b), want = std::round(255.0 * b);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << b;
    } else {
      EXPECT_EQ(got, want) << b;
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << b;
    }
  }
}

TEST(Uncertainty, AllFiveGrids) {
  struct Case {
    Raster<double> dem;
    double slope, aspect, general, profile, plan;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      // Level: the expected slope of pure noise, atan(sqrt 2 / 3); no aspect.
      {plane(0, 0), 0.44051066, nan, 1.0, 0.0, 0.0},
      // z = x (p = 1, G = 1): 1 / (2 sqrt 6) and 1 / sqrt 6.
      {plane(1, 0), 0.20412415, 0.40824829, 0.5590, 0.5, 1.0},
  };
  for (const Case& c : cases) {
    const auto result = uncertainty(c.dem, 1.0);
    EXPECT_NEAR(centre(result.slope_rmse), c.slope, 5e-9);
    if (std::isnan(c.aspect))
      EXPECT_TRUE(std::isnan(centre(result.aspect_rmse)));
    else
      EXPECT_NEAR(centre(result.aspect_rmse), c.aspect, 5e-9);
    EXPECT_NEAR(centre(result.general_curvature_rmse), c.general, 5e-5);
    EXPECT_NEAR(centre(result.profile_curvature_rmse), c.profile, 5e-5);
    EXPECT_NEAR(centre(result.plan_curvature_rmse), c.plan, 5e-5);
    EXPECT_EQ(centre(slope_uncertainty(c.dem, 1.0)), centre(result.slope_rmse));
    // Doubling the elevation error doubles every error but the level slope's.
    const auto doubled = uncertainty(c.dem, 2.0);
    EXPECT_NEAR(centre(doubled.plan_curvature_rmse), 2 * centre(result.plan_curvature_rmse), 1e-12);
    EXPECT_NEAR(centre(doubled.general_curvature_rmse), 2 * centre(result.general_curvature_rmse),
                1e-12);
    for (std::size_t i = 0; i < 9; ++i) {
      if (i == 4) continue;
      EXPECT_TRUE(std::isnan(result.slope_rmse.data[i]));
    }
  }
  EXPECT_NEAR(centre(uncertainty(plane(0, 0), 2.0).slope_rmse), std::atan(2 * std::sqrt(2.0) / 3),
              1e-15);

  for (double bad : {0.0, -1.0, std::nan("")}) {
    try {
      uncertainty(plane(1, 0), bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.display(), "Algorithm error: DEM RMSE must be > 0");
    }
  }
}

}  // namespace
}  // namespace velmora::terrain
