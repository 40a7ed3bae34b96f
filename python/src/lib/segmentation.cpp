// Python functions of the segmentations of band stacks: SLIC superpixels and
// graph-based (Felzenszwalb) regions.

#include <cstddef>
#include <cstdint>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "segmentation/felzenszwalb.hpp"
#include "segmentation/slic.hpp"

namespace velmora::python {
namespace {

// The stack is split into one raster per band, all with the same cell size, and the label raster
// comes back as int32.
Raster<std::int32_t> slic_py(const StackF64& bands, std::size_t n_segments, double compactness,
                             double cell_size) {
  // Conversion happens before without_gil, since it reads the numpy buffer.
  const auto rasters = array3_to_rasters(bands, cell_size);
  // The lambda captures `rasters` by reference, which is valid because without_gil runs it before
  // this frame ends.
  return without_gil([&] { return segmentation::slic(rasters, n_segments, compactness); });
}

Raster<std::int32_t> felzenszwalb_py(const StackF64& bands, double scale, std::size_t min_size,
                                     double cell_size) {
  // cell_size is only attached to the rasters; neither segmentation call receives it directly.
  const auto rasters = array3_to_rasters(bands, cell_size);
  // scale and min_size are passed through unchanged, in the same order as the Python signature.
  return without_gil([&] { return segmentation::felzenszwalb(rasters, scale, min_size); });
}

// Both entries share one label convention, so changing one kernel's numbering means changing the
// other's docstring too.
constexpr FunctionDef kFunctions[] = {
    def<slic_py>(R"(slic_compute(bands, n_segments=100, compactness=0.1, cell_size=1.0)
--

SLIC superpixel segmentation over a (bands, rows, cols) multi-band stack.
Returns an integer label raster as float64 (regions 1, 2, ... in order of
first appearance, 0 for pixels not finite in every band), like the module's
other integer-raster outputs such as watershed_compute.)"),
    def<felzenszwalb_py>(R"(felzenszwalb_compute(bands, scale=1.0, min_size=20, cell_size=1.0)
--

Felzenszwalb-Huttenlocher graph-based segmentation over a (bands, rows, cols)
multi-band stack. Returns an integer label raster as float64, with the same
convention as slic_compute.)"),
};

}  // namespace

// Returns a span over the static table.
FunctionTable segmentation_functions() { return kFunctions; }

}  // namespace velmora::python
