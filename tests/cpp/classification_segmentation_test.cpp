// What Python cannot reach in the classifiers, segmentations and texture
// functions: the sorted nearest-centroid search against the plain scan on
// awkward lists, the fragment rules of the connectivity pass, several GLCM
// features in one pass, and result metadata.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "classification/cluster_values.hpp"
#include "classification/kmeans.hpp"
#include "segmentation/felzenszwalb.hpp"
#include "segmentation/slic.hpp"
#include "texture/edge.hpp"
#include "texture/glcm.hpp"

namespace velmora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The nearest-centroid rule written out: first of the equally near centroids.
classification::Label scan(const std::vector<double>& centroids, double value) {
  double best = kInf;
  classification::Label nearest = 0;
  for (std::size_t j = 0; j < centroids.size(); ++j)
    if (std::abs(value - centroids[j]) < best) {
      best = std::abs(value - centroids[j]);
      nearest = classification::Label(j);
    }
  return nearest;
}

TEST(NearestCentroid, SortedSearchAgreesWithTheScan) {
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> small(-6, 6);
  const std::vector<double> awkward = {kInf, -kInf, kNan, 0.0, -0.0, 1e308, -1e308,
                                       5e-324, 0.1, 0.30000000000000004, 0.3};
  for (int trial = 0; trial < 200; ++trial) {
    // Long lists (sorted search) with repeated values, ties at midpoints,
    // infinities, NaN and neighbouring doubles.
    std::vector<double> centroids(17 + trial % 40);
    for (double& c : centroids)
      c = trial % 3 == 0 ? awkward[std::size_t(random() % awkward.size())] : small(random) * 0.5;
    const classification::NearestCentroid nearest(centroids);
    for (int v = -16; v <= 16; ++v) EXPECT_EQ(nearest(v * 0.25), scan(centroids, v * 0.25));
    for (const double v : awkward) {
      if (std::isfinite(v)) {
        EXPECT_EQ(nearest(v), scan(centroids, v)) << v;
      }
    }
  }
  // Every distance infinite: nothing is strictly nearer than +infinity.
  const std::vector<double> far(20, kInf);
  EXPECT_EQ(classification::NearestCentroid(far)(1.0), 0u);
}

