// The interpolation library below the Python functions: the k-d tree against
// a scan of every sample, the IDW options no Python function reaches, the
// variogram's binning and fit rules, and the kriging fallback.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "interpolation/idw.hpp"
#include "interpolation/kriging.hpp"
#include "interpolation/natural_neighbor.hpp"
#include "interpolation/nearest_neighbor.hpp"
#include "interpolation/point_index.hpp"
#include "interpolation/variogram.hpp"

namespace velmora::interpolation {
namespace {

// A quiet NaN serves both as a coordinate that keeps a sample out of the index and as a parameter
// whose handling is checked: ignored as an anisotropy ratio, taken as no limit for
// nearest-neighbour distance, refused as min_power.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whole coordinates on a small square: distances tie all the time, and some
// samples share a place.
std::vector<SamplePoint> tied_samples(std::size_t n, unsigned seed) {
  // Each sample's value is its position i in the list. 300 samples on only 100 whole-number places
  // must share places, so equal distances and coincident samples are sure to occur.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coordinate(0, 9);
  std::vector<SamplePoint> samples;
  for (std::size_t i = 0; i < n; ++i)
    samples.push_back({double(coordinate(rng)), double(coordinate(rng)), double(i)});
  return samples;
}

// Real coordinates in [0, extent) carry the smooth value sin(x / 9) + cos(y / 5), which stays
// within [-2, 2].
std::vector<SamplePoint> random_samples(std::size_t n, unsigned seed, double extent = 100.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, extent);
  std::vector<SamplePoint> samples;
  for (std::size_t i = 0; i < n; ++i) {
    // Two declarators in one declaration are evaluated in order, so x always takes the first draw.
    const double x = u(rng), y = u(rng);
    samples.push_back({x, y, std::sin(x / 9.0) + std::cos(y / 5.0)});
  }
  return samples;
}

// The reference scans every finite sample and stably sorts by squared distance. Wherever distances
// tie, nearest and each k of nearest_k must therefore report the lower sample index first.
TEST(PointIndex, AnswersWhatAScanOfEverySampleAnswers) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Odd seeds give the tied whole-number samples and even seeds real ones on a 100 by 100
    // square. The query grid, from about -2 to 12, covers only a corner of that square.
    auto samples = seed % 2 ? tied_samples(300, seed) : random_samples(300, seed);
    // With these two samples dropped the index holds 298, so the k = 400 request below must return
    // 298 neighbours.
    samples[7].x = kNaN;  // samples without finite coordinates are not indexed
    samples[9].y = std::numeric_limits<double>::infinity();
    const PointIndex index(samples);
    EXPECT_EQ(index.size(), samples.size() - 2);
    std::vector<Neighbor> found;
    for (double qx = -2.25; qx < 12.0; qx += 0.75)
      for (double qy = -1.5; qy < 12.0; qy += 1.25) {
        std::vector<Neighbor> all;
        for (std::size_t i = 0; i < samples.size(); ++i)
          if (std::isfinite(samples[i].x) && std::isfinite(samples[i].y))
            all.push_back({squared_distance(samples[i].x, samples[i].y, qx, qy), i});
        std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.key < b.key; });
        const auto nearest = index.nearest(qx, qy);
        ASSERT_TRUE(nearest);
        EXPECT_EQ(nearest->index, all[0].index);
        for (std::size_t k : {1u, 5u, 20u, 400u}) {
          // The same found vector goes to every call, and the size check after each call shows
          // that a call replaces its contents rather than adding to them.
          index.nearest_k(qx, qy, k, SquaredDistanceKey{}, found);
          ASSERT_EQ(found.size(), std::min<std::size_t>(k, all.size()));
          for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].index, all[i].index);
        }
        std::size_t inside = 0;
        // The radius argument is compared with squared distances, inclusively. At query (0, 1),
        // the fourth x step and third y step, a sample at (2, 1) has d2 exactly 4 and must be
        // visited.
        index.within(qx, qy, 4.0, [&](std::size_t i, double d2) {
          EXPECT_LE(d2, 4.0);
          // Bit equality with squared_distance of samples[i] shows that the callback receives the
          // position in the original sample list.
          EXPECT_EQ(d2, squared_distance(samples[i].x, samples[i].y, qx, qy));
          ++inside;
        });
        EXPECT_EQ(inside, std::size_t(std::count_if(all.begin(), all.end(),
                                                    [](auto& n) { return n.key <= 4.0; })));
      }
    // A query with a non-finite coordinate yields no neighbours and an empty optional, not an
    // error.
    index.nearest_k(kNaN, 1.0, 5, SquaredDistanceKey{}, found);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(index.nearest(1.0, std::numeric_limits<double>::infinity()));
  }
}

