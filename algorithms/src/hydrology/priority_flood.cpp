// Priority-flood filling: the outlets go into a priority queue keyed on
// elevation; the lowest entry is taken and its unvisited neighbours get
// max(its level + epsilon, their own elevation), so each cell ends at the lowest
// level from which it can drain to an outlet.
//
// Only cells whose level is not their own elevation depend on the order of
// visits. A neighbour at least epsilon above the cell that reaches it keeps its
// own elevation whichever neighbour comes first, so such cells are settled at
// once by an upward walk that needs no queue; a cell of that walk goes into the
// queue only when it still has a lower unvisited neighbour. Raised cells get
// levels that never decrease in the order they are made, so they wait in a
// plain FIFO that is merged with the queue by key. The result is the same as
// taking every cell from the queue.

#include "hydrology/priority_flood.hpp"

#include <algorithm>

#include "hydrology/cell_heap.hpp"
#include "hydrology/grid_shape.hpp"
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
      while (!settled_.empty()) {
        const std::size_t cell = settled_.back();
        settled_.pop_back();
        climb_from(cell);
      }
      if (pit_head_ < raised_.size() &&
          (queue_.empty() || raised_[pit_head_].key <= queue_.top().key)) {
        const CellEntry next = raised_[pit_head_++];
        spill_from(next.cell, next.key);
      } else if (!queue_.empty()) {
        const CellEntry next = queue_.pop();
        spill_from(next.cell, next.key);
      } else {
        break;
      }
      if (pit_head_ == raised_.size()) {  // reuse the FIFO's storage once it runs empty
        raised_.clear();
        pit_head_ = 0;
      }
    }
  }

 private:
  // Settles the open neighbours of a settled cell that lie at least epsilon
  // above it; a lower open neighbour sends the cell to the queue instead.
  void climb_from(std::size_t cell) {
    const double level = surface_[cell];
    const double threshold = level + epsilon_;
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
    if (has_lower_open) queue_.push(level, cell);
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
        raised_.push_back({threshold, n});
      }
    });
  }

  Grid<double>& surface_;
  Grid<std::uint8_t>& closed_;
  GridShape shape_;
  double epsilon_;
  CellHeap queue_;
  std::vector<std::size_t> settled_;  // settled cells whose neighbours are still to be seen
  std::vector<CellEntry> raised_;     // FIFO of raised cells, keys never decreasing
  std::size_t pit_head_ = 0;
};

}  // namespace

void flood_from_seeds(Grid<double>& surface, Grid<std::uint8_t>& closed,
                      const std::vector<std::size_t>& seeds, double epsilon) {
  Flood(surface, closed, epsilon).run(seeds);
}

Raster<double> priority_flood(const Raster<double>& dem, double epsilon) {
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
