#pragma once
// A k-d tree over the samples with finite coordinates, for the neighbour
// searches of the interpolation methods.
//
// Every query answers exactly what a scan of all samples in list order would:
// neighbours are ranked by (distance key, sample index), so equal distances go
// to the earlier sample. Pruning is exact too: a box's lower bound is computed
// with the same float operations as a point's squared distance, and rounding is
// monotone, so the bound never exceeds the squared distance of a point inside.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "interpolation/point_grid.hpp"

namespace velmora::interpolation {

struct Neighbor {
  double key;         // the squared distance, or a monotone function of it
  std::size_t index;  // position in the sample list

  friend bool operator<(const Neighbor& a, const Neighbor& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  }
};

// Distance keys for k-nearest queries: rankings by the squared distance, or by
// the distance itself (distinct squared distances can share one rounded root,
// and then the earlier sample must come first).
struct SquaredDistanceKey {
  double operator()(double d2) const { return d2; }
};
struct DistanceKey {
  double operator()(double d2) const { return std::sqrt(d2); }
};

class PointIndex {
 public:
  explicit PointIndex(std::span<const SamplePoint> samples);

  // Samples indexed: those whose coordinates are both finite.
  std::size_t size() const noexcept { return points_.size(); }

  // The sample nearest to (x, y): the smallest squared distance strictly below
  // the largest finite double, ties to the earlier sample; none when there is no
  // such sample.
  std::optional<Neighbor> nearest(double x, double y) const;

  // The k nearest samples in ascending (key, index) order, into `out`. A query
  // point with a non-finite coordinate finds nothing, here and in `nearest`.
  template <class Key>
  void nearest_k(double x, double y, std::size_t k, Key key, std::vector<Neighbor>& out) const;

  // Calls visit(index, squared distance) for every sample with squared distance
  // at most r2, in no particular order.
  template <class Visit>
  void within(double x, double y, double r2, Visit&& visit) const;

 private:
  static constexpr std::uint32_t kLeafSize = 8;
  struct Point {
    double x, y;
    std::size_t index;
  };
  struct Node {
    double min_x, min_y, max_x, max_y;
    std::size_t begin, end;  // the node's points
    std::size_t first_child;  // 0 for a leaf; otherwise children at first_child, +1
    std::size_t min_index = 0;  // the earliest sample among the node's points
  };

  void build(std::size_t node);
  // Walks the tree nearer child first, skipping a node when skip(lower bound
  // of its squared distances, its earliest sample) says so, and hands each
  // point of a leaf with its squared distance to leaf(point, d2). A node whose
  // bound only ties the worst neighbour kept can still win on the index, so the
  // earliest sample decides; without it, many samples at one spot would make
  // every query visit them all.
  template <class Skip, class Leaf>
  void search(double x, double y, Skip&& skip, Leaf&& leaf) const;
  double box_squared_distance(const Node& node, double x, double y) const {
    const double dx = x < node.min_x ? node.min_x - x : (x > node.max_x ? x - node.max_x : 0.0);
    const double dy = y < node.min_y ? node.min_y - y : (y > node.max_y ? y - node.max_y : 0.0);
    return dx * dx + dy * dy;
  }
  // Children of an inner node, nearer first.
  std::pair<std::size_t, std::size_t> children_by_distance(const Node& node, double x, double y,
                                                           double& near_bound,
                                                           double& far_bound) const;

  std::vector<Point> points_;
  std::vector<Node> nodes_;
};

template <class Skip, class Leaf>
void PointIndex::search(double x, double y, Skip&& skip, Leaf&& leaf) const {
  auto visit = [&](auto&& self, std::size_t n, double bound) -> void {
    const Node& node = nodes_[n];
    if (skip(bound, node.min_index)) return;
    if (node.first_child == 0) {
      for (std::size_t i = node.begin; i < node.end; ++i)
        leaf(points_[i], squared_distance(points_[i].x, points_[i].y, x, y));
      return;
    }
    double near_bound, far_bound;
    const auto [near, far] = children_by_distance(node, x, y, near_bound, far_bound);
    self(self, near, near_bound);
    self(self, far, far_bound);
  };
  visit(visit, 0, box_squared_distance(nodes_[0], x, y));
}

template <class Key>
void PointIndex::nearest_k(double x, double y, std::size_t k, Key key,
                           std::vector<Neighbor>& out) const {
  out.clear();
  if (k == 0 || nodes_.empty() || !std::isfinite(x) || !std::isfinite(y)) return;
  // `out` is a max-heap on (key, index) while searching.
  search(
      x, y,
      [&](double bound, std::size_t first) {
        return out.size() == k && out.front() < Neighbor{key(bound), first};
      },
      [&](const Point& p, double d2) {
        const Neighbor candidate{key(d2), p.index};
        if (out.size() < k) {
          out.push_back(candidate);
          std::push_heap(out.begin(), out.end());
        } else if (candidate < out.front()) {
          std::pop_heap(out.begin(), out.end());
          out.back() = candidate;
          std::push_heap(out.begin(), out.end());
        }
      });
  std::sort_heap(out.begin(), out.end());
}

template <class Visit>
void PointIndex::within(double x, double y, double r2, Visit&& visit) const {
  if (nodes_.empty()) return;
  auto walk = [&](auto&& self, std::size_t n) -> void {
    const Node& node = nodes_[n];
    if (!(box_squared_distance(node, x, y) <= r2)) return;
    if (node.first_child == 0) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const double d2 = squared_distance(points_[i].x, points_[i].y, x, y);
        if (d2 <= r2) visit(points_[i].index, d2);
      }
      return;
    }
    self(self, node.first_child);
    self(self, node.first_child + 1);
  };
  walk(walk, 0);
}

}  // namespace velmora::interpolation
