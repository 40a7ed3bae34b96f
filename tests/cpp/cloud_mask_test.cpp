// Cloud masks: which mask cell each band cell reads, how class codes and QA
// values are converted, and what each strategy keeps. Expectations come from
// the masking rules worked by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imagery/cloud_mask.hpp"

namespace velmora::imagery {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

Raster<double> grid(std::size_t rows, std::size_t cols, std::vector<double> values) {
  auto r = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), rows, cols);
  r.transform = GeoTransform{500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
  r.crs = Crs::from_epsg(32633);
  return r;
}

// Band cells numbered 0.. so that a kept cell tells which one it is; the mask
// holds 1 (keep) at exactly one cell and 3 (drop) elsewhere, so the band cells
// that survive are the ones mapped onto it.
std::vector<std::size_t> cells_reading(std::size_t rows, std::size_t cols, std::size_t mrows,
                                       std::size_t mcols, std::size_t mr, std::size_t mc) {
  std::vector<double> data(rows * cols), codes(mrows * mcols, 3.0);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i + 1);
  codes[mr * mcols + mc] = 0.0;  // class 0 keeps the data
  const auto out = cloud_mask_scl(grid(rows, cols, data), grid(mrows, mcols, codes), {});
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < out.data.size(); ++i)
    if (!std::isnan(out.data[i])) kept.push_back(i);
  return kept;
}

TEST(CloudMask, MaskCellsFollowTheRatioOfTheSizes) {
  // Equal sizes: cell to cell.
  EXPECT_EQ(cells_reading(3, 3, 3, 3, 1, 2), (std::vector<std::size_t>{5}));
  // Data 20 x 20, mask 10 x 10: mask (0, 0) serves the 2 x 2 block at the corner,
  // mask (9, 9) the last block.
  EXPECT_EQ(cells_reading(20, 20, 10, 10, 0, 0), (std::vector<std::size_t>{0, 1, 20, 21}));
  EXPECT_EQ(cells_reading(20, 20, 10, 10, 9, 9), (std::vector<std::size_t>{378, 379, 398, 399}));
  // Data 10 x 10, mask 20 x 20: band (r, c) reads mask (2r, 2c); odd mask cells are unread.
  EXPECT_EQ(cells_reading(10, 10, 20, 20, 6, 8), (std::vector<std::size_t>{34}));
  EXPECT_TRUE(cells_reading(10, 10, 20, 20, 7, 8).empty());
  // Data 7 rows, mask 3 rows: rows 0-2 read mask row 0, rows 3-4 row 1, rows 5-6 row 2.
  EXPECT_EQ(cells_reading(7, 1, 3, 1, 0, 0), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(cells_reading(7, 1, 3, 1, 1, 0), (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(cells_reading(7, 1, 3, 1, 2, 0), (std::vector<std::size_t>{5, 6}));
}

TEST(CloudMask, SceneClassesKeepTheListedOnesAndClassZero) {
  const std::vector<std::uint8_t> keep = {4, 5, 6, 11};
  struct Case {
    double code;
    bool kept;
  };
  const Case cases[] = {
      {4, true},   {4.9, true},  {11, true},                // listed (4.9 is cut to 4)
      {3, false},  {8, false},   {9, false},  {10, false},  // clouds, shadows, snow
      {0, true},   {kNan, true}, {-1, true},  {0.5, true},  // class 0: no classification
      {300, false},                                          // saturates to 255
  };
  for (const Case& c : cases) {
    const auto out = cloud_mask_scl(grid(1, 1, {0.0}), grid(1, 1, {c.code}), keep);
    EXPECT_EQ(!std::isnan(out.data[0]), c.kept) << "class " << c.code;
    if (c.kept) {
      EXPECT_EQ(out.data[0], 0.0);  // a data value of 0.0 is kept as it is
    }
  }
  // An empty list keeps exactly class 0.
  const auto out = cloud_mask_scl(grid(1, 3, {1, 2, 3}), grid(1, 3, {0, 4, 11}), {});
  EXPECT_EQ(out.data[0], 1.0);
  EXPECT_TRUE(std::isnan(out.data[1]) && std::isnan(out.data[2]));
}

TEST(CloudMask, QaBitsRejectCloudsAndFillAndZeroData) {
  struct Case {
    double qa, data;
    bool kept;
  };
  const Case cases[] = {
      {64, 7, true},                                                    // clear
      {1, 7, false}, {2, 7, false}, {8, 7, false}, {16, 7, false},    // 0x1b bits
      {0, 7, false}, {kNan, 7, false},                                 // no QA value
      {4, 7, true},                                                    // a bit outside 0x1b
      {70000, 7, false},                                               // saturates to 65535
      {64, 0.0, false}, {64, -0.0, false},                             // zero data is fill
  };
  for (const Case& c : cases) {
    const auto out = cloud_mask_qa_pixel(grid(1, 1, {c.data}), grid(1, 1, {c.qa}), 0x1b);
    EXPECT_EQ(!std::isnan(out.data[0]), c.kept) << "qa " << c.qa << " data " << c.data;
  }
}

TEST(CloudMask, StrategiesKeepTheBandsGeometry) {
  auto data = grid(2, 2, {kNan, -9999.0, 3.0, 4.0});
  data.nodata = -9999.0;
  auto mask = Raster<double>::from_vec(Buffer<double>{4, 4, 4, 4}, 1, 4);  // other shape and georef
  mask.crs = Crs::from_epsg(4326);

  const S2SclMask scl({4});
  const LandsatQaMask qa(0x1b);
  for (const CloudMaskStrategy* strategy : {static_cast<const CloudMaskStrategy*>(&scl),
                                            static_cast<const CloudMaskStrategy*>(&qa)}) {
    const auto out = strategy->mask(data, mask);
    EXPECT_EQ(out.rows(), 2u);
    EXPECT_EQ(out.cols(), 2u);
    EXPECT_EQ(out.transform, data.transform);
    EXPECT_EQ(out.crs, data.crs);
    ASSERT_TRUE(out.nodata && std::isnan(*out.nodata));  // NaN, whatever the band declared
    EXPECT_TRUE(std::isnan(out.data[0]));                 // NaN stays NaN
    EXPECT_EQ(out.data[1], -9999.0);                      // a kept cell keeps its value
    EXPECT_EQ(out.data[3], 4.0);
  }
  const auto copy = NoCloudMask().mask(data, mask);
  EXPECT_EQ(copy.nodata, data.nodata);
  EXPECT_EQ(copy.transform, data.transform);
  EXPECT_TRUE(std::isnan(copy.data[0]));
  EXPECT_EQ(copy.data[1], -9999.0);
  EXPECT_EQ(scl.description(), "S2 SCL (Scene Classification Layer)");
  EXPECT_EQ(qa.description(), "Landsat C2 QA_PIXEL (bitmask)");
  EXPECT_EQ(NoCloudMask().description(), "None (SAR penetrates clouds)");
}

TEST(CloudMask, AMaskWithoutCellsKeepsNothing) {
  const auto out = cloud_mask_scl(grid(2, 2, {1, 2, 3, 4}), grid(0, 0, {}), std::vector<std::uint8_t>{4});
  EXPECT_EQ(out.data.size(), 4u);
  for (double v : out.data) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
}  // namespace velmora::imagery
