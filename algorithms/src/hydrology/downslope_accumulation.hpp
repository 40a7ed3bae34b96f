#pragma once
// The accumulation pass shared by the multiple-direction and facet routings.
//
// Valid cells are visited from the highest down, equal elevations in raster
// order; each passes the flow it has gathered (one cell's worth of its own plus
// all that reached it) to its neighbours in the proportions its method's split
// gives. Splits only feed strictly lower neighbours, so every cell is complete
// when its turn comes. The methods differ only in the split: a method type
// provides
//
//   FlowSplit split(double z, const NeighbourElevations& neighbours) const;
//   static double share(double weight, double total, double flow);
//   static constexpr NanFlow kNanFlow;
//
// The result holds, in every valid cell, the flow that reached it from
// upstream in cells (the cell itself not counted), and 0 in invalid cells.
// An infinite elevation counts as invalid here: it would make every tangent
// beside it infinite and its shares NaN, which would then flow on downhill.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "cancellation.hpp"
#include "hydrology/neighbour_elevations.hpp"
#include "pool.hpp"
#include "raster/raster.hpp"

namespace velmora::hydrology {

// A cell's weights for its eight neighbours (D8 code order) and their sum. The
// cell passes flow when the sum is above 0, to the neighbours whose weight is.
struct FlowSplit {
  std::array<double, 8> weight{};
  double total = 0.0;
};

// What the finished accumulation does with a NaN the arithmetic produced.
enum class NanFlow { Keep, Zero };

// The cell size the routings work with, |pixel width|. Throws Error when it is
// 0 or not finite: every slope would then be infinite or NaN and no flow could
// be divided.
double routing_cell_size(const Raster<double>& filled);
void require_routing_cell_size(double cell_size);

// Whether a cell of the filled DEM takes part in routing: valid and finite.
inline bool routes(const Raster<double>& filled, double z) noexcept {
  return filled.is_valid(z) && std::isfinite(z);
}

// The neighbours that take part in routing; NaN stands for the others.
inline NeighbourElevations routing_neighbours(const Raster<double>& filled, std::size_t cell) {
  NeighbourElevations z = neighbour_elevations(filled, cell);
  for (double& v : z)
    if (!std::isfinite(v)) v = std::numeric_limits<double>::quiet_NaN();
  return z;
}

struct CellAt {
  double z;
  std::size_t index;  // row * cols + col
};

// The valid cells, highest first, equal elevations in raster order.
Buffer<CellAt> cells_from_highest(const Raster<double>& filled);

// One cell's worth of flow in every valid cell, 0 in the others.
Grid<double> initial_flow(const Raster<double>& filled);

// Turns gathered flow into upstream flow: the cell's own unit is taken off.
Raster<double> finish_accumulation(const Raster<double>& filled, Grid<double> gathered,
                                   NanFlow nan);

namespace detail {

// Splits are worked out this many cells at a time, in parallel.
inline constexpr std::size_t kSplitBatch = 32768;

inline void prefetch_flow(const Grid<double>& gathered, std::size_t index) noexcept {
  const std::size_t cols = gathered.cols();
  for (const std::size_t at : {index - cols, index, index + cols})
    if (at < gathered.size()) __builtin_prefetch(gathered.data() + at, 1);  // off-grid rows wrap
}

}  // namespace detail

template <class Method>
Raster<double> accumulate_downslope(const Raster<double>& filled, const Method& method) {
  const std::size_t cols = filled.cols();
  const Buffer<CellAt> order = cells_from_highest(filled);
  Grid<double> gathered = initial_flow(filled);

  // A split depends on elevations alone, never on the flow, so a batch of them
  // is worked out in parallel ahead of the pass that moves the flow; only the
  // additions, whose order shapes the sums' last bits, stay in sorted order.
  std::vector<FlowSplit> splits(std::min(order.size(), detail::kSplitBatch));
  for (std::size_t begin = 0; begin < order.size(); begin += splits.size()) {
    throw_if_cancelled();
    const std::size_t count = std::min(splits.size(), order.size() - begin);
    parallel_indices(std::size_t{0}, count, [&](std::size_t i) {
      const CellAt& cell = order[begin + i];
      splits[i] = method.split(cell.z, routing_neighbours(filled, cell.index));
    });
    for (std::size_t i = 0; i < count; ++i) {
      // The sorted order jumps around the grid: ask early for what comes next.
      if (i + 8 < count) detail::prefetch_flow(gathered, order[begin + i + 8].index);
      const FlowSplit& split = splits[i];
      if (!(split.total > 0.0)) continue;
      const std::size_t from = order[begin + i].index;
      const double flow = gathered[from];
      for (std::size_t k = 0; k < 8; ++k) {
        if (!(split.weight[k] > 0.0)) continue;
        const D8Step& step = kD8[k + 1];
        gathered[from + std::ptrdiff_t(step.dr) * std::ptrdiff_t(cols) + step.dc] +=
            Method::share(split.weight[k], split.total, flow);
      }
    }
  }
  return finish_accumulation(filled, std::move(gathered), Method::kNanFlow);
}

}  // namespace velmora::hydrology
