#pragma once
// One-dimensional k-means (Lloyd's iterations, Lloyd 1982) on the finite cells
// of a raster, started from quantiles of the sorted values, so the same array
// always gives the same classes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::classification {

struct KmeansParams {
  std::size_t k = 5;
  std::size_t max_iterations = 100;
  double tolerance = 0.001;  // stop once no centroid moves this far
  std::uint64_t seed = 42;   // unused: the start draws no random numbers
};

// The k start centroids: centroid j is sorted[min(n - 1, n / (2k) + j n / k)]
// (integer divisions) of the n values sorted ascending; needs 1 <= k <= n
// and k < 2^32.
std::vector<double> initialize_centroids(std::span<const double> values, std::size_t k);

// Classes 1..k for the finite cells, in the order of the start centroids
// (ascending); NaN elsewhere. Throws Error::Algorithm for k < 2 or fewer
// finite cells than k.
Raster<double> kmeans_raster(const Raster<double>& raster, const KmeansParams& params);

}  // namespace velmora::classification
