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
#include "window/window_sums.hpp"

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
// Counter-clockwise from north-east, not D8's order from east: a cell keeps only
// the counts of rising and falling directions, so the order changes no landform.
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
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Sight kNoHighest{-1.0, 0.0, -kInf};
constexpr Sight kNoLowest{1.0, 0.0, kInf};
// Tangents within these bounds have angles surely above -pi/2 and below +pi/2.
constexpr double kVertical = 1e15;

// The flatness threshold of an extreme: the angle t, or beyond the flatness
// distance D the angle under which the height H appears.
struct Flatness {
  double t, D, H;
  double tan_t;
  bool by_tangent;  // t is a proper angle in (0, ~86 degrees), so tangents compare

  double angle_at(double d) const { return D > 0.0 && d > D ? std::atan2(H, d) : t; }
  // tan(angle_at(d)), for by_tangent thresholds.
  double tangent_at_distance(double d) const { return D > 0.0 && d > D ? H / d : tan_t; }

  bool contains(const Sight& s) const {
    // A NaN threshold (flatness NaN passes the parameter check) leaves every
    // direction level, rather than comparing as if there were no threshold.
    if (std::isnan(t)) return true;
    if (by_tangent) {
      const double threshold = tangent_at_distance(s.d);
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

// A direction's ray: the steps to the cells it passes and their distances
// d_n = n * step for n = 1, 2, ... while d_n < R, no more than the grid holds.
struct Ray {
  int dr, dc;
  std::vector<double> distance, inverse;  // index n - 1
};

// The landform of each cell of one row. Rays are swept for all cells of a
// stretch of the row at once, one step at a time, keeping per cell the largest
// and smallest tangents with the runners-up (branch-free, so the sweep runs at
// memory speed). Most rays are then decided by those tangents alone; the rest
// (extremes that may tie with another cell, or sit close to a threshold) are
// walked again, cell by cell, with the angles.
class RowClassifier {
 public:
  RowClassifier(const Raster<double>& dem, const std::array<Ray, 8>& rays, const Flatness& flat,
                std::size_t border)
      : dem_(dem), rays_(rays), flat_(flat), border_(border) {}

  void classify(std::size_t r, std::size_t c_begin, std::size_t c_end,
                std::span<std::uint8_t> out) {
    const double* z0 = dem_.data.row(r).data();
    const std::size_t width = c_end - c_begin;
    for (auto* v : {&top_, &second_top_, &bottom_, &second_bottom_}) v->resize(width);
    rising_.assign(width, 0);
    falling_.assign(width, 0);
    for (const Ray& ray : rays_) {
      sweep(r, c_begin, c_end, ray, z0);
      const double* first_row = dem_.data.row(r + std::size_t(std::ptrdiff_t(ray.dr))).data();
      for (std::size_t i = 0; i < width; ++i) {
        const std::size_t c = c_begin + i;
        if (!valid(z0[c]) || !valid(first_row[std::ptrdiff_t(c) + ray.dc])) continue;
        const Look look = look_along(r, c, ray, i);
        rising_[i] += look == Look::Rising;
        falling_[i] += look == Look::Falling;
      }
    }
    for (std::size_t i = 0; i < width; ++i)
      if (valid(z0[c_begin + i])) out[c_begin + i] = kLandform[falling_[i]][rising_[i]];
  }

 private:
  bool valid(double v) const { return dem_.is_valid(v); }

  // Step n along the ray from (r, c), which must lie inside the grid.
  double value(std::size_t r, std::size_t c, const Ray& ray, std::size_t n) const {
    return dem_.data(r + std::size_t(std::ptrdiff_t(n) * ray.dr),
                     c + std::size_t(std::ptrdiff_t(n) * ray.dc));
  }

  // The last step before the ray from (r, c) leaves the grid or the radius.
  std::size_t last_step(std::size_t r, std::size_t c, const Ray& ray) const {
    std::size_t last = ray.distance.size();
    if (ray.dr < 0) last = std::min(last, r);
    if (ray.dr > 0) last = std::min(last, dem_.rows() - 1 - r);
    if (ray.dc < 0) last = std::min(last, c);
    if (ray.dc > 0) last = std::min(last, dem_.cols() - 1 - c);
    return last;
  }

  // The tangent of step n seen from (r, c), NaN for a cell passed over; the
  // sweep computes it with the same operations.
  double tangent(double z0, double v, const Ray& ray, std::size_t n) const {
    return valid(v) ? (v - z0) * ray.inverse[n - 1] : kNaN;
  }

  void sweep(std::size_t r, std::size_t c_begin, std::size_t c_end, const Ray& ray,
             const double* z0) {
    if (dem_.nodata) sweep<true>(r, c_begin, c_end, ray, z0, *dem_.nodata);
    else sweep<false>(r, c_begin, c_end, ray, z0, 0.0);
  }

  // Every step for all cells of [c_begin, c_end) whose ray reaches that far.
  // NaN tangents (cells passed over) change nothing.
  template <bool HasNodata>
  void sweep(std::size_t r, std::size_t c_begin, std::size_t c_end, const Ray& ray,
             const double* z0, double nodata) {
    const std::size_t width = c_end - c_begin, cols = dem_.cols();
    double* top = top_.data();
    double* second_top = second_top_.data();
    double* bottom = bottom_.data();
    double* second_bottom = second_bottom_.data();
    std::fill_n(top, width, -kInf);
    std::fill_n(second_top, width, -kInf);
    std::fill_n(bottom, width, kInf);
    std::fill_n(second_bottom, width, kInf);
    std::size_t last = ray.distance.size();
    if (ray.dr < 0) last = std::min(last, r);
    if (ray.dr > 0) last = std::min(last, dem_.rows() - 1 - r);
    for (std::size_t n = border_; n <= last; ++n) {
      std::size_t first = c_begin, end = c_end;
      if (ray.dc < 0) first = std::max(first, n);
      if (ray.dc > 0) end = n < cols ? std::min(end, cols - n) : first;
      const double* source = dem_.data.row(r + std::size_t(std::ptrdiff_t(n) * ray.dr)).data();
      const std::ptrdiff_t shift = std::ptrdiff_t(n) * ray.dc;  // source[c + shift]: step n
      const double inverse = ray.inverse[n - 1];
      for (std::size_t c = first; c < end; ++c) {
        const std::size_t i = c - c_begin;
        const double v = source[std::ptrdiff_t(c) + shift];
        double t = (v - z0[c]) * inverse;  // NaN for NaN cells
        if constexpr (HasNodata) t = v == nodata ? kNaN : t;
        second_top[i] = std::max(second_top[i], std::min(t, top[i]));
        top[i] = std::max(top[i], t);
        second_bottom[i] = std::min(second_bottom[i], std::max(t, bottom[i]));
        bottom[i] = std::min(bottom[i], t);
      }
    }
  }

  Look look_along(std::size_t r, std::size_t c, const Ray& ray, std::size_t i) const {
    const double top = top_[i], bottom = bottom_[i];
    const bool clear = flat_.by_tangent && std::abs(top) < kVertical &&
                       std::abs(bottom) < kVertical && alone(second_top_[i], top) &&
                       alone(second_bottom_[i], bottom);
    if (clear) {
      // Unrivalled extremes: their distances matter only for the flatness distance.
      double high_at = 0.0, low_at = 0.0;
      if (flat_.D > 0.0) {
        high_at = first_distance(r, c, ray, top);
        low_at = first_distance(r, c, ray, bottom);
      }
      const int high = compare_tangents(std::abs(top), flat_.tangent_at_distance(high_at));
      const int low = compare_tangents(std::abs(bottom), flat_.tangent_at_distance(low_at));
      if (high < 0 && low < 0) return Look::Neither;
      const int order = compare_tangents(std::abs(top), std::abs(bottom));
      if (high != 0 && low != 0 && order != 0) return order > 0 ? Look::Rising : Look::Falling;
    }
    return terrain::classify(extreme<1>(r, c, ray, top, kNoHighest),
                             extreme<-1>(r, c, ray, bottom, kNoLowest), flat_);
  }

  // Whether no other tangent can share the extreme's angle.
  static bool alone(double runner_up, double extreme) {
    return std::abs(runner_up) == kInf || compare_tangents(runner_up, extreme) != 0;
  }

  // The distance of the first step whose tangent is `t`.
  double first_distance(std::size_t r, std::size_t c, const Ray& ray, double t) const {
    const double z0 = dem_.data(r, c);
    for (std::size_t n = border_; n <= last_step(r, c, ray); ++n)
      if (tangent(z0, value(r, c, ray, n), ray, n) == t) return ray.distance[n - 1];
    return 0.0;
  }

  // The cell with the largest (Sign = 1) or smallest (Sign = -1) elevation
  // angle, the first if several share it, walked with the angles wherever the
  // tangents come close to the extreme tangent; the start extreme if no angle
  // passes it.
  template <int Sign>
  Sight extreme(std::size_t r, std::size_t c, const Ray& ray, double extreme_tangent,
                const Sight& start) const {
    if (Sign * extreme_tangent == -kInf) return start;
    const double z0 = dem_.data(r, c);
    Sight chosen = start;
    double chosen_angle = -kInf;
    for (std::size_t n = border_; n <= last_step(r, c, ray); ++n) {
      const double v = value(r, c, ray, n);
      const double t = tangent(z0, v, ray, n);
      if (std::isnan(t) || compare_tangents(t, extreme_tangent) != 0) continue;
      const Sight s{v - z0, ray.distance[n - 1], t};
      const double angle = Sign * s.angle();
      if (angle > chosen_angle) {
        chosen = s;
        chosen_angle = angle;
      }
    }
    // Near-vertical views may round to the start angle, which they do not pass.
    return chosen_angle > Sign * start.angle() ? chosen : start;
  }

  const Raster<double>& dem_;
  const std::array<Ray, 8>& rays_;
  const Flatness& flat_;
  std::size_t border_;
  std::vector<double> top_, second_top_, bottom_, second_bottom_;  // per cell of the stretch
  std::vector<int> rising_, falling_;
};
}  // namespace

Raster<std::uint8_t> geomorphons(const Raster<double>& dem, const GeomorphonParams& params) {
  if (params.radius == 0) throw Error::algorithm("Radius must be > 0");
  if (params.skip >= params.radius)
    throw Error::algorithm("Skip radius must be at least 1 cell smaller than the search radius");
  if (params.flatness <= 0.0) throw Error::algorithm("Flatness threshold must be greater than 0");
  if (dem.has_no_cells())
    return Raster<std::uint8_t>{Grid<std::uint8_t>(dem.rows(), dem.cols()), dem.transform, dem.crs,
                                std::uint8_t{0}};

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
    Ray& ray = rays[k];
    ray.dr = kDirections[k].dr;
    ray.dc = kDirections[k].dc;
    const double step = ray.dr != 0 && ray.dc != 0 ? cell * kSqrt2 : cell;
    for (std::size_t n = 1; n <= longest && double(n) * step < search; ++n) {
      ray.distance.push_back(double(n) * step);
      ray.inverse.push_back(1.0 / (double(n) * step));
    }
  }

  // Stretches of a row short enough for the per-cell extremes to stay in cache.
  constexpr std::size_t kStretch = 256;
  const std::size_t border = params.skip + 1;
  const AxisBand band_r = axis_band(rows, border), band_c = axis_band(cols, border);
  auto codes = par_map_rows<std::uint8_t>(
      rows, cols,
      [&](std::size_t r, std::span<std::uint8_t> out) {
        if (r < band_r.begin || r >= band_r.end) return;
        RowClassifier row(dem, rays, flat, border);
        for (std::size_t c = band_c.begin; c < band_c.end; c += kStretch)
          row.classify(r, c, std::min(band_c.end, c + kStretch), out);
      },
      std::uint8_t{0});
  return Raster<std::uint8_t>{std::move(codes), dem.transform, dem.crs, std::uint8_t{0}};
}

}  // namespace velmora::terrain
