// Depression breaching by least-cost paths (Lindsay 2016): each pit (a valid
// interior cell with no strictly lower neighbour, found before anything changes)
// runs a Dijkstra search over the working surface, whose first outlet taken from
// the cell min-heap ends it; ties are settled by the heap's fixed rules. The
// path back to the pit is lowered to a straight profile, and every later search
// sees the channels cut before it. A final priority flood from the border fills
// what breaching left closed.
//
// A search usually stays within its depression and rim, so its state is reset
// only where it was written, never grid-wide. Every cell of a level area is a
// pit, though, and each of their searches crosses the whole area: once one
// search from a level area (as the DEM had it before anything changed) ends
// without finding anything lower than the pit -- it takes a border cell at or
// above the pit's level, or finds no outlet at all -- the area is settled and
// its later pits are not searched. Their searches would only cross the area
// again to the same kind of end; what they would carve is left to the final
// flood, so a closed level floor costs one search instead of one per cell.

#include "hydrology/breach.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "cell_heap.hpp"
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
  return par_collect_rows<std::size_t>(shape.rows, [&](std::size_t r, auto& pits) {
    if (r == 0 || r + 1 == shape.rows) return;
    for (std::size_t c = 1; c + 1 < shape.cols; ++c) {
      const std::size_t cell = shape.index(r, c);
      const double z = dem.data[cell];
      if (!dem.is_valid(z)) continue;
      bool has_lower = false;
      for_each_row_major_neighbour(shape, cell,
                                   [&](std::size_t n, std::size_t) { has_lower |= dem.data[n] < z; });
      if (!has_lower) pits.push_back(cell);
    }
  });
}

// The least-cost search of one pit, with grid-sized state that is handed back
// clean after each search. A cell's cost and predecessor sit side by side, and
// a negative cost marks a cell taken from the heap (real costs are never
// negative); predecessors are only read along paths the search itself wrote.
class PathSearch {
 public:
  explicit PathSearch(const Raster<double>& surface)
      : surface_(surface), shape_(GridShape::of(surface)),
        cells_(Grid<SearchCell>::uninitialized(shape_.rows, shape_.cols)) {
    par_for_rows(shape_.rows, [&](std::size_t r) {
      for (SearchCell& cell : cells_.row(r)) cell.cost = kUnreachedCost;
    });
  }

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
    double cost;
    std::size_t previous;
  };

  void reach(std::size_t cell, double cost, std::size_t from) {
    if (cells_[cell].cost == kUnreachedCost) touched_.push_back(cell);
    cells_[cell] = {cost, from};
    heap_.push(cost, cell);
  }

  const Raster<double>& surface_;
  GridShape shape_;
  Grid<SearchCell> cells_;
  std::vector<std::size_t> touched_;
  std::vector<std::size_t> path_;
  CellHeap heap_;
};

// The level area of every pit on the DEM before anything changes (the
// 8-connected cells of the pit's elevation), as a number per pit: pits of one
// area share it. Each area is walked once, from its first pit.
std::vector<std::size_t> level_areas_of_pits(const Raster<double>& dem,
                                             const std::vector<std::size_t>& pits) {
  constexpr std::size_t kUnlabelled = kNoCell;
  const GridShape shape = GridShape::of(dem);
  std::vector<std::size_t> area_of(pits.size(), kUnlabelled);
  std::vector<std::uint8_t> seen(shape.cells(), 0);
  std::vector<std::size_t> stack;
  std::size_t areas = 0;
  CancellationPoll poll;  // one level area may cover most of the grid (a sea)
  for (std::size_t first = 0; first < pits.size(); ++first) {
    poll();
    if (area_of[first] != kUnlabelled) continue;
    const std::size_t area = areas++;
    const double level = dem.data[pits[first]];
    seen[pits[first]] = 1;
    stack.assign(1, pits[first]);
    while (!stack.empty()) {
      poll();
      const std::size_t cell = stack.back();
      stack.pop_back();
      // Pits are in raster order, so the cell is a pit exactly when it is found there.
      if (const auto at = std::lower_bound(pits.begin() + std::ptrdiff_t(first), pits.end(), cell);
          at != pits.end() && *at == cell)
        area_of[std::size_t(at - pits.begin())] = area;
      for_each_row_major_neighbour(shape, cell, [&](std::size_t n, std::size_t) {
        if (seen[n] || !(dem.data[n] == level)) return;
        seen[n] = 1;
        stack.push_back(n);
      });
    }
  }
  return area_of;
}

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
  auto closed = Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols);
  const auto seeds = par_collect_rows<std::size_t>(shape.rows, [&](std::size_t r, auto& found) {
    for (std::size_t c = 0; c < shape.cols; ++c) {
      const bool valid = surface.is_valid(surface.data(r, c));
      const bool seed = valid && shape.is_border(r, c);
      closed(r, c) = !valid || seed;
      if (seed) found.push_back(shape.index(r, c));
    }
  });
  flood_from_seeds(surface.data, closed, seeds, kFinalFloodEpsilon);
}

}  // namespace

Raster<double> breach_depressions(const Raster<double>& dem) {
  if (dem.has_no_cells()) return dem;
  Raster<double> surface{Grid<double>::uninitialized(dem.rows(), dem.cols()), dem.transform,
                         dem.crs, dem.nodata};
  par_for_rows(dem.rows(), [&](std::size_t r) {
    std::copy(dem.data.row(r).begin(), dem.data.row(r).end(), surface.data.row(r).begin());
  });
  const std::vector<std::size_t> pits = find_pits(dem);
  if (!pits.empty()) {
    const std::vector<std::size_t> area_of = level_areas_of_pits(dem, pits);
    std::vector<std::uint8_t> settled(pits.size(), 0);  // per area (never more than pits)
    PathSearch search(surface);
    for (std::size_t i = 0; i < pits.size(); ++i) {
      if (settled[area_of[i]]) continue;
      const double level = surface.data[pits[i]];
      const std::vector<std::size_t>& path = search.path_from(pits[i]);
      if (path.empty() || !(surface.data[path.back()] < level)) settled[area_of[i]] = 1;
      if (!path.empty()) carve(surface.data, level, path);
    }
  }
  flood_from_border(surface);
  return surface;
}

}  // namespace velmora::hydrology