TEST(PointIndex, DistanceKeyTiesGoToTheEarlierSample) {
  // sqrt(2)^2 rounds to 2 + 2^-51, whose root rounds back to sqrt(2): by
  // squared distance sample 1 is nearer, by distance the two tie and the
  // earlier sample comes first.
  const std::vector<SamplePoint> samples = {{std::sqrt(2.0), 0.0, 0}, {1.0, 1.0, 1}};
  // These asserts check the floating-point premise above, so the test stops instead of misjudging
  // the tie rule where it does not hold.
  ASSERT_GT(samples[0].x * samples[0].x, 2.0);
  ASSERT_EQ(std::sqrt(samples[0].x * samples[0].x), std::sqrt(2.0));
  const PointIndex index(samples);
  std::vector<Neighbor> found;
  // Sample 1 at (1, 1) has squared distance exactly 2, just under sample 0's 2 + 2^-51.
  index.nearest_k(0.0, 0.0, 2, SquaredDistanceKey{}, found);
  EXPECT_EQ(found[0].index, 1u);
  index.nearest_k(0.0, 0.0, 2, DistanceKey{}, found);
  EXPECT_EQ(found[0].index, 0u);
}

// Only rows, cols and transform are set. The tests below rely on the defaults of power 2, no
// radius and no cap.
IdwParams grid_params(std::size_t rows, std::size_t cols, double cell) {
  IdwParams params;
  params.rows = rows;
  params.cols = cols;
  params.transform = north_up_grid(rows, cell);
  return params;
}

TEST(Idw, SearchRadiusAndCap) {
  // Cell centre (0.5, 0.5) of a 1 x 1 grid; samples at distances 1, 2, 3.
  const std::vector<SamplePoint> samples = {{3.5, 0.5, 30}, {0.5, 1.5, 10}, {0.5, -1.5, 20}};
  auto params = grid_params(1, 1, 1.0);
  params.search_radius = 2.0;  // a sample at exactly the radius counts
  // Distances 1 and 2 give weights 1 and 1/4, so the result is (10 + 5) / 1.25 = 12; the sample at
  // 3 lies outside the radius. DOUBLE_EQ leaves the radius path its own order of summation.
  EXPECT_DOUBLE_EQ(idw(samples, params).data[0], (10.0 / 1 + 20.0 / 4) / (1.0 + 0.25));
  params.search_radius = 0.5;
  EXPECT_TRUE(std::isnan(idw(samples, params).data[0]));

  params = grid_params(1, 1, 1.0);
  // A cap of zero leaves the cell NaN, as an empty radius does, rather than throwing.
  params.max_points = 0;
  EXPECT_TRUE(std::isnan(idw(samples, params).data[0]));
  params.max_points = 2;  // the two nearest, summed nearest first
  // Exact equality requires the capped form to add its terms nearest first, giving the same bits
  // as this expression.
  EXPECT_EQ(idw(samples, params).data[0], (10.0 * 1.0 + 20.0 * 0.25) / (1.0 + 0.25));
  params.max_points = 3;  // no cut: same bits as the plain form
  EXPECT_EQ(idw(samples, params).data[0], idw(samples, grid_params(1, 1, 1.0)).data[0]);
}

