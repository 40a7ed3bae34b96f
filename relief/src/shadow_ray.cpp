#include "shadow_ray.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "par_map.hpp"

namespace velmora::relief {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kOneEleventh = 0.09090909090909091;

// The walk of one ray from (r0, c0): visit(k, z, row, col) for each step
// inside the grid (at position (row, col)) until visit returns false.
template <class Visit>
void walk_ray(const Grid<double>& dem, std::size_t r0, std::size_t c0, double dr, double dc,
              std::size_t steps, Visit&& visit) {
  const double rows = double(dem.rows()), cols = double(dem.cols());
  double row = double(r0), col = double(c0);
  for (std::size_t k = 1; k <= steps; ++k) {
    row += dr;
    if (row < 0.0) return;
    col += dc;
    if (col < 0.0 || row >= rows || col >= cols) return;
    const std::size_t r = std::isnan(row) ? 0 : std::size_t(row);  // toward zero
    const std::size_t c = std::isnan(col) ? 0 : std::size_t(col);
    if (!visit(k, dem(r, c), row, col)) return;
  }
}

// The largest non-NaN value, -inf when there is none.
double highest(const Grid<double>& dem) {
  std::vector<double> by_row(dem.rows(), -std::numeric_limits<double>::infinity());
  par_for_rows(dem.rows(), [&](std::size_t r) {
    for (double v : dem.row(r))
      if (v > by_row[r]) by_row[r] = v;
  });
  double top = -std::numeric_limits<double>::infinity();
  for (double v : by_row) top = std::max(top, v);
  return top;
}

std::size_t ray_steps(const Raster<double>& dem) { return std::max(dem.rows(), dem.cols()); }

// Upper bounds of what a ray can still meet. A ray moving along the unit
// direction (dr, dc) keeps (within rounding far below a millionth of a cell)
// to the line through its position, so everything it samples later lies in
// the cells that line crosses further along. Cells are binned by the band of
// lines they meet (the perpendicular coordinate col dr - row dc, in bins one
// cell wide) and by how far along the direction they reach (row dr + col dc,
// in bins of four cells); each band keeps the maxima of its cells from each
// distance onward, as floats rounded up. A lookup is a bound, never an
// estimate: it may only be too high. On a long, thin grid across the azimuth
// the along bins grow, so that the table stays within a few entries per cell
// instead of a quarter of the length squared (coarser bins only loosen the
// bound, which decides when a walk may stop, never what it finds).
class CorridorBound {
 public:
  CorridorBound(const Grid<double>& dem, double dr, double dc) : dr_(dr), dc_(dc) {
    const double rows = double(dem.rows()), cols = double(dem.cols());
    const double corner_p[4] = {0.0, cols * dr, -rows * dc, cols * dr - rows * dc};
    const double corner_q[4] = {0.0, rows * dr, cols * dc, rows * dr + cols * dc};
    p0_ = *std::min_element(corner_p, corner_p + 4) - 2.0;
    bands_ = std::size_t(*std::max_element(corner_p, corner_p + 4) - p0_) + 3;
    const double q_min = *std::min_element(corner_q, corner_q + 4);
    const double q_max = *std::max_element(corner_q, corner_q + 4);
    const double budget = std::max(8.0 * rows * cols, 65536.0);
    along_bin_ = std::max(kAlongBin, (q_max - q_min) * double(bands_) / budget);
    q0_ = q_min - 2.0 * along_bin_;
    lengths_ = std::size_t((q_max - q0_) / along_bin_) + 3;
    ahead_.assign(bands_ * lengths_, -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < dem.rows(); ++i) {
      throw_if_cancelled();  // one thread over every cell
      for (std::size_t j = 0; j < dem.cols(); ++j) add_cell(double(i), double(j), dem(i, j));
    }
    par_for_rows(bands_, [&](std::size_t b) {  // maxima from each distance onward
      float* band = ahead_.data() + b * lengths_;
      for (std::size_t a = lengths_ - 1; a-- > 0;) band[a] = std::max(band[a], band[a + 1]);
    });
  }

