// Python functions of visibility: viewsheds, horizon angles, sky view factor
// and openness.

#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "terrain/horizon_angles.hpp"
#include "terrain/openness.hpp"
#include "terrain/sky_view_factor.hpp"
#include "terrain/viewshed.hpp"

namespace velmora::python {
namespace {

// The algorithm is a template parameter, so one wrapper serves both viewshed and viewshed_xdraw
// with the same Python signature and the same parameter handling.
template <Raster<std::uint8_t> (*Viewshed)(const Raster<double>&, const terrain::ViewshedParams&)>
Raster<std::uint8_t> viewshed_py(const ArrayF64& dem, double cell_size, std::size_t observer_row,
                                 std::size_t observer_col, double observer_height,
                                 double target_height, std::size_t max_radius,
                                 bool earth_curvature, double refraction_coeff) {
  auto raster = numpy_to_raster(dem, cell_size);
  // This aggregate initialisation is positional: the list must follow the field order of
  // ViewshedParams. observer_height and target_height are both double, and so are max_radius and
  // the observer row and column as size_t, so a misordered list still compiles and silently swaps
  // values.
  const terrain::ViewshedParams params{observer_row,  observer_col,    observer_height,
                                       target_height, max_radius,      earth_curvature,
                                       refraction_coeff};
  // The raster is a local captured by reference. It outlives the call because without_gil runs the
  // work before returning.
  return without_gil([&] { return Viewshed(raster, params); });
}

Raster<double> horizon_angle_map_py(const ArrayF64& dem, double cell_size,
                                    double direction_degrees, std::size_t max_distance) {
  auto raster = numpy_to_raster(dem, cell_size);
  return without_gil([&] {
    // Turns the azimuth from degrees into radians by multiplying by π/180. For example, 90 becomes
    // about 1.5708.
    return terrain::horizon_angle_map(raster, direction_degrees * 0.017453292519943295,
                                      max_distance);
  });
}

Raster<double> sky_view_factor_py(const ArrayF64& dem, double cell_size, std::size_t directions,
                                  std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  // Python passes directions before radius, but sky_view_factor takes radius first. Both are
  // size_t, so swapping them here would compile and give wrong results.
  return without_gil([&] { return terrain::sky_view_factor(raster, radius, directions); });
}

// The bool parameter yields openness_positive and openness_negative from one body, each with its
// own table entry.
template <bool Positive>
Raster<double> openness_py(const ArrayF64& dem, double cell_size, std::size_t directions,
                           std::size_t radius) {
  auto raster = numpy_to_raster(dem, cell_size);
  // As with the sky view factor, radius goes before directions here, unlike the Python argument
  // order.
  return without_gil(
      [&] { return terrain::compute_openness(raster, radius, directions, Positive); });
}

// Both viewshed entries share one wrapper and differ only in the algorithm they instantiate it
// with.
constexpr FunctionDef kFunctions[] = {
    def<viewshed_py<terrain::viewshed>>(R"(viewshed_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0, earth_curvature=False, refraction_coeff=0.14286)
--

Compute viewshed from observer location.)"),
    def<viewshed_py<terrain::viewshed_xdraw>>(R"(viewshed_xdraw_compute(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0, earth_curvature=False, refraction_coeff=0.14286)
--

Compute XDraw viewshed (faster than Bresenham for large DEMs).)"),
    def<horizon_angle_map_py>(R"(horizon_angle_map_compute(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)
--

Compute horizon angle map for a single azimuth direction.)"),
    def<sky_view_factor_py>(R"(sky_view_factor_compute(dem, cell_size=1.0, directions=16, radius=10)
--

Compute sky view factor.)"),
    def<openness_py<true>>(R"(openness_positive(dem, cell_size=1.0, directions=8, radius=10)
--

Compute positive openness (above-horizon visibility).)"),
    def<openness_py<false>>(R"(openness_negative(dem, cell_size=1.0, directions=8, radius=10)
--

Compute negative openness (below-horizon enclosure).)"),
};

}  // namespace

FunctionTable visibility_functions() { return kFunctions; }

}  // namespace velmora::python
