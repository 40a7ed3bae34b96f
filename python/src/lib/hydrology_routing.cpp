// Python functions of flow routing beyond D8: D-infinity angles, basins,
// stream orders and path lengths read from D8 rasters, and the
// multiple-direction and facet accumulations.

#include <cstddef>
#include <optional>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "hydrology/downslope_accumulation.hpp"
#include "hydrology/fill_sinks.hpp"
#include "hydrology/flow_accumulation_mfd.hpp"
#include "hydrology/flow_accumulation_tfga.hpp"
#include "hydrology/flow_direction_dinf.hpp"
#include "hydrology/flow_path_length.hpp"
#include "hydrology/strahler_order.hpp"
#include "hydrology/watershed.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

// Converted with the lock held; the D-infinity angles are computed with it released.
Raster<double> flow_direction_dinf_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::flow_direction_dinf(raster); });
}

Raster<std::int32_t> watershed_py(const ArrayU8& fdir, double cell_size, std::size_t pour_row,
                                  std::size_t pour_col) {
  auto raster = numpy_u8_to_raster(fdir, cell_size);
  // (0, 0) stands for "every basin", so that corner cannot be a pour point.
  std::optional<hydrology::GridCell> pour_point;
  // Only both coordinates zero mean every basin. With pour_row=0 and pour_col=5, the cell (0, 5)
  // is still a pour point.
  if (pour_row != 0 || pour_col != 0) pour_point = hydrology::GridCell{pour_row, pour_col};
  return without_gil([&] { return hydrology::watershed(raster, pour_point); });
}

Raster<double> strahler_order_py(const ArrayU8& fdir, const ArrayU8& stream_mask,
                                 double cell_size) {
  // The direction raster is converted before the mask, following argument order.
  auto directions = numpy_u8_to_raster(fdir, cell_size);
  auto streams = numpy_u8_to_raster(stream_mask, cell_size);
  return without_gil([&] { return hydrology::strahler_order(directions, streams); });
}

Raster<double> flow_path_length_py(const ArrayU8& fdir, double cell_size) {
  auto raster = numpy_u8_to_raster(fdir, cell_size);
  return without_gil([&] { return hydrology::flow_path_length(raster); });
}

// The accumulations route over the filled DEM; each step runs with the lock
// released and the first failure ends the chain. A cell size that cannot route
// is refused before any work is done.
template <class Route>
Raster<double> fill_then_route(const ArrayF64& dem, double cell_size, Route&& route) {
  // Checked before the DEM is copied, so a refused cell size costs neither conversion nor fill.
  hydrology::require_routing_cell_size(cell_size);
  Raster<double> filled = [&] {
    auto raster = numpy_to_raster(dem, cell_size);
    return without_gil([&] { return hydrology::fill_sinks(raster); });
  }();  // the unfilled copy is freed here, before routing needs its memory
  // The route callable gets the filled DEM and runs with the lock released, like the fill before
  // it.
  return without_gil([&] { return route(filled); });
}

// The exponents are checked before the fill, like the cell size, so a bad
// one costs no work.
Raster<double> flow_accumulation_mfd_py(const ArrayF64& dem, double cell_size, double exponent) {
  // The cell size is checked before the exponent, so a call with both invalid reports the cell
  // size.
  hydrology::require_routing_cell_size(cell_size);
  // The parameter name is passed so the refusal can name the argument the caller gave.
  hydrology::require_finite_exponent("exponent", exponent);
  return fill_then_route(dem, cell_size, [&](const Raster<double>& filled) {
    // The lambda captures exponent by reference. That is sound because fill_then_route calls it
    // before this function returns.
    return hydrology::flow_accumulation_mfd(filled, exponent);
  });
}

Raster<double> flow_accumulation_adaptive_mfd_py(const ArrayF64& dem, double cell_size,
                                                 double convergence) {
  hydrology::require_routing_cell_size(cell_size);
  // As with the MFD exponent, the name given matches the Python keyword.
  hydrology::require_finite_exponent("convergence", convergence);
  return fill_then_route(dem, cell_size, [&](const Raster<double>& filled) {
    return hydrology::flow_accumulation_mfd_adaptive(filled, convergence);
  });
}

Raster<double> flow_accumulation_tfga_py(const ArrayF64& dem, double cell_size) {
  // The facet method has no tuning parameter, so the lambda captures nothing.
  return fill_then_route(dem, cell_size, [](const Raster<double>& filled) {
    return hydrology::flow_accumulation_tfga(filled);
  });
}

