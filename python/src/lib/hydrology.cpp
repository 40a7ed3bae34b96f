// Python functions of conditioning and D8 routing: filling, breaching, D8
// directions and accumulation, and the chains that derive streams, TWI and HAND
// from a DEM. A chain releases the interpreter lock around each of its steps;
// the first step that fails ends the call.

#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "hydrology/breach.hpp"
#include "hydrology/downslope_accumulation.hpp"
#include "hydrology/fill_sinks.hpp"
#include "hydrology/flow_accumulation.hpp"
#include "hydrology/flow_direction.hpp"
#include "hydrology/hand.hpp"
#include "hydrology/priority_flood.hpp"
#include "hydrology/stream_network.hpp"
#include "lib/tables.hpp"
#include "terrain/slope.hpp"
#include "terrain/twi.hpp"

namespace velmora::python {
namespace {

// Passed as the epsilon argument of priority_flood by priority_flood_fill. The flat variant passes
// 0.0, the one its docstring says leaves depressions level at their spill elevation.
constexpr double kFillEpsilon = 1e-5;
// pi / 180, so 45 degrees becomes about 0.7854 radians.
constexpr double kDegreesToRadians = 0.017453292519943295;

Raster<std::uint8_t> flow_direction_d8_py(const ArrayF64& dem, double cell_size) {
  // Every slope is divided by the cell size: with 0 or a non-finite size no
  // direction can be told apart, and all-zero codes would pass for pits.
  hydrology::require_routing_cell_size(cell_size);
  // The cell size is checked before the DEM is copied, so a refused size costs no conversion.
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::flow_direction(raster); });
}

Raster<double> fill_depressions_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  // As in every wrapper here, the NumPy input is converted with the lock held, and only the native
  // computation runs inside without_gil.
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

Raster<double> breach_fill_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::breach_depressions(raster); });
}

Raster<double> flow_accumulation_d8_py(const ArrayU8& fdir, double cell_size) {
  auto raster = numpy_u8_to_raster(fdir, cell_size);
  return without_gil([&] { return hydrology::flow_accumulation(raster); });
}

// Filled DEM -> D8 codes -> upstream counts, one released step at a time.
struct Routing {
  Raster<std::uint8_t> directions;
  Raster<double> upstream;
};

// Each step releases and reacquires the lock separately. The filled DEM is a local, freed on
// return, so only the directions and the counts outlive the chain.
Routing route(const Raster<double>& dem) {
  auto filled = without_gil([&] { return hydrology::fill_sinks(dem); });
  auto directions = without_gil([&] { return hydrology::flow_direction(filled); });
  auto upstream = without_gil([&] { return hydrology::flow_accumulation(directions); });
  return {std::move(directions), std::move(upstream)};
}

Raster<std::uint8_t> stream_network_py(const ArrayF64& dem, double cell_size, double threshold) {
  // The unfilled DEM is kept, because twi_compute and hand_compute read it again after routing.
  const auto raster = numpy_to_raster(dem, cell_size);
  const Routing routing = route(raster);
  return without_gil([&] { return hydrology::stream_mask(routing.upstream, threshold); });
}

Raster<double> twi_py(const ArrayF64& dem, double cell_size) {
  const auto raster = numpy_to_raster(dem, cell_size);
  const Routing routing = route(raster);
  auto slope = without_gil([&] {
    // Slope is taken on the unfilled DEM and converted from degrees to radians in place before TWI
    // uses it.
    auto degrees = terrain::slope(raster, terrain::SlopeUnits::Degrees);
    for (double& v : degrees.data) v *= kDegreesToRadians;
    return degrees;
  });
  return without_gil([&] { return terrain::twi(routing.upstream, slope); });
}

Raster<double> hand_py(const ArrayF64& dem, double cell_size, double stream_threshold) {
  const auto raster = numpy_to_raster(dem, cell_size);
  const Routing routing = route(raster);
  return without_gil([&] {
    // HAND measures heights on the original DEM but follows the directions derived from the filled
    // one.
    return hydrology::hand(raster, routing.directions, routing.upstream, stream_threshold);
  });
}

// priority_flood_fill and priority_flood_flat_compute call the same routine and differ only in the
// epsilon passed.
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
    def<flow_accumulation_d8_py>(R"(flow_accumulation_d8(fdir, cell_size=1.0)
--

Compute flow accumulation from D8 flow direction raster.)"),
    def<twi_py>(R"(twi_compute(dem, cell_size=1.0)
--

Compute TWI from a DEM (fill → flow_dir → flow_acc → slope → TWI).)"),
    def<hand_py>(R"(hand_compute(dem, cell_size=1.0, stream_threshold=1000.0)
--

Compute HAND from a DEM (fill → flow_dir → flow_acc → HAND).)"),
    def<breach_fill_py>(R"(breach_fill(dem, cell_size=1.0)
--

Breach depressions (Lindsay 2016) - preferred over filling.)"),
    def<stream_network_py>(R"(stream_network_compute(dem, cell_size=1.0, threshold=1000.0)
--

Extract stream network from flow accumulation.)"),
    def<priority_flood_flat_py>(R"(priority_flood_flat_compute(dem, cell_size=1.0)
--

Priority-flood depression filling that leaves every filled depression exactly level at its spill elevation.)"),
};

}  // namespace

// Hands the table to the caller, which registers it through add_function.
FunctionTable hydrology_functions() { return kFunctions; }

}  // namespace velmora::python
