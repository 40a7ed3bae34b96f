// Python functions of grey-level morphology, all with a square element.

#include <cstddef>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "morphology/closing.hpp"
#include "morphology/dilate.hpp"
#include "morphology/erode.hpp"
#include "morphology/gradient.hpp"
#include "morphology/opening.hpp"
#include "morphology/tophat.hpp"

namespace velmora::python {
namespace {

using Operator = Raster<double> (*)(const Raster<double>&, const morphology::StructuringElement&);

// The operator is a template argument, so each table entry instantiates its own wrapper. An
// operator must match the Operator signature exactly to be used here.
template <Operator Op>
Raster<double> morph_py(const ArrayF64& data, std::size_t radius) {
  // A fixed cell size of 1.0 is used, as these functions take none from Python.
  auto raster = numpy_to_raster(data, 1.0);
  // The structuring element is built once with the lock held and is shared read-only by the
  // operator.
  const morphology::StructuringElement square{morphology::StructuringElement::Square{radius}};
  // Opening, closing, the two hat transforms and the gradient reach the same wrapper; which
  // operations each one combines is decided inside the morphology functions.
  return without_gil([&] { return Op(raster, square); });
}

// Seven entries share one wrapper and differ only in the operator passed as the template argument.
constexpr FunctionDef kFunctions[] = {
    def<morph_py<morphology::erode>>(R"(morph_erode(data, radius=1)
--

Morphological erosion with square kernel.)"),
    def<morph_py<morphology::dilate>>(R"(morph_dilate(data, radius=1)
--

Morphological dilation with square kernel.)"),
    def<morph_py<morphology::opening>>(R"(morph_opening(data, radius=1)
--

Morphological opening (erosion followed by dilation).)"),
    def<morph_py<morphology::closing>>(R"(morph_closing(data, radius=1)
--

Morphological closing (dilation followed by erosion).)"),
    def<morph_py<morphology::top_hat>>(R"(morph_top_hat(data, radius=1)
--

Top-hat transform (original minus opening). Extracts bright features.)"),
    def<morph_py<morphology::black_hat>>(R"(morph_black_hat(data, radius=1)
--

Black-hat transform (closing minus original). Extracts dark features.)"),
    def<morph_py<morphology::gradient>>(R"(morph_gradient(data, radius=1)
--

Morphological gradient (dilation minus erosion).)"),
};

}  // namespace

// The table has static storage and outlives every caller.
FunctionTable morphology_functions() { return kFunctions; }

}  // namespace velmora::python
