#include "classification/kmeans.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "classification/cluster_values.hpp"

namespace velmora::classification {

std::vector<double> initialize_centroids(std::span<const double> values, std::size_t k) {
  const std::size_t n = values.size();
  std::vector<double> ranked(values.begin(), values.end());
  // Only k order statistics of the sorted list are read. A few are selected in
  // place; for many, one sort is cheaper. Equal values are interchangeable
  // (0.0 and -0.0 included: they are equally far from every value), so no
  // stable order is needed.
  constexpr std::size_t kSelectLimit = 32;
  if (k > kSelectLimit) tbb::parallel_sort(ranked.begin(), ranked.end());
  std::vector<double> centroids(k);
  std::size_t selected_below = 0;  // ranked[0, selected_below) holds no larger rank's value
  for (std::size_t j = 0; j < k; ++j) {
    // j n / k without forming j n, which can pass 2^64 on huge lists
    // (j (n mod k) < k^2 cannot, for the k < 2^32 that labels allow).
    const std::size_t step = j * (n / k) + j * (n % k) / k;
    const std::size_t rank = std::min(n - 1, n / (2 * k) + step);
    if (k <= kSelectLimit && rank >= selected_below) {
      std::nth_element(ranked.begin() + std::ptrdiff_t(selected_below),
                       ranked.begin() + std::ptrdiff_t(rank), ranked.end());
      selected_below = rank + 1;
    }
    centroids[j] = ranked[rank];
  }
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
  Buffer<Label> labels(n, 0);
  for (std::size_t iteration = 0; iteration < params.max_iterations; ++iteration) {
    const ClusterTotals totals = assign_and_total(values, centroids, labels);
    double largest_shift = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      if (totals.count[j] == 0) continue;  // an empty cluster keeps its centroid
      const double moved = totals.sum[j] / double(totals.count[j]);
      const double shift = std::abs(moved - centroids[j]);
      if (shift > largest_shift) largest_shift = shift;  // a NaN shift is passed over
      centroids[j] = moved;
    }
    // The labels of this assignment are the result; the centroids just moved
    // are not used again.
    if (largest_shift < params.tolerance) break;
  }
  return class_raster(raster, labels);
}

}  // namespace velmora::classification
