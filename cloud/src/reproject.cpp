/*
 * Converts WGS84 longitude and latitude to and from UTM easting and northing with fixed series
 * constants. Bounding boxes cross between the two by sending their four corners through one point
 * function and collecting the results in a BoxAccumulator. utm_zone turns the EPSG code into the
 * zone and hemisphere that both box functions pass on. Nothing here holds state.
 */
#include "cloud/src/reproject.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::cloud {
namespace {

// The WGS84 ellipsoid and the UTM constants, each used exactly as written so
// that every machine computes the same bits.
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;    // first eccentricity squared
constexpr double kEp2 = 0.006739496742276434;    // second eccentricity squared
constexpr double kK0 = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthing = 10000000.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Meridian arc series.
constexpr double kC0 = 0.9983242984527954, kC2 = 0.002514607060518705,
                 kC4 = 2.6390465943376213e-6, kC6 = 3.4180460865957874e-9;
constexpr double kAC0 = 6367449.145960817;          // a * c0
constexpr double kAOneMinusE2 = 6335439.3272928195;  // a * (1 - e2)
// Footpoint latitude series.
constexpr double kP2 = 0.002518826584390675, kP4 = 3.7009490356204945e-6,
                 kP6 = 7.447813767503831e-9;
// e'2 multiples, precomputed.
constexpr double kEp2x9 = 0.060655470680487905, kEp2x58 = 0.39089081105203316,
                 kEp2x252 = 1.6983531790536615, kEp2x330 = 2.224033924951223,
                 kEp2x8 = 0.05391597393821147;

// Zone z is centred at 6(z - 1) - 177 degrees: zone 1 gives -177, zone 33 gives 15 and zone 60
// gives 177.
double central_meridian(std::uint32_t zone) noexcept {
  return (static_cast<double>(zone) - 1.0) * 6.0 - 180.0 + 3.0;
}

}  // namespace

// Codes outside the two ranges, 4326 among them, give nothing; 32633 gives zone 33 north and 32733
// gives zone 33 south.
std::optional<UtmZone> utm_zone(std::uint32_t epsg) noexcept {
  if (epsg >= 32601 && epsg <= 32660) return UtmZone{epsg - 32600, true};
  if (epsg >= 32701 && epsg <= 32760) return UtmZone{epsg - 32700, false};
  return std::nullopt;
}

std::pair<double, double> wgs84_to_utm(std::uint32_t zone, bool north, double lon,
                                       double lat) noexcept {
  const double phi = lat * kDegToRad;
  // a is the longitude offset from the zone's central meridian, in radians, scaled by cos(phi);
  // the easting and northing series are in powers of it.
  const double a = (lon * kDegToRad - central_meridian(zone) * kDegToRad) * std::cos(phi);
  const double sin_phi = std::sin(phi), cos_phi = std::cos(phi), tan_phi = std::tan(phi);
  const double n = kA / std::sqrt(1.0 - kE2 * sin_phi * sin_phi);
  const double t = tan_phi * tan_phi;
  const double q = kEp2 * cos_phi * cos_phi;
  // m is the arc length along the meridian from the equator to phi, negative for southern
  // latitudes.
  const double m = kA * (kC0 * phi - kC2 * std::sin(2.0 * phi) + kC4 * std::sin(4.0 * phi) -
                         kC6 * std::sin(6.0 * phi));
  const double a2 = a * a, a3 = a2 * a, a4 = a3 * a, a5 = a4 * a, a6 = a5 * a;
  // The false easting puts the central meridian at 500000 m, so points west of it keep positive
  // eastings.
  const double easting =
      kK0 * n *
          (a + (1.0 - t + q) * a3 / 6.0 + (5.0 - 18.0 * t + t * t + 72.0 * q - kEp2x58) * a5 / 120.0) +
      kFalseEasting;
  double northing =
      kK0 * (m + n * tan_phi *
                     (a2 / 2.0 + (5.0 - t + 9.0 * q + 4.0 * q * q) * a4 / 24.0 +
                      (61.0 - 58.0 * t + t * t + 600.0 * q - kEp2x330) * a6 / 720.0));
  // South-zone northings get the false northing added, so latitudes below the equator, whose m is
  // negative, come out positive.
  if (!north) northing += kFalseNorthing;
  return {easting, northing};
}

