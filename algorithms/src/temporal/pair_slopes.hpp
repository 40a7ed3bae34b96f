#pragma once
// The slopes (y_j - y_i) / (t_j - t_i) of all pairs of points with distinct
// times, questioned by threshold without being stored: how many lie below a
// value, and which lie between two values.
//
// A pair's slope is below theta exactly when the keys y - theta * t order its
// two points against their order in time, so a count is an inversion count
// and a listing is the set of inversions between two key orders (the duality
// behind the slope-selection algorithms of Cole, Salowe, Steiger and Szemeredi
// and of Matousek): O(n log n) per question, plus the pairs listed. Keys are
// compared exactly -- error-free transformations behind a floating-point
// filter -- so every answer is the one over the exact real slopes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "temporal/inversions.hpp"

namespace velmora::temporal {

class PairSlopes {
 public:
  // Thresholds are given in a scaled slope space (the points' values and times
  // are scaled by powers of two into [-1, 1)); every slope there lies within
  // +-kSlopeLimit, and every non-zero one is larger in size than
  // kSmallestSlope, so thresholds between them are all alike. Order and ratios
  // between slopes are those of the unscaled points.
  static constexpr double kSlopeLimit = 0x1p451;
  static constexpr double kSmallestSlope = 0x1p-450;

  // Takes the points (finite values y, any times t). False when they lie
  // outside the range in which the exact comparisons are sure to be exact: a
  // non-finite time, values or times of 2^1022 or more, a dynamic range
  // (largest value against the closest two distinct values) beyond 2^399, or
  // slopes whose size leaves the normal range of doubles.
  bool assign(std::span<const double> y, std::span<const double> t);

  std::size_t size() const noexcept { return y_.size(); }
  // Pairs with distinct times, and those of them whose slope is exactly 0.
  std::uint64_t pairs() const noexcept { return pairs_; }
  std::uint64_t zero_slopes() const noexcept { return zero_slopes_; }

  // Pairs whose (scaled) slope is below theta.
  std::uint64_t count_below(double theta);

  struct Bound {
    double value;
    bool closed;
  };
  // Calls visit(i, j) for every pair of point indices whose slope lies between
  // the two bounds, each bound included when closed.
  template <class Visit>
  void visit_between(Bound low, Bound high, Visit&& visit);

 private:
  enum class Ties { earlier_first, later_first };
  void sort_by_keys(double theta, Ties ties, std::vector<std::uint32_t>& order);
  void compute_keys(double theta);
  // Whether point i comes before point j by key at theta, ties by time as
  // `ties` says, then by index.
  bool before(std::uint32_t i, std::uint32_t j, double theta, Ties ties) const;

  std::vector<double> y_, t_;            // scaled
  std::vector<double> keys_;             // y - theta * t, rounded
  double key_tolerance_ = 0.0;           // keys further apart than this are ordered
  std::vector<std::uint32_t> by_time_;   // time, then value, then index
  std::vector<std::uint32_t> order_, order_high_, ranks_, scratch_;
  std::uint64_t pairs_ = 0, zero_slopes_ = 0;
};

template <class Visit>
void PairSlopes::visit_between(Bound low, Bound high, Visit&& visit) {
  // A pair (i earlier than j) lies between the bounds exactly when the key
  // order at the low bound puts i first and the key order at the high bound
  // puts j first; ties at a bound are broken so that a closed bound keeps its
  // pairs. Pairs with equal times stand in the same order in both.
  if (!(low.value < high.value || (low.value == high.value && low.closed && high.closed))) return;
  sort_by_keys(low.value, low.closed ? Ties::earlier_first : Ties::later_first, order_);
  sort_by_keys(high.value, high.closed ? Ties::later_first : Ties::earlier_first, order_high_);
  ranks_.resize(size());
  for (std::uint32_t r = 0; r < order_high_.size(); ++r) ranks_[order_high_[r]] = r;
  for (std::uint32_t& i : order_) i = ranks_[i];
  sort_with_inversions(std::span<std::uint32_t>(order_), scratch_, std::less<>{},
                       [&](std::span<const std::uint32_t> overtaken, std::uint32_t rank) {
                         for (std::uint32_t first : overtaken)
                           visit(order_high_[rank], order_high_[first]);
                       });
}

}  // namespace velmora::temporal
