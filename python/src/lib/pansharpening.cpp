// Python function of pansharpening: the band stack sharpened by a method
// chosen by name, returned as one (bands, rows, cols) array.

#include <string>

#include "binding/bridge.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "lib/tables.hpp"
#include "pansharpening/pansharpen.hpp"

namespace velmora::python {
namespace {

// Python's own lower-casing, so that every script's capitals are understood.
std::string lower_case(const std::string& text) {
  PyRef original = PyRef::steal(check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()))));
  PyRef lowered = PyRef::steal(check(PyObject_CallMethod(original.get(), "lower", nullptr)));
  return FromPython<std::string>::convert(lowered.get());
}

PyRef pansharpen_py(const ArrayF64& pan, const StackF64& ms, double cell_size,
                    const std::string& method) {
  const auto pan_raster = numpy_to_raster(pan, cell_size);
  const auto bands = array3_to_rasters(ms, cell_size);
  const std::string name = lower_case(method);
  auto sharpened = without_gil([&] { return pansharpening::pansharpen(pan_raster, bands, name); });
  return PyRef::steal(stack_to_numpy(std::move(sharpened.cells), sharpened.bands, sharpened.rows,
                                     sharpened.cols));
}

constexpr FunctionDef kFunctions[] = {
    def<pansharpen_py>(R"(pansharpen_compute(pan, ms, cell_size=1.0, method="brovey")
--

Sharpen a multispectral stack (bands, rows, cols) with a co-registered
panchromatic band on the same grid.

method: "brovey" (the default), "gram_schmidt" or "gs", or "pca".
Returns a (bands, rows, cols) array with as many bands as ms.)"),
};

}  // namespace

FunctionTable pansharpening_functions() { return kFunctions; }

}  // namespace velmora::python
