#include "fluvial/divide_trace.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "cancellation.hpp"
#include "fluvial/nearest_point_tree.hpp"

namespace velmora::fluvial {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// How far around the current midpoint the lattice is searched (in half
// cells) before the tree takes over.
constexpr std::int64_t kLatticeReach = 8;

struct Point {
  double x, y;
};

struct Step {
  enum Kind { Found, Far, None } kind;
  double distance2 = kInf;
  std::uint32_t index = 0;
};

class DivideTrace {
 public:
  DivideTrace(const Raster<std::int32_t>& basins, std::int32_t a, std::int32_t b,
              std::span<const PairLocation> pairs)
      : basins_(basins), a_(a), b_(b), pairs_(pairs), taken_(pairs.size(), 0) {
    const GeoTransform& t = basins.transform;
    const double pw = std::fabs(t.pixel_width), ph = std::fabs(t.pixel_height);
    // Midpoints lie on a lattice of half cells; without rotation, two of them
    // k lattice steps apart (in the larger direction) are at least k half
    // cells apart, which bounds what a search of the lattice around a point
    // can have missed. Coordinates carry rounding errors of a few units in
    // the last place of the largest coordinate, which the bound gives away.
    lattice_ = t.row_rotation == 0.0 && t.col_rotation == 0.0 && std::isfinite(pw) &&
               std::isfinite(ph) && pw > 0.0 && ph > 0.0;
    half_cell_ = std::min(pw, ph) * 0.5;
    const double extent = std::fabs(t.origin_x) + std::fabs(t.origin_y) +
                          (double(basins.cols()) + 1.0) * pw + (double(basins.rows()) + 1.0) * ph;
    coordinate_error_ = 8.0 * DBL_EPSILON * extent;
  }

  bool reaches(double min_length) {
    const std::size_t n = pairs_.size();
    if (n < 2) return false;
    // n - 1 steps, none longer than the midpoints' bounding box: a divide
    // that could not get there even at twice that length (rounding included)
    // is settled without a trace. With cell sizes so small that squared
    // distances underflow, every step would tie at 0 and defeat both searches.
    if (2.0 * double(n - 1) * longest_step() < min_length) return false;
    std::uint32_t current = 0;
    taken_[0] = 1;
    std::size_t remaining = n - 1;
    double length = 0.0;
    CancellationPoll poll;
    while (remaining > 0) {
      poll();
      const Step step = nearest(current, length, min_length);
      if (step.kind == Step::Far) return true;
      if (step.kind == Step::None) break;
      length += std::sqrt(step.distance2);
      take(step.index);
      --remaining;
      // The length only grows, so once it gets there the test is settled.
      if (length >= min_length) return true;
      current = step.index;
    }
    return false;
  }

 private:
  Point midpoint(std::uint32_t k) const {
    const PairLocation loc = pairs_[k];
    const std::size_t cell = loc / 2, cols = basins_.cols();
    const std::size_t r = cell / cols, c = cell % cols;
    const std::size_t r2 = (loc & 1) ? r + 1 : r, c2 = (loc & 1) ? c : c + 1;
    const auto [xa, ya] = basins_.transform.pixel_to_geo_corner(double(c) + 0.5, double(r) + 0.5);
    const auto [xb, yb] = basins_.transform.pixel_to_geo_corner(double(c2) + 0.5, double(r2) + 0.5);
    return {(xa + xb) * 0.5, (ya + yb) * 0.5};
  }

  // Doubled lattice: cell centre (r, c) at (2r + 1, 2c + 1).
  std::pair<std::int64_t, std::int64_t> lattice_of(std::uint32_t k) const {
    const PairLocation loc = pairs_[k];
    const auto cell = std::int64_t(loc / 2), cols = std::int64_t(basins_.cols());
    const std::int64_t r = cell / cols, c = cell % cols;
    return (loc & 1) ? std::pair{2 * r + 2, 2 * c + 1} : std::pair{2 * r + 1, 2 * c + 2};
  }

