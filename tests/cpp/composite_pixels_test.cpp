// The pixel work of a composite strip: mosaics across items and zones,
// resampling onto the strip, masking by coordinates, the median and the gap
// fills. Expectations are worked by hand or follow from linear fields, which
// bilinear interpolation reproduces exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cloud/src/composite/reduce.hpp"
#include "cloud/src/composite/resample.hpp"
#include "cloud/src/composite/scene_mask.hpp"
#include "cloud/src/composite/tiles.hpp"
#include "cloud/src/reproject.hpp"

namespace velmora::cloud {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

Raster<double> tile(std::size_t rows, std::size_t cols, GeoTransform t, std::optional<std::uint32_t> epsg,
                    double value = 1.0) {
  Raster<double> r{Grid<double>::filled(rows, cols, value), t, std::nullopt, std::nullopt};
  if (epsg) r.crs = Crs::from_epsg(*epsg);
  return r;
}

template <class F>
Raster<double> field(std::size_t rows, std::size_t cols, GeoTransform t, std::uint32_t epsg, F f) {
  Raster<double> r = tile(rows, cols, t, epsg);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      const double x = t.origin_x + (j + 0.5) * t.pixel_width;
      const double y = t.origin_y + (i + 0.5) * t.pixel_height;
      r.data(i, j) = f(x, y);
    }
  return r;
}

TEST(Mosaic, TrivialCases) {
  EXPECT_FALSE(mosaic_tile_rasters({}));
  // One raster comes back as it is, even rotated.
  auto rotated = tile(2, 3, GeoTransform{0, 10, 0.5, 100, 0, -10}, 32633, 7.0);
  const auto one = mosaic_tile_rasters({rotated});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->transform, rotated.transform);
  EXPECT_EQ(one->data, rotated.data);
}

TEST(Mosaic, RefusesWhatCannotBeMerged) {
  const GeoTransform t{0, 10, 0, 100, 0, -10};
  auto with = [&](GeoTransform other, std::optional<std::uint32_t> epsg = 32633) {
    return mosaic_tile_rasters({tile(2, 2, t, 32633), tile(2, 2, other, epsg)}).has_value();
  };
  EXPECT_TRUE(with(GeoTransform{20, 10.05, 0, 100, 0, -10}));    // 0.5 % apart
  EXPECT_FALSE(with(GeoTransform{20, 10.2, 0, 100, 0, -10}));    // 2 %
  EXPECT_FALSE(with(GeoTransform{20, 10, 0, 100, 0, 10}));       // south-up
  EXPECT_FALSE(with(GeoTransform{20, 10, 1e-9, 100, 0, -10}));   // rotated
  EXPECT_FALSE(with(t, 4326));                                    // 4326 is not realigned
  EXPECT_TRUE(with(t, std::nullopt));                             // no CRS: not compared
  // Known by WKT alone against a code alone: nothing in common.
  auto wkt = tile(2, 2, t, std::nullopt);
  wkt.crs = Crs{std::string("PROJCS[...]"), std::nullopt, std::nullopt};
  EXPECT_FALSE(mosaic_tile_rasters({wkt, tile(2, 2, t, 32633)}));
  auto same_wkt = wkt;
  EXPECT_TRUE(mosaic_tile_rasters({wkt, same_wkt}));
  // Far-apart windows would make a union out of all proportion to them.
  EXPECT_FALSE(mosaic_tile_rasters({tile(1, 1, t, 32633),
                                    tile(1, 1, GeoTransform{1e7, 10, 0, 1e7, 0, -10}, 32633)}));
}

TEST(Mosaic, UnionSizeRoundsHalfAwayFromZero) {
  const auto cols_for = [](double second_origin) {
    const auto m = mosaic_tile_rasters({tile(1, 1000, GeoTransform{0, 1, 0, 1, 0, -1}, 32633),
                                        tile(1, 1, GeoTransform{second_origin, 1, 0, 1, 0, -1}, 32633)});
    return m ? m->cols() : 0;
  };
  EXPECT_EQ(cols_for(999.4), 1000u);  // union 1000.4 cells across
  EXPECT_EQ(cols_for(999.5), 1001u);
}

