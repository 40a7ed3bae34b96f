// The trend library below the Python functions: inversion counts, and
// Kendall's S with its ties, against the pairwise definitions; the pair-slope
// questions against exact integer arithmetic; and the Sen slope without a
// slope list against the sorted list of every literal slope, on series made to
// trouble it (ties, near-ties, repeated times, extreme magnitudes, non-finite
// times).

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "temporal/inversions.hpp"
#include "temporal/pair_slopes.hpp"
#include "temporal/sen_slope.hpp"
#include "temporal/trend.hpp"

namespace velmora::temporal {
namespace {

// NaN and infinity supply the skipped values and the non-finite times.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Whole numbers in [low, high] are held as doubles, so ties are common and differences are exact.
std::vector<double> whole_numbers(std::size_t n, int low, int high, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(low, high);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Standard normals plus trend x i.
std::vector<double> normals(std::size_t n, unsigned seed, double trend = 0.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> u;
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = u(rng) + trend * double(i);
  return v;
}

// An inversion is a later value strictly below an earlier one, so the many ties among values 0 to
// 9 never count; sizes 0 and 1 cover empty and single input.
TEST(Inversions, CountAndListThePairsOutOfOrder) {
  for (std::size_t n : {0, 1, 2, 15, 16, 17, 33, 200}) {
    const auto values = whole_numbers(n, 0, 9, unsigned(n));  // many ties
    // Holds (earlier value, later value) pairs in a multiset, since ties repeat pairs.
    std::multiset<std::pair<double, double>> expected;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (values[j] < values[i]) expected.insert({values[i], values[j]});

    auto sorted = values;
    // One scratch buffer serves both sorts at every size.
    std::vector<double> scratch;
    EXPECT_EQ(sort_counting_inversions(std::span<double>(sorted), scratch, std::less<>{}),
              expected.size());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));

    auto listed_from = values;
    std::multiset<std::pair<double, double>> listed;
    // Each item arrives with the earlier items it moved past, so each (first, item) pair is one
    // inversion; the visiting sort must also order the values as the counting one does.
    sort_with_inversions(std::span<double>(listed_from), scratch, std::less<>{},
                         [&](std::span<const double> overtaken, double item) {
                           for (double first : overtaken) listed.insert({first, item});
                         });
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed_from, sorted);
  }
}

// S sums the sign of v_j - v_i over i < j. A run of t equal values adds t(t - 1)/2 tied pairs and
// (2t + 5) t (t - 1) to the tie variance, so three equal values add 3 and 66.
TEST(KendallCounts, EqualTheSumsOverAllPairsAndRuns) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const std::size_t n = seed * 9;  // both sides of the short-series form
    // Odd seeds give whole numbers from -3 to 3, full of ties; even seeds give drifting normals,
    // where ties are rare.
    auto values = seed % 2 ? whole_numbers(n, -3, 3, seed) : normals(n, seed, 0.01);
    std::int64_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) s += (values[j] > values[i]) - (values[j] < values[i]);
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    double tied = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && sorted[j] == sorted[i]) ++j;
      const double t = double(j - i);
      if (j - i >= 2) {
        tied += ((t - 1.0) * t) * 0.5;
        variance += (2.0 * t + 5.0) * ((t - 1.0) * t);
      }
      i = j;
    }
    std::vector<double> scratch;
    const KendallCounts counts = kendall_counts(values, scratch);
    EXPECT_EQ(counts.s, s) << n;
    EXPECT_EQ(counts.tied_pairs, tied) << n;
    EXPECT_EQ(counts.tie_variance, variance) << n;
  }
}

