// Geomorphons (Jasiewicz and Stepinski, 2013): from each cell, look along the
// eight compass directions out to the search radius; a direction whose
// highest elevation angle clearly exceeds its lowest one in size is rising,
// the reverse falling, and one within the flatness threshold level. The
// counts of rising and falling directions pick the landform from a 9 x 9 table.
//
// The angles are atan2(dz, d) of the cells seen. Scanning compares tangents
// dz/d instead, which order the same way; only when two tangents are too close
// for that to be certain are the angles themselves computed, so the result is
// the one the angles give, at a fraction of their cost.

#include "terrain/geomorphons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "par_map.hpp"
#include "terrain/radius_window.hpp"

namespace velmora::terrain {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSqrt2 = 1.4142135623730951;

// Landform by [falling count][rising count]; 0 where the counts exceed eight.
constexpr std::uint8_t kLandform[9][9] = {
    {1, 1, 1, 8, 8, 9, 9, 9, 10}, {1, 1, 8, 8, 8, 9, 9, 9, 0}, {1, 4, 6, 6, 7, 7, 9, 0, 0},
    {4, 4, 6, 6, 6, 7, 0, 0, 0},  {4, 4, 5, 6, 6, 0, 0, 0, 0}, {3, 3, 5, 5, 0, 0, 0, 0, 0},
    {3, 3, 3, 0, 0, 0, 0, 0, 0},  {3, 3, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0, 0},
};

struct Direction {
  int dr, dc;
};
constexpr std::array<Direction, 8> kDirections = {
    {{-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}}};

// -1, 0 or +1 when the elevation angle of tangent a is surely below, too close
// to call, or surely above that of tangent b. The margin dwarfs the rounding of
// the tangents and of atan2 at any steepness; infinities and NaN are too close.
int compare_tangents(double a, double b) {
  const double margin = 1e-10 * (1.0 + a * a + b * b);
  if (a - b > margin) return 1;
  if (b - a > margin) return -1;
  return 0;
}

// A cell seen from the centre: height difference, distance, and dz/d.
struct Sight {
  double dz, d, tangent;
  double angle() const { return std::atan2(dz, d); }
};
// The starting extremes: -pi/2 and +pi/2 at distance 0.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Sight kNoHighest{-1.0, 0.0, -kInf};
constexpr Sight kNoLowest{1.0, 0.0, kInf};
// Tangents within these bounds have angles surely above -pi/2 and below +pi/2.
constexpr double kVertical = 1e15;

// Keeps the largest angle, at the distance where it was first reached.
void keep_highest(Sight& best, const Sight& s) {
  const int order = best.d == 0.0 ? (s.tangent > -kVertical ? 1 : 0)
                                  : compare_tangents(s.tangent, best.tangent);
  if (order > 0 || (order == 0 && s.angle() > best.angle())) best = s;
}
void keep_lowest(Sight& best, const Sight& s) {
  const int order = best.d == 0.0 ? (s.tangent < kVertical ? -1 : 0)
                                  : compare_tangents(s.tangent, best.tangent);
  if (order < 0 || (order == 0 && s.angle() < best.angle())) best = s;
}

// The flatness threshold of an extreme: the angle t, or beyond the flatness
// distance D the angle under which the height H appears.
struct Flatness {
  double t, D, H;
  double tan_t;
  bool by_tangent;  // t is a proper angle in (0, ~86 degrees), so tangents compare

  double angle_at(double d) const { return D > 0.0 && d > D ? std::atan2(H, d) : t; }

  bool contains(const Sight& s) const {
    if (by_tangent) {
      const double threshold = D > 0.0 && s.d > D ? H / s.d : tan_t;
      const int order = compare_tangents(std::abs(s.tangent), threshold);
      if (order != 0) return order < 0;
    }
    return std::abs(s.angle()) <= angle_at(s.d);
  }
};

enum class Look { Neither, Rising, Falling };

Look classify(const Sight& highest, const Sight& lowest, const Flatness& flat) {
  if (flat.contains(highest) && flat.contains(lowest)) return Look::Neither;
  int order = compare_tangents(std::abs(highest.tangent), std::abs(lowest.tangent));
  if (order == 0) {
    const double up = std::abs(highest.angle()), down = std::abs(lowest.angle());
    order = up > down ? 1 : down > up ? -1 : 0;
  }
  return order > 0 ? Look::Rising : order < 0 ? Look::Falling : Look::Neither;
}

// Distances of the cells along one direction, d_n = n * step for n = 1, 2, ...
// while d_n < R, and no more than the grid can hold.
struct Ray {
  std::ptrdiff_t stride;
  std::vector<double> distance, inverse;  // index n - 1
};
}  // namespace

