// The shared radius-window machinery: bands, and running window sums against
// sums taken afresh for every window.

#include "terrain/radius_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// axis_band(n, margin) gives [margin, n - margin), the cells whose window fits, or an empty band.
// For n=7 and margin 3 only cell 3 fits; for n=6 nothing does. The huge cases must not wrap: with
// n = 2^64-1 and margin 2^63-1, the single cell is 2^63-1.
TEST(AxisBand, CellsWhoseWindowFits) {
  struct Case {
    std::size_t n, margin, begin, end;
  };
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {10, 0, 0, 10}, {10, 3, 3, 7}, {7, 3, 3, 4}, {6, 3, 0, 0},
      {0, 0, 0, 0},   {1, 1, 0, 0},  {5, huge, 0, 0}, {huge, huge / 2, huge / 2, huge / 2 + 1},
  };
  for (const Case& c : cases) {
    const AxisBand band = axis_band(c.n, c.margin);
    // An empty band is checked only through empty(), so its begin and end may hold anything.
    if (c.begin == c.end) {
      EXPECT_TRUE(band.empty()) << c.n << " " << c.margin;
    } else {
      EXPECT_EQ(band.begin, c.begin);
      EXPECT_EQ(band.end, c.end);
    }
  }
}

TEST(DoubleDouble, ErrorFreeTransformations) {
  // two_sum puts the rounded sum in hi and the exact rounding error in lo. 1e-20 is far below half
  // an ulp of 1.0, so hi stays 1.0 and lo keeps all of it.
  const DoubleDouble s = two_sum(1.0, 1e-20);
  EXPECT_EQ(s.hi, 1.0);
  EXPECT_EQ(s.lo, 1e-20);
  const double third = 1.0 / 3.0;
  const DoubleDouble p = two_prod(third, 3.0);  // 3 * fl(1/3) = 1 - 2^-54 exactly
  EXPECT_EQ(p.hi, 1.0);
  EXPECT_EQ(p.lo, -std::ldexp(1.0, -54));
  // Double-double division by 3 leaves hi equal to the double nearest 1/3. Multiplying back gives
  // 1 within about 1e-31, the precision of two doubles.
  const DoubleDouble q = DoubleDouble{1.0, 0.0} / 3.0;
  EXPECT_EQ(q.hi, third);
  EXPECT_NEAR((q * 3.0 - DoubleDouble{1.0, 0.0}).hi, 0.0, 1e-31);
}

// Sums over a grid with gaps (NaN), infinities and a wide range of magnitudes,
// several blocks tall, for a range of radii and margins.
TEST(WindowSums, AgreeWithFreshSumsOverEachWindow) {
  // A fixed seed makes the grid the same on every run.
  std::mt19937_64 random(17);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t rows = 150, cols = 47;
  Grid<double> grid(rows, cols);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    // About 5% of cells are NaN and 1% infinite; the rest lie near 1000 with spread 100.
    grid[i] = u < 0.05 ? kNaN : u < 0.06 ? kInf : 1e3 + 1e2 * normal(random);
  }
  grid(70, 20) = 1e12;  // a spike that slides through many windows

  struct Case {
    std::size_t radius, margin;
  };
  for (const Case& test : {Case{0, 0}, Case{1, 1}, Case{3, 4}, Case{10, 10}, Case{23, 23}}) {
    // The first lambda gives each cell's contribution: whether it counts, plus its value and its
    // exact square as double-doubles. The second receives the accumulated sums for every cell in
    // the band, and its return value is stored at that cell.
    const Grid<double> result = map_window_sums<2>(
        rows, cols, test.radius, test.margin,
        [&](std::size_t r, std::size_t c) {
          const double v = grid(r, c);
          return Contribution<2>{!std::isnan(v), {DoubleDouble{v, 0.0}, two_prod(v, v)}};
        },
        [&](std::size_t r, std::size_t c, const WindowSums<2>& window) {
          std::size_t count = 0, nonfinite = 0;
          long double sum = 0.0L, squares = 0.0L;
          // In every case the margin is at least the radius, so evaluated cells have r >= radius
          // and r - radius never wraps below zero.
          for (std::size_t rr = r - test.radius; rr <= r + test.radius; ++rr) {
            for (std::size_t cc = c - test.radius; cc <= c + test.radius; ++cc) {
              const double v = grid(rr, cc);
              if (std::isnan(v)) continue;
              ++count;
              // Infinite cells count toward the window count but are kept out of the sums and
              // tallied as nonfinite; the running sums must match this.
              if (std::isinf(v)) {
                ++nonfinite;
                continue;
              }
              sum += v;
              squares += static_cast<long double>(v) * v;
            }
          }
          EXPECT_EQ(window.count, count);
          EXPECT_EQ(window.nonfinite, nonfinite);
          // The sum of hi and lo is checked to a relative 1e-9, plus 1e-9 absolute for sums near
          // zero. The squares check only hi, to a relative 1e-15.
          EXPECT_NEAR(window.sum[0].hi + window.sum[0].lo, double(sum), 1e-9 * std::abs(double(sum)) + 1e-9);
          EXPECT_NEAR(window.sum[1].hi, double(squares), 1e-15 * double(squares));
          return 1.0;
        });
    // Cells within the margin of any edge are never evaluated and stay NaN; every other cell holds
    // the 1.0 returned above.
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        const bool inside = r >= test.margin && r + test.margin < rows && c >= test.margin &&
                            c + test.margin < cols;
        EXPECT_EQ(result(r, c) == 1.0, inside) << r << ", " << c;
        EXPECT_EQ(std::isnan(result(r, c)), !inside);
      }
  }
}

// With radius and margin at the largest size_t the band is empty: neither callback runs, yet the
// result keeps the 5x4 shape, filled with NaN.
TEST(WindowSums, RadiusBeyondTheGridDoesNothing) {
  bool called = false;
  const Grid<double> result = map_window_sums<1>(
      5, 4, std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(),
      [&](std::size_t, std::size_t) {
        called = true;
        return Contribution<1>{};
      },
      [&](std::size_t, std::size_t, const WindowSums<1>&) {
        called = true;
        return 0.0;
      });
  EXPECT_FALSE(called);
  EXPECT_EQ(result.rows(), 5u);
  for (const double v : result) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
}  // namespace velmora::terrain
