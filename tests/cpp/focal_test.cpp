// Focal statistics reachable from native callers only (count, percentile,
// majority), the statistic definitions, parameter checks and nodata values.

#include "statistics/focal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::stats {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Kind = FocalStatistic::Kind;

Raster<double> raster_of(std::vector<double> values, std::size_t rows, std::size_t cols) {
  return Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), rows, cols);
}

TEST(ComputeStatistic, Definitions) {
  struct Case {
    std::vector<double> values;
    FocalStatistic statistic;
    double expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, {Kind::Median}, 2.5},
      {{3, 1, 2}, {Kind::Median}, 2},
      {{5, 5, 7}, {Kind::Median}, 5},
      {{4, 1, 3, 2}, {Kind::Percentile, 50}, 3},   // index 1.5 rounds half away to 2
      {{4, 1, 3, 2}, {Kind::Percentile, 25}, 2},   // index 0.75 rounds to 1
      {{4, 1, 3, 2}, {Kind::Percentile, 0}, 1},
      {{4, 1, 3, 2}, {Kind::Percentile, 100}, 4},
      {{1, 1, 2, 2}, {Kind::Majority}, 1},         // ties go to the smaller value
      {{5, 5 + 5e-10, 7}, {Kind::Majority}, 5},    // within 1e-9 of the run's first value
      {{9, 4, 6}, {Kind::Majority}, 4},            // all distinct: the smallest
      // Runs are measured from their first value: {0, 0.6e-9} and {1.2e-9 x 3}.
      {{1.2e-9, 0.6e-9, 0, 1.2e-9, 1.2e-9}, {Kind::Majority}, 1.2e-9},
      {{2, 4, 4, 4, 5, 5, 7, 9}, {Kind::StdDev}, 2},
      {{1, 2, 3, 4}, {Kind::Count}, 4},
      {{-3, 8, 1}, {Kind::Range}, 11},
  };
  for (const Case& c : cases) {
    std::vector<double> values = c.values;
    EXPECT_EQ(compute_statistic(values, c.statistic), c.expected)
        << int(c.statistic.kind) << " " << c.statistic.percent;
  }
}

TEST(FocalStatistics, CountPercentileAndMajorityOverClippedWindows) {
  // 3 x 3 grid:  1 2 2
  //              NaN 2 9
  //              4 4 9
  const Raster<double> raster = raster_of({1, 2, 2, kNaN, 2, 9, 4, 4, 9}, 3, 3);
  auto at = [&](FocalStatistic statistic, bool circular, std::size_t r, std::size_t c) {
    return focal_statistics(raster, {statistic, 1, circular}).data(r, c);
  };
  EXPECT_EQ(at({Kind::Count}, false, 1, 1), 8);
  EXPECT_EQ(at({Kind::Count}, false, 0, 0), 3);
  EXPECT_EQ(at({Kind::Count}, true, 1, 0), 3);        // the cross: 1, 2, 4 (its centre is a gap)
  EXPECT_EQ(at({Kind::Majority}, false, 1, 1), 2);    // 2 three times
  EXPECT_EQ(at({Kind::Majority}, true, 2, 2), 9);     // 9, 4, 9
  EXPECT_EQ(at({Kind::Percentile, 100}, false, 0, 0), 2);
  EXPECT_EQ(at({Kind::Percentile, 0}, true, 2, 1), 2);  // 2, 4, 4, 9
  EXPECT_EQ(at({Kind::Percentile, 50}, true, 2, 1), 4);  // index 1.5 -> 2
  const Raster<double> gaps = raster_of({kNaN, kNaN, kNaN, kNaN}, 2, 2);
  for (const Kind kind : {Kind::Count, Kind::Majority, Kind::Percentile})
    EXPECT_TRUE(std::isnan(focal_statistics(gaps, {{kind, 30}, 1, false}).data(0, 0)));
}

TEST(FocalStatistics, ParameterChecks) {
  const Raster<double> raster = raster_of({1, 2, 3, 4}, 2, 2);
  auto message = [&](FocalParams params) {
    try {
      focal_statistics(raster, params);
    } catch (const Error& e) {
      return e.display();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message({{Kind::Percentile, 150}, 0, false}),
            "Algorithm error: Focal radius must be > 0");  // the radius is checked first
  EXPECT_EQ(message({{Kind::Percentile, 100.5}, 1, false}),
            "Algorithm error: Percentile must be between 0 and 100");
  EXPECT_EQ(message({{Kind::Percentile, -0.1}, 1, true}),
            "Algorithm error: Percentile must be between 0 and 100");
  EXPECT_EQ(message({{Kind::Percentile, kNaN}, 1, true}),
            "Algorithm error: Percentile must be between 0 and 100");
  EXPECT_EQ(message({{Kind::Percentile, 100}, 1, true}), "no error");
}

// Cells equal to the nodata value are gaps on every path, like NaN.
TEST(FocalStatistics, NodataCellsAreGaps) {
  Raster<double> raster = raster_of({1, -9999, 3, 4, 5, 6, -9999, 8, 9}, 3, 3);
  raster.nodata = -9999.0;
  Raster<double> nan = raster_of({1, kNaN, 3, 4, 5, 6, kNaN, 8, 9}, 3, 3);
  for (const Kind kind : {Kind::Mean, Kind::StdDev, Kind::Min, Kind::Max, Kind::Range, Kind::Sum,
                          Kind::Count, Kind::Median, Kind::Percentile, Kind::Majority})
    for (const bool circular : {false, true}) {
      const Raster<double> a = focal_statistics(raster, {{kind, 40}, 1, circular});
      const Raster<double> b = focal_statistics(nan, {{kind, 40}, 1, circular});
      for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(a.data[i], b.data[i]) << int(kind) << circular;
      EXPECT_TRUE(std::isnan(*a.nodata));
    }
}

}  // namespace
}  // namespace velmora::stats
