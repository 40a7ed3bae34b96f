// The shared window layer: window shapes, bands, window sums (square windows
// whole or clipped, discs) against sums taken afresh for every window, and
// sliding extremes against a scan of every window.

#include "window/sliding_extreme.hpp"
#include "window/window_shape.hpp"
#include "window/window_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case gives a length n, a margin and the half-open band [begin, end) of cells whose window
// of that margin fits on both sides; for n 10 and margin 3, cells 3 to 6 fit, so the band is [3,
// 7).
TEST(AxisBand, CellsWhoseWindowFits) {
  struct Case {
    std::size_t n, margin, begin, end;
  };
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // Empty bands are checked only through empty(), so their begin and end are free. The last two
  // cases probe overflow: margin huge on 5 cells must give nothing, and on a length of huge (odd),
  // twice huge / 2 is huge - 1, which leaves exactly one cell.
  const Case cases[] = {
      {10, 0, 0, 10}, {10, 3, 3, 7}, {7, 3, 3, 4}, {6, 3, 0, 0},
      {0, 0, 0, 0},   {1, 1, 0, 0},  {5, huge, 0, 0}, {huge, huge / 2, huge / 2, huge / 2 + 1},
  };
  for (const Case& c : cases) {
    const AxisBand band = axis_band(c.n, c.margin);
    if (c.begin == c.end) {
      EXPECT_TRUE(band.empty()) << c.n << " " << c.margin;
    } else {
      EXPECT_EQ(band.begin, c.begin);
      EXPECT_EQ(band.end, c.end);
    }
  }
}

TEST(DoubleDouble, ErrorFreeTransformations) {
  // two_sum keeps in lo the part of 1e-20 that rounding to 1.0 drops, here all of it.
  const DoubleDouble s = two_sum(1.0, 1e-20);
  EXPECT_EQ(s.hi, 1.0);
  EXPECT_EQ(s.lo, 1e-20);
  const double third = 1.0 / 3.0;
  const DoubleDouble p = two_prod(third, 3.0);  // 3 * fl(1/3) = 1 - 2^-54 exactly
  EXPECT_EQ(p.hi, 1.0);
  EXPECT_EQ(p.lo, -std::ldexp(1.0, -54));
  const DoubleDouble q = DoubleDouble{1.0, 0.0} / 3.0;
  EXPECT_EQ(q.hi, third);
  // q carries 1/3 to double-double precision, so q times 3 minus 1 must vanish to about 1e-31, far
  // below a plain double's error of about 1e-16.
  EXPECT_NEAR((q * 3.0 - DoubleDouble{1.0, 0.0}).hi, 0.0, 1e-31);
}

// A grid with gaps (NaN), infinities and a wide range of magnitudes, several
// row blocks tall.
Grid<double> rough_grid(std::size_t rows, std::size_t cols) {
  // The fixed seed gives every run the same grid.
  std::mt19937_64 random(17);
  std::normal_distribution<double> normal(0.0, 1.0);
  Grid<double> grid(rows, cols);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    // About 5% of cells are NaN and 1% are +infinity; the rest lie near 1000 with spread 100.
    grid[i] = u < 0.05 ? kNaN : u < 0.06 ? kInf : 1e3 + 1e2 * normal(random);
  }
  grid(rows / 2, cols / 3) = 1e12;  // a spike inside many windows
  return grid;
}

Contribution<2> value_and_square(double v) {
  // NaN cells are marked as not counted; the two sums take v as it is and v squared as an exact
  // two_prod, so squares lose nothing before they are added.
  return {!std::isnan(v), {DoubleDouble{v, 0.0}, two_prod(v, v)}};
}

