#pragma once
// WGS84 geographic coordinates to and from the 120 WGS84 UTM projections, and
// bounding boxes moved between them through their four corners. Nothing else:
// no datum shift, no other projection, no EPSG database. Pure functions.
//
// The point conversions are the USGS series of the transverse Mercator (six
// terms in the longitude offset forward, a three-term footpoint latitude
// back); they take the zone from the caller and never check that a point lies
// in it, so a point far outside its zone is projected all the same.

#include <cstdint>
#include <optional>
#include <utility>

#include "cloud/src/tile_index.hpp"

namespace velmora::cloud {

inline constexpr std::uint32_t kWgs84Epsg = 4326;

struct UtmZone {
  std::uint32_t zone = 0;  // 1 to 60
  bool north = true;
  friend bool operator==(const UtmZone&, const UtmZone&) = default;
};

// EPSG 32601-32660 (north) and 32701-32760 (south); nothing for other codes.
std::optional<UtmZone> utm_zone(std::uint32_t epsg) noexcept;

// (easting, northing) in metres of a longitude and latitude in degrees.
std::pair<double, double> wgs84_to_utm(std::uint32_t zone, bool north, double lon,
                                       double lat) noexcept;
// (longitude, latitude) in degrees of an easting and northing in metres.
std::pair<double, double> utm_to_wgs84(std::uint32_t zone, bool north, double easting,
                                       double northing) noexcept;

// A WGS84 box in the CRS of `epsg`: unchanged for 4326; for a code that is
// neither 4326 nor UTM, unchanged with a warning line on standard error.
BBox reproject_bbox_to_cog(const BBox& wgs84, std::uint32_t epsg);
// A box in the UTM CRS of `epsg` as a WGS84 box; unchanged for any other code.
BBox reproject_bbox_from_utm(const BBox& utm, std::uint32_t epsg) noexcept;

// The box around points, NaN coordinates passed over: starts at the largest
// finite double for the minimum and its negative for the maximum.
class BoxAccumulator {
 public:
  void add(double x, double y) noexcept;
  const BBox& box() const noexcept { return box_; }

 private:
  BBox box_{kMax, kMax, -kMax, -kMax};
  static constexpr double kMax = 1.7976931348623157e308;
};

}  // namespace velmora::cloud
