// What Python cannot reach of the radiation and valley analyses: the
// radiation components and diffuse sky models, several cost sources, the
// nodata value of C++ rasters and result metadata.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "terrain/aspect.hpp"
#include "terrain/cost_distance.hpp"
#include "terrain/excess_topography.hpp"
#include "terrain/mrvbf.hpp"
#include "terrain/slope.hpp"
#include "terrain/solar_radiation.hpp"
#include "terrain/valley_depth.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Raster<double> grid(std::size_t rows, std::size_t cols, double (*z)(std::size_t, std::size_t)) {
  Buffer<double> cells(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) cells[r * cols + c] = z(r, c);
  auto raster = Raster<double>::from_vec(std::move(cells), rows, cols);
  raster.transform = GeoTransform{100.0, 1.0, 0.0, 200.0, 0.0, -1.0};
  raster.crs = Crs::from_epsg(32633);
  return raster;
}

// Slope and aspect in radians, as the Python function prepares them.
SolarRadiationResult radiation(const Raster<double>& dem, DiffuseModel model) {
  auto slope = terrain::slope(dem, SlopeUnits::Degrees);
  auto aspect = terrain::aspect(dem, AspectOutput::Degrees);
  for (double& v : slope.data) v *= 0.017453292519943295;
  for (double& v : aspect.data) v *= 0.017453292519943295;
  SolarParams params;
  params.diffuse_model = model;
  return solar_radiation(slope, aspect, params);
}

TEST(SolarRadiation, ComponentsOfTheWorkedSouthFacingPlane) {
  const auto dem = grid(5, 5, [](std::size_t r, std::size_t) { return -0.1 * double(r); });
  const auto result = radiation(dem, DiffuseModel::Isotropic);
  EXPECT_NEAR(result.beam.data(2, 2), 6893.0, 0.05);
  EXPECT_NEAR(result.diffuse.data(2, 2), 2902.7, 0.05);
  EXPECT_NEAR(result.reflected.data(2, 2), 4.81, 0.005);
  EXPECT_EQ(result.total.data(2, 2),
            (result.beam.data(2, 2) + result.diffuse.data(2, 2)) + result.reflected.data(2, 2));
  for (const Raster<double>* r : {&result.beam, &result.diffuse, &result.reflected, &result.total}) {
    EXPECT_TRUE(std::isnan(r->data(0, 2)));
    EXPECT_TRUE(r->nodata && std::isnan(*r->nodata));
    EXPECT_EQ(r->transform, dem.transform);
    EXPECT_EQ(r->crs, dem.crs);
  }
}

TEST(SolarRadiation, DiffuseSkyModels) {
  const auto dem = grid(5, 5, [](std::size_t r, std::size_t) { return -0.3 * double(r); });
  const auto isotropic = radiation(dem, DiffuseModel::Isotropic);
  const auto klucher = radiation(dem, DiffuseModel::Klucher);
  const auto perez = radiation(dem, DiffuseModel::Perez);
  // Only the sky term differs between the models.
  EXPECT_EQ(klucher.beam.data(2, 2), isotropic.beam.data(2, 2));
  EXPECT_EQ(perez.reflected.data(2, 2), isotropic.reflected.data(2, 2));
  // Klucher brightens the sky near the sun and the horizon, never dims it.
  EXPECT_GT(klucher.diffuse.data(2, 2), isotropic.diffuse.data(2, 2));
  // Perez on a sun-facing plane adds circumsolar light: more than isotropic,
  // within the bounds of a clear sky.
  EXPECT_GT(perez.diffuse.data(2, 2), isotropic.diffuse.data(2, 2));
  EXPECT_LT(perez.diffuse.data(2, 2), 2.0 * isotropic.diffuse.data(2, 2));

  // On level ground Perez's circumsolar and horizon terms cancel whenever the
  // sun stands above 5 degrees: within a percent of the isotropic sky.
  const auto level = grid(5, 5, [](std::size_t, std::size_t) { return 3.0; });
  const double flat_iso = radiation(level, DiffuseModel::Isotropic).diffuse.data(2, 2);
  EXPECT_NEAR(radiation(level, DiffuseModel::Perez).diffuse.data(2, 2), flat_iso,
              0.01 * flat_iso);
}

