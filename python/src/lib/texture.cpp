// Python functions of texture and edges: GLCM (Haralick) features and the
// Sobel and Laplacian filters.

#include <array>
#include <cstddef>
#include <string>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "texture/edge.hpp"
#include "texture/glcm.hpp"

namespace velmora::python {
namespace {

// Computes a single Haralick feature. The texture name is resolved before any work, so an unknown
// name raises ValueError without building a matrix. The GLCM itself runs with the interpreter lock
// released.
Raster<double> haralick_glcm_py(const ArrayF64& data, std::size_t radius, std::size_t distance,
                                const std::string& texture) {
  // The cell size is fixed at 1.0 because the Python signature takes none.
  auto raster = numpy_to_raster(data, 1.0);
  const auto feature = texture::glcm_feature_named(texture);
  if (!feature) throw ValueErrorMessage{"Unknown texture type: " + texture};
  return without_gil([&] {
    // haralick_glcm takes a list of features and returns one raster per entry. A one-element list
    // asks for just this feature, and index 0 is its raster.
    const std::array features{*feature};
    // Moves the single raster out of the returned collection instead of copying it.
    return std::move(texture::haralick_glcm(raster, radius, distance, features)[0]);
  });
}

// Converts with cell size 1.0 and runs the filter with the lock released. The Laplacian below
// follows the same pattern.
Raster<double> sobel_edge_py(const ArrayF64& data) {
  auto raster = numpy_to_raster(data, 1.0);
  return without_gil([&] { return texture::sobel_edge(raster); });
}

Raster<double> laplacian_py(const ArrayF64& data) {
  auto raster = numpy_to_raster(data, 1.0);
  return without_gil([&] { return texture::laplacian(raster); });
}

// Each entry's Python name is the docstring text before its first '('. The module registers
// entries by that name, so it must appear in the registration order, or the import fails.
constexpr FunctionDef kFunctions[] = {
    def<haralick_glcm_py>(R"(haralick_glcm_compute(data, radius=3, distance=1, texture="contrast")
--

Compute GLCM (Haralick) texture feature.
texture: energy (asm), contrast, homogeneity (idm), correlation, entropy or dissimilarity.)"),
    def<sobel_edge_py>(R"(sobel_edge_compute(data)
--

Sobel edge detection (gradient magnitude).)"),
    def<laplacian_py>(R"(laplacian_compute(data)
--

Laplacian edge detection (second derivative).)"),
};

}  // namespace

FunctionTable texture_functions() { return kFunctions; }

}  // namespace velmora::python
