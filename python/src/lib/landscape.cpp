// Python functions of the landscape measures: patch labelling, moving-window
// diversity and patch density, landscape-level metrics.

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "landscape/connected_components.hpp"
#include "landscape/diversity.hpp"
#include "landscape/landscape_metrics.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

// The classification is converted with a fixed cell size of 1.0, because this function takes no
// cell size from Python.
std::tuple<Raster<std::int32_t>, std::size_t> label_patches_py(const ArrayF64& classification,
                                                               bool connectivity8) {
  auto raster = numpy_to_raster(classification, 1.0);
  // The labelling returns a raster and a count together. They are unpacked here so that the raster
  // can be moved, not copied, into the returned tuple.
  auto [labels, patches] =
      without_gil([&] { return landscape::label_patches(raster, connectivity8); });
  return {std::move(labels), patches};
}

using WindowMeasure = Raster<double> (*)(const Raster<double>&, std::size_t);

// The measure is a template argument, so each table entry below instantiates its own wrapper. A
// measure must match the WindowMeasure signature exactly to be used here.
template <WindowMeasure Measure>
Raster<double> window_measure_py(const ArrayF64& classification, std::size_t radius) {
  auto raster = numpy_to_raster(classification, 1.0);
  // Only the converted raster is read while the lock is released.
  return without_gil([&] { return Measure(raster, radius); });
}

// The tuple's element order is the order documented for landscape_metrics_compute; reordering it
// changes what Python callers unpack.
std::tuple<double, double, std::size_t, std::size_t, double, std::size_t> landscape_metrics_py(
    const ArrayF64& classification) {
  auto raster = numpy_to_raster(classification, 1.0);
  // The metrics struct is computed without the lock and then copied field by field into the tuple
  // with the lock held again.
  const auto m = without_gil([&] { return landscape::landscape_metrics(raster); });
  return {m.shdi, m.sidi, m.num_patches, m.num_classes, m.total_area_m2, m.total_cells};
}

// Three of the five entries share the window_measure_py wrapper and differ only in the measure
// they pass.
constexpr FunctionDef kFunctions[] = {
    def<label_patches_py>(R"(label_patches_compute(classification, connectivity8=True)
--

Label connected patches of equal class in a classification raster (values rounded
to whole classes; NaN cells belong to no patch). Returns the patch labels as a float64
array, numbered 1, 2, ... in order of first appearance with 0 for NaN cells, and the
number of patches.)"),
    def<window_measure_py<landscape::shannon_diversity>>(
        R"(shannon_diversity_compute(classification, radius=3)
--

Compute Shannon Diversity Index in a moving window.)"),
    def<window_measure_py<landscape::simpson_diversity>>(
        R"(simpson_diversity_compute(classification, radius=3)
--

Compute Simpson Diversity Index in a moving window.)"),
    def<window_measure_py<landscape::patch_density>>(R"(patch_density_compute(classification, radius=3)
--

Compute patch density in a moving window.)"),
    def<landscape_metrics_py>(R"(landscape_metrics_compute(classification)
--

Compute landscape-level metrics (SHDI, SIDI, etc.).
Returns the tuple (shdi, sidi, num_patches, num_classes, total_area_m2, total_cells).)"),
};

}  // namespace

// The table has static storage and outlives every caller.
FunctionTable landscape_functions() { return kFunctions; }

}  // namespace velmora::python
