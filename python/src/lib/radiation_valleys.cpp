// Python functions of radiation, exposure and valley analysis: daily solar
// radiation, wind exposure, valley-bottom and ridge-top flatness, valley
// depth, cost distance and excess topography.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "terrain/aspect.hpp"
#include "terrain/cost_distance.hpp"
#include "terrain/excess_topography.hpp"
#include "terrain/mrvbf.hpp"
#include "terrain/slope.hpp"
#include "terrain/solar_radiation.hpp"
#include "terrain/valley_depth.hpp"
#include "terrain/wind_exposure.hpp"

namespace velmora::python {
namespace {

// The constant is π/180 to double precision.
constexpr double kDegreesToRadians = 0.017453292519943295;

// Only finite cells are scaled, so NaN and infinite cells keep their values instead of being
// multiplied.
void to_radians(Raster<double>& degrees) {
  for (double& v : degrees.data)
    if (std::isfinite(v)) v *= kDegreesToRadians;
}

// Slope and aspect are computed in degrees, each in its own release of the
// lock, and turned into radians with the lock held; only then does the
// radiation model run.
Raster<double> solar_radiation_py(const ArrayF64& dem, double cell_size, double latitude,
                                  std::uint32_t day) {
  // All three released sections read this one converted raster.
  auto raster = numpy_to_raster(dem, cell_size);
  auto slope = without_gil([&] { return terrain::slope(raster, terrain::SlopeUnits::Degrees); });
  auto aspect =
      without_gil([&] { return terrain::aspect(raster, terrain::AspectOutput::Degrees); });
  raster = {};  // the elevations are no longer needed
  // The conversion loops run with the lock held; they touch only C++ rasters owned by this call.
  to_radians(slope);
  to_radians(aspect);
  // Fields not set here keep the defaults of SolarParams.
  terrain::SolarParams params;
  params.latitude = latitude;
  params.day = day;
  // Slope and aspect are in radians by this point. The radiation model is the third and last
  // release of the lock in this call.
  auto result = without_gil([&] { return terrain::solar_radiation(slope, aspect, params); });
  // Only the total is returned; any other part of the radiation result is discarded.
  return std::move(result.total);
}

// The Python order is directions then max_distance, but WindExposureParams takes max_distance
// first. The brace list below must keep that order.
Raster<double> wind_exposure_py(const ArrayF64& dem, double cell_size, std::size_t directions,
                                std::size_t max_distance) {
  auto raster = numpy_to_raster(dem, cell_size);
  // With the defaults, the list is {30, 8}: a max_distance of 30 and 8 directions.
  const terrain::WindExposureParams params{max_distance, directions};
  return without_gil([&] { return terrain::wind_exposure(raster, params); });
}

// The two rasters are moved out of the result in the order mrvbf, mrrtf, which is the tuple order
// Python receives.
std::tuple<Raster<double>, Raster<double>> mrvbf_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  auto result = without_gil([&] { return terrain::mrvbf(raster); });
  return {std::move(result.mrvbf), std::move(result.mrrtf)};
}

Raster<double> valley_depth_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  // Only the converted DEM is read while the lock is released.
  return without_gil([&] { return terrain::valley_depth(raster); });
}

// A single source cell is built from the two indices; this wrapper does not check it against the
// raster's size.
Raster<double> cost_distance_py(const ArrayF64& cost_surface, double cell_size,
                                std::size_t source_row, std::size_t source_col) {
  auto raster = numpy_to_raster(cost_surface, cell_size);
  const CellIndex source{source_row, source_col};
  // {&source, 1} is a one-element view of the local source. It stays valid because the lambda
  // finishes before this function returns.
  return without_gil([&] { return terrain::cost_distance(raster, {&source, 1}); });
}

Raster<double> excess_topography_py(const ArrayF64& dem, double threshold_degrees,
                                    double cell_size, std::size_t max_iterations) {
  auto raster = numpy_to_raster(dem, cell_size);
  // threshold_degrees and max_iterations pass straight through to the model.
  return without_gil(
      [&] { return terrain::excess_topography(raster, threshold_degrees, max_iterations); });
}

// Each entry's signature line gives the defaults shown to Python, for example latitude 45.0 and
// day 172 for solar_radiation_compute.
constexpr FunctionDef kFunctions[] = {
    def<solar_radiation_py>(R"(solar_radiation_compute(dem, cell_size=1.0, latitude=45.0, day=172)
--

Compute solar radiation (daily total Wh/m²) from a DEM.)"),
    def<wind_exposure_py>(R"(wind_exposure_compute(dem, cell_size=1.0, directions=8, max_distance=30)
--

Compute wind exposure (Topex index).)"),
    def<mrvbf_py>(R"(mrvbf_compute(dem, cell_size=1.0)
--

Compute MRVBF (Multi-resolution Valley Bottom Flatness).
Returns a tuple (mrvbf, mrrtf).)"),
    def<valley_depth_py>(R"(valley_depth_compute(dem, cell_size=1.0)
--

Compute valley depth: the depth of each cell below the flooded inverted DEM.)"),
    def<cost_distance_py>(R"(cost_distance_compute(cost_surface, cell_size=1.0, source_row=0, source_col=0)
--

Compute accumulated cost distance from a source cell over the eight-neighbour grid.)"),
    def<excess_topography_py>(R"(excess_topography_compute(dem, threshold_degrees=30.0, cell_size=1.0, max_iterations=200)
--

Compute excess topography: the height of the terrain above the slope-limited surface.)"),
};

}  // namespace

// The table has static storage and outlives every caller.
FunctionTable radiation_valley_functions() { return kFunctions; }

}  // namespace velmora::python
