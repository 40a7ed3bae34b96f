// Flat resolution (Garbrecht and Martz 1997, in the linear-time form of Barnes,
// Lehman and Mulla 2014) by two breadth-first distances (away from higher
// terrain and towards lower terrain) combined into one gradient per level area:
// cells of a flat that touches an outlet at its own height, or the grid edge,
// flow down the combined gradient, which both leads to the outlets and keeps
// away from the higher ground around the flat.
//
// A level area is a set of cells with one value and no steepest-descent code,
// grown from its "low edges": cells beside an equal neighbour that drains, or
// touching the grid edge or an invalid cell. "High edges" border higher ground.
// Only the codes of the cells of such areas change; every test of whether a
// cell drains reads the first-pass code, which a cell keeps unless it is
// labelled.

#include "hydrology/flats.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "hydrology/d8.hpp"
#include "hydrology/grid_shape.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

struct Edges {
  std::vector<std::size_t> low, high;
};

// Rows are scanned in parallel; edges keep raster order.
Edges find_edges(const Raster<double>& dem, const Grid<std::uint8_t>& codes) {
  const GridShape shape = GridShape::of(dem);
  struct Edge {
    std::size_t cell;
    bool low;
  };
  const auto found = par_collect_rows<Edge>(shape.rows, [&](std::size_t r, auto& row_edges) {
    for (std::size_t c = 0; c < shape.cols; ++c) {
      const std::size_t i = shape.index(r, c);
      const double z = dem.data[i];
      if (codes[i] != 0 || !dem.is_valid(z)) continue;
      bool touches_edge = false, has_equal = false, has_higher = false, drains = false;
      for (std::uint8_t k = 1; k <= 8 && !drains; ++k) {
        const std::size_t n = shape.neighbour(r, c, kD8[k].dr, kD8[k].dc);
        if (n == kNoCell || !dem.is_valid(dem.data[n])) {
          touches_edge = true;
          continue;
        }
        const double zn = dem.data[n];
        if (zn == z && codes[n] != 0) drains = true;
        has_equal |= zn == z;
        has_higher |= zn > z;
      }
      if (drains || (touches_edge && has_equal))
        row_edges.push_back({i, true});
      else if (has_higher)
        row_edges.push_back({i, false});
    }
  });
  const auto low_count = std::size_t(
      std::count_if(found.begin(), found.end(), [](const Edge& e) { return e.low; }));
  Edges edges;
  if (low_count == 0) return edges;  // nothing to resolve: spare the lists
  edges.low.reserve(low_count);
  edges.high.reserve(found.size() - low_count);
  for (const Edge& e : found) (e.low ? edges.low : edges.high).push_back(e.cell);
  return edges;
}

// Breadth-first levels from `seeds` (level 1): `enter(cell, level)` is called
// once per cell when it is first reached, for the seeds and for every
// neighbour that `admits(from, to)`. Entering a cell must make `admits` refuse
// it from then on.
template <class Count, class Admits, class Enter>
void breadth_first(const GridShape& shape, const std::vector<std::size_t>& seeds, Admits&& admits,
                   Enter&& enter, std::vector<std::size_t>& frontier,
                   std::vector<std::size_t>& next) {
  frontier.clear();
  for (std::size_t s : seeds) {
    enter(s, 1);
    frontier.push_back(s);
  }
  for (Count level = 2; !frontier.empty(); ++level) {
    next.clear();
    for (std::size_t cell : frontier)
      for_each_d8_neighbour(shape, cell, [&](std::size_t n, std::uint8_t) {
        if (!admits(cell, n)) return;
        enter(n, level);
        next.push_back(n);
      });
    frontier.swap(next);
  }
}

// Labels, distances and masks count cells; `Count` holds three times the
// number of cells in the grid.
template <class Count>
void resolve_with(const Raster<double>& dem, const Edges& edges, Grid<std::uint8_t>& codes) {
  const GridShape shape = GridShape::of(dem);

  // Label each level area reached from a low edge; `flat_cells` lists them all.
  Grid<Count> labels(shape.rows, shape.cols);
  std::vector<std::size_t> flat_cells;
  Count label_count = 0;
  for (std::size_t edge : edges.low) {
    if (labels[edge] != 0) continue;
    const Count label = ++label_count;
    const double level = dem.data[edge];
    std::size_t head = flat_cells.size();
    labels[edge] = label;
    flat_cells.push_back(edge);
    while (head < flat_cells.size()) {
      const std::size_t cell = flat_cells[head++];
      for_each_d8_neighbour(shape, cell, [&](std::size_t n, std::uint8_t) {
        if (labels[n] != 0 || codes[n] != 0 || !(dem.data[n] == level)) return;
        labels[n] = label;
        flat_cells.push_back(n);
      });
    }
  }

  std::vector<std::size_t> high_edges;
  for (std::size_t edge : edges.high)
    if (labels[edge] != 0) high_edges.push_back(edge);

  // Distance from higher terrain; each flat's height is its largest distance.
  Grid<Count> mask(shape.rows, shape.cols);
  std::vector<Count> flat_height(std::size_t(label_count) + 1, 0);
  std::vector<std::size_t> frontier, next;
  breadth_first<Count>(
      shape, high_edges,
      [&](std::size_t from, std::size_t to) { return labels[to] == labels[from] && mask[to] == 0; },
      [&](std::size_t cell, Count level) {
        mask[cell] = level;
        flat_height[std::size_t(labels[cell])] = level;
      },
      frontier, next);
  for (std::size_t cell : flat_cells) mask[cell] = -mask[cell];

  // Distance towards lower terrain, weighted double, plus the inverted distance
  // from higher terrain: the smallest value, 2, lies at the low edges.
  breadth_first<Count>(
      shape, edges.low,
      [&](std::size_t from, std::size_t to) { return labels[to] == labels[from] && mask[to] <= 0; },
      [&](std::size_t cell, Count level) {
        const Count from_high = mask[cell];
        mask[cell] = from_high < 0 ? 2 * level + flat_height[std::size_t(labels[cell])] + from_high
                                   : 2 * level;
      },
      frontier, next);

  // Each labelled cell points down the steepest mask gradient; a draining
  // neighbour at the flat's height outside the label counts as mask 0. The
  // cells written here are all labelled, and a labelled cell never counts as
  // draining, so the first-pass codes are what this loop reads.
  for (std::size_t cell : flat_cells) {
    const Count label = labels[cell];
    const double z = dem.data[cell];
    double best = 0.0;
    std::uint8_t code = 0;
    for_each_d8_neighbour(shape, cell, [&](std::size_t n, std::uint8_t k) {
      if (!dem.is_valid(dem.data[n])) return;
      Count neighbour_mask = 0;
      if (labels[n] == label)
        neighbour_mask = mask[n];
      else if (!(dem.data[n] == z && labels[n] == 0 && codes[n] != 0))
        return;
      const double g = double(mask[cell] - neighbour_mask) / kD8[k].distance;
      if (g > best) {
        best = g;
        code = k;
      }
    });
    if (code != 0) codes[cell] = code;
  }
}

}  // namespace

void resolve_flats(const Raster<double>& dem, Grid<std::uint8_t>& codes) {
  const Edges edges = find_edges(dem, codes);
  if (edges.low.empty()) return;
  // 32-bit counts as long as a mask (at most three times the cells) fits.
  if (dem.data.size() <= std::size_t(std::numeric_limits<std::int32_t>::max() / 3))
    resolve_with<std::int32_t>(dem, edges, codes);
  else
    resolve_with<std::int64_t>(dem, edges, codes);
}

}  // namespace velmora::hydrology
