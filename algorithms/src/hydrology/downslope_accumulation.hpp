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

#include <array>
#include <cstddef>
#include <vector>

#include "hydrology/neighbour_elevations.hpp"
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

struct CellAt {
  double z;
  std::size_t index;  // row * cols + col
};

// The valid cells, highest first, equal elevations in raster order.
std::vector<CellAt> cells_from_highest(const Raster<double>& filled);

// Turns gathered flow into upstream flow: the cell's own unit is taken off.
Raster<double> finish_accumulation(const Raster<double>& filled, Grid<double> gathered,
                                   NanFlow nan);

template <class Method>
Raster<double> accumulate_downslope(const Raster<double>& filled, const Method& method) {
  const std::size_t cols = filled.cols();
  const std::vector<CellAt> order = cells_from_highest(filled);
  auto gathered = Grid<double>(filled.rows(), cols);
  for (const CellAt& cell : order) gathered[cell.index] = 1.0;

  for (const CellAt& cell : order) {
    const std::size_t row = cell.index / cols, col = cell.index - row * cols;
    const FlowSplit split = method.split(cell.z, neighbour_elevations(filled, row, col));
    if (!(split.total > 0.0)) continue;
    const double flow = gathered[cell.index];
    for (std::size_t k = 0; k < 8; ++k) {
      if (!(split.weight[k] > 0.0)) continue;
      const D8Step& step = kD8[k + 1];
      const std::size_t receiver = cell.index + std::ptrdiff_t(step.dr) * std::ptrdiff_t(cols) + step.dc;
      gathered[receiver] += Method::share(split.weight[k], split.total, flow);
    }
  }
  return finish_accumulation(filled, std::move(gathered), Method::kNanFlow);
}

}  // namespace velmora::hydrology
