/*
 * Ordinary kriging over a grid: samples that nearly coincide are merged and indexed first, and
 * then rows of cells are estimated in parallel. For each cell, krige_cell takes the nearest merged
 * samples, builds the kriging system with one extra Lagrange row and column, and solves it with
 * solve_in_place. A singular system falls back to inverse-square weighting and is counted. Counts
 * are summed per row into one atomic total, reported on stderr and returned with the estimate and
 * the optional variance raster.
 */
#include "interpolation/kriging.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "interpolation/point_index.hpp"

namespace velmora::interpolation {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Samples closer than 1e-6 to a group's first sample join its group, which
// becomes one sample at the members' mean position with their mean value.
std::vector<SamplePoint> merge_near_duplicates(std::span<const SamplePoint> samples) {
  const PointIndex index(samples);
  std::vector<bool> taken(samples.size(), false);
  std::vector<std::size_t> members;
  std::vector<SamplePoint> merged;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (taken[i]) continue;
    taken[i] = true;
    members.assign(1, i);
    // Only later samples that are not yet taken may join, so each sample lands in exactly one
    // group, and each group is anchored at its lowest index.
    index.within(samples[i].x, samples[i].y, 1e-12, [&](std::size_t j, double) {
      if (j > i && !taken[j]) members.push_back(j);
    });
    // Members after the anchor are put in list order, whatever order the index reports them in, so
    // the sums below run in a fixed order.
    std::sort(members.begin() + 1, members.end());
    // The mean is accumulated as scaled terms: for three members, each coordinate and value adds
    // one third of itself.
    const double share = 1.0 / double(members.size());
    SamplePoint mean{0.0, 0.0, 0.0};
    for (std::size_t m : members) {
      taken[m] = true;
      mean.x += samples[m].x * share;
      mean.y += samples[m].y * share;
      mean.value += samples[m].value * share;
    }
    merged.push_back(mean);
  }
  return merged;
}

// The solver proper; false for a singular system.
bool solve_in_place(std::vector<double>& a, std::vector<double>& b, std::vector<double>& x) {
  const std::size_t m = b.size();
  auto at = [&](std::size_t r, std::size_t c) -> double& { return a[r * m + c]; };
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t pivot = c;
    double largest = std::abs(at(c, c));
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::abs(at(r, c)) > largest) {
        largest = std::abs(at(r, c));
        pivot = r;
      }
    // The test is absolute, not relative to the matrix scale, so a matrix of uniformly tiny
    // entries also counts as singular.
    if (largest < 1e-14) return false;
    if (pivot != c) {
      for (std::size_t j = 0; j < m; ++j) std::swap(at(pivot, j), at(c, j));
      std::swap(b[pivot], b[c]);
    }
    for (std::size_t r = c + 1; r < m; ++r) {
      const double f = at(r, c) / at(c, c);
      at(r, c) = 0.0;
      for (std::size_t j = c + 1; j < m; ++j) at(r, j) = at(r, j) - at(c, j) * f;
      b[r] = b[r] - f * b[c];
    }
  }
  x.resize(m);
  // Counts r down from m - 1 to 0 without wrapping the unsigned index below zero.
  for (std::size_t r = m; r-- > 0;) {
    double s = b[r];
    for (std::size_t j = r + 1; j < m; ++j) s -= at(r, j) * x[j];
    x[r] = s / at(r, r);
  }
  return true;
}

struct CellEstimate {
  double estimate = kNaN;
  double variance = kNaN;
  bool fell_back = false;
};

// One worker's buffers, reused cell after cell.
struct Scratch {
  std::vector<Neighbor> neighbors;
  std::vector<double> a, b, x;
};

