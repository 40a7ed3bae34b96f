// What Python cannot reach of the visibility measures: the offset-table sky
// view kernel that ambient occlusion uses, and the metadata of the results.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "terrain/horizon_angles.hpp"
#include "terrain/openness.hpp"
#include "terrain/sky_view_factor.hpp"
#include "terrain/viewshed.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Raster<double> grid(std::size_t rows, std::size_t cols, std::vector<double> values,
                    double cell = 1.0) {
  auto r = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), rows, cols);
  r.transform = GeoTransform{500.0, cell, 0.0, 900.0, 0.0, -cell};
  r.crs = Crs::from_epsg(32633);
  return r;
}

// The ambient-occlusion table: 16 directions from east turning through south,
// 30 steps, weights 1 / (k cell).
struct AmbientTables {
  std::vector<CellOffset> offsets;
  std::vector<double> weights;
};
AmbientTables ambient_tables(double cell) {
  AmbientTables t;
  for (int j = 0; j < 16; ++j) {
    const double phi = double(j) * 2.0 * M_PI * 0.0625;
    for (int k = 1; k <= 30; ++k)
      t.offsets.push_back({std::int32_t(std::round(std::sin(phi) * k)),
                           std::int32_t(std::round(std::cos(phi) * k))});
  }
  for (int k = 1; k <= 30; ++k) t.weights.push_back(1.0 / (k * std::abs(cell)));
  return t;
}

// The kernel as stated, cell by cell.
double literal_fast(const Raster<double>& dem, std::size_t r, std::size_t c,
                    const std::vector<CellOffset>& offsets, std::size_t n_dirs,
                    std::size_t n_steps, const std::vector<double>& weights) {
  const double z = dem.data(r, c);
  double sum = 0.0;
  for (std::size_t j = 0; j < n_dirs; ++j) {
    double t = 0.0;
    for (std::size_t k = 0; k < n_steps; ++k) {
      const std::int64_t rr = std::int64_t(r) + offsets[j * n_steps + k].row;
      const std::int64_t cc = std::int64_t(c) + offsets[j * n_steps + k].col;
      if (rr < 0 || cc < 0 || rr >= std::int64_t(dem.rows()) || cc >= std::int64_t(dem.cols()))
        break;
      const double zk = dem.data(std::size_t(rr), std::size_t(cc));
      if (std::isnan(zk)) break;
      if (zk - z > 0.0) t = std::max(t, (zk - z) * weights[k]);
    }
    sum = sum + t * t / (t * t + 1.0);
  }
  return 1.0 - sum / double(n_dirs);
}

TEST(SkyViewFactorFast, FlatGivesOneAndAPitItsClosedForm) {
  const auto tables = ambient_tables(2.0);
  const auto flat = grid(4, 6, std::vector<double>(24, 5.0), 2.0);
  const auto one = sky_view_factor_fast(flat, tables.offsets, 16, 30, tables.weights);
  for (double v : one.data) EXPECT_EQ(v, 1.0);

  std::vector<double> cells(49, 0.0);
  cells[24] = -3.0;  // a pit of depth 3 in the middle of a 7 x 7 plain
  const auto pit = sky_view_factor_fast(grid(7, 7, cells, 2.0), tables.offsets, 16, 30,
                                        tables.weights);
  const double t = 3.0 * (1.0 / 2.0), tt = t * t;  // every direction meets the rim at step 1
  double sum = 0.0;
  for (int j = 0; j < 16; ++j) sum = sum + tt / (tt + 1.0);
  EXPECT_EQ(pit.data(3, 3), 1.0 - sum / 16.0);
  EXPECT_EQ(pit.data(0, 0), 1.0);  // the pit is below every other cell
}

TEST(SkyViewFactorFast, NanEndsADirectionAndStaysNan) {
  const auto tables = ambient_tables(1.0);
  const auto open = sky_view_factor_fast(grid(1, 3, {0.0, kNaN, 9.0}), tables.offsets, 16, 30,
                                         tables.weights);
  EXPECT_EQ(open.data(0, 0), 1.0);  // the wall behind the NaN cell is hidden
  EXPECT_TRUE(std::isnan(open.data(0, 1)));
  const auto seen = sky_view_factor_fast(grid(1, 3, {0.0, 0.0, 9.0}), tables.offsets, 16, 30,
                                         tables.weights);
  const double t = 9.0 * (1.0 / 2.0);
  EXPECT_EQ(seen.data(0, 0), 1.0 - (t * t / (t * t + 1.0)) / 16.0);
}

TEST(SkyViewFactorFast, AnyTableEqualsTheLiteralKernel) {
  // Offsets that jump about, leave the grid and come back (the walk must have
  // ended), with NaN holes and a zero and a negative weight.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> offset(-6, 6);
  std::uniform_real_distribution<double> height(0.0, 20.0), chance(0.0, 1.0);
  const std::size_t rows = 23, cols = 31, n_dirs = 5, n_steps = 9;
  std::vector<double> cells(rows * cols);
  for (double& v : cells) v = chance(rng) < 0.05 ? kNaN : height(rng);
  const auto dem = grid(rows, cols, cells);
  std::vector<CellOffset> offsets(n_dirs * n_steps);
  for (auto& o : offsets) o = {offset(rng), offset(rng)};
  offsets[3] = {0, 40};  // out of the grid at step 4 of direction 0, back in at step 5
  std::vector<double> weights = {1.0, 0.5, 0.0, 0.25, -1.0, 0.2, 0.1, 0.3, 0.05};
  const auto got = sky_view_factor_fast(dem, offsets, n_dirs, n_steps, weights);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      if (std::isnan(dem.data(r, c))) {
        EXPECT_TRUE(std::isnan(got.data(r, c)));
        continue;
      }
      EXPECT_EQ(got.data(r, c), literal_fast(dem, r, c, offsets, n_dirs, n_steps, weights))
          << r << ", " << c;
    }
}

TEST(VisibilityResults, CarryTheDemGeoreferencing) {
  const auto dem = grid(5, 6, std::vector<double>(30, 1.0), 3.0);
  const auto tables = ambient_tables(3.0);
  for (const Raster<double>& r :
       {sky_view_factor(dem, 3, 8), compute_openness(dem, 3, 8, false),
        horizon_angle_map(dem, 0.5, 4),
        sky_view_factor_fast(dem, tables.offsets, 16, 30, tables.weights)}) {
    EXPECT_EQ(r.transform, dem.transform);
    EXPECT_EQ(r.crs, dem.crs);
    ASSERT_TRUE(r.nodata.has_value());
    EXPECT_TRUE(std::isnan(*r.nodata));
  }
  for (const auto& v : {viewshed(dem, {2, 3}), viewshed_xdraw(dem, {2, 3})}) {
    EXPECT_EQ(v.transform, dem.transform);
    EXPECT_EQ(v.crs, dem.crs);
    EXPECT_FALSE(v.nodata.has_value());
  }
}

}  // namespace
}  // namespace velmora::terrain
