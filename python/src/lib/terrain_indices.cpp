// Python functions of the terrain indices: position and roughness, landforms,
// geomorphons, smoothing, log transform and contours.

#include <cstddef>
#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "terrain/contour.hpp"
#include "terrain/convergence.hpp"
#include "terrain/dev.hpp"
#include "terrain/feature_preserving_smoothing.hpp"
#include "terrain/gaussian_smoothing.hpp"
#include "terrain/geomorphons.hpp"
#include "terrain/landform.hpp"
#include "terrain/log_transform.hpp"
#include "terrain/surface_area_ratio.hpp"
#include "terrain/tpi.hpp"
#include "terrain/tri.hpp"
#include "terrain/vrm.hpp"

namespace velmora::python {
namespace {

// The output is an 8-bit raster; the four options arrive in the same order as the Python
// signature.
Raster<std::uint8_t> geomorphons_py(const ArrayF64& dem, double cell_size, double flatness,
                                    std::size_t radius, std::size_t skip,
                                    double flatness_distance) {
  // The DEM is converted before without_gil, since conversion reads the numpy buffer.
  auto raster = numpy_to_raster(dem, cell_size);
  // Braced in the order flatness, radius, skip, flatness_distance; swapping radius and skip would
  // still compile, since both are size_t.
  const terrain::GeomorphonParams params{flatness, radius, skip, flatness_distance};
  return without_gil([&] { return terrain::geomorphons(raster, params); });
}

// radius is passed to terrain::tpi unchanged; its Python default is 3.
Raster<double> tpi_py(const ArrayF64& dem, double cell_size, std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::tpi(raster, radius); });
}

// TRI takes no radius, so its Python signature has only dem and cell_size.
Raster<double> tri_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::tri(raster); });
}

// Same pattern as tpi_py, but the Python default radius is 10.
Raster<double> dev_py(const ArrayF64& dem, double cell_size, std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::dev(raster, radius); });
}

// vrm's Python default radius is 1, which differs from tpi and dev, so the docstring line is the
// only place that default is set.
Raster<double> vrm_py(const ArrayF64& dem, double cell_size, std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::vrm(raster, radius); });
}

// radius is passed through unchanged, as for tpi, dev and vrm.
Raster<double> convergence_index_py(const ArrayF64& dem, double cell_size, std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::convergence_index(raster, radius); });
}

// The raster carries the caller's cell size, which is the only spacing information the kernel
// receives.
Raster<double> surface_area_ratio_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::surface_area_ratio(raster); });
}

// The call takes no parameters beyond the DEM.
Raster<double> landform_classification_py(const ArrayF64& dem, double cell_size) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::landform_classification(raster); });
}

// sigma is passed unscaled; whether it counts cells or map units is decided inside
// gaussian_smoothing.
Raster<double> gaussian_smoothing_py(const ArrayF64& dem, double cell_size, double sigma) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return terrain::gaussian_smoothing(raster, sigma); });
}

// iterations and threshold keep the order of the Python signature, with defaults 3 and 15.0.
Raster<double> feature_preserving_smoothing_py(const ArrayF64& dem, double cell_size,
                                               std::size_t iterations, double threshold) {
  auto raster = numpy_to_raster(dem, cell_size);
  // The lambda captures the raster and both options by reference.
  return without_gil(
      [&] { return terrain::feature_preserving_smoothing(raster, iterations, threshold); });
}

// No cell size is taken because the transform works value by value, so the raster is given 1.0.
Raster<double> log_transform_py(const ArrayF64& data) {
  auto raster = numpy_to_raster(data, 1.0);
  // The output has the same shape as the input raster.
  return without_gil([&] { return terrain::log_transform(raster); });
}

// interval is passed straight through; its Python default is 10.0.
Raster<double> contour_lines_py(const ArrayF64& dem, double cell_size, double interval) {
  auto raster = numpy_to_raster(dem, cell_size);
  // The result is a raster, not a list of vector lines.
  return without_gil([&] { return terrain::contour_lines(raster, interval); });
}

// Defaults written on the signature lines here are the only place the Python-side defaults are
// defined.
constexpr FunctionDef kFunctions[] = {
    def<geomorphons_py>(
        R"(geomorphons_compute(dem, cell_size=1.0, flatness=1.0, radius=10, skip=0, flatness_distance=0.0)
--

Compute the geomorphons landform classification.
Returns 8-bit landform codes 1 to 10, with 0 for nodata and the border.)"),
    def<tpi_py>(R"(tpi_compute(dem, cell_size=1.0, radius=3)
--

Compute TPI (Topographic Position Index).)"),
    def<tri_py>(R"(tri_compute(dem, cell_size=1.0)
--

Compute TRI (Terrain Ruggedness Index).)"),
    def<dev_py>(R"(dev_compute(dem, cell_size=1.0, radius=10)
--

Compute DEV (Deviation from Mean Elevation).)"),
    def<vrm_py>(R"(vrm_compute(dem, cell_size=1.0, radius=1)
--

Compute VRM (Vector Ruggedness Measure).)"),
    def<convergence_index_py>(R"(convergence_index_compute(dem, cell_size=1.0, radius=1)
--

Compute convergence index.)"),
    def<surface_area_ratio_py>(R"(surface_area_ratio_compute(dem, cell_size=1.0)
--

Compute surface area ratio (Jenness 2004).)"),
    def<landform_classification_py>(R"(landform_classification_compute(dem, cell_size=1.0)
--

Compute landform classification (Weiss 2001, 11 classes).)"),
    def<gaussian_smoothing_py>(R"(gaussian_smoothing_compute(dem, cell_size=1.0, sigma=1.0)
--

Gaussian smoothing of a DEM.)"),
    def<feature_preserving_smoothing_py>(
        R"(feature_preserving_smoothing_compute(dem, cell_size=1.0, iterations=3, threshold=15.0)
--

Feature-preserving DEM smoothing.)"),
    def<log_transform_py>(R"(log_transform_compute(data)
--

Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|).)"),
    def<contour_lines_py>(R"(contour_lines_compute(dem, cell_size=1.0, interval=10.0)
--

Generate contour lines as a raster.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable terrain_index_functions() { return kFunctions; }

}  // namespace velmora::python
