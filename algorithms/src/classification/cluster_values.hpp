#pragma once
// Machinery shared by the one-dimensional classifiers (k-means, ISODATA): the
// list of finite values, the nearest-centroid rule, per-cluster totals and the
// class raster.
//
// Determinism: labels are written by exactly one task each, and per-cluster
// totals are summed in fixed chunks of the value list (their size depends only
// on the list length and the cluster count) whose partial sums are then added
// in chunk order, so the result is the same for any number of threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cancellation.hpp"
#include "pool.hpp"
#include "raster/raster.hpp"

namespace velmora::classification {

using Label = std::uint32_t;

// The finite cells of `raster` in row-major order (NaN and both infinities are
// left out; no nodata test).
Buffer<double> finite_values(const Raster<double>& raster);

// Throws Error::Algorithm with `message` when `clusters` exceeds what a label
// can hold (only possible with more than 2^32 finite cells).
void require_label_range(std::size_t clusters, const char* message);

// The centroid nearest to a value by |value - centroid|, scanning the list in
// order and keeping the first of equally near centroids; 0 when no centroid is
// strictly nearer than +infinity (an empty list, say). Long lists are searched
// in a sorted copy with the same outcome.
class NearestCentroid {
 public:
  explicit NearestCentroid(std::span<const double> centroids);
  Label operator()(double value) const noexcept;

 private:
  Label scan(double value) const noexcept;
  Label search(double value) const noexcept;

  std::span<const double> centroids_;
  // Long lists: the distinct non-NaN centroids ascending, each with the lowest
  // index holding that value.
  std::vector<double> sorted_;
  std::vector<Label> lowest_index_;
};

struct ClusterTotals {
  std::vector<double> sum;
  std::vector<std::size_t> count;
};

// Runs `visit(begin, end, sum, count)` over fixed chunks [begin, end) of a list
// of n entries, each with its own zeroed partial sums and counts for k
// clusters, and adds the partials up in chunk order.
template <class Visit>
ClusterTotals chunked_totals(std::size_t n, std::size_t k, Visit&& visit) {
  // Chunks hold at least 16 entries per cluster, so the partials never take
  // much more room than the list itself.
  const std::size_t chunk = std::max<std::size_t>(std::size_t(1) << 16, 16 * k);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<double> sums(chunks * k, 0.0);
  std::vector<std::size_t> counts(chunks * k, 0);
  parallel_indices(std::size_t{0}, chunks, carrying_cancellation([&](std::size_t c) {
                     visit(c * chunk, std::min(n, (c + 1) * chunk),
                           std::span<double>(sums.data() + c * k, k),
                           std::span<std::size_t>(counts.data() + c * k, k));
                   }));
  ClusterTotals totals{std::vector<double>(k, 0.0), std::vector<std::size_t>(k, 0)};
  for (std::size_t c = 0; c < chunks; ++c)
    for (std::size_t j = 0; j < k; ++j) {
      totals.sum[j] += sums[c * k + j];
      totals.count[j] += counts[c * k + j];
    }
  return totals;
}

// Gives every value its nearest centroid in `labels` (unless `labels` is
// empty) and returns the members' sums and counts per centroid.
ClusterTotals assign_and_total(std::span<const double> values, std::span<const double> centroids,
                               std::span<Label> labels);

// The class raster: `source`'s shape, transform and CRS, nodata NaN; the i-th
// finite cell in row-major order holds labels[i] + 1, every other cell NaN.
Raster<double> class_raster(const Raster<double>& source, std::span<const Label> labels);

}  // namespace velmora::classification
