// Python functions of the local terrain derivatives.

#include <string>

#include "binding/bridge.hpp"
#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "terrain/accumulation_zones.hpp"
#include "terrain/aspect.hpp"
#include "terrain/curvature.hpp"
#include "terrain/curvature_advanced.hpp"
#include "terrain/hillshade.hpp"
#include "terrain/multidirectional_hillshade.hpp"
#include "terrain/northness_eastness.hpp"
#include "terrain/shape_index.hpp"
#include "terrain/slope.hpp"
#include "terrain/uncertainty.hpp"

namespace velmora::python {
namespace {

// The match is exact and case-sensitive: only "pct" or "percent" select percent, so "Percent",
// "PERCENT" or a typo all give degrees.
Raster<double> slope_py(const ArrayF64& dem, double cell_size, const std::string& units) {
  auto raster = numpy_to_raster(dem, cell_size);
  const auto unit = (units == "pct" || units == "percent") ? terrain::SlopeUnits::Percent
                                                           : terrain::SlopeUnits::Degrees;
  // The unit and raster are captured by reference for the duration of the without_gil call.
  return without_gil([&] { return terrain::slope(raster, unit); });
}

// The DEM functions that take nothing but the array and its cell size.
template <Raster<double> (*Operation)(const Raster<double>&)>
Raster<double> dem_py(const ArrayF64& dem, double cell_size) {
  // Each Operation gets its own instantiation, which gives every entry its own callable.
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return Operation(raster); });
}

// This adapter exists because dem_py needs a one-argument function; it fixes the aspect output to
// degrees.
Raster<double> aspect_degrees(const Raster<double>& dem) {
  return terrain::aspect(dem, terrain::AspectOutput::Degrees);
}

Raster<double> hillshade_py(const ArrayF64& dem, double cell_size, double azimuth,
                            double altitude) {
  auto raster = numpy_to_raster(dem, cell_size);
  // Only azimuth and altitude come from Python; the last two members are fixed at 1.0 and false
  // for every call.
  const terrain::HillshadeParams params{azimuth, altitude, 1.0, false};
  return without_gil([&] { return terrain::hillshade(raster, params); });
}

// Unknown texts select general curvature, as callers rely on.
Raster<double> curvature_py(const ArrayF64& dem, double cell_size, const std::string& ctype) {
  // Curvature does not depend on the conversion of ctype, so the DEM is converted first either
  // way.
  auto raster = numpy_to_raster(dem, cell_size);
  // A default-constructed CurvatureParams keeps the type used when neither test below matches.
  terrain::CurvatureParams params;
  // The two tests are independent but compare against different strings, so at most one fires;
  // "tangential" is an alias of "plan", and "Profile" with a capital matches neither.
  if (ctype == "profile") params.curvature_type = terrain::CurvatureType::Profile;
  if (ctype == "plan" || ctype == "tangential") params.curvature_type = terrain::CurvatureType::Plan;
  return without_gil([&] { return terrain::curvature(raster, params); });
}

Raster<double> advanced_curvature_py(const ArrayF64& dem, double cell_size,
                                     const std::string& ctype) {
  // Unlike curvature_py, an unknown type is an error here rather than a fallback.
  auto raster = numpy_to_raster(dem, cell_size);
  // The lookup returns an optional, which is empty for unrecognised text.
  const auto type = terrain::advanced_curvature_type(ctype);
  // The message quotes the caller's text unchanged, and it is raised before any computation.
  if (!type) throw ValueErrorMessage{"Unknown curvature type: " + ctype};
  return without_gil([&] { return terrain::advanced_curvatures(raster, *type); });
}

// dem_rmse goes to slope_uncertainty unchanged; its Python default is 1.0.
Raster<double> uncertainty_slope_py(const ArrayF64& dem, double cell_size, double dem_rmse) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::slope_uncertainty(raster, dem_rmse); });
}

// Five of these entries are dem_py instantiations sharing the (dem, cell_size) signature; the rest
// take extra keywords.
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
    def<dem_py<aspect_degrees>>(R"(aspect_degrees(dem, cell_size=1.0)
--

Compute aspect in degrees (0-360, 0=North, clockwise).)"),
    def<dem_py<terrain::northness>>(R"(northness_compute(dem, cell_size=1.0)
--

Compute northness (cos of aspect).)"),
    def<dem_py<terrain::eastness>>(R"(eastness_compute(dem, cell_size=1.0)
--

Compute eastness (sin of aspect).)"),
    def<hillshade_py>(R"(hillshade_compute(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)
--

Compute hillshade from a DEM.)"),
    def<dem_py<terrain::multidirectional_hillshade>>(R"(multidirectional_hillshade(dem, cell_size=1.0)
--

Compute multidirectional hillshade.)"),
    def<curvature_py>(R"(curvature_compute(dem, cell_size=1.0, ctype="general")
--

Compute curvature.)"),
    def<dem_py<terrain::accumulation_zones>>(R"(accumulation_zones_compute(dem, cell_size=1.0)
--

Classify terrain into accumulation/dispersion zones.)"),
    def<advanced_curvature_py>(R"(advanced_curvature(dem, cell_size=1.0, ctype="mean_h")
--

Compute advanced curvature (Florinsky system).

ctype: one of "mean_h", "gaussian_k", "unsphericity_m", "difference_e",
"minimal_kmin", "maximal_kmax", "horizontal_kh", "vertical_kv",
"horizontal_excess_khe", "vertical_excess_kve", "accumulation_ka",
"ring_kr", "rotor", "laplacian".)"),
    def<dem_py<terrain::shape_index>>(R"(shape_index_compute(dem, cell_size=1.0)
--

Compute shape index.)"),
    def<dem_py<terrain::curvedness>>(R"(curvedness_compute(dem, cell_size=1.0)
--

Compute curvedness.)"),
    def<uncertainty_slope_py>(R"(uncertainty_slope(dem, cell_size=1.0, dem_rmse=1.0)
--

Compute uncertainty maps (slope RMSE) from DEM error.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable terrain_functions() { return kFunctions; }

}  // namespace velmora::python