TEST(Mosaic, LaterRastersWinWhereTheyHaveData) {
  const GeoTransform left{0, 10, 0, 20, 0, -10}, right{10, 10, 0, 20, 0, -10};
  auto a = tile(2, 2, left, 32633, 1.0);
  auto b = tile(2, 2, right, 32633, 2.0);
  b.data(1, 0) = kNan;  // overlaps a's (1, 1)
  const auto m = mosaic_tile_rasters({a, b});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->transform, (GeoTransform{0, 10, 0, 20, 0, -10}));
  ASSERT_EQ(m->cols(), 3u);
  EXPECT_EQ(m->data(0, 0), 1.0);
  EXPECT_EQ(m->data(0, 1), 2.0);  // both: the later one
  EXPECT_EQ(m->data(1, 1), 1.0);  // the later one has NaN there
  EXPECT_EQ(m->data(1, 2), 2.0);
  ASSERT_TRUE(m->nodata && std::isnan(*m->nodata));
  // Tile 0's nodata value is the fill, and cells equal to it are not pasted.
  a.nodata = -1.0;
  b.data(0, 1) = -1.0;
  const auto filled = mosaic_tile_rasters({a, b, tile(1, 1, GeoTransform{0, 10, 0, 0, 0, -10}, 32633, 9.0)});
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->nodata, -1.0);
  EXPECT_EQ(filled->data(0, 2), -1.0);  // b's -1 is not pasted: the fill stays
  EXPECT_EQ(filled->data(1, 1), 1.0);   // a's value under b's NaN
  EXPECT_EQ(filled->data(2, 0), 9.0);
  EXPECT_EQ(filled->data(2, 1), -1.0);
}

TEST(Mosaic, ZonesAreAlignedBilinearlyOrByNearestCell) {
  // A linear field in zone 33 just east of the 32/33 boundary (12 degrees east).
  const auto [e33, n33] = wgs84_to_utm(33, true, 12.05, 45.0);
  const GeoTransform t33{std::floor(e33) - 600, 20, 0, std::floor(n33) + 600, 0, -20};
  const auto f = [](double x, double y) { return 0.001 * x - 0.002 * y; };
  const auto source = field(60, 60, t33, 32633, f);

  // Without a target, the first raster's zone is the target: the second is
  // resampled into zone 32 and the mosaic is in zone 32, its values those of
  // the field (a linear field stays within its range).
  const auto [e32, n32] = wgs84_to_utm(32, true, 12.05, 45.0);
  const auto anchor = tile(1, 1, GeoTransform{std::floor(e32) - 2000, 20, 0, std::floor(n32) + 2000, 0, -20}, 32632);
  const auto m = mosaic_tile_rasters({anchor, source});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->crs, Crs::from_epsg(32632));
  std::size_t finite = 0;
  for (double v : m->data) finite += std::isfinite(v);
  EXPECT_GT(finite, 3000u);

  // Onto a given lattice, the resampled cells sit on it and reproduce the field.
  MosaicOptions options;
  options.target_epsg = 32632;
  const BBox clip{std::floor(e32) - 300, std::floor(n32) - 300, std::floor(e32) + 300, std::floor(n32) + 300};
  options.clip = clip;
  const auto aligned = mosaic_tile_rasters({source}, options);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->crs, Crs::from_epsg(32632));
  const double ox = aligned->transform.origin_x, oy = aligned->transform.origin_y;
  EXPECT_EQ(std::fmod(ox - clip.min_x, 20.0), 0.0);
  EXPECT_EQ(std::fmod(clip.max_y - oy, 20.0), 0.0);
  std::size_t exact = 0;
  for (std::size_t r = 0; r < aligned->rows(); ++r)
    for (std::size_t c = 0; c < aligned->cols(); ++c) {
      const double x = ox + (c + 0.5) * 20, y = oy - (r + 0.5) * 20;
      const auto [lon, lat] = utm_to_wgs84(32, true, x, y);
      const auto [xs, ys] = wgs84_to_utm(33, true, lon, lat);
      ASSERT_FALSE(std::isnan(aligned->data(r, c)));  // the clip lies well inside the source
      EXPECT_NEAR(aligned->data(r, c), f(xs, ys), 1e-6);
      ++exact;
    }
  EXPECT_EQ(exact, 30u * 30u);

  // Class codes by the nearest cell: only codes that occur in the source.
  auto classes = source;
  for (std::size_t i = 0; i < classes.data.size(); ++i) classes.data[i] = (i % 7 < 3) ? 4.0 : 8.0;
  options.realign = Resampling::Nearest;
  const auto codes = mosaic_tile_rasters({classes}, options);
  ASSERT_TRUE(codes);
  for (double v : codes->data) EXPECT_TRUE(v == 4.0 || v == 8.0) << v;
}