// Points whose values and times are already in [-1, 1) with a largest one of
// at least 1/2, so the scaled slope space is the plain one: whole numbers over
// 128, and thresholds in sixteenths, decided exactly in integers.
TEST(PairSlopes, CountsAndListsAsExactArithmeticDoes) {
  // Point 0 is set to (100, 100), so after the exact division by 128 the largest magnitude is
  // 100/128, at least 1/2.
  auto y_whole = whole_numbers(120, -100, 100, 3), t_whole = whole_numbers(120, 0, 100, 4);
  y_whole[0] = t_whole[0] = 100;
  std::vector<double> y(120), t(120);
  for (std::size_t i = 0; i < 120; ++i) {
    y[i] = y_whole[i] / 128.0;
    t[i] = t_whole[i] / 128.0;
  }
  PairSlopes slopes;
  ASSERT_TRUE(slopes.assign(y, t));

  // Pairs (i, j) with t_i < t_j; slope below k/16 <=> 16 dY < k dT.
  auto each_pair = [&](auto&& f) {
    for (std::size_t i = 0; i < 120; ++i)
      for (std::size_t j = 0; j < 120; ++j)
        if (t_whole[i] < t_whole[j]) f(i, j, 16 * (y_whole[j] - y_whole[i]), t_whole[j] - t_whole[i]);
  };
  std::uint64_t pairs = 0, zeros = 0;
  // Equal-time pairs are left out; zeros counts pairs with equal values at different times.
  each_pair([&](auto, auto, double dy, double) { ++pairs, zeros += dy == 0; });
  EXPECT_EQ(slopes.pairs(), pairs);
  EXPECT_EQ(slopes.zero_slopes(), zeros);

  // Thresholds run from -40 to 40 in sixteenths, every seventh one, and k / 16 is exact.
  for (int k = -40 * 16; k <= 40 * 16; k += 7) {
    std::uint64_t below = 0;
    each_pair([&](auto, auto, double dy, double dt) { below += dy < k * dt; });
    EXPECT_EQ(slopes.count_below(k / 16.0), below) << k;
  }
  // In the bands [0, 0] and [4, 4], only the closed-closed form can list a pair.
  for (auto [low, high] : {std::pair{-3, 5}, {0, 0}, {4, 4}, {-16, -1}, {1, 90}}) {
    for (bool low_closed : {false, true})
      for (bool high_closed : {false, true}) {
        std::multiset<std::pair<std::size_t, std::size_t>> expected, listed;
        each_pair([&](std::size_t i, std::size_t j, double dy, double dt) {
          const bool above_low = low_closed ? dy >= low * dt : dy > low * dt;
          const bool below_high = high_closed ? dy <= high * dt : dy < high * dt;
          if (above_low && below_high) expected.insert({i, j});
        });
        slopes.visit_between({low / 16.0, low_closed}, {high / 16.0, high_closed},
                             [&](std::uint32_t a, std::uint32_t b) {
                               // Pairs come in either order, so each is ordered by time to match
                               // the expected set.
                               listed.insert(t[a] < t[b] ? std::pair<std::size_t, std::size_t>{a, b}
                                                         : std::pair<std::size_t, std::size_t>{b, a});
                             });
        EXPECT_EQ(listed, expected) << low << " " << high << " " << low_closed << high_closed;
      }
  }
}

TEST(PairSlopes, RefusesPointsBeyondExactComparison) {
  // assign reports false, not an exception, for points it cannot compare exactly, here a
  // non-finite time.
  PairSlopes slopes;
  const std::vector<double> t = {0, 1, 2};
  EXPECT_TRUE(slopes.assign(std::vector<double>{1, 2, 3}, t));
  EXPECT_FALSE(slopes.assign(std::vector<double>{1, 2, 3}, std::vector<double>{0, kInf, 2}));
  EXPECT_FALSE(slopes.assign(std::vector<double>{1, 2, 3}, std::vector<double>{0, kNaN, 2}));
  EXPECT_FALSE(slopes.assign(std::vector<double>{1e308, 2, 3}, t));             // differences overflow
  EXPECT_FALSE(slopes.assign(std::vector<double>{1, 1 + 0x1p-52, 1e150}, t));   // values too close for the range
  // Tiny values over huge times are refused, while the same values over 0, 1, 2 are accepted.
  EXPECT_FALSE(slopes.assign(std::vector<double>{1e-200, 2e-200, 3e-200}, std::vector<double>{0, 1e200, 2e200}));
  EXPECT_TRUE(slopes.assign(std::vector<double>{1e-200, 2e-200, 3e-200}, t));  // scaled
}

// The literal definition: every slope in band order, NaN dropped, sorted.
double literal_sen_slope(const std::vector<double>& v, const std::vector<double>& t) {
  // Pairs run i < j in index order, skipping non-finite values and equal times and dropping NaN
  // slopes; infinite time differences give signed zeros. For even m the median averages slopes[m/2
  // - 1] and slopes[m/2], and adding 0.0 turns a -0 result into +0.
  std::vector<double> slopes;
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      if (!std::isfinite(v[i]) || !std::isfinite(v[j])) continue;
      const double dt = t[j] - t[i];
      if (dt == 0.0) continue;
      const double s = (v[j] - v[i]) / dt;
      if (!std::isnan(s)) slopes.push_back(s);
    }
  // No usable pair gives NaN.
  if (slopes.empty()) return kNaN;
  std::sort(slopes.begin(), slopes.end());
  const std::size_t m = slopes.size();
  return (m % 2 ? slopes[m / 2] : (slopes[m / 2 - 1] + slopes[m / 2]) * 0.5) + 0.0;
}