// Each first docstring line is the Python signature that add_function checks against the C++
// arity. watershed_compute lists four names, matching watershed_py's four arguments, with
// pour_row=0 and pour_col=0 as the every-basin default.
constexpr FunctionDef kFunctions[] = {
    def<flow_direction_dinf_py>(R"(flow_direction_dinf(dem, cell_size=1.0)
--

Compute D-infinity flow direction (Tarboton 1997).
Returns continuous flow angles in radians [0, 2π), -1 for pits.

Args:
    dem: 2D numpy array (f64) of elevation values
    cell_size: Cell size in map units (meters)

Returns:
    2D numpy array of flow angles, counter-clockwise from east (north = π/2);
    NaN in invalid cells)"),

    def<watershed_py>(R"(watershed_compute(fdir, cell_size=1.0, pour_row=0, pour_col=0)
--

Delineate watershed from D8 flow direction with pour point.

Args:
    fdir: 2D numpy array (u8) of D8 direction codes (1 east, 2 north-east, ...
        counter-clockwise to 8 south-east; 0 and 9..255 mean no outflow)
    cell_size: Cell size in map units (no effect on the labels)
    pour_row, pour_col: the pour point; both 0 (the default) labels every basin,
        one per outlet, numbered in raster order of the outlets

Returns:
    2D numpy array (f64) of basin numbers 1, 2, ...; 0 where the flow reaches
    no outlet (or not the pour point))"),

    def<strahler_order_py>(R"(strahler_order_compute(fdir, stream_mask, cell_size=1.0)
--

Compute Strahler stream order from flow direction and stream mask.

Args:
    fdir: 2D numpy array (u8) of D8 direction codes
    stream_mask: 2D numpy array (u8), non-zero on channel cells
    cell_size: Cell size in map units (no effect on the orders)

Returns:
    2D numpy array (f64) of stream orders, 0 off the channels)"),

    def<flow_path_length_py>(R"(flow_path_length_compute(fdir, cell_size=1.0)
--

Compute flow path length from D8 flow direction.

Args:
    fdir: 2D numpy array (u8) of D8 direction codes
    cell_size: Cell size in map units (no effect: lengths are in cells)

Returns:
    2D numpy array (f64) of the length of each cell's path to its outlet, in
    cells (1 per straight step, sqrt(2) per diagonal one))"),

    def<flow_accumulation_mfd_py>(R"(flow_accumulation_mfd_compute(dem, cell_size=1.0, exponent=1.1)
--

Compute MFD (Multiple Flow Direction) accumulation.

The DEM is filled first; each cell then divides its flow among all lower
neighbours in proportion to (contour length x tangent) ** exponent.

Args:
    dem: 2D numpy array (f64) of elevation values
    cell_size: Cell size in map units (finite and non-zero)
    exponent: Flow-partition exponent (larger concentrates flow)

Returns:
    2D numpy array of upstream flow in cells (the cell itself not counted);
    0 in NaN cells)"),

    def<flow_accumulation_adaptive_mfd_py>(R"(flow_accumulation_adaptive_mfd(dem, cell_size=1.0, convergence=8.9)
--

Adaptive MFD flow accumulation (Qin 2011).

As MFD, with a per-cell exponent min(max(steepest tangent x convergence, 0.5), 20),
so that steep cells concentrate their flow and gentle ones spread it.

Args:
    dem: 2D numpy array (f64) of elevation values
    cell_size: Cell size in map units (finite and non-zero)
    convergence: Factor from the steepest tangent to the exponent

Returns:
    2D numpy array of upstream flow in cells (the cell itself not counted);
    0 in NaN cells)"),

    def<flow_accumulation_tfga_py>(R"(flow_accumulation_tfga_compute(dem, cell_size=1.0)
--

TFGA (Facet-to-Facet) flow accumulation.

The DEM is filled first; each of the eight triangular facets around a cell whose
steepest descent points between its two neighbours sends them its slope, the
nearer neighbour the larger share; cells without such a facet divide their flow
by drop over distance among their lower neighbours.

Args:
    dem: 2D numpy array (f64) of elevation values
    cell_size: Cell size in map units (finite and non-zero)

Returns:
    2D numpy array of upstream flow in cells (the cell itself not counted);
    0 in NaN cells)"),
};

}  // namespace

// Hands the table to the caller, which registers it through add_function.
FunctionTable hydrology_routing_functions() { return kFunctions; }

}  // namespace velmora::python
