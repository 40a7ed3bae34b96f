// Python functions of the mass-flow hazard models: LAHARZ inundation and the
// energy cone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "hydrology/energy_cone.hpp"
#include "hydrology/laharz.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

// Only the bytes A–Z are changed, so other bytes, including those of non-ASCII UTF-8 text, pass
// through unchanged. For example, "Debris-Flow" becomes "debris-flow".
std::string ascii_lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return text;
}

Raster<double> laharz_py(const ArrayF64& dem, const ArrayU8& flow_dir,
                         const std::vector<CellIndex>& sources, double volume_m3,
                         const std::string& flow_type, double cell_size,
                         std::optional<double> spread_aspect) {
  // The DEM and the flow directions are converted with the same cell size, so both rasters share
  // one grid.
  auto elevations = numpy_to_raster(dem, cell_size);
  auto directions = numpy_u8_to_raster(flow_dir, cell_size);
  // The name is lowered before the lookup, which makes the match case-insensitive. The lowered
  // form is also what the error message repeats.
  const std::string name = ascii_lower(flow_type);
  const auto type = hydrology::laharz_flow_type(name);
  // An empty result means the name matched no flow type. The error is raised while the lock is
  // still held, before any work starts.
  if (!type)
    throw ValueErrorMessage{"unknown flow type '" + name +
                            "' (use lahar | debris-flow | rock-avalanche)"};
  // A Python None for spread_aspect arrives here as an empty optional and is forwarded as is.
  const hydrology::LaharzParams params{volume_m3, *type, spread_aspect};
  // The source cells are passed as the caller's row and column pairs; this wrapper does not check
  // their range.
  return without_gil([&] { return hydrology::laharz(elevations, directions, sources, params); });
}

Raster<double> energy_cone_py(const ArrayF64& dem, const std::vector<CellIndex>& sources,
                              double cone_angle_degrees, double collapse_height,
                              double cell_size) {
  // Only the DEM is converted; the sources and the two cone parameters go to the model unchanged.
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] {
    return hydrology::energy_cone(raster, sources, cone_angle_degrees, collapse_height);
  });
}

constexpr FunctionDef kFunctions[] = {
    def<laharz_py>(
        R"(laharz_compute(dem, flow_dir, sources, volume_m3, flow_type="lahar", cell_size=1.0, spread_aspect=None)
--

LAHARZ inundation depths of a lahar, debris flow or rock avalanche of the given volume
flowing down the D8 paths from the source cells (row, col).)"),
    def<energy_cone_py>(
        R"(energy_cone_compute(dem, sources, cone_angle_degrees=10.0, collapse_height=0.0, cell_size=1.0)
--

Energy-cone inundation: the height of the highest energy cone from the source cells
(row, col) above each cell, 0 where no cone reaches.)"),
};

}  // namespace

// The table has static storage and outlives every caller.
FunctionTable mass_flow_functions() { return kFunctions; }

}  // namespace velmora::python
