#pragma once
// The Sen slope (Sen 1968; the Theil-Sen estimator, Theil 1950) of a series: the
// median of the slopes (v_j - v_i) / (t_j - t_i), each computed in double
// precision as written, over every pair of finite values with distinct times;
// for an even count of slopes the mean of the middle two.
//
// Short series store their slopes and select the middle ones. Longer series
// never hold their n(n-1)/2 slopes: counting exact real slopes below a
// threshold (PairSlopes) narrows the middle down to a bracket, and only the
// pairs in and just around it, the ones whose rounded slopes can be the
// middle ones, are computed and ranked. The result is the one the sorted list
// gives, in memory linear in n and O(n log n) time per counting pass.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "temporal/pair_slopes.hpp"

namespace velmora::temporal {

// Keeps its buffers from one series to the next: one per worker.
class SenSlope {
 public:
  // Series with more pairs than this do not store their slopes (unless their
  // points are outside the range of exact comparisons, with magnitudes near
  // the ends of the double range: then up to 16 times as many).
  static constexpr std::size_t kStoredSlopes = std::size_t(1) << 17;
  explicit SenSlope(std::size_t stored_slopes = kStoredSlopes) : stored_slopes_(stored_slopes) {}

  // Non-finite values are skipped; NaN slopes (from non-finite times) are left
  // out of the median; NaN when no slope remains. A zero median is +0.
  double operator()(std::span<const double> series, std::span<const double> times);

 private:
  // A multiset of doubles kept as distinct values with counts, so that many
  // equal slopes take little room.
  class ValueCounts {
   public:
    void clear();
    void add(double value);
    double kth(std::uint64_t k);  // from 0, in ascending order

   private:
    void fold();
    std::vector<double> pending_;
    std::vector<std::pair<double, std::uint64_t>> counted_, merged_;
  };

  double stored_median();
  bool assign_pairs();
  // Pair counts that include the zero slopes against infinite times.
  std::uint64_t count_below(double theta);
  std::uint64_t zero_slopes() const { return pairs_.zero_slopes() + extra_zeros_; }
  double selected_median();
  std::pair<double, double> select(std::uint64_t k1, std::uint64_t k2, std::uint64_t low_key,
                                   std::uint64_t below_low, std::uint64_t high_key,
                                   std::uint64_t below_high);
  std::pair<double, double> rounded_near(std::uint64_t k1, std::uint64_t k2, double low, double high);
  double counted_median();
  template <class F>
  void for_each_slope(F&& f) const;

  std::size_t stored_slopes_;
  std::vector<double> values_, times_, slopes_, finite_values_, finite_times_;
  PairSlopes pairs_;
  std::uint64_t extra_zeros_ = 0;
  ValueCounts rounded_;
};

}  // namespace velmora::temporal
