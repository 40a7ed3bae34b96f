// D-infinity flow direction (Tarboton 1997): the eight triangular facets around
// a cell, each spanned by one straight and one diagonal neighbour, are planes;
// the flow angle is the steepest downslope direction over all of them, held
// inside its facet. Where no facet falls away and the cell touches the grid
// edge or an invalid cell, the steepest single lower neighbour gives the angle.

#include "hydrology/flow_direction_dinf.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "hydrology/neighbour_elevations.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNoDirection = -1.0;

// A facet: the straight neighbour e1 and the diagonal neighbour e2 (indices in
// D8 code order), the angle of e1 and the sense in which the angle within the
// facet is added to it.
struct Facet {
  int e1, e2;
  double base, sense;
};

constexpr std::array<Facet, 8> kFacets = {{
    {0, 1, 0.0, 1.0},                  // east, north-east
    {2, 1, 1.5707963267948966, -1.0},  // north, north-east
    {2, 3, 1.5707963267948966, 1.0},   // north, north-west
    {4, 3, 3.141592653589793, -1.0},   // west, north-west
    {4, 5, 3.141592653589793, 1.0},    // west, south-west
    {6, 5, 4.71238898038469, -1.0},    // south, south-west
    {6, 7, 4.71238898038469, 1.0},     // south, south-east
    {0, 7, kTwoPi, -1.0},              // east, south-east
}};

// Where atan2(s2, s1) lies against the facet's range [0, pi/4], decided from
// the signs and ratio of the two slopes when that is beyond doubt, so that the
// costly atan2 is only taken for a facet that wins with an angle inside its
// range, or when the case is close.
enum class Side { Below, Inside, Above, Close };

Side side_of(double s1, double s2) {
  if (s2 < 0.0 && (s1 <= 0.0 || -s2 > s1 * 1e-200)) return Side::Below;
  if (s2 > 0.0 && (s1 <= 0.0 || s2 > s1 * (1.0 + 1e-9))) return Side::Above;
  if (s2 >= 0.0 && s1 > 0.0 && s2 < s1 * (1.0 - 1e-9)) return Side::Inside;
  return Side::Close;  // near a bound, or NaN
}

double flow_angle(double z0, const NeighbourElevations& z, double d) {
  double best = 0.0, angle = kNoDirection;
  for (const Facet& f : kFacets) {
    const double z1 = z[f.e1], z2 = z[f.e2];
    if (std::isnan(z1) || std::isnan(z2)) continue;
    const double s1 = (z0 - z1) / d, s2 = (z1 - z2) / d;
    // The steepest descent over the facet, held within it: straight along e1
    // (r = 0), across it, or along the diagonal to e2 (r = pi/4).
    double r, s;
    switch (side_of(s1, s2)) {
      case Side::Below:
        r = 0.0, s = s1;
        break;
      case Side::Above:
        r = kQuarterPi, s = (z0 - z2) / (d * kSqrt2);
        break;
      case Side::Inside:
        s = std::sqrt(s1 * s1 + s2 * s2);
        r = s > best ? std::atan2(s2, s1) : 0.0;  // the angle matters only to a winner
        break;
      case Side::Close:
        r = std::atan2(s2, s1);
        if (r < 0.0) {
          r = 0.0, s = s1;
        } else if (r > kQuarterPi) {
          r = kQuarterPi, s = (z0 - z2) / (d * kSqrt2);
        } else {
          s = std::sqrt(s1 * s1 + s2 * s2);
        }
        break;
    }
    if (s > best) {
      best = s;
      angle = f.base + f.sense * r;
      if (angle >= kTwoPi) angle -= kTwoPi;
      if (angle < 0.0) angle += kTwoPi;
    }
  }
  const bool surrounded = std::none_of(z.begin(), z.end(), [](double v) { return std::isnan(v); });
  if (angle >= 0.0 || surrounded) return angle;

  // Only a lower neighbour outside every complete facet is left: one beside the
  // grid edge or an invalid cell.
  for (std::size_t k = 0; k < 8; ++k) {
    if (std::isnan(z[k])) continue;
    const double s = (z0 - z[k]) / (kD8[k + 1].distance * d);
    if (s > best) {
      best = s;
      angle = kD8[k + 1].angle;
    }
  }
  return angle;
}

}  // namespace

Raster<double> flow_direction_dinf(const Raster<double>& dem) {
  const double d = std::abs(dem.transform.pixel_width);
  auto angles = par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    for (std::size_t c = 0; c < out.size(); ++c) {
      const double z0 = dem.data(r, c);
      if (dem.is_valid(z0)) out[c] = flow_angle(z0, neighbour_elevations(dem, r * out.size() + c), d);
    }
  });
  return Raster<double>::derived_from(dem, std::move(angles));
}

}  // namespace velmora::hydrology