  // A bound of every cell a ray now at (row, col) can sample from here on.
  double ahead(double row, double col) const noexcept {
    const double p = col * dr_ - row * dc_ - p0_, q = row * dr_ + col * dc_ - q0_;
    const std::size_t a = std::size_t(std::max(q / along_bin_ - 1.0, 0.0));
    double bound = -std::numeric_limits<double>::infinity();
    for (std::size_t b = band(p - kMargin); b <= band(p + kMargin); ++b)
      bound = std::max(bound, double(ahead_[b * lengths_ + std::min(a, lengths_ - 1)]));
    return bound;
  }

 private:
  static constexpr double kAlongBin = 4.0;  // the along bin of ordinary grids, in cells
  static constexpr double kMargin = 1e-6;

  std::size_t band(double p) const noexcept {
    return std::min(std::size_t(std::max(p, 0.0)), bands_ - 1);
  }

  // Cell (i, j) covers [i, i + 1) x [j, j + 1): it meets the lines whose
  // perpendicular coordinate lies between its corners'.
  void add_cell(double i, double j, double z) {
    if (std::isnan(z)) return;
    float value = float(z);
    if (double(value) < z) value = std::nextafter(value, std::numeric_limits<float>::infinity());
    double p_lo = std::numeric_limits<double>::infinity(), p_hi = -p_lo, q_hi = -p_lo;
    for (double di : {0.0, 1.0})
      for (double dj : {0.0, 1.0}) {
        const double p = (j + dj) * dr_ - (i + di) * dc_ - p0_;
        p_lo = std::min(p_lo, p);
        p_hi = std::max(p_hi, p);
        q_hi = std::max(q_hi, (i + di) * dr_ + (j + dj) * dc_ - q0_);
      }
    const std::size_t a = std::min(std::size_t(q_hi / along_bin_) + 1, lengths_ - 1);
    for (std::size_t b = band(p_lo - kMargin); b <= band(p_hi + kMargin); ++b) {
      float& slot = ahead_[b * lengths_ + a];
      slot = std::max(slot, value);
    }
  }

  double dr_, dc_, p0_, q0_, along_bin_;
  std::size_t bands_, lengths_;
  std::vector<float> ahead_;
};

}  // namespace

std::array<SunSample, 11> sun_samples(double azimuth, double altitude) noexcept {
  const double lo = std::fmax(altitude - 5.0, 0.5), hi = std::fmin(altitude + 5.0, 89.0);
  const double step = (hi - lo) / 10.0;
  std::array<SunSample, 11> samples;
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = {azimuth, lo + double(k) * step};
  return samples;
}

namespace {

// Largest horizon tangents along one azimuth, each walk stopping as soon as
// `Settled{}.settled(best, reach)` says that no sample still ahead, whose
// tangent can reach at most `reach`, would change what the caller needs.
template <class Settled>
Grid<double> horizon_walks(const Raster<double>& dem, double azimuth_radians,
                           const Settled& settle) {
  const double dr = -std::cos(azimuth_radians), dc = std::sin(azimuth_radians);
  const double cell = std::abs(dem.transform.pixel_width);
  const std::size_t steps = ray_steps(dem);
  std::vector<double> inverse(steps + 1);
  for (std::size_t k = 1; k <= steps; ++k) inverse[k] = 1.0 / (double(k) * cell);
  const double top = highest(dem.data);
  std::optional<CorridorBound> corridor;
  if (std::isfinite(dr) && std::isfinite(dc) && dem.rows() > 0 && dem.cols() > 0)
    corridor.emplace(dem.data, dr, dc);
  constexpr std::size_t kRefresh = 8;  // steps between corridor lookups
  return par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> z0 = dem.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c) {
      if (std::isnan(z0[c])) continue;
      Settled settled = settle;
      double best = 0.0, bound = top;
      walk_ray(dem.data, r, c, dr, dc, steps, [&](std::size_t k, double z, double row, double col) {
        if (z - z0[c] > 0.0) {
          const double t = (z - z0[c]) * inverse[k];
          if (t > best) best = t;
        }
        if (corridor && k % kRefresh == 0) bound = std::min(top, corridor->ahead(row, col));
        // inverse[k] only falls, so no later sample's tangent exceeds this
        // (NaN when no later sample can have a tangent at all).
        return !settled.settled(best, (bound - z0[c]) * inverse[k]);
      });
      out[c] = best;
    }
  });
}

// The exact horizon: settled once nothing ahead can beat the best so far.
struct ExactHorizon {
  bool settled(double best, double reach) const noexcept { return !(reach > best); }
};

