#include "segmentation/felzenszwalb.hpp"

#include <algorithm>
#include <cmath>

#include "par_map.hpp"
#include "pool.hpp"
#include "segmentation/band_stack.hpp"

namespace velmora::segmentation {
namespace {

struct Edge {
  double weight;
  std::uint32_t p, q;  // p: the pixel whose scan found the edge; q: its neighbour
};

// Edges of every valid pixel to its valid right, down-left, down and
// down-right neighbours, in row-major order of p: each unordered pair of valid
// 8-neighbours once. Rows are counted first, then filled in parallel at their
// places, so the list is built in one buffer.
Buffer<Edge> pixel_edges(const StackPlanes& planes) {
  const std::size_t rows = planes.rows, cols = planes.cols;
  // Calls link(p, q) for the edges the scan finds at row r.
  const auto scan_row = [&](std::size_t r, auto&& link) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t p = r * cols + c;
      if (!planes.valid[p]) continue;
      const auto to = [&](std::size_t q) {
        if (planes.valid[q]) link(p, q);
      };
      if (c + 1 < cols) to(p + 1);
      if (r + 1 < rows) {
        if (c > 0) to(p + cols - 1);
        to(p + cols);
        if (c + 1 < cols) to(p + cols + 1);
      }
    }
  };
  std::vector<std::size_t> start(rows + 1, 0);
  par_for_rows(rows, [&](std::size_t r) {
    scan_row(r, [&](std::size_t, std::size_t) { ++start[r + 1]; });
  });
  for (std::size_t r = 0; r < rows; ++r) start[r + 1] += start[r];

  Buffer<Edge> edges(start[rows]);
  par_for_rows(rows, [&](std::size_t r) {
    std::size_t next = start[r];
    scan_row(r, [&](std::size_t p, std::size_t q) {
      double sum = 0.0;
      for (std::size_t b = 0; b < planes.bands(); ++b) {
        const double d = planes.band(b)[p] - planes.band(b)[q];
        sum += d * d;
      }
      edges[next++] = {std::sqrt(sum), std::uint32_t(p), std::uint32_t(q)};
    });
  });
  return edges;
}

// Disjoint sets over pixels: union by size with path halving, and per root the
// largest edge weight inside the component. A pixel's parent, size and weight
// sit together, so a step of a find touches one cache line.
class Components {
 public:
  explicit Components(std::size_t n) : nodes_(n) {
    par_for_rows(n, [&](std::size_t i) { nodes_[i] = {std::uint32_t(i), 1, 0.0}; });
  }

  std::uint32_t find(std::uint32_t x) noexcept {
    while (nodes_[x].parent != x) {
      nodes_[x].parent = nodes_[nodes_[x].parent].parent;
      x = nodes_[x].parent;
    }
    return x;
  }
  // Per pixel, whether its component has fewer than `size` pixels. Points
  // every pixel straight at its root on the way.
  std::vector<std::uint8_t> in_components_smaller_than(std::uint64_t size) {
    std::vector<std::uint32_t> roots(nodes_.size());
    par_for_rows(nodes_.size(), [&](std::size_t i) {
      std::uint32_t x = std::uint32_t(i);
      while (nodes_[x].parent != x) x = nodes_[x].parent;
      roots[i] = x;
    });
    std::vector<std::uint8_t> small(nodes_.size());
    par_for_rows(nodes_.size(), [&](std::size_t i) {
      nodes_[i].parent = roots[i];
      small[i] = nodes_[roots[i]].size < size;
    });
    return small;
  }
  void prefetch(std::uint32_t x) const noexcept { __builtin_prefetch(&nodes_[x]); }

  std::uint32_t size(std::uint32_t root) const noexcept { return nodes_[root].size; }
  double internal(std::uint32_t root) const noexcept { return nodes_[root].internal; }