TEST(ClassRaster, KeepsTransformAndCrs) {
  Buffer<double> cells{1, 2, kNan, 10, 11, 12};
  auto raster = Raster<double>::from_vec(std::move(cells), 2, 3);
  raster.transform = GeoTransform{500.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  raster.crs = Crs::from_epsg(32633);
  const auto classes = classification::kmeans_raster(raster, {2, 100, 0.001, 42});
  EXPECT_EQ(classes.transform, raster.transform);
  EXPECT_EQ(classes.crs, raster.crs);
  EXPECT_TRUE(classes.nodata && std::isnan(*classes.nodata));
  EXPECT_TRUE(std::isnan(classes.data(0, 2)));
  EXPECT_EQ(classes.data(1, 2), 2.0);
}

struct FragmentCase {
  const char* why;
  std::size_t rows, cols, min_size;
  std::vector<std::int32_t> labels, expected;
};

class Connectivity : public testing::TestWithParam<FragmentCase> {};

TEST_P(Connectivity, Fragments) {
  const FragmentCase& c = GetParam();
  EXPECT_EQ(segmentation::enforce_connectivity_4(c.labels, c.rows, c.cols, c.min_size), c.expected)
      << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Connectivity,
    testing::Values(
        FragmentCase{"a lone pixel takes the label around it", 3, 3, 2,
                     {0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        FragmentCase{"a fragment touching only unlabelled pixels and the edge keeps its label",
                     2, 3, 2, {5, -1, 0, -1, -1, 0}, {5, -1, 0, -1, -1, 0}},
        FragmentCase{"two small neighbours take each other's label", 1, 2, 2,
                     {3, 4}, {4, 3}},
        FragmentCase{"the most touching label wins; a pixel touched twice counts twice", 3, 4, 3,
                     {1, 1, 2, 2, 1, 7, 7, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2}},
        FragmentCase{"equal tallies: the smallest label wins", 1, 3, 2,
                     {9, 4, 2}, {4, 2, 4}},
        FragmentCase{"a label split in two is two components", 1, 5, 2,
                     {3, 8, 8, 8, 3}, {8, 8, 8, 8, 8}},
        FragmentCase{"min_size 1 changes nothing", 2, 2, 1, {0, 1, 2, 3}, {0, 1, 2, 3}}));

Raster<double> band(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Buffer<double> cells(values.begin(), values.end());
  auto r = Raster<double>::from_vec(std::move(cells), rows, cols);
  r.transform = GeoTransform{100.0, 10.0, 0.0, 200.0, 0.0, -10.0};
  r.crs = Crs{"WKT text", "+proj=utm", 32725};
  return r;
}

TEST(Segmentation, LabelRastersCarryBandZerosGeoreferencing) {
  std::vector<Raster<double>> bands;
  bands.push_back(band(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  bands.push_back(band(3, 4, std::vector<double>(12, 0.5)));
  bands[1].crs = std::nullopt;
  for (const auto& labels :
       {segmentation::slic(bands, 4, 0.1), segmentation::felzenszwalb(bands, 1.0, 2)}) {
    EXPECT_EQ(labels.transform, bands[0].transform);
    EXPECT_EQ(labels.crs, bands[0].crs);
    EXPECT_EQ(labels.nodata, std::optional<std::int32_t>(0));
  }
  bands[0].crs = std::nullopt;
  EXPECT_FALSE(segmentation::slic(bands, 4, 0.1).crs);
}

TEST(Glcm, SeveralFeaturesInOnePassEqualSingleCalls) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> normal;
  std::vector<double> values(15 * 17);
  for (double& v : values) v = normal(random);
  values[20] = kNan;
  const auto raster = band(15, 17, values);
  const std::array all{texture::GlcmFeature::Energy, texture::GlcmFeature::Contrast,
                       texture::GlcmFeature::Homogeneity, texture::GlcmFeature::Correlation,
                       texture::GlcmFeature::Entropy, texture::GlcmFeature::Dissimilarity};
  const auto together = texture::haralick_glcm(raster, 2, 1, all);
  ASSERT_EQ(together.size(), all.size());
  for (std::size_t f = 0; f < all.size(); ++f) {
    const auto alone = texture::haralick_glcm(raster, 2, 1, std::span(&all[f], 1));
    EXPECT_EQ(std::memcmp(together[f].data.data(), alone[0].data.data(), values.size() * 8), 0);
    EXPECT_EQ(together[f].transform, raster.transform);
    EXPECT_EQ(together[f].crs, raster.crs);
    EXPECT_TRUE(together[f].nodata && std::isnan(*together[f].nodata));
  }
  // Two grey levels: a checkerboard's contrast is half the pairs at distance 1.
  std::vector<double> board(8 * 8);
  for (std::size_t i = 0; i < board.size(); ++i) board[i] = double((i / 8 + i % 8) % 2);
  const auto two = texture::haralick_glcm_multi(band(8, 8, board), 1, 1, 2, 0.0, 1.0,
                                                std::span(&all[1], 1));
  EXPECT_DOUBLE_EQ(two[0].data(4, 4), 0.5);
  EXPECT_THROW(texture::haralick_glcm_multi(raster, 1, 1, 256, 0.0, 1.0, all), Error);
}

TEST(EdgeFilters, KeepTransformAndCrs) {
  const auto raster = band(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  for (const auto& out : {texture::sobel_edge(raster), texture::laplacian(raster)}) {
    EXPECT_EQ(out.transform, raster.transform);
    EXPECT_EQ(out.crs, raster.crs);
    EXPECT_TRUE(out.nodata && std::isnan(*out.nodata));
  }
}

}  // namespace
}  // namespace velmora
