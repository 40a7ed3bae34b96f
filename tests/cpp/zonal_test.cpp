// Zonal statistics from native callers: the alignment checks Python cannot
// reach (geotransforms and CRSs of rasters built apart) and the names.

#include "statistics/zonal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::stats {
namespace {

// Row-major values 1, 2 / 3, 4 lie over zones 1, 1 / 2, 0.
Raster<double> values_2x2() { return Raster<double>::from_vec(Buffer<double>{1, 2, 3, 4}, 2, 2); }
Raster<std::int32_t> zones_2x2() {
  return Raster<std::int32_t>::from_vec(Buffer<std::int32_t>{1, 1, 2, 0}, 2, 2);
}

// Runs a Mean query and returns the text of any Error it throws, or "no error".
std::string message_of(const Raster<double>& values, const Raster<std::int32_t>& zones) {
  try {
    zonal_statistics(values, zones, ZonalStatistic::Mean);
  } catch (const Error& e) {
    return e.display();
  }
  return "no error";
}

TEST(ZonalStatistics, AlignmentChecks) {
  Raster<double> values = values_2x2();
  Raster<std::int32_t> zones = zones_2x2();
  EXPECT_EQ(message_of(values, zones), "no error");
  zones.transform.origin_y = 1e-10;  // within the tolerance of max(|a|, |b|, 1) 1e-9
  EXPECT_EQ(message_of(values, zones), "no error");
  // A pixel width of 30 is far outside the tolerance; the message prints both geotransforms, and
  // the zones one still shows the 1e-10 origin.
  zones.transform.pixel_width = 30.0;
  EXPECT_EQ(message_of(values, zones),
            "Misaligned rasters: geotransform mismatch: values raster has [0.0, 1.0, 0.0, 0.0, "
            "0.0, -1.0] but zones raster has [0.0, 30.0, 0.0, 1e-10, 0.0, -1.0] (GDAL "
            "coefficient order)");
  zones.transform = values.transform;
  zones.transform.origin_x = std::numeric_limits<double>::quiet_NaN();  // NaN is no difference
  EXPECT_EQ(message_of(values, zones), "no error");
  zones.transform = values.transform;
  // CRSs are compared only when both sides carry EPSG codes.
  values.set_crs(Crs::from_epsg(32633));
  EXPECT_EQ(message_of(values, zones), "no error");  // only one side has a CRS
  zones.set_crs(Crs::from_epsg(4326));
  EXPECT_EQ(message_of(values, zones),
            "Misaligned rasters: CRS mismatch: values raster is EPSG:32633 but zones raster is "
            "EPSG:4326");
  zones.set_crs(Crs{"PROJCS[...]", std::nullopt, std::nullopt});  // no EPSG code: not compared
  EXPECT_EQ(message_of(values, zones), "no error");
  // Six cells shaped 2 rows by 3 columns; the size message gives (rows, cols), with the values
  // raster as the expected size.
  const auto wide = Raster<std::int32_t>::from_vec(Buffer<std::int32_t>(6, 1), 2, 3);
  EXPECT_EQ(message_of(values, wide), "Raster size mismatch: expected (2, 2), got (2, 3)");
}

TEST(ZonalStatistics, ResultCarriesTheValuesMetadata) {
  Raster<double> values = values_2x2();
  values.transform.origin_x = 100.0;
  values.set_crs(Crs::from_epsg(32633));
  values.nodata = 2.0;  // not consulted: 2 is a value of zone 1
  Raster<std::int32_t> zones = zones_2x2();
  zones.transform = values.transform;
  // Each cell gets its zone's sum: zone 1 covers 1 and 2, giving 3 at (0, 0); zone 2 holds only 3,
  // at (1, 0); the zone 0 cell at (1, 1) comes back NaN.
  const Raster<double> out = zonal_statistics(values, zones, ZonalStatistic::Sum);
  EXPECT_EQ(out.data(0, 0), 3.0);
  EXPECT_EQ(out.data(1, 0), 3.0);
  EXPECT_TRUE(std::isnan(out.data(1, 1)));
  // The transform and CRS come from the values raster, while the result's nodata is NaN whatever
  // the values raster declared.
  EXPECT_EQ(out.transform.origin_x, 100.0);
  EXPECT_EQ(out.crs->epsg, 32633);
  EXPECT_TRUE(std::isnan(*out.nodata));
}

TEST(ZonalStatistics, Names) {
  // "std" and "stddev" both name StdDev.
  EXPECT_EQ(zonal_statistic_named("std"), ZonalStatistic::StdDev);
  EXPECT_EQ(zonal_statistic_named("stddev"), ZonalStatistic::StdDev);
  EXPECT_EQ(zonal_statistic_named("minority"), ZonalStatistic::Minority);
  EXPECT_FALSE(zonal_statistic_named("Mean"));  // callers lower-case first
  EXPECT_FALSE(zonal_statistic_named("avg"));
  // The message lists the accepted names in this order.
  EXPECT_EQ(unknown_zonal_statistic("stdev"),
            "unknown zonal statistic 'stdev' (expected one of: mean, stddev, min, max, range, "
            "sum, count, median, majority, minority, variety)");
}

}  // namespace
}  // namespace velmora::stats
