#include "temporal/sen_slope.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora::temporal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kUnitRoundoff = 0x1p-53;

// Keys that order doubles as the doubles themselves (NaN excluded; -0 counts
// as +0).
std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}
double from_order_key(std::uint64_t key) {
  return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t(1) << 63) : ~key);
}

// Moves the values for which `goes_first` holds to the front and returns how
// many there are. Every step swaps and advances by the test's outcome, with no
// branch on it: slopes of noisy data are in random order, and mispredicted
// branches were most of the cost of a general-purpose selection.
template <class Test>
std::size_t partition(std::span<double> values, Test&& goes_first) {
  std::size_t front = 0;
  for (double& slot : values) {
    const double v = slot;
    const bool first = goes_first(v);
    slot = values[front];
    values[front] = v;
    front += first;
  }
  return front;
}

// The k-th smallest (from 0) of `values`, which it reorders: quickselect with a
// median-of-three pivot and a three-way split, so runs of equal values end it.
double kth_smallest(std::span<double> values, std::size_t k) {
  while (values.size() > 16) {
    const double a = values.front(), b = values[values.size() / 2], c = values.back();
    const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    const std::size_t less = partition(values, [&](double v) { return v < pivot; });
    if (k < less) {
      values = values.first(less);
      continue;
    }
    const std::size_t not_greater =
        less + partition(values.subspan(less), [&](double v) { return v <= pivot; });
    if (k < not_greater) return pivot;
    values = values.subspan(not_greater);
    k -= not_greater;
  }
  std::sort(values.begin(), values.end());
  return values[k];
}

}  // namespace

void SenSlope::ValueCounts::clear() {
  pending_.clear();
  counted_.clear();
}

void SenSlope::ValueCounts::add(double value) {
  // Values seen before are counted at once; new ones wait to be sorted in.
  const auto known = std::lower_bound(counted_.begin(), counted_.end(), value,
                                      [](const auto& entry, double v) { return entry.first < v; });
  if (known != counted_.end() && known->first == value) {
    ++known->second;
    return;
  }
  pending_.push_back(value);
  if (pending_.size() == 4096) fold();
}

void SenSlope::ValueCounts::fold() {
  std::sort(pending_.begin(), pending_.end());
  merged_.clear();
  auto counted = counted_.begin();
  for (std::size_t i = 0; i < pending_.size();) {
    const double value = pending_[i];
    std::size_t end = i + 1;
    while (end < pending_.size() && pending_[end] == value) ++end;
    for (; counted != counted_.end() && counted->first < value; ++counted) merged_.push_back(*counted);
    std::uint64_t count = end - i;
    if (counted != counted_.end() && counted->first == value) count += (counted++)->second;
    merged_.emplace_back(value, count);
    i = end;
  }
  merged_.insert(merged_.end(), counted, counted_.end());
  std::swap(counted_, merged_);
  pending_.clear();
}

double SenSlope::ValueCounts::kth(std::uint64_t k) {
  fold();
  for (const auto& [value, count] : counted_) {
    if (k < count) return value;
    k -= count;
  }
  return kNaN;  // not reached: callers ask for ranks they counted
}

double SenSlope::operator()(std::span<const double> series, std::span<const double> times) {
  values_.clear();
  times_.clear();
  for (std::size_t i = 0; i < series.size(); ++i)
    if (std::isfinite(series[i])) {
      values_.push_back(series[i]);
      times_.push_back(times[i]);
    }
  const std::size_t n = values_.size();
  if (n < 2) return kNaN;
  const std::size_t pairs = n * (n - 1) / 2;
  double median;
  if (pairs <= stored_slopes_) median = stored_median();
  else if (assign_pairs()) median = selected_median();
  // Points outside the range of exact comparisons (extreme magnitudes) take
  // the literal ways.
  else if (pairs <= 16 * stored_slopes_) median = stored_median();
  else median = counted_median();
  // Slopes of equal values are +0 or -0 by the sign of the time step; they
  // are one value, and the median holds it as +0.
  return median + 0.0;
}