  // The untaken pair of this basin pair at lattice position (R, C), if any.
  std::optional<std::uint32_t> untaken_at(std::int64_t R, std::int64_t C) const {
    const auto rows = std::int64_t(basins_.rows()), cols = std::int64_t(basins_.cols());
    std::int64_t r, c, r2, c2;
    if (R % 2 == 1 && C % 2 == 0 && C >= 2) {
      r = r2 = (R - 1) / 2, c = C / 2 - 1, c2 = c + 1;
    } else if (R % 2 == 0 && C % 2 == 1 && R >= 2) {
      r = R / 2 - 1, r2 = r + 1, c = c2 = (C - 1) / 2;
    } else {
      return std::nullopt;
    }
    if (r < 0 || r2 >= rows || c < 0 || c2 >= cols) return std::nullopt;
    const std::int32_t u = basins_.data(std::size_t(r), std::size_t(c));
    const std::int32_t v = basins_.data(std::size_t(r2), std::size_t(c2));
    if (!((u == a_ && v == b_) || (u == b_ && v == a_))) return std::nullopt;
    const PairLocation loc = PairLocation(r * cols + c) * 2 + (r2 != r ? 1 : 0);
    const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), loc);
    const auto k = static_cast<std::uint32_t>(at - pairs_.begin());
    if (at == pairs_.end() || *at != loc || taken_[k]) return std::nullopt;
    return k;
  }

  Step nearest(std::uint32_t current, double length, double min_length) {
    const Point q = midpoint(current);
    if (lattice_ && std::isfinite(q.x) && std::isfinite(q.y)) {
      const auto [R0, C0] = lattice_of(current);
      Step best{Step::None};
      for (std::int64_t K = 1; K <= kLatticeReach; ++K) {
        for (std::int64_t dr = -K; dr <= K; ++dr) {
          const std::int64_t dc_step = (dr == -K || dr == K) ? 1 : 2 * K;
          for (std::int64_t dc = -K; dc <= K; dc += dc_step) {
            if ((dr + dc) % 2 != 0) continue;  // not a midpoint
            const auto k = untaken_at(R0 + dr, C0 + dc);
            if (!k) continue;
            const Point p = midpoint(*k);
            const double dx = p.x - q.x, dy = p.y - q.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best.distance2 || (d2 == best.distance2 && *k < best.index))
              best = {Step::Found, d2, *k};
          }
        }
        // Every midpoint not yet looked at is at least this far away.
        const double beyond = (half_cell_ * double(K + 1) - coordinate_error_) * (1.0 - 1e-9);
        if (!(beyond > 0.0)) continue;
        if (best.kind == Step::Found && best.distance2 < beyond * beyond) return best;
        // Nothing near and the nearest one, wherever it is, ends the test.
        if (best.kind == Step::None && length + beyond >= min_length && all_within_reach())
          return {Step::Far};
      }
    }
    if (!tree_) build_tree();
    const auto found = tree_->nearest(q.x, q.y);
    if (!(found.distance2 < kInf)) return {Step::None};
    return {Step::Found, found.distance2, found.index};
  }

  // Whether every midpoint has finite coordinates and every distance between
  // two of them is finite, so that an untaken one is always a next step.
  bool all_within_reach() { return longest_step() < kInf; }

  // The diagonal of the midpoints' bounding box, which no step exceeds (the
  // differences, squares and root all round monotonically); +inf unless every
  // coordinate and the diagonal are finite.
  double longest_step() {
    if (!longest_step_) {
      double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
      bool finite = true;
      for (std::uint32_t k = 0; k < pairs_.size() && finite; ++k) {
        const Point p = midpoint(k);
        finite = std::isfinite(p.x) && std::isfinite(p.y);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      const double w = x1 - x0, h = y1 - y0, diagonal = std::sqrt(w * w + h * h);
      longest_step_ = finite && std::isfinite(diagonal) ? diagonal : kInf;
    }
    return *longest_step_;
  }

  void build_tree() {
    xs_.resize(pairs_.size());
    ys_.resize(pairs_.size());
    for (std::uint32_t k = 0; k < pairs_.size(); ++k) {
      const Point p = midpoint(k);
      xs_[k] = p.x;
      ys_[k] = p.y;
    }
    tree_ = std::make_unique<NearestPointTree>(xs_, ys_);
    for (std::uint32_t k = 0; k < pairs_.size(); ++k)
      if (taken_[k]) tree_->remove(k);
  }

  void take(std::uint32_t k) {
    taken_[k] = 1;
    if (tree_) tree_->remove(k);
  }

  const Raster<std::int32_t>& basins_;
  std::int32_t a_, b_;
  std::span<const PairLocation> pairs_;
  std::vector<std::uint8_t> taken_;
  bool lattice_ = false;
  double half_cell_ = 0.0, coordinate_error_ = 0.0;
  std::optional<double> longest_step_;
  std::vector<double> xs_, ys_;
  std::unique_ptr<NearestPointTree> tree_;
};

}  // namespace

bool divide_reaches(const Raster<std::int32_t>& basins, std::int32_t a, std::int32_t b,
                    std::span<const PairLocation> pairs, double min_length) {
  return DivideTrace(basins, a, b, pairs).reaches(min_length);
}

}  // namespace velmora::fluvial
