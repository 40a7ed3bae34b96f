/*
 * Builds a k-d tree over the samples with finite coordinates and answers nearest-sample queries
 * from it. Nodes live in one flat vector, with the root at 0 and each inner node's two children
 * side by side; points are reordered in place so that each node owns a contiguous slice. The
 * constructor builds the whole tree recursively. nearest then drives the shared search walk,
 * supplying a pruning test and a leaf update that both rank by (squared distance, index).
 */
#include "interpolation/point_index.hpp"

#include <cmath>

#include "cancellation.hpp"

namespace velmora::interpolation {

PointIndex::PointIndex(std::span<const SamplePoint> samples) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::isfinite(samples[i].x) && std::isfinite(samples[i].y))
      points_.push_back({samples[i].x, samples[i].y, i});
  if (points_.empty()) return;
  nodes_.reserve(2 * (points_.size() / kLeafSize + 1));
  // The root covers every point. Since no child can sit at index 0, a first_child of 0 marks a
  // leaf.
  nodes_.push_back({0, 0, 0, 0, 0, points_.size(), 0});
  build(0);
}

void PointIndex::build(std::size_t n) {
  throw_if_cancelled();  // the levels of a million points add up to a while
  const std::size_t begin = nodes_[n].begin, end = nodes_[n].end;
  double min_x = points_[begin].x, max_x = min_x, min_y = points_[begin].y, max_y = min_y;
  // The smallest sample index under a node lets a query prune a subtree whose bound only ties the
  // best distance.
  std::size_t min_index = points_[begin].index;
  for (std::size_t i = begin + 1; i < end; ++i) {
    min_x = std::min(min_x, points_[i].x);
    max_x = std::max(max_x, points_[i].x);
    min_y = std::min(min_y, points_[i].y);
    max_y = std::max(max_y, points_[i].y);
    min_index = std::min(min_index, points_[i].index);
  }
  nodes_[n].min_index = min_index;
  nodes_[n].min_x = min_x;
  nodes_[n].max_x = max_x;
  nodes_[n].min_y = min_y;
  nodes_[n].max_y = max_y;
  if (end - begin <= kLeafSize) return;

  // Split the wider side at its median; the order among equal coordinates
  // does not matter, since queries rank by (distance, index).
  const bool by_x = max_x - min_x >= max_y - min_y;
  // For begin 0 and end 9, mid is 4, so the children hold 4 and 5 points.
  const std::size_t mid = begin + (end - begin) / 2;
  std::nth_element(points_.begin() + std::ptrdiff_t(begin), points_.begin() + std::ptrdiff_t(mid),
                   points_.begin() + std::ptrdiff_t(end), [by_x](const Point& a, const Point& b) {
                     return by_x ? a.x < b.x : a.y < b.y;
                   });
  // Indices are used instead of references because push_back may reallocate nodes_.
  const std::size_t first_child = nodes_.size();
  nodes_[n].first_child = first_child;
  nodes_.push_back({0, 0, 0, 0, begin, mid, 0});
  nodes_.push_back({0, 0, 0, 0, mid, end, 0});
  build(first_child);
  build(first_child + 1);
}

std::pair<std::size_t, std::size_t> PointIndex::children_by_distance(const Node& node, double x,
                                                                     double y, double& near_bound,
                                                                     double& far_bound) const {
  const std::size_t a = node.first_child, b = a + 1;
  const double da = box_squared_distance(nodes_[a], x, y);
  const double db = box_squared_distance(nodes_[b], x, y);
  // Equal bounds keep the first child first.
  if (db < da) {
    near_bound = db;
    far_bound = da;
    return {b, a};
  }
  near_bound = da;
  far_bound = db;
  return {a, b};
}

std::optional<Neighbor> PointIndex::nearest(double x, double y) const {
  // From a non-finite point every squared distance is infinite or NaN.
  if (nodes_.empty() || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // Only squared distances strictly below the largest double can replace this start, so infinite
  // or NaN distances never win.
  Neighbor best{std::numeric_limits<double>::max(), 0};
  bool found = false;
  search(
      x, y,
      [&](double bound, std::size_t first) {
        // Suppose the best so far is key 4 at index 7. A node with bound 4 and min_index 3 is
        // still visited, while one with min_index 9 is skipped.
        return bound > best.key || (found && bound == best.key && first > best.index);
      },
      [&](const Point& p, double d2) {
        if (d2 < best.key || (found && d2 == best.key && p.index < best.index)) {
          best = {d2, p.index};
          found = true;
        }
      });
  if (!found) return std::nullopt;
  return best;
}

}  // namespace velmora::interpolation
