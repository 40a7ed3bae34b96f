// Python function of relief rendering.

#include <functional>
#include <string>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "relief_error.hpp"
#include "render_relief.hpp"

namespace velmora::python {
namespace {

// Builds the relief parameters, converts the DEM and renders it into an RGBA image, then hands the
// pixels to numpy as a rows × cols × 4 array. A ReliefError from rendering is turned into a Python
// ValueError.
PyRef relief_py(const ArrayF64& dem, double cell_size, const std::string& colormap,
                double sun_azimuth, double sun_altitude, bool shadows, bool ambient) {
  // Braced initialisation follows ReliefParams' own order (colour scheme, azimuth, altitude,
  // shadows, ambient), so reordering these arguments would silently swap the sun angles or the two
  // flags.
  const relief::ReliefParams params{colormap::ColorScheme::from_name(colormap), sun_azimuth,
                                    sun_altitude, shadows, ambient};
  // The conversion sits outside the try block, so its errors pass through unchanged rather than
  // becoming a relief ValueError.
  auto raster = numpy_to_raster(dem, cell_size);
  try {
    // render_relief is given a runner: each stage it passes in is run through without_gil, so only
    // the stages run that way and the code between stages does not.
    colormap::RgbaImage image =
        relief::render_relief(raster, params, [](const std::function<void()>& stage) {
          without_gil(stage);
        });
    // Height and width are read before the move on the next line, because release() consumes the
    // image and argument evaluation order would not guarantee they were read first.
    const std::size_t rows = image.height(), cols = image.width();
    // PyRef::steal takes over the new array reference; 4 is the RGBA channel count.
    return PyRef::steal(image_u8_to_numpy(std::move(image).release(), rows, cols, 4));
  } catch (const relief::ReliefError& error) {
    // The error's display() text becomes the ValueError message.
    throw ValueErrorMessage{error.display()};
  }
}

// Each docstring starts with a signature line and a "--" line, following CPython's text-signature
// convention; the Python name and defaults are taken from that line.
constexpr FunctionDef kFunctions[] = {
    def<relief_py>(R"(relief_compute(dem, cell_size=1.0, colormap="terrain", sun_azimuth=315.0, sun_altitude=45.0, shadows=True, ambient=False)
--

Velmora: High-performance geospatial analysis from Python.

Usage:
    import numpy as np
    import velmora

    dem = np.random.rand(100, 100) * 1000  # elevation in meters
    slp = velmora.slope(dem, cell_size=30.0)
    asp = velmora.aspect_degrees(dem, cell_size=30.0)
    hs  = velmora.hillshade_compute(dem, cell_size=30.0)
Full shaded-relief composite (terrain colormap + sphere shade + optional
ray-traced shadows + optional ambient occlusion). Returns an
`(H, W, 4) uint8` numpy array in row-major RGBA order.

`colormap` is one of `terrain`, `divergent`, `grayscale`, `ndvi`, `bwr`,
`geomorphons`, `water`, `accumulation`. Unknown names fall back to
`terrain`.)"),
};

}  // namespace

// The span views a static constexpr array, so it stays valid for the whole program.
FunctionTable relief_functions() { return kFunctions; }

}  // namespace velmora::python
