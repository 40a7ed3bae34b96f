// Python functions of flow routing beyond D8: D-infinity angles, basins,
// stream orders and path lengths read from D8 rasters, and the
// multiple-direction and facet accumulations.

#include <cstddef>
#include <optional>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "hydrology/flow_direction_dinf.hpp"
#include "hydrology/flow_path_length.hpp"
#include "hydrology/strahler_order.hpp"
#include "hydrology/watershed.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

Raster<double> flow_direction_dinf_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::flow_direction_dinf(raster); });
}

Raster<std::int32_t> watershed_py(const ArrayU8& fdir, double cell_size, std::size_t pour_row,
                                  std::size_t pour_col) {
  auto raster = numpy_u8_to_raster(fdir, cell_size);
  // (0, 0) stands for "every basin", so that corner cannot be a pour point.
  std::optional<hydrology::GridCell> pour_point;
  if (pour_row != 0 || pour_col != 0) pour_point = hydrology::GridCell{pour_row, pour_col};
  return without_gil([&] { return hydrology::watershed(raster, pour_point); });
}

Raster<double> strahler_order_py(const ArrayU8& fdir, const ArrayU8& stream_mask,
                                 double cell_size) {
  auto directions = numpy_u8_to_raster(fdir, cell_size);
  auto streams = numpy_u8_to_raster(stream_mask, cell_size);
  return without_gil([&] { return hydrology::strahler_order(directions, streams); });
}

Raster<double> flow_path_length_py(const ArrayU8& fdir, double cell_size) {
  auto raster = numpy_u8_to_raster(fdir, cell_size);
  return without_gil([&] { return hydrology::flow_path_length(raster); });
}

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
};

}  // namespace

FunctionTable hydrology_routing_functions() { return kFunctions; }

}  // namespace velmora::python