// Checks `window` against fresh sums over the cells visit_window(visit) names.
template <class VisitWindow>
void expect_fresh_sums(const Grid<double>& grid, const WindowSums<2>& window,
                       VisitWindow&& visit_window) {
  // Reference rule: NaN cells are ignored, infinities are counted and tallied in nonfinite but
  // kept out of both sums, and the sums accumulate in long double.
  std::size_t count = 0, nonfinite = 0;
  long double sum = 0.0L, squares = 0.0L;
  visit_window([&](std::size_t rr, std::size_t cc) {
    const double v = grid(rr, cc);
    if (std::isnan(v)) return;
    ++count;
    if (std::isinf(v)) {
      ++nonfinite;
      return;
    }
    sum += v;
    squares += static_cast<long double>(v) * v;
  });
  EXPECT_EQ(window.count, count);
  EXPECT_EQ(window.nonfinite, nonfinite);
  // The sum is compared through hi + lo with relative tolerance 1e-9, plus 1e-9 absolute for sums
  // near zero; the sum of squares is checked by its hi part alone, to relative 1e-15.
  EXPECT_NEAR(window.sum[0].hi + window.sum[0].lo, double(sum), 1e-9 * std::abs(double(sum)) + 1e-9);
  EXPECT_NEAR(window.sum[1].hi, double(squares), 1e-15 * double(squares));
}

// Square windows, whole (margin >= radius) or clipped at the edges (margin 0),
// for a range of radii.
TEST(WindowSums, AgreeWithFreshSumsOverEachWindow) {
  const std::size_t rows = 150, cols = 47;
  const Grid<double> grid = rough_grid(rows, cols);
  struct Case {
    std::size_t radius, margin;
  };
  // The cases cover margin equal to radius, margin beyond radius (3, 4), margin below radius (4,
  // 2) where windows are clipped yet edge cells are skipped, and radius 200, larger than both
  // sides, where each window is the whole grid.
  for (const Case& test : {Case{0, 0}, Case{1, 1}, Case{3, 4}, Case{10, 10}, Case{23, 23},
                           Case{1, 0}, Case{4, 2}, Case{30, 0}, Case{200, 0}}) {
    // The first callback feeds each cell's contribution; the second checks each window it is
    // handed against a fresh sum and returns 1.0, so the result grid records which cells got a
    // window.
    const Grid<double> result = map_window_sums<2>(
        rows, cols, test.radius, test.margin,
        [&](std::size_t r, std::size_t c) { return value_and_square(grid(r, c)); },
        [&](std::size_t r, std::size_t c, const WindowSums<2>& window) {
          // The window is clipped to the grid; the r >= radius tests keep the unsigned subtraction
          // from wrapping.
          const std::size_t r0 = r >= test.radius ? r - test.radius : 0;
          const std::size_t c0 = c >= test.radius ? c - test.radius : 0;
          const std::size_t r1 = std::min(rows - 1, r + test.radius);
          const std::size_t c1 = std::min(cols - 1, c + test.radius);
          expect_fresh_sums(grid, window, [&](auto&& visit) {
            for (std::size_t rr = r0; rr <= r1; ++rr)
              for (std::size_t cc = c0; cc <= c1; ++cc) visit(rr, cc);
          });
          return 1.0;
        });
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        // Written as r + margin < rows rather than r < rows - margin, so a margin larger than the
        // grid cannot wrap. Cells within margin of an edge must come back NaN and never reach the
        // callback's 1.0.
        const bool inside = r >= test.margin && r + test.margin < rows && c >= test.margin &&
                            c + test.margin < cols;
        EXPECT_EQ(result(r, c) == 1.0, inside) << r << ", " << c;
        EXPECT_EQ(std::isnan(result(r, c)), !inside);
      }
  }
}

// Rows wider than one task's strip of columns: windows reach across strips.
TEST(WindowSums, WideRowsAgreeWithFreshSums) {
  const std::size_t rows = 30, cols = 1300;
  const Grid<double> grid = rough_grid(rows, cols);
  // Radius 400 spans about a third of a row, so many windows stretch far across the row.
  for (const std::size_t radius : {3, 29, 400}) {
    // std::size_t(0) gives both list elements the type size_t, so the braced list deduces one
    // type; margin 0 clips windows at the edges, margin radius keeps only whole windows.
    for (const std::size_t margin : {std::size_t(0), radius}) {
      const Grid<double> result = map_window_sums<2>(
          rows, cols, radius, margin,
          [&](std::size_t r, std::size_t c) { return value_and_square(grid(r, c)); },
          [&](std::size_t r, std::size_t c, const WindowSums<2>& window) {
            if ((r * cols + c) % 7 != 0) return 1.0;  // a sample of the cells keeps this quick
            expect_fresh_sums(grid, window, [&](auto&& visit) {
              for (std::size_t rr = r > radius ? r - radius : 0; rr <= std::min(rows - 1, r + radius); ++rr)
                for (std::size_t cc = c > radius ? c - radius : 0; cc <= std::min(cols - 1, c + radius); ++cc)
                  visit(rr, cc);
            });
            return 1.0;
          });
      // Every cell, sampled or not, is still checked for whether it got a window.
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
          EXPECT_EQ(result(r, c) == 1.0, r >= margin && r + margin < rows && c >= margin &&
                                             c + margin < cols);
    }
  }
}

