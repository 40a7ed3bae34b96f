#include "classification/isodata.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "classification/cluster_values.hpp"
#include "classification/kmeans.hpp"
#include "par_map.hpp"

namespace velmora::classification {
namespace {

constexpr std::size_t kFewestMembers = 10;      // fewer: the cluster is dropped
constexpr std::size_t kMembersToSplit = 20;     // more are needed to split
constexpr double kSpreadToSplit = 10.0;         // and a standard deviation above this
constexpr std::size_t kMostAfterSplits = 9;     // list length + splits taken stays within this
constexpr double kMergeDistance = 5.0;          // closer centroids merge
constexpr std::size_t kFewestForMerging = 3;
constexpr double kConvergedShift = 0.001;

constexpr std::size_t kDropped = std::numeric_limits<std::size_t>::max();

// Runs `body(i)` for every index of a list of n entries on the shared pool.
template <class Body>
void par_for_each(std::size_t n, Body&& body) {
  constexpr std::size_t kBlock = std::size_t(1) << 14;
  par_for_rows((n + kBlock - 1) / kBlock, [&](std::size_t block) {
    const std::size_t end = std::min(n, (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < end; ++i) body(i);
  });
}

// Cells of a dropped cluster go to the nearest kept centroid; the others follow
// their cluster to its new position.
void relabel(std::span<const double> values, std::span<Label> labels,
             const std::vector<std::size_t>& new_position, std::span<const double> kept) {
  const NearestCentroid nearest(kept);
  par_for_each(values.size(), [&](std::size_t i) {
    const std::size_t moved = new_position[labels[i]];
    labels[i] = moved == kDropped ? nearest(values[i]) : Label(moved);
  });
}

// Splits wide, well-populated clusters around their mean: c - s/2 in place and
// c + s/2 appended, s being the population standard deviation of the cells now
// labelled with the cluster about its mean c.
void split_wide_clusters(std::span<const double> values, std::span<const Label> labels,
                         std::vector<double>& centroids) {
  const std::size_t k = centroids.size();
  const ClusterTotals squares =
      chunked_totals(values.size(), k,
                     [&](std::size_t begin, std::size_t end, std::span<double> sum,
                         std::span<std::size_t> count) {
                       for (std::size_t i = begin; i < end; ++i) {
                         const double d = values[i] - centroids[labels[i]];
                         sum[labels[i]] += d * d;
                         ++count[labels[i]];
                       }
                     });
  std::vector<std::pair<std::size_t, double>> chosen;
  for (std::size_t p = 0; p < k; ++p) {
    const std::size_t m = squares.count[p];
    if (m == 0) continue;
    const double spread = std::sqrt(squares.sum[p] / double(m));
    if (m > kMembersToSplit && spread > kSpreadToSplit && k + chosen.size() <= kMostAfterSplits)
      chosen.emplace_back(p, spread);
  }
  for (const auto& [p, spread] : chosen) {
    const double mean = centroids[p];
    centroids[p] = mean - spread / 2.0;
    centroids.push_back(mean + spread / 2.0);
  }
}

// The first index of [begin, end) where `holds` turns false; it must hold on a
// prefix of the range and fail on the rest.
template <class Holds>
std::size_t first_false(std::size_t begin, std::size_t end, Holds&& holds) {
  while (begin < end) {
    const std::size_t mid = begin + (end - begin) / 2;
    if (holds(mid))
      begin = mid + 1;
    else
      end = mid;
  }
  return begin;
}

// A min-tree over positions: the least live value in a range, in O(log n).
class MinTree {
 public:
  explicit MinTree(std::size_t n) : size_(n), tree_(2 * n, kNone) {}
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  void set(std::size_t position, std::size_t value) {
    std::size_t i = position + size_;
    tree_[i] = value;
    for (i /= 2; i >= 1; i /= 2) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  // The least value over positions [begin, end).
  std::size_t least(std::size_t begin, std::size_t end) const {
    std::size_t best = kNone;
    for (begin += size_, end += size_; begin < end; begin /= 2, end /= 2) {
      if (begin & 1) best = std::min(best, tree_[begin++]);
      if (end & 1) best = std::min(best, tree_[--end]);
    }
    return best;
  }

 private:
  std::size_t size_;
  std::vector<std::size_t> tree_;
};

// Walks the list in order; a centroid not yet absorbed absorbs the first later
// one, not yet absorbed, that lies closer than the merge distance, and their
// midpoint takes its place. Each centroid merges at most once.
//
// The first later partner is looked up among the centroids sorted by value:
// the computed distance grows weakly away from a value in sorted order, so the
// candidates form one range there, and a min-tree over list positions of the
// centroids still available gives the first of them in O(log n).
std::vector<double> merge_close_centroids(const std::vector<double>& centroids) {
  const std::size_t k = centroids.size();
  std::vector<std::size_t> by_value;  // the finite centroids; the others never merge
  for (std::size_t j = 0; j < k; ++j)
    if (std::isfinite(centroids[j])) by_value.push_back(j);
  std::sort(by_value.begin(), by_value.end(), [&](std::size_t a, std::size_t b) {
    return centroids[a] < centroids[b] || (centroids[a] == centroids[b] && a < b);
  });
  std::vector<std::size_t> place(k, MinTree::kNone);  // position in by_value
  MinTree available(by_value.size());
  for (std::size_t s = 0; s < by_value.size(); ++s) {
    place[by_value[s]] = s;
    available.set(s, by_value[s]);
  }
  const auto close = [&](std::size_t i, std::size_t s) {
    return std::abs(centroids[i] - centroids[by_value[s]]) < kMergeDistance;
  };

  std::vector<bool> absorbed(k, false);
  std::vector<double> merged;
  for (std::size_t i = 0; i < k; ++i) {
    if (absorbed[i]) continue;
    std::size_t partner = MinTree::kNone;
    if (place[i] != MinTree::kNone) {
      available.set(place[i], MinTree::kNone);  // later centroids only
      // The candidates: the run of sorted positions around i within reach.
      const std::size_t low =
          first_false(0, place[i], [&](std::size_t s) { return !close(i, s); });
      const std::size_t high =
          first_false(place[i] + 1, by_value.size(), [&](std::size_t s) { return close(i, s); });
      partner = available.least(low, high);
    }
    if (partner == MinTree::kNone) {
      merged.push_back(centroids[i]);
      continue;
    }
    absorbed[partner] = true;
    available.set(place[partner], MinTree::kNone);
    merged.push_back((centroids[i] + centroids[partner]) / 2.0);
  }
  return merged;
}

// ISODATA need not settle: drops, splits and merges can send the list round a
// cycle for ever. The list an iteration ends with decides every later one, so
// once a list comes back bit for bit, further iterations only go round again:
// Brent's cycle finding spots the repeat with one saved list, and the
// iterations left are cut to those that end in the same place.
class CycleSkip {
 public:
  explicit CycleSkip(std::vector<double> start) : saved_(std::move(start)) {}

  // Called after each iteration with its list and the iterations still to
  // run; returns how many of them need to run.
  std::size_t left_after(const std::vector<double>& list, std::size_t left) {
    ++done_;
    if (found_) return left;
    if (same_bits(list, saved_)) {
      found_ = true;
      return left % (done_ - saved_at_);  // whole cycles end where they start
    }
    if (done_ - saved_at_ == reach_) {  // no repeat yet: save this list, look twice as far
      saved_ = list;
      saved_at_ = done_;
      reach_ *= 2;
    }
    return left;
  }

 private:
  static bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  }

  std::vector<double> saved_;
  std::size_t done_ = 0, saved_at_ = 0, reach_ = 1;
  bool found_ = false;
};

}  // namespace

Raster<double> isodata(const Raster<double>& raster, std::size_t initial_k,
                       std::size_t max_iterations) {
  if (initial_k < 2) throw Error::algorithm("ISODATA requires initial_k >= 2");
  const Buffer<double> values = finite_values(raster);
  if (values.size() < initial_k) throw Error::algorithm("Not enough valid pixels for ISODATA");
  require_label_range(initial_k, "ISODATA supports at most 4294967295 clusters");

  std::vector<double> centroids = initialize_centroids(values, initial_k);
  Buffer<Label> labels(values.size(), 0);
  CycleSkip cycle(centroids);
  for (std::size_t left = max_iterations; left > 0;) {
    throw_if_cancelled();
    const std::size_t k = centroids.size();
    const ClusterTotals totals = assign_and_total(values, centroids, labels);

    std::vector<double> next;
    std::vector<std::size_t> new_position(k, kDropped);
    for (std::size_t p = 0; p < k; ++p) {
      if (totals.count[p] < kFewestMembers) continue;
      new_position[p] = next.size();
      next.push_back(totals.sum[p] / double(totals.count[p]));
    }
    // With every cluster dropped there is nothing left to assign to: stop with
    // the last list that had clusters.
    if (next.empty()) break;
    if (next.size() < k) relabel(values, labels, new_position, next);
    if (next.size() <= kMostAfterSplits) split_wide_clusters(values, labels, next);
    if (next.size() >= kFewestForMerging) next = merge_close_centroids(next);

    bool converged = next.size() == k;
    if (converged) {
      double largest_shift = 0.0;
      for (std::size_t p = 0; p < k; ++p) {
        const double shift = std::abs(centroids[p] - next[p]);
        if (shift > largest_shift) largest_shift = shift;  // a NaN shift is passed over
      }
      converged = largest_shift < kConvergedShift;
    }
    centroids = std::move(next);
    if (converged) break;
    left = cycle.left_after(centroids, left - 1);
  }
  (void)assign_and_total(values, centroids, labels);
  return class_raster(raster, labels);
}

}  // namespace velmora::classification