TEST(SolarRadiation, Refusals) {
  const auto a = grid(3, 4, [](std::size_t, std::size_t) { return 0.0; });
  const auto b = grid(3, 5, [](std::size_t, std::size_t) { return 0.0; });
  try {
    (void)solar_radiation(a, b, {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Raster size mismatch: expected (3, 4), got (3, 5)");
  }
  SolarParams params;
  params.time_step = 0.0;
  EXPECT_THROW((void)solar_radiation(a, a, params), Error);
  params.time_step = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)solar_radiation(a, a, params), Error);
}

TEST(CostDistance, NearestOfSeveralSources) {
  const auto cost = grid(1, 7, [](std::size_t, std::size_t) { return 1.0; });
  const std::vector<CellIndex> sources = {{0, 0}, {0, 5}};
  const auto out = cost_distance(cost, sources);
  const double expected[] = {0, 1, 2, 2, 1, 0, 1};
  for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(out.data(0, c), expected[c]);
  EXPECT_EQ(out.transform, cost.transform);
  const std::vector<CellIndex> outside = {{0, 0}, {1, 0}};
  try {
    (void)cost_distance(cost, outside);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "source (1, 0) is outside the 1x7 grid");
  }
}

TEST(CostDistance, BucketAndHeapSearchesAgreeBitForBit) {
  // The same surface twice; in the second a cell of cost 0, walled in by NaN,
  // rules out the buckets, so the heap searches it. Nothing else changes.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(0.25, 9.0);
  Buffer<double> cells(60 * 70);
  for (double& v : cells) v = uniform(random);
  auto positive = Raster<double>::from_vec(cells, 60, 70);
  auto with_zero = positive;
  for (std::size_t r = 50; r <= 52; ++r)
    for (std::size_t c = 60; c <= 62; ++c) with_zero.data(r, c) = kNaN;
  with_zero.data(51, 61) = 0.0;
  positive.data(51, 61) = kNaN;
  for (std::size_t r = 50; r <= 52; ++r)
    for (std::size_t c = 60; c <= 62; ++c)
      if (r != 51 || c != 61) positive.data(r, c) = kNaN;

  const std::vector<CellIndex> sources = {{3, 4}, {40, 66}};
  const auto buckets = cost_distance(positive, sources);
  const auto heap = cost_distance(with_zero, sources);
  for (std::size_t i = 0; i < buckets.data.size(); ++i) {
    const double a = buckets.data[i], b = heap.data[i];
    EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << i;
  }
}

TEST(ValleyAnalyses, NodataCellsAreInvalid) {
  auto dem = grid(5, 5, [](std::size_t r, std::size_t c) {
    return (r == 2 && c == 2) ? 9.0 : double(r % 2 + c % 3);
  });
  dem.nodata = 1.0;
  const auto depth = valley_depth(dem);
  const auto excess = excess_topography(dem, 30.0, 200);
  for (std::size_t i = 0; i < dem.data.size(); ++i) {
    EXPECT_EQ(std::isnan(depth.data[i]), dem.data[i] == 1.0) << i;
    EXPECT_EQ(std::isnan(excess.data[i]), dem.data[i] == 1.0) << i;
  }
  EXPECT_TRUE(depth.nodata && std::isnan(*depth.nodata));
  EXPECT_EQ(depth.crs, dem.crs);
  EXPECT_EQ(excess.transform, dem.transform);
}

TEST(ValleyAnalyses, MrvbfCarriesTheDemMetadata) {
  const auto dem = grid(6, 6, [](std::size_t, std::size_t) { return 2.0; });
  const auto result = mrvbf(dem);
  for (const Raster<double>* r : {&result.mrvbf, &result.mrrtf}) {
    EXPECT_EQ(r->transform, dem.transform);
    EXPECT_EQ(r->crs, dem.crs);
    EXPECT_TRUE(r->nodata && std::isnan(*r->nodata));
  }
  EXPECT_EQ(result.mrvbf.data(2, 2), 3.5);
}

}  // namespace
}  // namespace velmora::terrain