// With a cap equal to all 200 samples, all 851 cells of the 23 by 37 grid must match the uncapped
// result bit for bit.
TEST(Idw, CapAndPlainFormAgreeOnLargerGrids) {
  const auto samples = random_samples(200, 11);
  auto params = grid_params(23, 37, 2.7);
  const auto plain = idw(samples, params);
  params.max_points = 200;
  EXPECT_EQ(idw(samples, params).data, plain.data);
  params.max_points = std::nullopt;
  params.power = 2.5;  // the general path of a power without a short form
  const auto general = idw(samples, params);
  for (std::size_t i = 0; i < general.data.size(); ++i) EXPECT_TRUE(std::isfinite(general.data[i]));
}

// Both samples lie 2 from the centre (0.5, 0.5), one east with value 1 and one north with value 3,
// so equal weights give exactly 2.
TEST(Idw, Anisotropy) {
  const std::vector<SamplePoint> samples = {{2.5, 0.5, 1.0}, {0.5, 2.5, 3.0}};
  const auto isotropic = idw(samples, grid_params(1, 1, 1.0)).data[0];
  EXPECT_EQ(isotropic, 2.0);
  // At angle 0.3, each of these ratios must leave the result identical to the one without
  // anisotropy.
  for (double ratio : {1.0, 1.5, 0.0, -0.5, kNaN}) {
    auto params = grid_params(1, 1, 1.0);
    params.anisotropy = Anisotropy{0.3, ratio};
    EXPECT_EQ(idw(samples, params).data[0], isotropic) << ratio;
  }
  auto params = grid_params(1, 1, 1.0);
  params.anisotropy = Anisotropy{0.0, 0.5};  // major axis along x: the sample east weighs more
  EXPECT_LT(idw(samples, params).data[0], 2.0);
  // A quarter turn puts the major axis along y, so the north sample, value 3, weighs more.
  params.anisotropy = Anisotropy{M_PI / 2, 0.5};
  EXPECT_GT(idw(samples, params).data[0], 2.0);
}

TEST(Idw, AdaptivePower) {
  auto params = grid_params(1, 1, 1.0);
  params.adaptive_power = AdaptivePower{std::nullopt, 1, 1.0, 10.0, 0.5};
  // One sample: R = 1, so p = 2 * (L / 1)^1 with L = 2.
  std::vector<SamplePoint> one = {{0.5, 2.5, 7.0}};
  EXPECT_EQ(idw(one, params).data[0], 7.0);
  // Two samples at one place: R = sqrt(largest double), p clamps to min_power.
  std::vector<SamplePoint> two = {{0.5, 2.5, 1.0}, {0.5, 2.5, 3.0}};
  // Coincident samples have equal weights under any power, so the mean 2 shows only that the clamp
  // yields a usable power.
  EXPECT_EQ(idw(two, params).data[0], 2.0);
  params.adaptive_power->min_power = 20.0;
  EXPECT_THROW(idw(two, params), Error);
  params.adaptive_power->min_power = kNaN;
  EXPECT_THROW(idw(two, params), Error);
  // A given reference distance: L = 1 and R = 1 leave p = power = 2.
  const std::vector<SamplePoint> pair = {{1.5, 0.5, 1.0}, {0.5, 2.5, 4.0}};
  params.adaptive_power = AdaptivePower{1.0, 1, 3.0, 10.0, 0.5};
  // With distances 1 and 2 and p = 2: (1 × 1 + 4 × 0.25) / (1 + 0.25) = 1.6.
  EXPECT_DOUBLE_EQ(idw(pair, params).data[0], (1.0 + 4.0 / 4) / (1.0 + 0.25));
}