// Hands the points with finite times to the pair counts. The others make no
// order question: a value at a NaN time has only NaN slopes, left out; one at
// an infinite time has slope 0 against every point at a finite time or at the
// opposite infinity (a finite difference over an infinite one) and NaN against
// its own infinity. Those zeros are counted here.
bool SenSlope::assign_pairs() {
  finite_values_.clear();
  finite_times_.clear();
  std::uint64_t later = 0, earlier = 0;  // values at +inf and -inf
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (!(std::abs(values_[i]) < 0x1p1022)) return false;  // differences could overflow
    if (std::isfinite(times_[i])) {
      finite_values_.push_back(values_[i]);
      finite_times_.push_back(times_[i]);
    } else if (times_[i] > 0.0) {
      ++later;
    } else if (times_[i] < 0.0) {
      ++earlier;
    }
  }
  const std::uint64_t finite = finite_values_.size();
  extra_zeros_ = (later + earlier) * finite + later * earlier;
  return pairs_.assign(finite_values_, finite_times_);
}

std::uint64_t SenSlope::count_below(double theta) {
  return pairs_.count_below(theta) + (theta > 0.0 ? extra_zeros_ : 0);
}

// Every pair's slope, pairs with equal times skipped. NaN slopes (from
// non-finite times) have no place in the order: callers leave them out.
template <class F>
void SenSlope::for_each_slope(F&& f) const {
  const std::size_t n = values_.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dt = times_[j] - times_[i];
      if (dt != 0.0) f((values_[j] - values_[i]) / dt);
    }
}

double SenSlope::stored_median() {
  const std::size_t n = values_.size();
  slopes_.resize(n * (n - 1) / 2);
  std::size_t m = 0;
  for_each_slope([&](double s) {
    slopes_[m] = s;
    m += !std::isnan(s);
  });
  if (m == 0) return kNaN;
  slopes_.resize(m);
  const double upper = kth_smallest(slopes_, m / 2);
  if (m % 2 == 1) return upper;
  // The one below: the largest smaller slope, unless upper is repeated below.
  std::size_t smaller = 0;
  double lower = -std::numeric_limits<double>::infinity();
  for (double s : slopes_) {
    const bool below = s < upper;
    smaller += below;
    lower = below && s > lower ? s : lower;
  }
  return ((smaller == m / 2 ? lower : upper) + upper) * 0.5;
}

double SenSlope::selected_median() {
  const std::uint64_t m = pairs_.pairs() + extra_zeros_;
  if (m == 0) return kNaN;
  const std::uint64_t upper = m / 2, lower = m % 2 == 1 ? upper : upper - 1;
  // Zero slopes (equal values) are often very many: the negative slopes, the
  // zeros and the positive ones are told apart first. No slope lies below
  // -kSlopeLimit, and none between 0 and kSmallestSlope.
  const std::uint64_t negative = count_below(0.0), not_positive = negative + zero_slopes();
  auto side = [&](std::uint64_t k) { return k < negative ? -1 : k < not_positive ? 0 : 1; };
  auto within_side = [&](std::uint64_t k1, std::uint64_t k2) -> std::pair<double, double> {
    switch (side(k1)) {
      case -1:
        return select(k1, k2, order_key(-PairSlopes::kSlopeLimit), 0, order_key(0.0), negative);
      case 0:
        return {0.0, 0.0};
      default:
        return select(k1, k2, order_key(PairSlopes::kSmallestSlope), not_positive,
                      order_key(PairSlopes::kSlopeLimit), m);
    }
  };
  if (side(lower) == side(upper)) {
    const auto [a, b] = within_side(lower, upper);
    return m % 2 == 1 ? a : (a + b) * 0.5;
  }
  return (within_side(lower, lower).first + within_side(upper, upper).first) * 0.5;
}

