// Viewsheds from one observer cell.
//
// Line of sight: one ray to every cell of the perimeter of the square of
// half-width R around the observer, walked cell by cell; a cell is visible on
// a ray when its sight line is at least as steep as the steepest terrain sight
// line before it. Rays run in parallel and mark the cells they see directly in
// the output: marks only ever set a cell to 1, so the order of the rays does
// not matter and the result is the same for any number of threads.
//
// XDraw (Franklin and Ray, 1994): cells are visited in rings of growing
// distance; each takes as its horizon an interpolation of the horizons of the
// two neighbours one step nearer the observer. Both neighbours are always
// strictly nearer, so visiting the square rings outward (each ring's corners
// after its sides, since a corner leans on a side cell of its own ring) gives
// exactly the result of visiting cells in order of distance, without sorting.

#include "terrain/viewshed.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "cancellation.hpp"
#include "pool.hpp"
#include "raster/convert.hpp"

namespace velmora::terrain {

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kEarthDiameter = 12742000.0;  // metres

// The validated observer and what every sight line shares.
struct Sight {
  std::int64_t row, col;
  double eye;            // elevation of the eye
  double cell;           // |cell_size|
  double target_height;
  bool curvature;
  double refraction;

  // Drop of a cell at distance d below the observer's tangent plane.
  double drop(double d) const noexcept {
    return curvature ? (1.0 - refraction) * d * d / kEarthDiameter : 0.0;
  }
};

Sight place_observer(const Raster<double>& dem, const ViewshedParams& p) {
  if (p.observer_row >= dem.rows() || p.observer_col >= dem.cols())
    throw Error::index_out_of_bounds(p.observer_row, p.observer_col, dem.rows(), dem.cols());
  const double eye = dem.data(p.observer_row, p.observer_col) + p.observer_height;
  if (std::isnan(eye)) throw Error::algorithm("Observer is on NaN cell");
  return {std::int64_t(p.observer_row), std::int64_t(p.observer_col), eye,
          std::abs(dem.transform.pixel_width), p.target_height, p.earth_curvature,
          p.refraction_coeff};
}

std::size_t default_radius(const Raster<double>& dem, std::size_t max_radius) {
  return max_radius == 0 ? std::max(dem.rows(), dem.cols()) : max_radius;
}

struct Offset {
  std::int64_t dr, dc;
};

// Target t of the 8R cells on the perimeter of the square of half-width R,
// relative to the observer, in angular order (clockwise from the north-west
// corner), so that rays cast one after another pass through neighbouring cells
// and share the cache. The order of the rays does not change the result.
Offset perimeter_target(std::int64_t t, std::int64_t R) {
  const std::int64_t side = t / (2 * R), i = t % (2 * R);
  switch (side) {
    case 0: return {-R, -R + i};  // north side, westward first
    case 1: return {-R + i, R};   // east side, downward
    case 2: return {R, R - i};    // south side, back west
    default: return {R - i, -R};  // west side, upward
  }
}

class LineOfSight {
 public:
  LineOfSight(const Raster<double>& dem, const Sight& sight, std::uint8_t* visible)
      : dem_(dem), sight_(sight), visible_(visible) {}

  // Casts the ray to `target` in n steps. The cells it sees are gathered in
  // `seen` (room for n) without a branch, since whether the next cell is seen
  // is as unpredictable as the terrain, and marked once the ray has ended.
  void cast(Offset target, std::int64_t n, std::vector<std::size_t>& seen) const {
    const std::size_t count = walk(target, n, seen.data());
    for (std::size_t i = 0; i < count; ++i) mark(seen[i]);
  }

