#include "classification/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "classification/cluster_values.hpp"
#include "polling_partition.hpp"
#include "pool.hpp"

namespace velmora::classification {

namespace {

// Puts the order statistic of every rank in `ranks` (ascending, all inside
// `list`) at its place: the middle rank first, then both sides at once, so
// the work is about n log k rather than n k.
void select_ranks(std::span<double> list, std::span<const std::size_t> ranks,
                  std::size_t offset) {
  if (ranks.empty()) return;
  const std::size_t middle = ranks.size() / 2;
  const std::size_t at = ranks[middle] - offset;
  nth_element_polling(list.begin(), list.begin() + std::ptrdiff_t(at), list.end());
  parallel_invoke(
      [&] { select_ranks(list.first(at), ranks.first(middle), offset); },
      [&] {
        select_ranks(list.subspan(at + 1), ranks.subspan(middle + 1), offset + at + 1);
      });
}

}  // namespace

std::vector<double> initialize_centroids(std::span<const double> values, std::size_t k) {
  const std::size_t n = values.size();
  std::vector<std::size_t> ranks;
  for (std::size_t j = 0; j < k; ++j) {
    // j n / k without forming j n, which can pass 2^64 on huge lists
    // (j (n mod k) < k^2 cannot, for the k < 2^32 that labels allow).
    const std::size_t step = j * (n / k) + j * (n % k) / k;
    ranks.push_back(std::min(n - 1, n / (2 * k) + step));
  }
  // Only k order statistics of the sorted list are read. Equal values are
  // interchangeable (0.0 and -0.0 included: they are equally far from every
  // value), so neither a stable order nor a full sort is needed.
  // Copied a slice at a time: a list of a whole large raster takes a while.
  std::vector<double> ranked;
  ranked.reserve(n);
  in_polled_slices(n, std::size_t{1} << 20, [&](std::size_t first, std::size_t last) {
    ranked.insert(ranked.end(), values.begin() + std::ptrdiff_t(first),
                  values.begin() + std::ptrdiff_t(last));
  });
  std::vector<std::size_t> distinct(ranks);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  select_ranks(ranked, distinct, 0);
  std::vector<double> centroids(k);
  for (std::size_t j = 0; j < k; ++j) centroids[j] = ranked[ranks[j]];
  return centroids;
}

Raster<double> kmeans_raster(const Raster<double>& raster, const KmeansParams& params) {
  const std::size_t k = params.k;
  if (k < 2) throw Error::algorithm("K-means requires k >= 2");
  const Buffer<double> values = finite_values(raster);
  const std::size_t n = values.size();
  if (n < k)
    throw Error::algorithm("Not enough valid pixels (" + std::to_string(n) + ") for " +
                           std::to_string(k) + " clusters");
  require_label_range(k, "K-means supports at most 4294967295 clusters");

  std::vector<double> centroids = initialize_centroids(values, k);
  // The labels of the last assignment are the result. The iterations only
  // need the totals, so the labels are written once, at the end, from the
  // centroids that assignment used.
  std::vector<double> last_assigned;
  for (std::size_t iteration = 0; iteration < params.max_iterations; ++iteration) {
    throw_if_cancelled();
    last_assigned = centroids;
    const ClusterTotals totals = assign_and_total(values, centroids, {});
    double largest_shift = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      if (totals.count[j] == 0) continue;  // an empty cluster keeps its centroid
      const double moved = totals.sum[j] / double(totals.count[j]);
      const double shift = std::abs(moved - centroids[j]);
      if (shift > largest_shift) largest_shift = shift;  // a NaN shift is passed over
      centroids[j] = moved;
    }
    if (largest_shift < params.tolerance) break;
  }
  Buffer<Label> labels(n, 0);  // no assignment at all: every cell in the first cluster
  if (!last_assigned.empty()) (void)assign_and_total(values, last_assigned, labels);
  return class_raster(raster, labels);
}

}  // namespace velmora::classification