TEST(Mosaic, BilinearRealignmentLeavesNanBlocksOut) {
  const auto [e33, n33] = wgs84_to_utm(33, true, 12.05, 45.0);
  const GeoTransform t33{std::floor(e33), 20, 0, std::floor(n33), 0, -20};
  auto source = field(20, 20, t33, 32633, [](double, double) { return 5.0; });
  source.data(10, 10) = kNan;
  MosaicOptions options;
  options.target_epsg = 32632;
  const auto m = mosaic_tile_rasters({source}, options);
  ASSERT_TRUE(m);
  std::size_t nan_inside = 0, values = 0;
  for (double v : m->data) {
    if (std::isnan(v)) ++nan_inside;
    else {
      EXPECT_DOUBLE_EQ(v, 5.0);
      ++values;
    }
  }
  EXPECT_GT(values, 250u);
  EXPECT_GT(nan_inside, 4u);  // the NaN cell spoils the cells whose block meets it, and the edges
}

TEST(Resample, IdenticalGridsCopyAndNanCellsStay) {
  const GeoTransform t{500000, 10, 0, 4000000, 0, -10};
  auto source = tile(3, 3, t, 32633);
  for (std::size_t i = 0; i < 9; ++i) source.data[i] = static_cast<double>(i);
  source.data(1, 1) = kNan;
  const auto out = resample_bilinear(source, tile(3, 3, t, std::nullopt, 0.0));
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4) EXPECT_TRUE(std::isnan(out.data[i]));
    else EXPECT_EQ(out.data[i], source.data[i]);
  }
  EXPECT_EQ(out.transform, t);
  ASSERT_TRUE(out.nodata && std::isnan(*out.nodata));
}

