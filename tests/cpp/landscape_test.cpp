// Patch labelling and landscape metrics from native callers: nodata values,
// metadata, a grid tall enough for many row strips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "landscape/connected_components.hpp"
#include "landscape/diversity.hpp"
#include "landscape/landscape_metrics.hpp"

namespace velmora::landscape {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LabelPatches, NodataCellsAreGaps) {
  Raster<double> classes = Raster<double>::from_vec(Buffer<double>{1, -9999, 1, 1, -9999, 1}, 2, 3);
  classes.nodata = -9999.0;
  classes.transform.origin_x = 7.0;
  const auto [labels, patches] = label_patches(classes, false);
  EXPECT_EQ(patches, 2u);
  EXPECT_EQ(labels.data, Grid<std::int32_t>(2, 3, Buffer<std::int32_t>{1, 0, 2, 1, 0, 2}));
  EXPECT_EQ(labels.nodata, 0);
  EXPECT_EQ(labels.transform.origin_x, 7.0);
  const LandscapeMetrics metrics = landscape_metrics(classes);
  EXPECT_EQ(metrics.total_cells, 4u);
  EXPECT_EQ(metrics.num_classes, 1u);
  EXPECT_EQ(metrics.num_patches, 2u);  // 8-connected: the two columns do not touch
}

// The labels a flood fill from each first cell gives, in scan order.
std::vector<std::int32_t> flood_fill_labels(const std::vector<double>& values, std::size_t rows,
                                            std::size_t cols, bool eight) {
  std::vector<std::int32_t> expected(rows * cols, 0);
  std::int32_t next = 0;
  for (std::size_t start = 0; start < values.size(); ++start) {
    if (std::isnan(values[start]) || expected[start] != 0) continue;
    expected[start] = ++next;
    std::vector<std::size_t> stack{start};
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const auto r = std::ptrdiff_t(i / cols), c = std::ptrdiff_t(i % cols);
      for (std::ptrdiff_t dr = -1; dr <= 1; ++dr)
        for (std::ptrdiff_t dc = -1; dc <= 1; ++dc) {
          if ((dr == 0 && dc == 0) || (!eight && dr != 0 && dc != 0)) continue;
          const auto rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= std::ptrdiff_t(rows) || cc >= std::ptrdiff_t(cols)) continue;
          const std::size_t j = std::size_t(rr) * cols + std::size_t(cc);
          if (expected[j] == 0 && values[j] == values[start]) {
            expected[j] = next;
            stack.push_back(j);
          }
        }
    }
  }
  return expected;
}

// Every cell of a patch shares one label, neighbours of one class share it,
// and labels appear in scan order: checked by a flood fill from each first
// cell, on grids of many strips with long winding patches. Cells of random
// classes take the cell-by-cell form; spans of 8 to 30 cells of one class
// (class rasters with wide patches) take the form over runs.
TEST(LabelPatches, FloodFillAgreesOnATallGrid) {
  struct Case {
    std::size_t rows, cols, shortest_span, longest_span;
  };
  for (const Case& shape : {Case{2000, 7, 1, 1}, Case{700, 97, 8, 30}}) {
    std::mt19937_64 random(5);
    std::vector<double> values(shape.rows * shape.cols);
    for (std::size_t i = 0; i < values.size();) {
      const std::size_t span =
          shape.shortest_span + random() % (shape.longest_span - shape.shortest_span + 1);
      const double value = double(random() % 2) + 0.25;  // rounds to class 0 or 1
      for (std::size_t k = 0; k < span && i < values.size(); ++k) values[i++] = value;
    }
    for (std::size_t r = 0; r < shape.rows; r += 3) values[r * shape.cols + 3] = kNaN;
    const auto raster = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()),
                                                 shape.rows, shape.cols);
    for (const bool eight : {false, true}) {
      const auto [labels, patches] = label_patches(raster, eight);
      const auto expected = flood_fill_labels(values, shape.rows, shape.cols, eight);
      EXPECT_EQ(patches, std::size_t(*std::max_element(expected.begin(), expected.end())));
      EXPECT_EQ(std::vector<std::int32_t>(labels.data.begin(), labels.data.end()), expected);
      EXPECT_EQ(count_patches(raster, eight), patches);
    }
  }
}

TEST(Diversity, NodataIsNotConsulted) {
  Raster<double> classes = Raster<double>::from_vec(Buffer<double>{1, 2, 1, 2}, 2, 2);
  classes.nodata = 2.0;  // the moving-window measures test NaN only
  EXPECT_DOUBLE_EQ(shannon_diversity(classes, 1).data(0, 0), std::log(2.0));
  EXPECT_DOUBLE_EQ(patch_density(classes, 1).data(0, 0), 0.5);  // two columns, four cells
}

}  // namespace
}  // namespace velmora::landscape
