// Priority-flood filling (Barnes, Lehman and Mulla 2014): the outlets go into a
// priority queue keyed on elevation; the lowest entry is taken and its unvisited
// neighbours get max(its level + epsilon, their own elevation), so each cell
// ends at the lowest level from which it can drain to an outlet.
//
// Only cells whose level is not their own elevation depend on the order of
// visits. A neighbour at least epsilon above the cell that reaches it keeps its
// own elevation whichever neighbour comes first, so such cells are settled at
// once by an upward walk that needs no queue; a cell of that walk waits in the
// queue only if it still has a lower unvisited neighbour once the walk is over.
// The result is the same as taking every cell from the queue in order of
// level, and since it does not depend on which of several equal levels comes
// first, the queue is a radix heap.

#include "hydrology/priority_flood.hpp"

#include <algorithm>

#include "hydrology/grid_shape.hpp"
#include "monotone_cell_queue.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

class Flood {
 public:
  Flood(Grid<double>& surface, Grid<std::uint8_t>& closed, double epsilon)
      : surface_(surface), closed_(closed), shape_{surface.rows(), surface.cols()},
        epsilon_(epsilon) {}

  void run(const std::vector<std::size_t>& seeds) {
    settled_.assign(seeds.begin(), seeds.end());
    for (;;) {
      climb();
      if (queue_.empty()) break;
      const CellEntry next = queue_.pop();
      spill_from(next.cell, next.key);
    }
  }

 private:
  // Settles every open cell that lies at least epsilon above a settled
  // neighbour, walking upwards from the settled cells; cells of the walk that
  // still border lower open cells afterwards go into the queue.
  void climb() {
    while (!settled_.empty()) {
      poll_();
      const std::size_t cell = settled_.back();
      settled_.pop_back();
      const double threshold = surface_[cell] + epsilon_;
      bool has_lower_open = false;
      for_each_row_major_neighbour(shape_, cell, [&](std::size_t n, std::size_t) {
        if (closed_[n]) return;
        if (surface_[n] >= threshold) {
          closed_[n] = 1;
          settled_.push_back(n);
        } else {
          has_lower_open = true;
        }
      });
      if (has_lower_open) rim_.push_back(cell);
    }
    for (std::size_t cell : rim_) {
      poll_();
      bool has_open = false;
      for_each_row_major_neighbour(shape_, cell,
                                   [&](std::size_t n, std::size_t) { has_open |= !closed_[n]; });
      if (has_open) queue_.push(surface_[cell], cell);
    }
    rim_.clear();
  }

  // Takes a cell in order of level: every open neighbour is reached from it.
  void spill_from(std::size_t cell, double level) {
    const double threshold = level + epsilon_;
    for_each_row_major_neighbour(shape_, cell, [&](std::size_t n, std::size_t) {
      if (closed_[n]) return;
      closed_[n] = 1;
      if (surface_[n] >= threshold) {
        settled_.push_back(n);
      } else {
        surface_[n] = threshold;
        queue_.push(threshold, n);
      }
    });
  }

  Grid<double>& surface_;
  Grid<std::uint8_t>& closed_;
  GridShape shape_;
  double epsilon_;
  MonotoneCellQueue queue_;
  std::vector<std::size_t> settled_;  // settled cells whose neighbours are still to be seen
  std::vector<std::size_t> rim_;      // settled cells that had a lower open neighbour
  CancellationPoll poll_;             // the walk settles cells without the queue's polls
};

}  // namespace

void flood_from_seeds(Grid<double>& surface, Grid<std::uint8_t>& closed,
                      const std::vector<std::size_t>& seeds, double epsilon) {
  Flood(surface, closed, epsilon).run(seeds);
}

Raster<double> priority_flood(const Raster<double>& dem, double epsilon) {
  if (dem.has_no_cells()) return dem;
  const GridShape shape = GridShape::of(dem);
  auto surface = Grid<double>::uninitialized(shape.rows, shape.cols);
  auto closed = Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols);
  std::vector<char> row_has_invalid(shape.rows);
  par_for_rows(shape.rows, [&](std::size_t r) {
    const auto in = dem.data.row(r);
    std::copy(in.begin(), in.end(), surface.row(r).begin());
    bool invalid = false;
    for (std::size_t c = 0; c < shape.cols; ++c) {
      closed(r, c) = !dem.is_valid(in[c]);
      invalid |= closed(r, c) != 0;
    }
    row_has_invalid[r] = invalid;
  });

  // Outlets: valid border cells and valid cells beside an invalid one.
  std::vector<std::size_t> seeds;
  auto seed = [&](std::size_t cell) {
    if (closed[cell]) return;  // invalid, or seeded already
    closed[cell] = 1;
    seeds.push_back(cell);
  };
  for (std::size_t r = 0; r < shape.rows; ++r) {
    if (row_has_invalid[r])
      for (std::size_t c = 0; c < shape.cols; ++c)
        if (!dem.is_valid(dem.data(r, c)))
          for_each_row_major_neighbour(shape, shape.index(r, c),
                                       [&](std::size_t n, std::size_t) { seed(n); });
  }
  for (std::size_t r = 0; r < shape.rows; ++r) {
    if (r == 0 || r + 1 == shape.rows) {
      for (std::size_t c = 0; c < shape.cols; ++c) seed(shape.index(r, c));
    } else if (shape.cols > 0) {
      seed(shape.index(r, 0));
      seed(shape.index(r, shape.cols - 1));
    }
  }

  flood_from_seeds(surface, closed, seeds, epsilon);
  return Raster<double>{std::move(surface), dem.transform, dem.crs, dem.nodata};
}

}  // namespace velmora::hydrology
