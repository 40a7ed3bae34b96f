#pragma once
// A 2-D tree over a fixed set of points that answers "which point not yet
// removed lies nearest to q" exactly as a scan of all points in index order
// would: the smallest squared distance (dx*dx + dy*dy in doubles) wins, the
// lowest index on a tie, and a distance that is not below +inf (NaN, overflow)
// never wins. Points with a non-finite coordinate are never found.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fluvial {

class NearestPointTree {
 public:
  struct Found {
    double distance2;  // +inf when no point qualifies
    std::uint32_t index;
  };

  NearestPointTree(std::span<const double> xs, std::span<const double> ys);

  Found nearest(double qx, double qy) const;
  void remove(std::uint32_t index);

 private:
  struct Node {
    double x0, y0, x1, y1;             // bounding box of the node's points
    std::uint32_t begin, end;          // range in order_
    std::uint32_t left = 0, right = 0; // children; 0 for a leaf
    std::uint32_t parent = 0;
    std::uint32_t alive = 0;
  };
  std::uint32_t build(std::uint32_t parent, std::uint32_t begin, std::uint32_t end);

  std::span<const double> xs_, ys_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> leaf_of_;  // per point; UINT32_MAX if not in the tree
  std::vector<std::uint8_t> removed_;
};

}  // namespace velmora::fluvial