// The limit is inclusive: the sample exactly 3 away counts. The next double below 3 leaves the
// cell NaN, and a NaN limit acts as no limit.
TEST(Nearest, MaximumDistance) {
  const std::vector<SamplePoint> samples = {{0.5, 3.5, 5.0}};  // 3 from cell (0, 0)'s centre
  NearestParams params{3.0, 1, 1, north_up_grid(1, 1.0)};
  EXPECT_EQ(nearest_neighbor(samples, params).data[0], 5.0);
  params.max_distance = std::nextafter(3.0, 0.0);
  EXPECT_TRUE(std::isnan(nearest_neighbor(samples, params).data[0]));
  params.max_distance = kNaN;
  EXPECT_EQ(nearest_neighbor(samples, params).data[0], 5.0);
}

// With one lattice point per cell the result must equal nearest-neighbour on the same 8 by 8 grid.
// Subgrid 0 behaves as 1 and 10 as 11. Zero neighbours or a subgrid of 2^40 are refused.
TEST(Natural, LatticeAndNeighbourLimits) {
  const auto samples = random_samples(30, 5);
  NaturalNeighborParams params{north_up_grid(8, 12.0), 20, 1, 8, 8};
  const auto one_point_lattice = natural_neighbor(samples, params);
  NearestParams nearest{std::nullopt, 8, 8, north_up_grid(8, 12.0)};
  EXPECT_EQ(one_point_lattice.data, nearest_neighbor(samples, nearest).data);
  params.subgrid = 0;
  EXPECT_EQ(natural_neighbor(samples, params).data, one_point_lattice.data);
  params.subgrid = 10;  // made odd
  const auto eleven = natural_neighbor(samples, params);
  params.subgrid = 11;
  EXPECT_EQ(natural_neighbor(samples, params).data, eleven.data);
  params.neighbors = 0;
  EXPECT_THROW(natural_neighbor(samples, params), Error);
  params.neighbors = 20;
  params.subgrid = std::size_t(1) << 40;
  EXPECT_THROW(natural_neighbor(samples, params), Error);
}

// Returns the display text of a thrown Error, or "no error" if the call returns; other exception
// types pass through.
std::string algorithm_message(auto&& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.display();
  }
  return "no error";
}

TEST(Variogram, Binning) {
  // Four samples on a line at 0, 1, 3, 7: pair distances 1, 2, 3, 4, 6, 7.
  const std::vector<SamplePoint> line = {{0, 0, 0}, {1, 0, 1}, {3, 0, 3}, {7, 0, 7}};
  // Width 8 / 4 = 2 gives half-open bins [0, 2), [2, 4), [4, 6), [6, 8). Distance 1 goes to the
  // first, 2 and 3 to the second, 4 to the third, 6 and 7 to the fourth.
  auto v = empirical_variogram(line, {8.0, 4, 1.0});  // bins of width 2
  EXPECT_EQ(v.lags, (std::vector<double>{1, 3, 5, 7}));
  EXPECT_EQ(v.counts, (std::vector<std::uint64_t>{1, 2, 1, 2}));
  // Semivariance is the sum of squared value differences over twice the pair count. Bin 0's one
  // difference of 1 gives 1 / 2; bin 1's differences 2 and 3 give 13 / 4.
  EXPECT_EQ(v.semivariance[0], 0.5);
  EXPECT_EQ(v.semivariance[1], (4.0 + 9.0) / 4);
  // Tolerance 0.5: only pairs within half a bin width / 2 of a centre.
  v = empirical_variogram(line, {8.0, 4, 0.5});
  EXPECT_EQ(v.counts, (std::vector<std::uint64_t>{1, 1, 0, 1}));
  EXPECT_TRUE(std::isnan(v.semivariance[2]));
  // The automatic maximum lag is half the largest distance: 3.5.
  v = empirical_variogram(line, {std::nullopt, 7, 1.0});
  EXPECT_EQ(v.lags.back(), 6.5 * 0.5);
  EXPECT_EQ(v.counts, (std::vector<std::uint64_t>{0, 0, 1, 0, 1, 0, 1}));
  // Coincident samples never enter a bin; no bins is no error.
  const std::vector<SamplePoint> twice = {{1, 1, 0}, {1, 1, 5}, {2, 1, 1}};
  // The coincident pair at distance 0 is left out, and both remaining pairs have distance 1.
  v = empirical_variogram(twice, {2.0, 2, 1.0});
  EXPECT_EQ(v.counts, (std::vector<std::uint64_t>{0, 2}));  // d = 1 is bin 1's lower edge
  v = empirical_variogram(twice, {2.0, 0, 1.0});
  EXPECT_TRUE(v.lags.empty() && v.semivariance.empty() && v.counts.empty());
  EXPECT_EQ(algorithm_message([&] { fit_variogram(v, VariogramModel::Spherical); }),
            "Algorithm error: Need at least 3 valid lag bins to fit variogram");
  EXPECT_EQ(algorithm_message([&] { empirical_variogram(twice, {2.0, 100000, 1.0}); }).substr(0, 28),
            "Invalid parameter: n_lags = ");
}

