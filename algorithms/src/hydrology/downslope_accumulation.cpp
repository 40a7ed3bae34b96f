#include "hydrology/downslope_accumulation.hpp"

#include <cmath>

#include "float_text.hpp"
#include "pool.hpp"

namespace velmora::hydrology {

void require_routing_cell_size(double cell_size) {
  if (std::isfinite(cell_size) && cell_size != 0.0) return;
  throw Error::invalid_parameter("cell_size", float_text(cell_size),
                                 "must be finite and non-zero");
}

double routing_cell_size(const Raster<double>& filled) {
  require_routing_cell_size(filled.transform.pixel_width);
  return std::abs(filled.transform.pixel_width);
}

namespace {

// Runs `pass(i)` for every cell index in order on this thread, polling
// between slices of cells: these passes go over every cell of the grid alone.
// (Slices rather than rows: a grid may have ever so many empty rows.)
template <class Pass>
void each_cell_polling(const Raster<double>& filled, Pass&& pass) {
  in_polled_slices(filled.data.size(), std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) pass(i);
  });
}

}  // namespace

Buffer<CellAt> cells_from_highest(const Raster<double>& filled) {
  Buffer<CellAt> cells;
  cells.reserve(filled.data.size());
  each_cell_polling(filled, [&](std::size_t i) {
    if (routes(filled, filled.data[i])) cells.push_back({filled.data[i], i});
  });
  // Indices are unique, so this is a strict total order: the sorted sequence is
  // the one a stable sort by elevation gives, whatever the thread count.
  parallel_sort(cells.begin(), cells.end(), [](const CellAt& a, const CellAt& b) {
    return a.z > b.z || (!(b.z > a.z) && a.index < b.index);
  });
  return cells;
}

Grid<double> initial_flow(const Raster<double>& filled) {
  auto flow = Grid<double>::uninitialized(filled.rows(), filled.cols());
  each_cell_polling(filled, [&](std::size_t i) { flow[i] = routes(filled, filled.data[i]) ? 1.0 : 0.0; });
  return flow;
}

Raster<double> finish_accumulation(const Raster<double>& filled, Grid<double> gathered,
                                   NanFlow nan) {
  each_cell_polling(filled, [&](std::size_t i) {
    if (!routes(filled, filled.data[i])) return;  // stays 0: no flow comes or goes
    double upstream = gathered[i] - 1.0;
    if (upstream < 0.0 || (nan == NanFlow::Zero && std::isnan(upstream))) upstream = 0.0;
    gathered[i] = upstream;
  });
  return Raster<double>::derived_from(filled, std::move(gathered));
}

}  // namespace velmora::hydrology