// For the lit fraction only the number of sun tangents at or above the horizon
// matters: settled once nothing ahead can pass the lowest of them that the
// best so far does not exceed (the count can no longer change).
class SunTangentCount {
 public:
  explicit SunTangentCount(const std::array<double, 11>& tangents) {
    for (double t : tangents)
      if (!std::isnan(t)) ascending_[n_++] = t;  // a NaN tangent never counts
    std::sort(ascending_.begin(), ascending_.begin() + n_);
  }
  bool settled(double best, double reach) noexcept {
    if (best != best_) {
      best_ = best;
      ceiling_ = std::numeric_limits<double>::infinity();  // none left to pass
      for (std::size_t i = 0; i < n_; ++i)
        if (ascending_[i] >= best) {
          ceiling_ = ascending_[i];
          break;
        }
    }
    return !(reach > ceiling_) || ceiling_ == std::numeric_limits<double>::infinity();
  }

 private:
  std::array<double, 11> ascending_{};
  std::size_t n_ = 0;
  double best_ = std::numeric_limits<double>::quiet_NaN(), ceiling_ = 0.0;
};

}  // namespace

Grid<double> horizon_tan_map(const Raster<double>& dem, double azimuth_radians) {
  return horizon_walks(dem, azimuth_radians, ExactHorizon{});
}

Grid<double> cast_shadow_ray_mask(const Raster<double>& dem, const SunSample& sample) {
  const double azimuth = sample.azimuth * kDegToRad;
  const double dr = -std::cos(azimuth), dc = std::sin(azimuth);
  const double rise = std::tan(sample.altitude * kDegToRad) * std::abs(dem.transform.pixel_width);
  const std::size_t steps = ray_steps(dem);
  const double top = highest(dem.data);
  const bool climbing = !(rise < 0.0);  // the ray never sinks (NaN: it never compares)
  return par_map_rows(dem.rows(), dem.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> z0 = dem.data.row(r);
    for (std::size_t c = 0; c < out.size(); ++c) {
      if (std::isnan(z0[c])) continue;
      double height = z0[c], lit = 1.0;
      walk_ray(dem.data, r, c, dr, dc, steps, [&](std::size_t, double z, double, double) {
        height += rise;
        if (!std::isnan(z) && z > height) {
          lit = 0.0;
          return false;
        }
        // A ray that climbs above the highest cell stays lit.
        return !(climbing && !(top > height));
      });
      out[c] = lit;
    }
  });
}

Raster<double> lit_fraction(const Raster<double>& dem, double azimuth, double altitude) {
  const std::array<SunSample, 11> samples = sun_samples(azimuth, altitude);
  bool one_azimuth = true;
  for (const SunSample& s : samples)
    one_azimuth &= std::abs(s.azimuth * kDegToRad - samples[0].azimuth * kDegToRad) <=
                   0.008726646259971648;  // pi / 360: false for a NaN difference
  Grid<double> lit;
  if (one_azimuth) {
    // A cell is lit by a sample whose tangent reaches its horizon tangent; the
    // walks need settle only how many do.
    std::array<double, 11> sun_tangent;
    for (std::size_t k = 0; k < 11; ++k) sun_tangent[k] = std::tan(samples[k].altitude * kDegToRad);
    lit = horizon_walks(dem, samples[0].azimuth * kDegToRad, SunTangentCount(sun_tangent));
    par_for_rows(lit.rows(), [&](std::size_t r) {
      for (double& h : lit.row(r)) {
        if (std::isnan(h)) continue;
        int count = 0;
        for (double t : sun_tangent) count += h <= t;
        h = double(count) * kOneEleventh;
      }
    });
  } else {
    lit = Grid<double>(dem.rows(), dem.cols());
    for (const SunSample& s : samples) {
      const Grid<double> mask = cast_shadow_ray_mask(dem, s);
      par_for_rows(lit.rows(), [&](std::size_t r) {
        const std::span<const double> m = mask.row(r);
        const std::span<double> sum = lit.row(r);
        for (std::size_t c = 0; c < sum.size(); ++c) {
          if (std::isnan(m[c])) sum[c] = m[c];
          else if (!std::isnan(sum[c])) sum[c] = m[c] * kOneEleventh + sum[c];
        }
      });
    }
  }
  return Raster<double>::derived_from(dem, std::move(lit));
}

}  // namespace velmora::relief
