// Depression breaching by least-cost paths: each pit (a valid interior cell
// with no strictly lower neighbour, found before anything changes) runs a
// Dijkstra search over the working surface, whose first outlet taken from the
// cell min-heap ends it; ties are settled by the heap's fixed rules. The path
// back to the pit is lowered to a straight profile, and every later search sees
// the channels cut before it. A final priority flood from the border fills
// what breaching left closed.
//
// A search usually stays within its depression and rim, so its state is reset
// only where it was written, never grid-wide: that keeps level areas, where
// every cell is a pit, from costing a full-grid reset per cell.

#include "hydrology/breach.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "hydrology/cell_heap.hpp"
#include "hydrology/grid_shape.hpp"
#include "hydrology/priority_flood.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

constexpr double kUnreachedCost = std::numeric_limits<double>::max();
constexpr double kFinalFloodEpsilon = 1e-5;

// Interior valid cells without a strictly lower neighbour, in raster order; a
// NaN neighbour is never lower, a nodata neighbour counts by its value.
std::vector<std::size_t> find_pits(const Raster<double>& dem) {
  const GridShape shape = GridShape::of(dem);
  if (shape.rows < 3 || shape.cols < 3) return {};
  std::vector<std::vector<std::size_t>> by_row(shape.rows);
  par_for_rows(shape.rows - 2, [&](std::size_t interior_row) {
    const std::size_t r = interior_row + 1;
    for (std::size_t c = 1; c + 1 < shape.cols; ++c) {
      const std::size_t cell = shape.index(r, c);
      const double z = dem.data[cell];
      if (!dem.is_valid(z)) continue;
      bool has_lower = false;
      for_each_row_major_neighbour(shape, cell,
                                   [&](std::size_t n, std::size_t) { has_lower |= dem.data[n] < z; });
      if (!has_lower) by_row[r].push_back(cell);
    }
  });
  std::vector<std::size_t> pits;
  for (const auto& row : by_row) pits.insert(pits.end(), row.begin(), row.end());
  return pits;
}

// The least-cost search of one pit, with grid-sized state that is handed back
// clean after each search. A cell's cost and predecessor sit side by side, and
// a negative cost marks a cell taken from the heap (real costs are never
// negative); predecessors are only read along paths the search itself wrote.
class PathSearch {
 public:
  explicit PathSearch(const Raster<double>& surface)
      : surface_(surface), shape_(GridShape::of(surface)), cells_(shape_.cells()) {}

  // The cells from the pit's neighbour to the outlet, in that order; empty when
  // no outlet can be reached.
  const std::vector<std::size_t>& path_from(std::size_t pit) {
    path_.clear();
    const double pit_level = surface_.data[pit];
    reach(pit, 0.0, kNoCell);
    std::size_t outlet = kNoCell;
    while (!heap_.empty()) {
      const CellEntry entry = heap_.pop();
      const std::size_t cell = entry.cell;
      if (cells_[cell].cost < 0.0) continue;  // taken already
      cells_[cell].cost = kTaken;
      if (cell != pit && (shape_.is_border(cell) || surface_.data[cell] < pit_level)) {
        outlet = cell;
        break;
      }
      for_each_row_major_neighbour(shape_, cell, [&](std::size_t n, std::size_t k) {
        const double v = surface_.data[n];
        if (cells_[n].cost < 0.0 || !surface_.is_valid(v)) return;
        const double climb = v - pit_level;
        const double cost = entry.key + (climb > 0.0 ? climb : 0.0) * kRowMajorNeighbours[k].distance;
        if (cells_[n].cost > cost) reach(n, cost, cell);
      });
    }
    for (std::size_t cell = outlet; cell != pit && cell != kNoCell; cell = cells_[cell].previous)
      path_.push_back(cell);
    std::reverse(path_.begin(), path_.end());
    for (std::size_t cell : touched_) cells_[cell].cost = kUnreachedCost;
    touched_.clear();
    heap_.clear();
    return path_;
  }

 private:
  static constexpr double kTaken = -1.0;

  struct SearchCell {
    double cost = kUnreachedCost;
    std::size_t previous = kNoCell;
  };

  void reach(std::size_t cell, double cost, std::size_t from) {
    if (cells_[cell].cost == kUnreachedCost) touched_.push_back(cell);
    cells_[cell] = {cost, from};
    heap_.push(cost, cell);
  }

  const Raster<double>& surface_;
  GridShape shape_;
  std::vector<SearchCell> cells_;
  std::vector<std::size_t> touched_;
  std::vector<std::size_t> path_;
  CellHeap heap_;
};

// Lowers the path onto the straight line from the pit (fraction 0) to the
// outlet (fraction 1); cells already below the line keep their values.
void carve(Grid<double>& surface, double pit_level, const std::vector<std::size_t>& path) {
  const double outlet_level = surface[path.back()];
  const double steps = double(path.size() + 1);
  for (std::size_t k = 1; k <= path.size(); ++k) {
    const double target = pit_level + (double(k) / steps) * (outlet_level - pit_level);
    double& v = surface[path[k - 1]];
    if (v > target && v - target <= std::numeric_limits<double>::max()) v = target;
  }
}

// Priority flood from the valid border cells only; cells beside invalid ones
// are not outlets here, so blocks walled in by invalid cells stay as breached.
void flood_from_border(Raster<double>& surface) {
  const GridShape shape = GridShape::of(surface);
  Grid<std::uint8_t> closed(shape.rows, shape.cols);
  std::vector<std::size_t> seeds;
  for (std::size_t r = 0; r < shape.rows; ++r) {
    for (std::size_t c = 0; c < shape.cols; ++c) {
      const std::size_t cell = shape.index(r, c);
      if (!surface.is_valid(surface.data[cell])) {
        closed[cell] = 1;
      } else if (shape.is_border(r, c)) {
        closed[cell] = 1;
        seeds.push_back(cell);
      }
    }
  }
  flood_from_seeds(surface.data, closed, seeds, kFinalFloodEpsilon);
}

}  // namespace

Raster<double> breach_depressions(const Raster<double>& dem) {
  Raster<double> surface = dem;
  const std::vector<std::size_t> pits = find_pits(dem);
  if (!pits.empty()) {
    PathSearch search(surface);
    for (std::size_t pit : pits) {
      const std::vector<std::size_t>& path = search.path_from(pit);
      if (!path.empty()) carve(surface.data, surface.data[pit], path);
    }
  }
  flood_from_border(surface);
  return surface;
}

}  // namespace velmora::hydrology