Raster<std::uint8_t> geomorphons(const Raster<double>& dem, const GeomorphonParams& params) {
  if (params.radius == 0) throw Error::algorithm("Radius must be > 0");
  if (params.skip >= params.radius)
    throw Error::algorithm("Skip radius must be at least 1 cell smaller than the search radius");
  if (params.flatness <= 0.0) throw Error::algorithm("Flatness threshold must be greater than 0");

  const std::size_t rows = dem.rows(), cols = dem.cols();
  const double cell = std::abs(dem.transform.pixel_width);
  const double search = double(params.radius) * cell;
  Flatness flat{};
  flat.t = params.flatness * kDegToRad;
  flat.D = params.flatness_distance * cell;
  flat.H = std::tan(flat.t) * flat.D;
  if (!(double(params.skip) * cell < flat.D && flat.D < search)) flat.D = 0.0;
  flat.tan_t = std::tan(flat.t);
  flat.by_tangent = flat.t > 0.0 && flat.t < 1.5;

  std::array<Ray, 8> rays;
  const std::size_t longest = std::max(rows, cols);
  for (std::size_t k = 0; k < kDirections.size(); ++k) {
    const auto [dr, dc] = kDirections[k];
    const double step = dr != 0 && dc != 0 ? cell * kSqrt2 : cell;
    rays[k].stride = std::ptrdiff_t(dr) * std::ptrdiff_t(cols) + dc;
    for (std::size_t n = 1; n <= longest && double(n) * step < search; ++n) {
      rays[k].distance.push_back(double(n) * step);
      rays[k].inverse.push_back(1.0 / (double(n) * step));
    }
  }

  const std::size_t border = params.skip + 1;
  const AxisBand band_r = axis_band(rows, border), band_c = axis_band(cols, border);
  auto codes = par_map_rows<std::uint8_t>(
      rows, cols,
      [&](std::size_t r, std::span<std::uint8_t> out) {
        if (r < band_r.begin || r >= band_r.end) return;
        const double* centre_row = dem.data.row(r).data();
        for (std::size_t c = band_c.begin; c < band_c.end; ++c) {
          const double z0 = centre_row[c];
          if (!dem.is_valid(z0)) continue;
          int rising = 0, falling = 0;
          for (std::size_t k = 0; k < kDirections.size(); ++k) {
            const auto [dr, dc] = kDirections[k];
            const Ray& ray = rays[k];
            const double* at = centre_row + c;
            if (!dem.is_valid(at[ray.stride])) continue;
            // The last step before the ray leaves the grid.
            std::size_t last = ray.distance.size();
            if (dr < 0) last = std::min(last, r);
            if (dr > 0) last = std::min(last, rows - 1 - r);
            if (dc < 0) last = std::min(last, c);
            if (dc > 0) last = std::min(last, cols - 1 - c);
            Sight highest = kNoHighest, lowest = kNoLowest;
            for (std::size_t n = border; n <= last; ++n) {
              const double v = at[std::ptrdiff_t(n) * ray.stride];
              if (!dem.is_valid(v)) continue;
              const double dz = v - z0;
              const Sight s{dz, ray.distance[n - 1], dz * ray.inverse[n - 1]};
              keep_highest(highest, s);
              keep_lowest(lowest, s);
            }
            const Look look = classify(highest, lowest, flat);
            rising += look == Look::Rising;
            falling += look == Look::Falling;
          }
          out[c] = kLandform[falling][rising];
        }
      },
      std::uint8_t{0});
  return Raster<std::uint8_t>{std::move(codes), dem.transform, dem.crs, std::uint8_t{0}};
}

}  // namespace velmora::terrain
