#include "temporal/pair_slopes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "double_double.hpp"

namespace velmora::temporal {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
// Scaled values and times lie in [-1, 1) and distinct ones lie at least
// kClosest apart, as do non-zero times from 0: so differences are 0 or at
// least kClosest in size, slopes 0 or between kClosest / 2 and 2 / kClosest,
// and every product and rounding error met in a comparison stays far from
// underflow.
constexpr double kClosest = 0x1p-399;

// The sign of an exact sum of doubles: the terms are gathered into a
// non-overlapping expansion (Shewchuk's grow-expansion), whose largest
// non-zero component carries the sign.
template <std::size_t N>
int sign_of_sum(const std::array<double, N>& terms) {
  std::array<double, N> expansion{};
  std::size_t length = 0;
  for (double term : terms) {
    double carry = term;
    for (std::size_t i = 0; i < length; ++i) {
      const DoubleDouble s = two_sum(carry, expansion[i]);
      expansion[i] = s.lo;
      carry = s.hi;
    }
    expansion[length++] = carry;
  }
  for (std::size_t i = length; i-- > 0;)
    if (expansion[i] != 0.0) return expansion[i] > 0.0 ? 1 : -1;
  return 0;
}

// The sign of (yi - yj) - theta * (ti - tj), exactly.
int exact_key_order(double yi, double yj, double ti, double tj, double theta) {
  const DoubleDouble dy = two_sum(yi, -yj), dt = two_sum(ti, -tj);
  const DoubleDouble p = two_prod(theta, dt.hi), q = two_prod(theta, dt.lo);
  return sign_of_sum(std::array{dy.lo, dy.hi, -p.lo, -p.hi, -q.lo, -q.hi});
}

// Thresholds further out, or closer to 0, than any non-zero slope can be
// split the pairs alike: moved to the edge of that range, they keep every
// product in range.
double clamp_threshold(double theta) {
  if (theta == 0.0) return 0.0;
  const double size = std::clamp(std::abs(theta), PairSlopes::kSmallestSlope, PairSlopes::kSlopeLimit);
  return std::copysign(size, theta);
}

std::uint64_t pairs_within(std::uint64_t count) { return count * (count - 1) / 2; }

// The power of two that scales `largest` into [0.5, 1).
int scale_exponent(double largest) { return largest == 0.0 ? 0 : -std::ilogb(largest) - 1; }

// Scales `in` by 2^exponent into `out`; false unless every value comes back
// unchanged (none fell below the normal range).
bool scale(std::span<const double> in, int exponent, std::vector<double>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = std::ldexp(in[i], exponent);
    if (std::ldexp(out[i], -exponent) != in[i]) return false;
  }
  return true;
}

// The smallest gap between distinct values, listed in ascending `order`
// (infinity when all are equal).
double closest(std::span<const std::uint32_t> order, const std::vector<double>& values) {
  double gap = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < order.size(); ++k) {
    const double step = values[order[k]] - values[order[k - 1]];
    if (step != 0.0) gap = std::min(gap, step);
  }
  return gap;
}

}  // namespace