// NaN matches any NaN; otherwise the value and the sign bit must both match, since EXPECT_EQ
// counts -0 and +0 as equal.
void expect_same(double got, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_EQ(got, expected) << what;
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << what;
  }
}

struct Series {
  std::string what;
  std::vector<double> values, times;
};

// Times are steps 0, 1, 2, ... unless a case sets its own, and each name labels that case's
// failures.
std::vector<Series> troublesome_series() {
  std::vector<Series> cases;
  auto steps = [](std::size_t n) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = double(i);
    return t;
  };
  // Sizes 3 and 4 give 3 and 6 pairs, an odd and an even slope count; the larger sizes add length.
  for (std::size_t n : {3, 4, 40, 41, 300}) cases.push_back({"normal", normals(n, unsigned(n), 0.02), steps(n)});
  // Whole numbers with many ties, repeated and unordered whole times.
  cases.push_back({"ties", whole_numbers(301, 0, 12, 5), whole_numbers(301, 0, 60, 6)});
  // Mostly equal values: the median slope is exactly 0, held by many pairs.
  {
    auto v = whole_numbers(250, 0, 40, 7);
    // Draws below 36, which are 36 of the 41 outcomes, become 5.0, so about seven values in eight
    // are equal.
    for (double& x : v) x = x < 36 ? 5.0 : x;
    cases.push_back({"zeros", v, steps(250)});
  }
  // A rounded straight line: every slope within a few ulps of 0.1.
  {
    std::vector<double> v(257);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.1 * double(i);
    cases.push_back({"line", v, steps(257)});
  }
  // A line of whole numbers: every slope exactly 3.
  {
    std::vector<double> v(200);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 3.0 * double(i) - 7;
    cases.push_back({"exact line", v, steps(200)});
  }
  cases.push_back({"constant", std::vector<double>(150, 2.5), steps(150)});
  // Irregular, decreasing times; decimal times (epoch days).
  {
    auto t = normals(180, 9);
    // Negative, unordered times spread by a factor of 1000.
    for (double& x : t) x = -std::abs(x) * 1000.0;
    cases.push_back({"irregular", normals(180, 10, 0.5), t});
    auto days = steps(180);
    // Days 16 apart starting at 19000.25: large times with a fractional part.
    for (double& d : days) d = 19000.25 + 16.0 * d;
    cases.push_back({"epoch days", normals(180, 11, 0.01), days});
  }
  // Tiny and huge magnitudes (scaled into range), and beyond the range.
  {
    auto v = normals(160, 12);
    auto tiny = v, huge = v;
    // Values are scaled by 1e-300 and 1e300, and times below by 1e-250.
    for (double& x : tiny) x *= 1e-300;
    for (double& x : huge) x *= 1e300;
    cases.push_back({"tiny values", tiny, steps(160)});
    cases.push_back({"huge values", huge, steps(160)});
    auto t = steps(160);
    for (double& x : t) x *= 1e-250;
    cases.push_back({"tiny times", v, t});
    auto mixed = v;
    mixed[3] = 1e-300;
    mixed[4] = 1e300;
    cases.push_back({"beyond range", mixed, steps(160)});
    auto overflowing = v;
    // These two differ by 3.4e308, which overflows to an infinite slope that the literal list
    // keeps.
    overflowing[5] = 1.7e308;
    overflowing[6] = -1.7e308;
    cases.push_back({"overflowing differences", overflowing, steps(160)});
  }
  // Non-finite values are skipped; non-finite times make zero and NaN slopes.
  {
    auto v = normals(170, 13, 0.1);
    // Every pair with the NaN or the infinity is skipped.
    v[2] = kNaN;
    v[9] = kInf;
    auto t = steps(170);
    cases.push_back({"missing values", v, t});
    // Infinite times against finite ones give signed-zero slopes. inf - inf between points 4 and
    // 12, and the NaN time at 11, give NaN slopes that are dropped.
    t[4] = kInf;
    t[8] = -kInf;
    t[11] = kNaN;
    t[12] = kInf;
    cases.push_back({"non-finite times", v, t});
  }
  return cases;
}