 private:
  // The ray's steps; returns how many cells it saw.
  std::size_t walk(Offset target, std::int64_t n, std::size_t* seen) const {
    const Sight sight = sight_;  // local, so that the stores into `seen` cannot touch it
    const double step_r = double(target.dr) / double(n), step_c = double(target.dc) / double(n);
    const auto rows = std::int64_t(dem_.rows()), cols = std::int64_t(dem_.cols());
    const double* cells = dem_.data.data();
    double max_gradient = -std::numeric_limits<double>::infinity();
    std::size_t count = 0;
    for (std::int64_t k = 1; k <= n; ++k) {
      const std::int64_t col = round_to_i64(double(sight.col) + double(k) * step_c);
      const std::int64_t row = round_to_i64(double(sight.row) + double(k) * step_r);
      if (row < 0 || row >= rows || col < 0 || col >= cols) break;  // never comes back
      const std::size_t at = std::size_t(row) * std::size_t(cols) + std::size_t(col);
      const double z = cells[at];
      if (std::isnan(z)) break;
      const double dr = double(row - sight.row), dc = double(col - sight.col);
      const double d = sight.cell * std::sqrt(dr * dr + dc * dc);
      if (d < kMachineEpsilon) continue;
      const double z_seen = z - sight.drop(d);
      const double gradient = (z_seen - sight.eye) / d;
      // With no target height the target's sight line is the terrain's own
      // (at most the sign of a zero differs, which no comparison sees).
      const double target_gradient =
          sight.target_height == 0.0 ? gradient
                                     : (z_seen + sight.target_height - sight.eye) / d;
      seen[count] = at;
      count += target_gradient >= max_gradient;
      if (gradient > max_gradient) max_gradient = gradient;  // NaN changes nothing
    }
    return count;
  }

  void mark(std::size_t i) const noexcept {
    std::atomic_ref<std::uint8_t> cell(visible_[i]);
    if (!cell.load(std::memory_order_relaxed)) cell.store(1, std::memory_order_relaxed);
  }

  const Raster<double>& dem_;
  const Sight& sight_;
  std::uint8_t* visible_;
};

}  // namespace

Raster<std::uint8_t> viewshed(const Raster<double>& dem, const ViewshedParams& params) {
  const Sight sight = place_observer(dem, params);
  // Beyond the longer side a larger square reaches no further cell.
  const auto R = std::int64_t(
      std::min(default_radius(dem, params.max_radius), std::max(dem.rows(), dem.cols())));
  auto out = Raster<std::uint8_t>::with_same_meta(dem, dem.rows(), dem.cols());
  out.data(std::size_t(sight.row), std::size_t(sight.col)) = 1;
  const LineOfSight rays(dem, sight, out.data.data());
  parallel_blocks(std::int64_t{0}, 8 * R,
                  carrying_cancellation([&](std::int64_t first, std::int64_t last) {
                    std::vector<std::size_t> seen(static_cast<std::size_t>(R));
                    for (std::int64_t t = first; t != last; ++t)
                      rays.cast(perimeter_target(t, R), R, seen);
                  }));
  return out;
}

namespace {

class XDraw {
 public:
  XDraw(const Raster<double>& dem, const Sight& sight, double radius)
      : dem_(dem), sight_(sight), radius_(radius),
        rows_(std::int64_t(dem.rows())), cols_(std::int64_t(dem.cols())),
        horizon_(Grid<double>::filled(dem.rows(), dem.cols(),
                                      -std::numeric_limits<double>::infinity())),
        visible_(dem.rows(), dem.cols()) {}

  Grid<std::uint8_t> run() && {
    visible_(std::size_t(sight_.row), std::size_t(sight_.col)) = 1;
    const std::int64_t last_ring = std::max(
        {sight_.row, rows_ - 1 - sight_.row, sight_.col, cols_ - 1 - sight_.col});
    for (std::int64_t m = 1; m <= last_ring; ++m) {
      throw_if_cancelled();  // once a ring: a poll costs nothing next to its 8m cells
      // The nearest cells of ring m are m away; none lies in the disc once they don't.
      if (!(std::sqrt(double(std::uint64_t(m) * std::uint64_t(m))) <= radius_)) break;
      // Only the parts of the sides inside the grid, so that a long, thin grid
      // costs its cells and not the square of its length. Side cells lean on
      // earlier rings only, so their order within the ring does not matter.
      const auto [c0, c1] = side_span(sight_.col, cols_, m);
      const auto [r0, r1] = side_span(sight_.row, rows_, m);
      for (const std::int64_t dr : {-m, m})
        if (inside(sight_.row + dr, rows_))
          for (std::int64_t i = c0; i <= c1; ++i) visit(dr, i);
      for (const std::int64_t dc : {-m, m})
        if (inside(sight_.col + dc, cols_))
          for (std::int64_t i = r0; i <= r1; ++i) visit(i, dc);
      for (std::int64_t dr : {-m, m})
        for (std::int64_t dc : {-m, m}) visit(dr, dc);
    }
    return std::move(visible_);
  }