// The rounded slopes of ranks k1 <= k2 (k2 at most k1 + 1), given thresholds
// (as order keys) with at most k1 exact slopes below the low one and more than
// k2 below the high one. Bisects while the bracket holds many slopes.
std::pair<double, double> SenSlope::select(std::uint64_t k1, std::uint64_t k2,
                                           std::uint64_t low_key, std::uint64_t below_low,
                                           std::uint64_t high_key, std::uint64_t below_high) {
  const std::uint64_t budget = std::max<std::uint64_t>(4 * pairs_.size(), 4096);
  while (below_high - below_low > budget && high_key - low_key > 1) {
    const std::uint64_t middle = low_key + (high_key - low_key) / 2;
    const std::uint64_t below = count_below(from_order_key(middle));
    if (below <= k1) {
      low_key = middle;
      below_low = below;
    } else if (below > k2) {
      high_key = middle;
      below_high = below;
    } else {  // the threshold falls between the two ranks
      return {select(k1, k1, low_key, below_low, middle, below).first,
              select(k2, k2, middle, below, high_key, below_high).first};
    }
  }
  return rounded_near(k1, k2, from_order_key(low_key), from_order_key(high_key));
}

// The exact slopes of ranks k1 and k2 lie in [low, high). A slope rounds to
// within 3.0001 u of its exact value (two rounded differences and a rounded
// quotient, all normal doubles here), so with margins of 16 u every pair below
// the widened bracket rounds below those two, every pair above it rounds
// above them, and they are found by rank among the pairs inside.
std::pair<double, double> SenSlope::rounded_near(std::uint64_t k1, std::uint64_t k2, double low,
                                                 double high) {
  low -= std::max(16.0 * kUnitRoundoff * std::abs(low), PairSlopes::kSmallestSlope);
  high += std::max(16.0 * kUnitRoundoff * std::abs(high), PairSlopes::kSmallestSlope);
  const std::uint64_t below = count_below(low);
  const std::array<std::uint64_t, 2> ranks = {k1 - below, k2 - below};
  std::array<double, 2> found = {kNaN, kNaN};
  // Ranks first..end-1 belong to the pairs between the two bounds.
  auto rank_between = [&](PairSlopes::Bound from, PairSlopes::Bound to, std::uint64_t first,
                          std::uint64_t end) {
    if (std::none_of(ranks.begin(), ranks.end(), [&](auto r) { return first <= r && r < end; }))
      return;
    rounded_.clear();
    pairs_.visit_between(from, to, [&](std::uint32_t i, std::uint32_t j) {
      rounded_.add((finite_values_[j] - finite_values_[i]) / (finite_times_[j] - finite_times_[i]));
    });
    for (std::size_t k = 0; k < 2; ++k)
      if (first <= ranks[k] && ranks[k] < end) found[k] = rounded_.kth(ranks[k] - first);
  };
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  if (low <= 0.0 && 0.0 <= high) {
    // Slopes of equal values are exactly 0 however they are rounded, and there
    // may be very many: they are counted, not listed. The others keep their
    // sign when rounded.
    const std::uint64_t negative = count_below(0.0) - below, zeros = zero_slopes();
    rank_between({low, true}, {0.0, false}, 0, negative);
    for (std::size_t k = 0; k < 2; ++k)
      if (negative <= ranks[k] && ranks[k] < negative + zeros) found[k] = 0.0;
    rank_between({0.0, false}, {high, true}, negative + zeros, kAll);
  } else {
    rank_between({low, true}, {high, true}, 0, kAll);
  }
  return {found[0], found[1]};
}

// Bisection over the slopes' float order, counting the pairs at or below a
// candidate on every step without storing them: 64 passes over the pairs.
double SenSlope::counted_median() {
  std::uint64_t m = 0;
  for_each_slope([&](double s) { m += !std::isnan(s); });
  if (m == 0) return kNaN;
  auto kth = [&](std::uint64_t k) {
    // The smallest key whose slope has more than k slopes at or below it.
    std::uint64_t low = 0, high = ~std::uint64_t(0);
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      std::uint64_t at_or_below = 0;
      for_each_slope([&](double s) { at_or_below += !std::isnan(s) && order_key(s) <= middle; });
      if (at_or_below > k) high = middle;
      else low = middle + 1;
    }
    return from_order_key(low);
  };
  if (m % 2 == 1) return kth(m / 2);
  return (kth(m / 2 - 1) + kth(m / 2)) * 0.5;
}

}  // namespace velmora::temporal