bool PairSlopes::assign(std::span<const double> y, std::span<const double> t) {
  const std::size_t n = y.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  double largest_y = 0.0, largest_t = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(t[i])) return false;
    largest_y = std::max(largest_y, std::abs(y[i]));
    largest_t = std::max(largest_t, std::abs(t[i]));
  }
  if (!(largest_y < 0x1p1022 && largest_t < 0x1p1022)) return false;
  const int y_exponent = scale_exponent(largest_y), t_exponent = scale_exponent(largest_t);
  if (!scale(y, y_exponent, y_) || !scale(t, t_exponent, t_)) return false;
  for (double time : t_)
    if (time != 0.0 && !(std::abs(time) >= kClosest)) return false;

  // By value, then time: the spacing of values, and the zero slopes (equal
  // values at distinct times).
  order_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t i, std::uint32_t j) {
    return y_[i] != y_[j] ? y_[i] < y_[j] : t_[i] != t_[j] ? t_[i] < t_[j] : i < j;
  });
  const double y_gap = closest(order_, y_);
  if (!(y_gap >= kClosest)) return false;
  zero_slopes_ = 0;
  for (std::size_t begin = 0; begin < n;) {
    const double value = y_[order_[begin]];
    std::size_t end = begin;
    std::uint64_t same_time = 0;
    while (end < n && y_[order_[end]] == value) {
      std::size_t run = end + 1;
      while (run < n && y_[order_[run]] == value && t_[order_[run]] == t_[order_[end]]) ++run;
      same_time += pairs_within(run - end);
      end = run;
    }
    zero_slopes_ += pairs_within(end - begin) - same_time;
    begin = end;
  }
  // The base order of every count: time, then value, then index.
  by_time_ = order_;
  std::sort(by_time_.begin(), by_time_.end(), [&](std::uint32_t i, std::uint32_t j) {
    return t_[i] != t_[j] ? t_[i] < t_[j] : y_[i] != y_[j] ? y_[i] < y_[j] : i < j;
  });
  const double t_gap = closest(by_time_, t_);
  if (!(t_gap >= kClosest)) return false;
  // Non-zero slopes are at least y_gap / 2 and at most 2 / t_gap in size, times
  // 2^(t_exponent - y_exponent) unscaled: they must stay normal doubles there,
  // so that a slope's rounding is relative only.
  if (y_gap != std::numeric_limits<double>::infinity() && t_gap != std::numeric_limits<double>::infinity() &&
      !(std::ldexp(y_gap / 2.0, t_exponent - y_exponent) >= 0x1p-1020 &&
        std::ldexp(2.0 / t_gap, t_exponent - y_exponent) <= 0x1p1020))
    return false;
  pairs_ = pairs_within(n);
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && t_[by_time_[end]] == t_[by_time_[begin]]) ++end;
    pairs_ -= pairs_within(end - begin);
    begin = end;
  }
  return true;
}

void PairSlopes::compute_keys(double theta) {
  keys_.resize(size());
  for (std::size_t i = 0; i < size(); ++i) keys_[i] = y_[i] - theta * t_[i];
  // Each rounded key is within 2.01 u (1 + |theta|) of its exact value (values
  // and times are below 1 in size); a rounded difference beyond twice that,
  // with room to spare, has the sign of the exact one.
  key_tolerance_ = 8.0 * kUnitRoundoff * (1.0 + std::abs(theta));
}

bool PairSlopes::before(std::uint32_t i, std::uint32_t j, double theta, Ties ties) const {
  const double difference = keys_[i] - keys_[j];
  int order;
  if (difference > key_tolerance_) order = 1;
  else if (difference < -key_tolerance_) order = -1;
  else order = exact_key_order(y_[i], y_[j], t_[i], t_[j], theta);
  if (order != 0) return order < 0;
  if (t_[i] != t_[j]) return (t_[i] < t_[j]) == (ties == Ties::earlier_first);
  return i < j;
}

std::uint64_t PairSlopes::count_below(double theta) {
  theta = clamp_threshold(theta);
  compute_keys(theta);
  // In time order (equal times by value, which is their key order at every
  // threshold), a pair is out of key order exactly when its slope is below
  // theta; pairs whose keys tie have slope theta and keep their order.
  order_ = by_time_;
  return sort_counting_inversions(std::span<std::uint32_t>(order_), scratch_,
                                  [&](std::uint32_t i, std::uint32_t j) {
                                    return before(i, j, theta, Ties::earlier_first);
                                  });
}

void PairSlopes::sort_by_keys(double theta, Ties ties, std::vector<std::uint32_t>& order) {
  theta = clamp_threshold(theta);
  compute_keys(theta);
  order = by_time_;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t i, std::uint32_t j) { return before(i, j, theta, ties); });
}

}  // namespace velmora::temporal