 private:
  static bool inside(std::int64_t at, std::int64_t size) noexcept { return at >= 0 && at < size; }

  // The offsets -m + 1 .. m - 1 along a side of ring m that fall inside the
  // grid, seen from `origin` on an axis of `size` cells (empty when c0 > c1).
  static std::pair<std::int64_t, std::int64_t> side_span(std::int64_t origin, std::int64_t size,
                                                          std::int64_t m) noexcept {
    return {std::max(-m + 1, -origin), std::min(m - 1, size - 1 - origin)};
  }

  double horizon_at(std::int64_t r, std::int64_t c) const noexcept {
    if (r < 0 || r >= rows_ || c < 0 || c >= cols_) return -std::numeric_limits<double>::infinity();
    return horizon_(std::size_t(r), std::size_t(c));
  }

  void visit(std::int64_t dr, std::int64_t dc) {
    const std::int64_t r = sight_.row + dr, c = sight_.col + dc;
    if (r < 0 || r >= rows_ || c < 0 || c >= cols_) return;
    const std::uint64_t key = std::uint64_t(dr * dr) + std::uint64_t(dc * dc);
    const double reach = std::sqrt(double(key));
    if (!(reach <= radius_)) return;
    const double z = dem_.data(std::size_t(r), std::size_t(c));
    if (std::isnan(z)) return;
    const double d = reach * sight_.cell;
    if (d < kMachineEpsilon) return;
    const double z_seen = z - sight_.drop(d);

    const std::int64_t sr = (dr > 0) - (dr < 0), sc = (dc > 0) - (dc < 0);
    const std::int64_t adr = dr < 0 ? -dr : dr, adc = dc < 0 ? -dc : dc;
    double a, b, t;
    if (adr >= adc) {  // mainly along rows
      a = horizon_at(r - sr, c);
      b = dc == 0 ? a : horizon_at(r - sr, c - sc);
      t = double(adc) / double(adr);
    } else {
      a = horizon_at(r, c - sc);
      b = dr == 0 ? a : horizon_at(r - sr, c - sc);
      t = double(adr) / double(adc);
    }
    const double nearer = t <= 0.0 ? a : t >= 1.0 ? b : b * t + (1.0 - t) * a;

    if ((z_seen + sight_.target_height - sight_.eye) / d >= nearer)
      visible_(std::size_t(r), std::size_t(c)) = 1;
    const double g = (z_seen - sight_.eye) / d;
    horizon_(std::size_t(r), std::size_t(c)) =
        std::isnan(nearer) ? g : std::isnan(g) ? nearer : std::max(g, nearer);
  }

  const Raster<double>& dem_;
  const Sight& sight_;
  double radius_;
  std::int64_t rows_, cols_;
  Grid<double> horizon_;
  Grid<std::uint8_t> visible_;
};

}  // namespace

Raster<std::uint8_t> viewshed_xdraw(const Raster<double>& dem, const ViewshedParams& params) {
  const Sight sight = place_observer(dem, params);
  auto out = Raster<std::uint8_t>::with_same_meta(dem, 0, 0);
  out.data = XDraw(dem, sight, double(default_radius(dem, params.max_radius))).run();
  return out;
}

}  // namespace velmora::terrain
