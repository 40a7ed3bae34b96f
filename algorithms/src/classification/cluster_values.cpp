#include "classification/cluster_values.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "par_map.hpp"

namespace velmora::classification {
namespace {

// Up to this many centroids a plain scan beats the sorted search.
constexpr std::size_t kScanLimit = 16;

}  // namespace

namespace {

// Where each row's finite cells start in the row-major list of finite cells
// (one entry more than rows: the last is the list's length).
std::vector<std::size_t> finite_offsets(const Raster<double>& raster) {
  std::vector<std::size_t> start(raster.rows() + 1, 0);
  par_for_rows(raster.rows(), [&](std::size_t r) {
    std::size_t finite = 0;
    for (const double v : raster.data.row(r)) finite += std::isfinite(v);
    start[r + 1] = finite;
  });
  for (std::size_t r = 0; r < raster.rows(); ++r) start[r + 1] += start[r];
  return start;
}

}  // namespace

Buffer<double> finite_values(const Raster<double>& raster) {
  if (raster.has_no_cells()) return {};
  const std::vector<std::size_t> start = finite_offsets(raster);
  Buffer<double> values(start.back());
  par_for_rows(raster.rows(), [&](std::size_t r) {
    std::size_t next = start[r];
    for (const double v : raster.data.row(r))
      if (std::isfinite(v)) values[next++] = v;
  });
  return values;
}

void require_label_range(std::size_t clusters, const char* message) {
  if (clusters > std::numeric_limits<Label>::max()) throw Error::algorithm(message);
}

NearestCentroid::NearestCentroid(std::span<const double> centroids) : centroids_(centroids) {
  if (centroids.size() <= kScanLimit) return;
  std::vector<Label> order;
  order.reserve(centroids.size());
  for (std::size_t j = 0; j < centroids.size(); ++j)
    if (!std::isnan(centroids[j])) order.push_back(Label(j));
  std::sort(order.begin(), order.end(), [&](Label a, Label b) {
    return centroids[a] < centroids[b] || (centroids[a] == centroids[b] && a < b);
  });
  for (const Label j : order) {
    // Equal centroids (0.0 and -0.0 included) are equally near to every value;
    // only the lowest index can win among them.
    if (!sorted_.empty() && sorted_.back() == centroids[j]) continue;
    sorted_.push_back(centroids[j]);
    lowest_index_.push_back(j);
  }
}

Label NearestCentroid::operator()(double value) const noexcept {
  return centroids_.size() <= kScanLimit ? scan(value) : search(value);
}

Label NearestCentroid::scan(double value) const noexcept {
  double best = std::numeric_limits<double>::infinity();
  Label nearest = 0;
  for (std::size_t j = 0; j < centroids_.size(); ++j) {
    const double d = std::abs(value - centroids_[j]);
    // Selects rather than branches: which centroid is nearer is data, not
    // something a branch predictor can learn.
    const bool nearer = d < best;
    best = nearer ? d : best;
    nearest = nearer ? Label(j) : nearest;
  }
  return nearest;
}

// The scan keeps the lowest index among the centroids at the least distance.
// Rounding is monotone, so the computed distance grows (weakly) with every
// step away from the value in sorted order: the nearest centroids form a run
// on either side of the value's place, and only those runs are read.
Label NearestCentroid::search(double value) const noexcept {
  const std::size_t n = sorted_.size();
  const std::size_t above =
      std::size_t(std::lower_bound(sorted_.begin(), sorted_.end(), value) - sorted_.begin());
  const auto distance = [&](std::size_t i) { return std::abs(value - sorted_[i]); };
  double best = std::numeric_limits<double>::infinity();
  if (above < n) best = std::min(best, distance(above));
  if (above > 0) best = std::min(best, distance(above - 1));
  if (!(best < std::numeric_limits<double>::infinity())) return 0;
  Label nearest = std::numeric_limits<Label>::max();
  for (std::size_t i = above; i < n && distance(i) == best; ++i)
    nearest = std::min(nearest, lowest_index_[i]);
  for (std::size_t i = above; i > 0 && distance(i - 1) == best; --i)
    nearest = std::min(nearest, lowest_index_[i - 1]);
  return nearest;
}

ClusterTotals assign_and_total(std::span<const double> values, std::span<const double> centroids,
                               std::span<Label> labels) {
  const NearestCentroid nearest(centroids);
  return chunked_totals(values.size(), centroids.size(),
                        [&](std::size_t begin, std::size_t end, std::span<double> sum,
                            std::span<std::size_t> count) {
                          for (std::size_t i = begin; i < end; ++i) {
                            const Label j = nearest(values[i]);
                            if (!labels.empty()) labels[i] = j;
                            sum[j] += values[i];
                            ++count[j];
                          }
                        });
}

Raster<double> class_raster(const Raster<double>& source, std::span<const Label> labels) {
  const std::vector<std::size_t> start = finite_offsets(source);
  auto cells = par_map_rows(source.rows(), source.cols(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> in = source.data.row(r);
    std::size_t next = start[r];
    for (std::size_t c = 0; c < in.size(); ++c)
      if (std::isfinite(in[c])) out[c] = double(labels[next++]) + 1.0;
  });
  return Raster<double>::derived_from(source, std::move(cells));
}

}  // namespace velmora::classification
