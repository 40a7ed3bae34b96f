// Python functions of conditioning and D8 routing: depression filling and D8
// directions.

#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "hydrology/fill_sinks.hpp"
#include "hydrology/flow_direction.hpp"
#include "hydrology/priority_flood.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

constexpr double kFillEpsilon = 1e-5;

Raster<std::uint8_t> flow_direction_d8_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::flow_direction(raster); });
}

Raster<double> fill_depressions_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::fill_sinks(raster); });
}

Raster<double> priority_flood_fill_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::priority_flood(raster, kFillEpsilon); });
}

Raster<double> priority_flood_flat_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::priority_flood(raster, 0.0); });
}

constexpr FunctionDef kFunctions[] = {
    def<fill_depressions_py>(R"(fill_depressions(dem, cell_size=1.0)
--

Fill sinks (depressions) in a DEM.)"),
    def<priority_flood_fill_py>(R"(priority_flood_fill(dem, cell_size=1.0)
--

Priority-flood depression filling (Barnes 2014).)"),
    def<flow_direction_d8_py>(R"(flow_direction_d8(dem, cell_size=1.0)
--

Compute D8 flow direction. Returns u8 direction codes.)"),
    def<priority_flood_flat_py>(R"(priority_flood_flat_compute(dem, cell_size=1.0)
--

Priority-flood depression filling that leaves every filled depression exactly level at its spill elevation.)"),
};

}  // namespace

FunctionTable hydrology_functions() { return kFunctions; }

}  // namespace velmora::python