CellEstimate krige_cell(std::span<const SamplePoint> merged, const PointIndex& index,
                        const FittedVariogram& variogram, const KrigingParams& params, double x,
                        double y, Scratch& scratch) {
  // Ranked by (distance, position in the merged list); samples without finite
  // coordinates are never candidates.
  auto& neighbors = scratch.neighbors;
  index.nearest_k(x, y, params.max_points, DistanceKey{}, neighbors);
  if (params.search_radius) {
    const double radius = std::abs(*params.search_radius);
    std::size_t kept = 0;
    while (kept < neighbors.size() && neighbors[kept].key <= radius) ++kept;
    neighbors.resize(kept);
  }
  if (neighbors.empty()) return {};
  // A sample at the centre gives its value with zero variance, and this also guarantees that every
  // key used further on is at least 1e-12.
  if (neighbors[0].key < 1e-12) return {merged[neighbors[0].index].value, 0.0};

  // With the default 16 neighbours, m is 17: the extra unknown is the multiplier that forces the
  // weights to sum to 1.
  const std::size_t k = neighbors.size(), m = k + 1;
  auto& a = scratch.a;
  auto& b = scratch.b;
  a.assign(m * m, 0.0);
  b.assign(m, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    const SamplePoint& si = merged[neighbors[i].index];
    for (std::size_t j = i + 1; j < k; ++j) {
      const SamplePoint& sj = merged[neighbors[j].index];
      // The diagonal is never written and stays 0 from the assign above.
      const double g = variogram_curve(variogram, std::sqrt(squared_distance(si.x, si.y, sj.x, sj.y)));
      a[i * m + j] = g;
      a[j * m + i] = g;
    }
    a[i * m + k] = 1.0;
    a[k * m + i] = 1.0;
    b[i] = variogram_curve(variogram, neighbors[i].key);
  }
  b[k] = 1.0;

  // On failure a and b are already partly eliminated, so the fallback uses only the neighbour
  // distances, with weight 1 / d², which stays finite because of the 1e-12 floor.
  if (!solve_in_place(a, b, scratch.x)) {
    double weight = 0.0, weighted = 0.0;
    for (const Neighbor& n : neighbors) {
      const double w = 1.0 / (n.key * n.key);
      weight += w;
      weighted += w * merged[n.index].value;
    }
    return {weight > 0.0 ? weighted / weight : kNaN, kNaN, true};
  }
  // Holds k weights followed by the Lagrange multiplier at index k.
  const auto& w = scratch.x;
  double estimate = 0.0;
  for (std::size_t i = 0; i < k; ++i) estimate += w[i] * merged[neighbors[i].index].value;
  double variance = 0.0;
  if (params.compute_variance) {
    // The variance is the multiplier plus each weight times the variogram at that neighbour's
    // distance.
    variance = w[k];
    for (std::size_t i = 0; i < k; ++i)
      variance += w[i] * variogram_curve(variogram, neighbors[i].key);
    if (variance < 0.0) variance = 0.0;  // rounding; a NaN variance stays NaN
  }
  return {estimate, variance};
}

}  // namespace

void check_kriging_params(const KrigingParams& params) {
  if (params.max_points == 0)
    throw Error::invalid_parameter("max_points", "0", "must be at least 1");
  check_grid_size(params.rows, params.cols);
}

// Exposes the solver on its own and turns a singular system into an Error::algorithm.
std::vector<double> solve_kriging_system(std::vector<double>& a, std::vector<double>& b) {
  std::vector<double> x;
  if (!solve_in_place(a, b, x)) throw Error::algorithm("Kriging: singular matrix");
  return x;
}

KrigingResult ordinary_kriging(std::span<const SamplePoint> samples,
                               const FittedVariogram& variogram, const KrigingParams& params) {
  check_kriging_params(params);
  const std::vector<SamplePoint> merged = merge_near_duplicates(samples);
  // Two samples at one place merge into one and therefore fail here.
  if (merged.size() < 2) throw Error::algorithm("Kriging requires at least 2 sample points");
  const PointIndex index(merged);

  const std::size_t rows = params.rows, cols = params.cols;
  auto estimate = Grid<double>::uninitialized(rows, cols);
  // Every cell is written by the loop below; the variance grid stays empty unless it is requested.
  auto variance = params.compute_variance ? Grid<double>::uninitialized(rows, cols) : Grid<double>();
  std::atomic<std::uint64_t> fallbacks = 0;
  // Zero columns means no rows are visited at all.
  par_for_rows(cols ? rows : 0, [&](std::size_t r) {
    thread_local Scratch scratch;
    std::uint64_t row_fallbacks = 0;
    for (std::size_t c = 0; c < cols; ++c) {
      const auto [x, y] = cell_centre(params.transform, r, c);
      const CellEstimate cell = krige_cell(merged, index, variogram, params, x, y, scratch);
      estimate(r, c) = cell.estimate;
      if (params.compute_variance) variance(r, c) = cell.variance;
      row_fallbacks += cell.fell_back;
    }
    // One relaxed add per row instead of one per cell; the total is read only after the loop.
    if (row_fallbacks) fallbacks.fetch_add(row_fallbacks, std::memory_order_relaxed);
  });

  const std::uint64_t fell_back = fallbacks.load();
  if (fell_back > 0)
    std::fprintf(stderr,
                 "velmora: ordinary_kriging: %llu of %llu cells had a singular kriging system and "
                 "fell back to IDW; see KrigingResult::n_fallback_cells\n",
                 static_cast<unsigned long long>(fell_back),
                 static_cast<unsigned long long>(rows * cols));
  KrigingResult result{interpolated_raster(std::move(estimate), params.transform), std::nullopt,
                       fell_back};
  if (params.compute_variance)
    result.variance = interpolated_raster(std::move(variance), params.transform);
  return result;
}

}  // namespace velmora::interpolation