// Discs clipped at the edges, for radii up to beyond the grid.
TEST(WindowSums, DiscsAgreeWithFreshSums) {
  const std::size_t rows = 40, cols = 1300;
  const Grid<double> grid = rough_grid(rows, cols);
  for (const std::size_t radius : {0, 1, 2, 7, 30}) {
    // The disc's half width for each row offset; map_disc_sums takes these in place of a radius
    // and margin.
    const auto half_widths = window_half_widths(WindowShape::Circle, radius);
    const Grid<double> result = map_disc_sums<2>(
        rows, cols, half_widths,
        [&](std::size_t r, std::size_t c) { return value_and_square(grid(r, c)); },
        [&](std::size_t r, std::size_t c, const WindowSums<2>& window) {
          if ((r * cols + c) % 7 != 0) return 1.0;  // a sample of the cells keeps this quick
          expect_fresh_sums(grid, window, [&](auto&& visit) {
            for (std::size_t rr = r > radius ? r - radius : 0; rr <= std::min(rows - 1, r + radius); ++rr)
              for (std::size_t cc = c > radius ? c - radius : 0; cc <= std::min(cols - 1, c + radius); ++cc) {
                const double dr = double(rr) - double(r), dc = double(cc) - double(c);
                // A cell belongs to the disc when its squared distance from the centre is at most
                // radius squared.
                if (dr * dr + dc * dc <= double(radius * radius)) visit(rr, cc);
              }
          });
          return 1.0;
        });
    // map_disc_sums takes no margin, so every cell, even where an edge clips the disc, must get a
    // window.
    for (const double v : result) EXPECT_EQ(v, 1.0);
  }
}