TEST(Variogram, FitRules) {
  // A bin is usable only with a finite semivariance and a nonzero count, which here leaves bins 0
  // and 3.
  EmpiricalVariogram v{{1, 2, 3, 4}, {1.0, kNaN, 2.0, 2.5}, {3, 5, 0, 4}};
  // Bin 1 has pairs but a NaN sum, bin 2 no pairs: two usable bins are too few.
  EXPECT_EQ(algorithm_message([&] { fit_best_variogram(v); }),
            "Algorithm error: Could not fit any variogram model");
  // The largest semivariance g is 2.4 and the largest lag 5; each fitted value must be exactly one
  // of a fixed set of candidates built from them.
  v = {{1, 2, 3, 4, 5}, {1.0, 1.8, 2.2, 2.4, 2.4}, {10, 20, 30, 20, 10}};
  for (VariogramModel model :
       {VariogramModel::Spherical, VariogramModel::Exponential, VariogramModel::Gaussian}) {
    const auto fit = fit_variogram(v, model);
    const double g = 2.4;
    EXPECT_EQ(fit.model, model);
    EXPECT_EQ(fit.partial_sill, fit.sill - fit.nugget);
    EXPECT_LT(fit.nugget, fit.sill);
    EXPECT_LE(fit.nugget, g / 2);
    bool nugget = false, sill = false, range = false;
    // Nugget candidates run from 0 to g / 2 in steps of g / 20, sill from g / 10 to g, and range
    // from 0.5 to twice the largest lag. Comparisons are exact, so the candidates must come from
    // these very operations.
    for (int i = 0; i <= 10; ++i) nugget |= fit.nugget == (double(i) * g) / 20.0;
    for (int s = 1; s <= 10; ++s) sill |= fit.sill == (double(s) * g) / 10.0;
    for (int t = 1; t <= 20; ++t) range |= fit.range == (double(t) * (2.0 * 5)) / 20.0;
    EXPECT_TRUE(nugget && sill && range);
  }
  const auto best = fit_best_variogram(v);
  for (VariogramModel model :
       {VariogramModel::Spherical, VariogramModel::Exponential, VariogramModel::Gaussian})
    EXPECT_LE(best.weighted_sse, fit_variogram(v, model).weighted_sse);
  v.semivariance = {0, 0, 0, 0, 0};
  EXPECT_EQ(algorithm_message([&] { fit_variogram(v, VariogramModel::Gaussian); }),
            "Algorithm error: All semivariance values are zero");
}

// Bins are compared bit for bit, so sums over the 1,124,250 pairs of 1500 samples must not depend
// on how many workers share the blocks.
TEST(Variogram, SameBinsOnOneWorkerAndOnManyWithManyPairBlocks) {
  const auto samples = random_samples(1500, 3);  // several blocks of pairs
  EmpiricalVariogram single;
  {
    // global_control caps TBB at one worker only while it lives, hence the inner scope.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    single = empirical_variogram(samples, {std::nullopt, 15, 1.0});
  }
  const auto many = empirical_variogram(samples, {std::nullopt, 15, 1.0});
  EXPECT_EQ(single.semivariance, many.semivariance);
  EXPECT_EQ(single.counts, many.counts);
}

