#include "fluvial/nearest_point_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::fluvial {

namespace {

constexpr std::uint32_t kLeafSize = 8;
constexpr std::uint32_t kAbsent = UINT32_MAX;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Squared distance from q to a box, computed with the same rounded operations
// as a point distance: each term is monotone in the point's coordinate, so no
// point inside the box can come out closer than this.
double box_distance2(double qx, double qy, double x0, double y0, double x1, double y1) {
  const double dx = qx < x0 ? x0 - qx : (qx > x1 ? qx - x1 : 0.0);
  const double dy = qy < y0 ? y0 - qy : (qy > y1 ? qy - y1 : 0.0);
  return dx * dx + dy * dy;
}

}  // namespace

NearestPointTree::NearestPointTree(std::span<const double> xs, std::span<const double> ys)
    : xs_(xs), ys_(ys), leaf_of_(xs.size(), kAbsent), removed_(xs.size(), 0) {
  for (std::uint32_t i = 0; i < xs.size(); ++i)
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) order_.push_back(i);
  nodes_.reserve(2 * (order_.size() / kLeafSize + 1));
  nodes_.push_back(Node{});  // index 0 stands for "no child"
  if (!order_.empty()) build(0, 0, static_cast<std::uint32_t>(order_.size()));
}

std::uint32_t NearestPointTree::build(std::uint32_t parent, std::uint32_t begin,
                                      std::uint32_t end) {
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{kInf, kInf, -kInf, -kInf, begin, end, 0, 0, parent, end - begin});
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  for (std::uint32_t k = begin; k < end; ++k) {
    const std::uint32_t p = order_[k];
    x0 = std::min(x0, xs_[p]);
    x1 = std::max(x1, xs_[p]);
    y0 = std::min(y0, ys_[p]);
    y1 = std::max(y1, ys_[p]);
  }
  nodes_[id].x0 = x0, nodes_[id].y0 = y0, nodes_[id].x1 = x1, nodes_[id].y1 = y1;
  if (end - begin <= kLeafSize) {
    for (std::uint32_t k = begin; k < end; ++k) leaf_of_[order_[k]] = id;
    return id;
  }
  // Split the wider side at its median.
  const bool by_x = x1 - x0 >= y1 - y0;
  const std::span<const double> key = by_x ? xs_ : ys_;
  const std::uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                   [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
  const std::uint32_t left = build(id, begin, mid);
  const std::uint32_t right = build(id, mid, end);
  nodes_[id].left = left;
  nodes_[id].right = right;
  return id;
}

NearestPointTree::Found NearestPointTree::nearest(double qx, double qy) const {
  Found best{kInf, kAbsent};
  if (order_.empty() || !std::isfinite(qx) || !std::isfinite(qy)) return best;
  const auto consider = [&](std::uint32_t p) {
    const double dx = xs_[p] - qx, dy = ys_[p] - qy;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best.distance2 || (d2 == best.distance2 && p < best.index)) best = {d2, p};
  };
  const auto bound = [&](std::uint32_t id) {
    const Node& n = nodes_[id];
    return box_distance2(qx, qy, n.x0, n.y0, n.x1, n.y1);
  };
  // Depth first, the nearer child first; a node is skipped when it is empty
  // or when all its points are surely farther than the best so far (equal
  // distances are still visited, for the lower index).
  std::vector<std::uint32_t> stack{1};
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    const Node& n = nodes_[id];
    if (n.alive == 0 || bound(id) > best.distance2) continue;
    if (n.left == 0) {
      for (std::uint32_t k = n.begin; k < n.end; ++k)
        if (!removed_[order_[k]]) consider(order_[k]);
      continue;
    }
    const bool left_first = bound(n.left) <= bound(n.right);
    stack.push_back(left_first ? n.right : n.left);
    stack.push_back(left_first ? n.left : n.right);
  }
  if (!(best.distance2 < kInf)) best = {kInf, kAbsent};
  return best;
}

void NearestPointTree::remove(std::uint32_t index) {
  if (removed_[index]) return;
  removed_[index] = 1;
  for (std::uint32_t id = leaf_of_[index]; id != 0 && id != kAbsent; id = nodes_[id].parent)
    --nodes_[id].alive;
}

}  // namespace velmora::fluvial