TEST(WindowSums, RadiusBeyondTheGridDoesNothing) {
  bool called = false;
  // Both radius and margin are the largest size_t; the test expects neither callback to run and a
  // 5 by 4 grid of NaN back.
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

TEST(WindowShape, HalfWidthsAndCoveringRadii) {
  EXPECT_EQ(window_half_widths(WindowShape::Square, 2), (std::vector<std::size_t>{2, 2, 2, 2, 2}));
  // The disc of radius 2: rows of 1, 3, 5, 3 and 1 cells.
  EXPECT_EQ(window_half_widths(WindowShape::Circle, 2), (std::vector<std::size_t>{0, 1, 2, 1, 0}));
  // Each half width is floor(sqrt(25 - d^2)) for row offset d: d = 4 gives 3, d = 2 gives
  // floor(4.58) = 4 and d = 0 gives 5.
  EXPECT_EQ(window_half_widths(WindowShape::Circle, 5),
            (std::vector<std::size_t>{0, 3, 4, 4, 4, 5, 4, 4, 4, 3, 0}));
  EXPECT_EQ(integer_sqrt(0), 0u);
  // 2^64 - 1 lies just below (2^32)^2, so its floor root is 2^32 - 1.
  EXPECT_EQ(integer_sqrt((WideUnsigned(1) << 64) - 1), 4294967295u);
  const std::size_t big = std::size_t(1) << 40;  // far beyond exact double square roots
  // The product is 2^80 - 1, with floor root 2^40 - 1; a double rounds it up to 2^80, whose root
  // would be 2^40.
  EXPECT_EQ(integer_sqrt(WideUnsigned(big) * big - 1), big - 1);
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // A square radius beyond a 6 by 11 grid comes back as 10, which is cols - 1 here, while a radius
  // of 3 that fits is kept.
  EXPECT_EQ(effective_radius(WindowShape::Square, huge, 6, 11), 10u);
  EXPECT_EQ(effective_radius(WindowShape::Square, 3, 6, 11), 3u);
  // A circle's cap is the corner-to-corner distance rounded up: sqrt(5^2 + 10^2) is 11.18 and
  // gives 12, sqrt(3^2 + 0^2) gives 3 on a 4 by 1 grid, and a single cell gives 0.
  EXPECT_EQ(effective_radius(WindowShape::Circle, huge, 6, 11), 12u);  // 11.18 rounded up
  EXPECT_EQ(effective_radius(WindowShape::Circle, huge, 4, 1), 3u);
  EXPECT_EQ(effective_radius(WindowShape::Circle, huge, 1, 1), 0u);
}

// A grid with gaps, equal values and infinities of both signs.
Grid<double> extremes_grid(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Grid<double> grid(rows, cols);
  for (double& v : grid) {
    const auto u = random() % 20;
    // One value in 20 each is NaN, +infinity and -infinity; the rest are integers from -3 to 3, so
    // ties are common.
    v = u == 0 ? kNaN : u == 1 ? kInf : u == 2 ? -kInf : double(random() % 7) - 3.0;
  }
  return grid;
}

template <Extreme E, Gaps G>
double scan(const Grid<double>& grid, std::size_t r, std::size_t c, std::size_t radius) {
  double best = ExtremeOf<E, G>::identity();
  bool gap = false;
  for (std::size_t rr = r >= radius ? r - radius : 0; rr <= std::min(grid.rows() - 1, r + radius); ++rr)
    for (std::size_t cc = c >= radius ? c - radius : 0; cc <= std::min(grid.cols() - 1, c + radius); ++cc) {
      const double v = grid(rr, cc);
      if (std::isnan(v)) {
        gap = true;
        continue;
      }
      // The isnan(best) test lets the first value replace the identity should that identity be
      // NaN.
      if (std::isnan(best) || (E == Extreme::Min ? v < best : v > best)) best = v;
    }
  // Under Spread any gap in the window makes the answer NaN; Skip ignores gaps, and a window of
  // gaps alone keeps the identity.
  return G == Gaps::Spread && gap ? kNaN : best;
}

template <Extreme E, Gaps G>
void expect_square_extremes(const Grid<double>& grid, std::size_t radius) {
  const Grid<double> result = square_extreme<E, G>(grid, radius);
  for (std::size_t r = 0; r < grid.rows(); ++r)
    for (std::size_t c = 0; c < grid.cols(); ++c) {
      const double expected = scan<E, G>(grid, r, c, radius);
      // NaN never compares equal, so expected gaps are checked with isnan; every other value,
      // infinities included, must match exactly.
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(result(r, c))) << r << ", " << c;
      else EXPECT_EQ(result(r, c), expected) << r << ", " << c << " radius " << radius;
    }
}

TEST(SlidingExtreme, SquareWindowsAgreeWithAScan) {
  // The shapes include a single row, a single column and a tall narrow grid, and the seed comes
  // from the shape so each grid differs; radius 100 exceeds every side.
  for (const auto& [rows, cols] : {std::pair{23, 17}, std::pair{1, 9}, std::pair{9, 1},
                                   std::pair{40, 3}}) {
    const Grid<double> grid = extremes_grid(rows, cols, rows * 31 + cols);
    for (const std::size_t radius : {0, 1, 2, 5, 13, 100}) {
      expect_square_extremes<Extreme::Min, Gaps::Skip>(grid, radius);
      expect_square_extremes<Extreme::Max, Gaps::Skip>(grid, radius);
      expect_square_extremes<Extreme::Min, Gaps::Spread>(grid, radius);
      expect_square_extremes<Extreme::Max, Gaps::Spread>(grid, radius);
    }
  }
  // A grid with no rows or no columns must still come back with its other dimension unchanged.
  EXPECT_EQ((square_extreme<Extreme::Max, Gaps::Skip>(Grid<double>(0, 4), 3).cols()), 4u);
  EXPECT_EQ((square_extreme<Extreme::Max, Gaps::Skip>(Grid<double>(4, 0), 3).rows()), 4u);
}

}  // namespace
}  // namespace velmora