// With every cell falling back, the estimate must match IDW with the same grid and a cap of 5 to
// within 1e-12. The variance must be NaN everywhere, and one summary line goes to stderr.
TEST(Kriging, SingularSystemsFallBackToInverseDistance) {
  const auto samples = random_samples(12, 8);
  // A flat curve (no nugget, no sill) makes every system singular.
  const FittedVariogram flat{VariogramModel::Spherical, 0.0, 0.0, 10.0, 0.0, 0.0};
  KrigingParams params{std::nullopt, 3, 4, north_up_grid(3, 25.0), 5, true};
  testing::internal::CaptureStderr();
  const auto result = ordinary_kriging(samples, flat, params);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velmora: ordinary_kriging: 12 of 12 cells had a singular kriging system and fell back "
            "to IDW; see KrigingResult::n_fallback_cells\n");
  EXPECT_EQ(result.n_fallback_cells, 12u);
  for (double v : result.variance->data) EXPECT_TRUE(std::isnan(v));
  auto idw_params = grid_params(3, 4, 25.0);
  idw_params.max_points = 5;
  const auto expected = idw(samples, idw_params);
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_NEAR(result.estimate.data[i], expected.data[i], 1e-12);
}

// A sample on a cell centre must be reproduced exactly with variance 0, and no variance may be
// negative.
TEST(Kriging, VarianceRadiusAndRefusals) {
  auto samples = random_samples(40, 2);
  samples[0] = {12.5, 87.5, 3.0};  // on the centre of cell (0, 0) of the grid below
  const FittedVariogram fitted{VariogramModel::Exponential, 0.1, 1.1, 40.0, 1.0, 0.0};
  KrigingParams params{std::nullopt, 4, 4, north_up_grid(4, 25.0), 16, true};
  testing::internal::CaptureStderr();
  const auto result = ordinary_kriging(samples, fitted, params);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.estimate.data[0], 3.0);
  EXPECT_EQ(result.variance->data[0], 0.0);
  for (double v : result.variance->data) EXPECT_GE(v, 0.0);
  params.search_radius = -1e-3;  // its absolute value; no sample that close to most centres
  const auto narrow = ordinary_kriging(samples, fitted, params);
  // Cell 0 still has its own sample at distance 0; cell 1 has none and gets NaN for both estimate
  // and variance.
  EXPECT_EQ(narrow.estimate.data[0], 3.0);
  EXPECT_TRUE(std::isnan(narrow.estimate.data[1]) && std::isnan(narrow.variance->data[1]));

  // Two samples 5e-7 apart are refused with the message for fewer than 2 samples.
  EXPECT_EQ(algorithm_message([&] {
              ordinary_kriging(std::vector<SamplePoint>{{1, 1, 1}, {1 + 5e-7, 1, 2}}, fitted, params);
            }),
            "Algorithm error: Kriging requires at least 2 sample points");
  // Unlike IDW, where a cap of 0 gives NaN cells, kriging refuses it.
  params.max_points = 0;
  EXPECT_EQ(algorithm_message([&] { ordinary_kriging(samples, fitted, params); }),
            "Invalid parameter: max_points = 0 (must be at least 1)");
}

// The first pivot is 0, so a solve without row exchanges would divide by zero. x = (1, 1, 1) sums
// to 3 in every row.
TEST(Kriging, SolverPivotsAndRefusesSingularSystems) {
  std::vector<double> a = {0, 2, 1, 1, 1, 1, 2, 1, 0}, b = {3, 3, 3};
  const auto x = solve_kriging_system(a, b);
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
  EXPECT_DOUBLE_EQ(x[2], 1.0);
  std::vector<double> singular = {1, 2, 2, 4}, rhs = {1, 2};
  EXPECT_EQ(algorithm_message([&] { solve_kriging_system(singular, rhs); }),
            "Algorithm error: Kriging: singular matrix");
}

}  // namespace
}  // namespace velmora::interpolation
