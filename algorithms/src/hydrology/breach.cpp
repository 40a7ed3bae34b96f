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
// every cell is a pit, from costing a full-grid reset per cell. And a level
// area that reaches the border and has no lower cell beside it (a sea at one
// level, say) needs no search at all: every search from its pits crosses it at
// no cost and ends on one of its own border cells, and a path that ends at the
// pit's own level lowers nothing.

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

// Which pits need no search because their level area drains idly over the
// border (see the top of the file). Areas are worked out at their first pit and
// kept until carving lowers a cell in or beside them; lowering only ever adds
// lower neighbours, so an area that has one keeps it.
class IdleLevelAreas {
 public:
  explicit IdleLevelAreas(const Raster<double>& surface)
      : surface_(surface), shape_(GridShape::of(surface)),
        enabled_(shape_.cells() < std::numeric_limits<std::uint32_t>::max()) {
    if (enabled_) labels_ = Grid<std::uint32_t>(shape_.rows, shape_.cols);
  }

  bool search_is_idle(std::size_t pit) {
    if (!enabled_) return false;
    std::uint32_t label = labels_[pit];
    if (label == kUnknown || (areas_[label - 1].stale && !areas_[label - 1].has_lower))
      label = survey(pit);
    const Area& area = areas_[label - 1];
    return area.on_border && !area.has_lower;
  }

  // Call for every cell carving lowered, with its new value.
  void lowered(std::size_t cell, double value) {
    if (!enabled_) return;
    if (const std::uint32_t own = labels_[cell]; own != kUnknown) {
      areas_[own - 1].has_lower = true;  // the rest of its area now has this lower cell
      labels_[cell] = kUnknown;
    }
    for_each_row_major_neighbour(shape_, cell, [&](std::size_t n, std::size_t) {
      const std::uint32_t label = labels_[n];
      if (label == kUnknown) return;
      Area& area = areas_[label - 1];
      if (value < area.level) area.has_lower = true;
      if (value == area.level) area.stale = true;  // the cell joins it
    });
  }

 private:
  static constexpr std::uint32_t kUnknown = 0;

  struct Area {
    double level;
    bool on_border = false, has_lower = false, stale = false;
  };

  // Labels the level area of `start` afresh and records what lies beside it.
  std::uint32_t survey(std::size_t start) {
    const auto label = static_cast<std::uint32_t>(areas_.size() + 1);
    Area area{surface_.data[start]};
    labels_[start] = label;
    stack_.assign(1, start);
    while (!stack_.empty()) {
      const std::size_t cell = stack_.back();
      stack_.pop_back();
      area.on_border |= shape_.is_border(cell);
      for_each_row_major_neighbour(shape_, cell, [&](std::size_t n, std::size_t) {
        const double v = surface_.data[n];
        if (!surface_.is_valid(v)) return;
        if (v < area.level) area.has_lower = true;
        if (v == area.level && labels_[n] != label) {
          labels_[n] = label;
          stack_.push_back(n);
        }
      });
    }
    areas_.push_back(area);
    return label;
  }

  const Raster<double>& surface_;
  GridShape shape_;
  bool enabled_;  // labels are 32-bit; grids of 2^32 cells or more search every pit
  Grid<std::uint32_t> labels_;
  std::vector<Area> areas_;
  std::vector<std::size_t> stack_;
};

// Lowers the path onto the straight line from the pit (fraction 0) to the
// outlet (fraction 1); cells already below the line keep their values.
template <class OnLowered>
void carve(Grid<double>& surface, double pit_level, const std::vector<std::size_t>& path,
           OnLowered&& on_lowered) {
  const double outlet_level = surface[path.back()];
  const double steps = double(path.size() + 1);
  for (std::size_t k = 1; k <= path.size(); ++k) {
    const double target = pit_level + (double(k) / steps) * (outlet_level - pit_level);
    double& v = surface[path[k - 1]];
    if (v > target && v - target <= std::numeric_limits<double>::max()) {
      v = target;
      on_lowered(path[k - 1], target);
    }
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
  Raster<double> surface{Grid<double>::uninitialized(dem.rows(), dem.cols()), dem.transform,
                         dem.crs, dem.nodata};
  par_for_rows(dem.rows(), [&](std::size_t r) {
    std::copy(dem.data.row(r).begin(), dem.data.row(r).end(), surface.data.row(r).begin());
  });
  const std::vector<std::size_t> pits = find_pits(dem);
  if (!pits.empty()) {
    PathSearch search(surface);
    IdleLevelAreas idle_areas(surface);
    for (std::size_t pit : pits) {
      if (idle_areas.search_is_idle(pit)) continue;
      const std::vector<std::size_t>& path = search.path_from(pit);
      if (!path.empty())
        carve(surface.data, surface.data[pit], path,
              [&](std::size_t cell, double value) { idle_areas.lowered(cell, value); });
    }
  }
  flood_from_border(surface);
  return surface;
}

}  // namespace velmora::hydrology