  // The larger component keeps its root, `a` on equal sizes; returns the root kept.
  std::uint32_t merge(std::uint32_t a, std::uint32_t b) noexcept {
    if (nodes_[b].size > nodes_[a].size) std::swap(a, b);
    nodes_[b].parent = a;
    nodes_[a].size += nodes_[b].size;
    return a;
  }
  void set_internal(std::uint32_t root, double weight) noexcept { nodes_[root].internal = weight; }

 private:
  struct Node {
    std::uint32_t parent, size;
    double internal;
  };
  Buffer<Node> nodes_;
};

// Calls visit(edge) for the edges in order until it returns false. Edges come
// in weight order, so their pixels are scattered over the grid: the nodes of
// edges a little ahead are asked for early, which hides most of the memory wait.
template <class Visit>
void for_each_in_order(std::span<const Edge> edges, const Components& components, Visit&& visit) {
  constexpr std::size_t kAhead = 16;
  CancellationPoll poll;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    poll();
    if (i + kAhead < edges.size()) {
      components.prefetch(edges[i + kAhead].p);
      components.prefetch(edges[i + kAhead].q);
    }
    if (!visit(edges[i])) return;
  }
}

}  // namespace

Raster<std::int32_t> felzenszwalb(std::span<const Raster<double>> bands, double scale,
                                  std::uint64_t min_size) {
  if (bands.empty()) throw Error::algorithm("Felzenszwalb needs at least one band");
  if (!(scale > 0.0)) throw Error::algorithm("Felzenszwalb scale must be > 0");
  require_stack_shape(bands, "Felzenszwalb");
  const std::size_t n = bands[0].rows() * bands[0].cols();
  const StackPlanes planes = stack_planes(bands, Scaling::Raw);
  Buffer<Edge> edges = pixel_edges(planes);
  // Equal weights keep the order of the scan that found them: (p, q) is unique
  // per edge and grows along the scan, so this is a strict total order and
  // the sort gives the same sequence on any number of threads.
  parallel_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    if (a.weight != b.weight) return a.weight < b.weight;
    return a.p < b.p || (a.p == b.p && a.q < b.q);
  });


  Components components(n);
  // Every internal difference is a merged weight, so no threshold exceeds
  // scale + the heaviest weight merged so far; once an edge is heavier than
  // that, so are all that follow, and nothing more can merge.
  double heaviest_merged = 0.0;
  for_each_in_order(edges, components, [&](const Edge& e) {
    if (e.weight > scale + heaviest_merged) return false;
    const std::uint32_t a = components.find(e.p), b = components.find(e.q);
    if (a == b) return true;
    const double threshold_a = scale / double(components.size(a)) + components.internal(a);
    const double threshold_b = scale / double(components.size(b)) + components.internal(b);
    if (e.weight <= std::min(threshold_a, threshold_b)) {
      components.set_internal(components.merge(a, b), e.weight);
      heaviest_merged = e.weight;
    }
    return true;
  });
  if (min_size >= 2) {
    // Sizes only grow, so an edge between two components that have both
    // reached min_size merges nothing here: only edges with an end in a
    // component that is still small are looked at, and the walk ends when no
    // small component is left.
    const std::vector<std::uint8_t> in_small = components.in_components_smaller_than(min_size);
    std::size_t small_left = 0;
    for (std::size_t i = 0; i < n; ++i)
      small_left += planes.valid[i] && in_small[i] && components.find(std::uint32_t(i)) == i;
    const auto small = [&](std::uint32_t root) { return components.size(root) < min_size; };
    for_each_in_order(edges, components, [&](const Edge& e) {
      if (small_left == 0) return false;
      if (!in_small[e.p] && !in_small[e.q]) return true;
      const std::uint32_t a = components.find(e.p), b = components.find(e.q);
      if (a != b && (small(a) || small(b))) {
        const std::size_t before = std::size_t(small(a)) + small(b);
        small_left -= before - small(components.merge(a, b));
      }
      return true;
    });
  }

  return numbered_regions(bands[0], n, [&](std::size_t i) {
    return planes.valid[i] ? components.find(std::uint32_t(i)) : kNoRegion;
  });
}

}  // namespace velmora::segmentation
