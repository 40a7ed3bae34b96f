// Python functions of the local terrain derivatives.

#include <string>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "terrain/slope.hpp"

namespace velmora::python {
namespace {

Raster<double> slope_py(const ArrayF64& dem, double cell_size, const std::string& units) {
  auto raster = numpy_to_raster(dem, cell_size);
  const auto unit = (units == "pct" || units == "percent") ? terrain::SlopeUnits::Percent
                                                           : terrain::SlopeUnits::Degrees;
  return without_gil([&] { return terrain::slope(raster, unit); });
}

constexpr FunctionDef kFunctions[] = {
    def<slope_py>(R"(slope(dem, cell_size=1.0, units="degrees")
--

Compute slope from a DEM.

Args:
    dem: 2D numpy array (f64) of elevation values
    cell_size: Cell size in map units (meters)
    units: "degrees" (default) or "percent"

Returns:
    2D numpy array of slope values)"),
};

}  // namespace

FunctionTable terrain_functions() { return kFunctions; }

}  // namespace velmora::python