std::pair<double, double> utm_to_wgs84(std::uint32_t zone, bool north, double easting,
                                       double northing) noexcept {
  if (!north) northing -= kFalseNorthing;
  const double x = easting - kFalseEasting;
  // mu is the northing turned back into an arc length and divided by a·c0; phi1 then refines it
  // with the footpoint series.
  const double mu = northing / kK0 / kAC0;
  const double phi1 =
      mu + kP2 * std::sin(2.0 * mu) + kP4 * std::sin(4.0 * mu) + kP6 * std::sin(6.0 * mu);
  const double s = std::sin(phi1), c = std::cos(phi1), t = std::tan(phi1);
  const double n1 = kA / std::sqrt(1.0 - kE2 * s * s);
  const double r1 = kAOneMinusE2 / std::pow(1.0 - kE2 * s * s, 1.5);
  const double t1 = t * t;
  const double q1 = kEp2 * c * c;
  const double d = x / (n1 * kK0);
  const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d, d6 = d5 * d;
  const double lat =
      phi1 - (n1 * t / r1) *
                 (d2 / 2.0 - (5.0 + 3.0 * t1 + 10.0 * q1 - 4.0 * q1 * q1 - kEp2x9) * d4 / 24.0 +
                  (61.0 + 90.0 * t1 + 298.0 * q1 + 45.0 * t1 * t1 - kEp2x252 - 3.0 * q1 * q1) *
                      d6 / 720.0);
  const double lon =
      central_meridian(zone) * kDegToRad +
      (d - (1.0 + 2.0 * t1 + q1) * d3 / 6.0 +
       (5.0 - 2.0 * q1 + 28.0 * t1 - 3.0 * q1 * q1 + kEp2x8 + 24.0 * t1 * t1) * d5 / 120.0) /
          c;
  return {lon * kRadToDeg, lat * kRadToDeg};
}

// The four tests are separate rather than else-if, so the first point sets both the minimum and
// the maximum of each axis; with no point added the box stays inverted, minimum above maximum.
void BoxAccumulator::add(double x, double y) noexcept {
  // A comparison with NaN is false, so NaN never replaces a bound.
  if (x < box_.min_x) box_.min_x = x;
  if (x > box_.max_x) box_.max_x = x;
  if (y < box_.min_y) box_.min_y = y;
  if (y > box_.max_y) box_.max_y = y;
}

namespace {

// Maps the four corners and returns the box around the mapped points; points on the edges between
// corners are not sampled.
template <class Convert>
BBox corners_through(const BBox& box, Convert convert) {
  BoxAccumulator out;
  for (const auto& [x, y] : {std::pair{box.min_x, box.min_y}, std::pair{box.min_x, box.max_y},
                             std::pair{box.max_x, box.min_y}, std::pair{box.max_x, box.max_y}}) {
    const auto [cx, cy] = convert(x, y);
    out.add(cx, cy);
  }
  return out.box();
}

}  // namespace

BBox reproject_bbox_to_cog(const BBox& wgs84, std::uint32_t epsg) {
  // 4326 is returned here, before the UTM lookup that would reject it.
  if (epsg == kWgs84Epsg) return wgs84;
  const auto utm = utm_zone(epsg);
  if (!utm) {
    std::fprintf(stderr, "warning: unsupported target CRS EPSG:%u, skipping bbox reprojection\n",
                 epsg);
    return wgs84;
  }
  return corners_through(wgs84, [&](double lon, double lat) {
    return wgs84_to_utm(utm->zone, utm->north, lon, lat);
  });
}

// Unlike reproject_bbox_to_cog, an unsupported code returns the box with no warning, and 4326
// falls into that case.
BBox reproject_bbox_from_utm(const BBox& utm_box, std::uint32_t epsg) noexcept {
  const auto utm = utm_zone(epsg);
  if (!utm) return utm_box;
  return corners_through(utm_box, [&](double e, double n) {
    return utm_to_wgs84(utm->zone, utm->north, e, n);
  });
}

}  // namespace velmora::cloud
