// UTM and WGS84 conversions: the worked values of the series, points checked
// against GDAL's exact transverse Mercator, round trips, and the box rules.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "cloud/src/reproject.hpp"

namespace velmora::cloud {
namespace {

TEST(Reproject, SeriesGivesTheWorkedValues) {
  struct Case {
    std::uint32_t zone;
    bool north;
    double lon, lat, easting, northing;
  };
  const Case cases[] = {
      {32, true, 9.0, 45.0, 500000.0, 4982950.4005},
      {19, false, -69.0, -33.0, 500000.0, 6348713.0560},  // false northing included
      {31, true, 3.0, 0.0, 500000.0, 0.0},
  };
  for (const Case& c : cases) {
    const auto [e, n] = wgs84_to_utm(c.zone, c.north, c.lon, c.lat);
    EXPECT_NEAR(e, c.easting, 5e-5) << c.zone;
    EXPECT_NEAR(n, c.northing, 5e-5) << c.zone;
    const auto [lon, lat] = utm_to_wgs84(c.zone, c.north, e, n);
    EXPECT_NEAR(lon, c.lon, 1e-8);
    EXPECT_NEAR(lat, c.lat, 1e-8);
  }
  // The equator on the central meridian is exact.
  const auto [e, n] = wgs84_to_utm(31, true, 3.0, 0.0);
  EXPECT_EQ(e, 500000.0);
  EXPECT_EQ(n, 0.0);
}

TEST(Reproject, AgreesWithGdalAcrossTheZone) {
  // Reference: GDAL 3.6 (osr.CoordinateTransformation from EPSG:4326), exact
  // transverse Mercator; the series stays within a centimetre inside the zone
  // and a little beyond it.
  struct Case {
    std::uint32_t epsg;
    double lon, lat, easting, northing;
  };
  const Case cases[] = {
      {32633, 15.0, 36.1, 500000.000000, 3995040.007730},
      {32633, 13.2, 36.2, 338172.773531, 4007633.339977},
      {32633, 17.9, 60.0, 661720.750892, 6654956.719944},
      {32632, 12.3, 36.1, 797095.834937, 4000084.265520},  // 3.3 degrees east of zone 32
      {32719, -71.5, -10.0, 225928.946613, 8893548.721746},
      {32601, -179.5, 70.0, 404595.029538, 7767829.407631},
      {32660, 179.0, 0.5, 722587.013725, 55298.949147},
  };
  for (const Case& c : cases) {
    const auto zone = utm_zone(c.epsg);
    ASSERT_TRUE(zone);
    const auto [e, n] = wgs84_to_utm(zone->zone, zone->north, c.lon, c.lat);
    EXPECT_NEAR(e, c.easting, 0.01) << c.epsg << " " << c.lon << " " << c.lat;
    EXPECT_NEAR(n, c.northing, 0.01) << c.epsg << " " << c.lon << " " << c.lat;
    const auto [lon, lat] = utm_to_wgs84(zone->zone, zone->north, c.easting, c.northing);
    EXPECT_NEAR(lon, c.lon, 1e-7);
    EXPECT_NEAR(lat, c.lat, 1e-7);
  }
}

TEST(Reproject, EpsgCodesClassify) {
  EXPECT_EQ(utm_zone(32601), (UtmZone{1, true}));
  EXPECT_EQ(utm_zone(32660), (UtmZone{60, true}));
  EXPECT_EQ(utm_zone(32701), (UtmZone{1, false}));
  EXPECT_EQ(utm_zone(32760), (UtmZone{60, false}));
  for (std::uint32_t code : {32600u, 32661u, 32700u, 32761u, 4326u, 3857u, 0u})
    EXPECT_FALSE(utm_zone(code)) << code;
}

TEST(Reproject, BoxesMoveThroughTheirCorners) {
  const BBox wgs84{14.9, 36.0, 15.1, 36.2};
  const BBox utm = reproject_bbox_to_cog(wgs84, 32633);
  // The corners' extremes: west edge at the southern corner, north at the
  // western one (the meridians converge toward the pole).
  const auto [sw_e, sw_n] = wgs84_to_utm(33, true, 14.9, 36.0);
  const auto [nw_e, nw_n] = wgs84_to_utm(33, true, 14.9, 36.2);
  EXPECT_EQ(utm.min_x, std::min(sw_e, nw_e));
  EXPECT_EQ(utm.min_y, std::min(sw_n, wgs84_to_utm(33, true, 15.1, 36.0).second));
  EXPECT_EQ(utm.max_y, std::max(nw_n, wgs84_to_utm(33, true, 15.1, 36.2).second));
  const BBox back = reproject_bbox_from_utm(utm, 32633);
  EXPECT_LT(back.min_x, 14.9 + 1e-9);  // the corner box encloses the original
  EXPECT_NEAR(back.max_y, 36.2, 1e-3);
  EXPECT_NEAR(back.min_y, 36.0, 1e-3);

  // A box west of zone 33 is still projected with its central meridian.
  const BBox far = reproject_bbox_to_cog(BBox{3.0, 36.0, 3.1, 36.1}, 32633);
  EXPECT_LT(far.min_x, 0.0);
}

TEST(Reproject, OtherCodesLeaveTheBoxAlone) {
  const BBox box{1.0, 2.0, 3.0, 4.0};
  const auto same = [&](const BBox& b) {
    return b.min_x == box.min_x && b.min_y == box.min_y && b.max_x == box.max_x &&
           b.max_y == box.max_y;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(same(reproject_bbox_to_cog(box, 4326)));
  EXPECT_TRUE(same(reproject_bbox_from_utm(box, 4326)));
  EXPECT_TRUE(same(reproject_bbox_from_utm(box, 32661)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (std::uint32_t code : {32600u, 32661u, 32700u, 32761u}) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(same(reproject_bbox_to_cog(box, code)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: unsupported target CRS EPSG:" + std::to_string(code) +
                  ", skipping bbox reprojection\n");
  }
}

TEST(Reproject, NanCornersArePassedOver) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BBox all_nan = reproject_bbox_to_cog(BBox{nan, nan, nan, nan}, 32633);
  EXPECT_EQ(all_nan.min_x, DBL_MAX);
  EXPECT_EQ(all_nan.min_y, DBL_MAX);
  EXPECT_EQ(all_nan.max_x, -DBL_MAX);
  EXPECT_EQ(all_nan.max_y, -DBL_MAX);
  // Two corners with a NaN latitude: the box of the other two.
  const BBox half = reproject_bbox_to_cog(BBox{14.0, 36.0, 16.0, nan}, 32633);
  EXPECT_EQ(half.min_y, std::min(wgs84_to_utm(33, true, 14.0, 36.0).second,
                                 wgs84_to_utm(33, true, 16.0, 36.0).second));
}

}  // namespace
}  // namespace velmora::cloud