TEST(Resample, ShiftedGridInterpolatesAndSkipsMissingSamples) {
  // A linear field, and a target shifted by a quarter cell: bilinear gives the
  // field at the target's centres.
  const GeoTransform t{0, 10, 0, 100, 0, -10};
  const auto f = [](double x, double y) { return 2.0 * x + 3.0 * y; };
  const auto source = field(10, 10, t, 32633, f);
  const GeoTransform shifted{2.5, 10, 0, 97.5, 0, -10};
  const auto out = resample_bilinear(source, tile(9, 9, shifted, std::nullopt, 0.0));
  for (std::size_t r = 0; r < 9; ++r)
    for (std::size_t c = 0; c < 9; ++c)
      EXPECT_NEAR(out.data(r, c), f(2.5 + (c + 0.5) * 10, 97.5 - (r + 0.5) * 10), 1e-9);

  // Nodata -9999 counts as missing; the others are reweighted.
  auto holed = tile(2, 2, t, 32633, 4.0);
  holed.data(0, 0) = -9999.0;
  holed.nodata = -9999.0;
  const auto between = resample_bilinear(holed, tile(1, 1, GeoTransform{5, 10, 0, 95, 0, -10}, std::nullopt));
  EXPECT_EQ(between.data[0], 4.0);

  // Outside the source's extent: NaN; inside it but beyond the outer centres:
  // the edge cells alone.
  const auto edges = resample_bilinear(
      source, tile(1, 3, GeoTransform{-10, 10, 0, 100, 0, -10}, std::nullopt));
  EXPECT_TRUE(std::isnan(edges.data[0]));  // centre at x = -5
  EXPECT_EQ(edges.data[1], source.data(0, 0));  // centre at x = 5: the cell itself
  const auto near_edge = resample_bilinear(
      source, tile(1, 1, GeoTransform{-3, 10, 0, 100, 0, -10}, std::nullopt));  // centre at x = 2
  EXPECT_EQ(near_edge.data[0], source.data(0, 0));
}

TEST(SceneMask, MatchesByCoordinatesAndKeepsCellsOutsideTheMask) {
  // Band: 4 x 4 cells of 10 m; mask: 20 m cells covering only the left half.
  auto band = tile(4, 4, GeoTransform{0, 10, 0, 40, 0, -10}, 32633);
  for (std::size_t i = 0; i < 16; ++i) band.data[i] = static_cast<double>(i + 1);
  auto mask = tile(2, 1, GeoTransform{0, 20, 0, 40, 0, -20}, 32633);
  mask.data[0] = 8.0;  // cloud over the top-left 2 x 2
  mask.data[1] = 4.0;  // vegetation below
  const imagery::S2SclMask scl({4, 5, 6, 11});
  const auto out = apply_scene_mask(scl, band, mask);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) {
      const bool cloud = r < 2 && c < 2;
      if (cloud) EXPECT_TRUE(std::isnan(out.data(r, c))) << r << c;
      else EXPECT_EQ(out.data(r, c), band.data(r, c)) << r << c;  // right half: no mask there
    }
  // Landsat drops cells whose QA is 0; outside the mask they are not dropped.
  auto qa = mask;
  qa.data[0] = 0.0;
  qa.data[1] = 64.0;
  const auto landsat = apply_scene_mask(imagery::LandsatQaMask(0x1b), band, qa);
  EXPECT_TRUE(std::isnan(landsat.data(0, 0)));
  EXPECT_EQ(landsat.data(2, 0), band.data(2, 0));
  EXPECT_EQ(landsat.data(0, 3), band.data(0, 3));

  // A strategy that fails leaves the band unmasked.
  struct Failing final : imagery::CloudMaskStrategy {
    Raster<double> mask(const Raster<double>&, const Raster<double>&) const override {
      throw Error::other("no");
    }
    std::string_view description() const override { return "failing"; }
  };
  EXPECT_EQ(apply_scene_mask(Failing{}, band, mask).data, band.data);
}

Grid<double> cells(std::size_t rows, std::size_t cols, std::vector<double> v) {
  return Grid<double>(rows, cols, Buffer<double>(v.begin(), v.end()));
}

TEST(Reduce, MedianOfTheFiniteValues) {
  const Stack stack = {cells(1, 4, {1, 2, 7, kNan}), cells(1, 4, {kNan, 9, 7, kNan}),
                       cells(1, 4, {5, 4, kNan, kNan})};
  const Grid<double> m = median_composite(stack, 1, 4);
  EXPECT_EQ(m[0], 3.0);  // 1, 5: the mean of the two
  EXPECT_EQ(m[1], 4.0);  // 2, 4, 9
  EXPECT_EQ(m[2], 7.0);
  EXPECT_TRUE(std::isnan(m[3]));
  // Many scenes: the general sort agrees with the insertion sort.
  Stack deep;
  for (int k = 0; k < 25; ++k) deep.push_back(cells(1, 1, {static_cast<double>((k * 7) % 25)}));
  EXPECT_EQ(median_composite(deep, 1, 1)[0], 12.0);
}