TEST(SenSlope, WithoutTheSlopeListEqualsTheSortedList) {
  SenSlope counted(0);  // never stores: the exact selection, or the counting passes
  SenSlope stored;
  // Every series runs through the counting path, the stored path and the free function, all
  // against one literal median.
  for (const auto& series : troublesome_series()) {
    const double expected = literal_sen_slope(series.values, series.times);
    expect_same(counted(series.values, series.times), expected, series.what);
    expect_same(stored(series.values, series.times), expected, series.what + " (stored)");
    expect_same(sens_slope_series(series.values, series.times), expected, series.what + " (default)");
  }
}

TEST(SenSlope, LongSeries) {
  // 3000 steps: 4.5 million pairs, beyond what a series stores.
  SenSlope sen;
  // Sorted whole times in 0 to 20000 repeat, adding equal-time pairs; 3000 x 2999 / 2 = 4,498,500
  // pairs in all.
  auto t = whole_numbers(3000, 0, 20000, 21);
  std::sort(t.begin(), t.end());
  // One drifting normal series and one byte-valued series full of ties.
  for (const auto& v : {normals(3000, 22, 0.001), whole_numbers(3000, 0, 255, 23)})
    expect_same(sen(v, t), literal_sen_slope(v, t), "long");
}

TEST(SenSlope, EdgeCounts) {
  SenSlope sen(0);
  // Fewer than two values, or all times equal, leave no pair, so the result is NaN.
  expect_same(sen(std::vector<double>{}, std::vector<double>{}), kNaN, "empty");
  expect_same(sen(std::vector<double>{1.0}, std::vector<double>{0.0}), kNaN, "one value");
  expect_same(sen(std::vector<double>{1, 2, 3}, std::vector<double>{4, 4, 4}), kNaN, "equal times");
  // Only pair (0, 2) survives the NaN: (3 - 1) / 2 = 1.
  expect_same(sen(std::vector<double>{1, kNaN, 3}, std::vector<double>{0, 1, 2}), 1.0, "one pair");
  // Each time difference is -inf, so each slope is 1 / -inf or 2 / -inf, which is -0; the median
  // must still be +0.
  expect_same(sen(std::vector<double>{1, 2, 3}, std::vector<double>{kInf, 5, -kInf}), 0.0,
              "only zeros from infinite times");
  // Every difference involves a NaN time or inf - inf, so each slope is NaN.
  expect_same(sen(std::vector<double>{1, 2, 3}, std::vector<double>{kNaN, kNaN, kInf}), kNaN,
              "only NaN slopes");
  // Band-order slopes of equal values are -0 with falling times; the median is +0.
  expect_same(sen(std::vector<double>{2, 2, 2}, std::vector<double>{3, 2, 1}), 0.0, "zero");
}

TEST(MannKendall, SameResultOnOneThreadAndOnAll) {
  std::vector<Raster<double>> bands;
  for (std::size_t b = 0; b < 40; ++b) {
    auto cells = normals(30 * 20, unsigned(100 + b), 0.0);
    // 40 bands of 30 x 20 cells, with values that are whole numbers plus 0.1 x the band index.
    for (double& c : cells) c = std::round(c * 4.0) + 0.1 * double(b);
    bands.push_back(Raster<double>::from_vec(Buffer<double>(cells.begin(), cells.end()), 30, 20));
  }
  std::vector<const Raster<double>*> refs;
  for (const auto& b : bands) refs.push_back(&b);
  const auto all = mann_kendall_with_times(refs, std::nullopt);
  // Limits TBB to one thread until the end of the test, so the second run is serial.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const auto single = mann_kendall_with_times(refs, std::nullopt);
  // Compares bit patterns over all 600 cells, so NaN payloads and signed zeros must match too.
  for (auto member : {&MannKendallResult::tau, &MannKendallResult::p_value, &MannKendallResult::trend,
                      &MannKendallResult::sens_slope})
    for (std::size_t i = 0; i < 600; ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>((all.*member).data[i]),
                std::bit_cast<std::uint64_t>((single.*member).data[i]));
}

}  // namespace
}  // namespace velmora::temporal
