// Python functions of the unsupervised classifiers: k-means and ISODATA on
// the values of one raster.

#include <cstddef>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "classification/isodata.hpp"
#include "classification/kmeans.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

Raster<double> kmeans_py(const ArrayF64& data, std::size_t k, std::size_t max_iterations) {
  // The classifiers take no cell size, so 1.0 is passed. The conversion runs with the lock held,
  // before the computation.
  auto raster = numpy_to_raster(data, 1.0);
  return without_gil([&] {
    // The last two parameters are fixed at 0.001 and 42 and cannot be set from Python, so equal
    // inputs always get equal parameters.
    const classification::KmeansParams params{k, max_iterations, 0.001, 42};
    return classification::kmeans_raster(raster, params);
  });
}

Raster<double> isodata_py(const ArrayF64& data, std::size_t initial_k, std::size_t max_iterations) {
  auto raster = numpy_to_raster(data, 1.0);
  return without_gil(
      [&] { return classification::isodata(raster, initial_k, max_iterations); });
}

// add_function checks the number of names in each signature line against the callable's arity. For
// example, kmeans_compute lists three names, as kmeans_py takes three arguments.
constexpr FunctionDef kFunctions[] = {
    def<kmeans_py>(R"(kmeans_compute(data, k=5, max_iterations=100)
--

K-means unsupervised classification on a single raster.)"),
    def<isodata_py>(R"(isodata_compute(data, initial_k=5, max_iterations=50)
--

ISODATA unsupervised classification on a single raster.)"),
};

}  // namespace

FunctionTable classification_functions() { return kFunctions; }

}  // namespace velmora::python