TEST(Reduce, CoverageFillReplacesOverflowedMeans) {
  const Stack stack = {cells(1, 2, {1e308, kNan}), cells(1, 2, {1e308, 3.0})};
  EXPECT_EQ(coverage_order(stack), (std::vector<std::size_t>{1, 0}));  // more finite cells first
  Grid<double> m = median_composite(stack, 1, 2);
  EXPECT_TRUE(std::isinf(m[0]));
  fill_from_coverage(m, stack, coverage_order(stack));
  EXPECT_EQ(m[0], 1e308);
  EXPECT_EQ(m[1], 3.0);
  // Ties keep stack order.
  EXPECT_EQ(coverage_order({cells(1, 1, {1}), cells(1, 1, {2})}), (std::vector<std::size_t>{0, 1}));
}

TEST(Reduce, NeighbourFillReadsThePreviousPass) {
  // A hole in the middle takes the mean of its eight neighbours.
  Grid<double> g = cells(3, 3, {1, 2, 3, 4, kNan, 6, 7, 8, 9});
  fill_from_neighbours(g);
  EXPECT_EQ(g(1, 1), 5.0);
  // A corner with a single finite neighbour waits for the next pass, when its
  // other neighbours have been filled from that one... or stays when they cannot be.
  Grid<double> corner = cells(2, 2, {kNan, kNan, kNan, 4.0});
  fill_from_neighbours(corner);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(corner[i]));
  Grid<double> two = cells(2, 3, {kNan, kNan, 1.0, kNan, kNan, 3.0});
  fill_from_neighbours(two);
  EXPECT_EQ(two(0, 1), 2.0);  // pass 1: neighbours 1 and 3
  EXPECT_EQ(two(1, 1), 2.0);
  EXPECT_EQ(two(0, 0), 2.0);  // pass 2, from the values of pass 1 only
  // Nothing finite: nothing happens.
  Grid<double> empty = cells(1, 3, {kNan, kNan, kNan});
  fill_from_neighbours(empty);
  for (double v : empty) EXPECT_TRUE(std::isnan(v));
}

TEST(Reduce, NeighbourFillReachesTwentyCells) {
  for (std::size_t width : {40u, 41u}) {
    const std::size_t cols = width + 2;
    std::vector<double> v(3 * cols, kNan);
    for (std::size_t r = 0; r < 3; ++r) v[r * cols] = v[r * cols + cols - 1] = 1.0;
    Grid<double> g = cells(3, cols, v);
    fill_from_neighbours(g);
    const bool middle_nan = std::isnan(g(1, cols / 2));
    EXPECT_EQ(middle_nan, width == 41) << width;
    EXPECT_EQ(g(1, 20), 1.0);
  }
}

TEST(Reduce, StackAdmissionAndTheWholeReduction) {
  Stack stack;
  admit(Raster<double>{cells(1, 3, {kNan, kNan, kNan}), {}, {}, {}}, stack);
  EXPECT_TRUE(stack.empty());  // no data in the strip: no part in the median
  const Grid<double> none = reduce_stack(stack, 2, 2);
  for (double v : none) EXPECT_TRUE(std::isnan(v));
  admit(Raster<double>{cells(1, 3, {1, kNan, 5}), {}, {}, {}}, stack);
  admit(Raster<double>{cells(1, 3, {3, kNan, kNan}), {}, {}, {}}, stack);
  EXPECT_EQ(stack.size(), 2u);
  const Grid<double> out = reduce_stack(stack, 1, 3);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 3.5);  // filled from its neighbours 2 and 5
  EXPECT_EQ(out[2], 5.0);
}

}  // namespace
}  // namespace velmora::cloud
