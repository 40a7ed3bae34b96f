/*
 * Builds the georeferencing dict shared by the remote-data results. Both public overloads go
 * through one builder, which adds a nodata key only when it is given a pointer to a value.
 */
#include "remote/meta_dict.hpp"

#include <string>
#include <tuple>

#include "binding/result.hpp"

namespace velmora::python {
namespace {

// A null pointer omits the nodata key. A pointer to an empty optional still adds the key, with
// None.
PyRef build(const GridMeta& grid, const std::optional<double>* nodata) {
  PyRef dict = PyRef::steal(check(PyDict_New()));
  // Written as a 6-tuple in the order that coefficients() returns them.
  const auto c = grid.transform.coefficients();
  set_item(dict.get(), "transform",
           PyRef::steal(to_python(std::make_tuple(c[0], c[1], c[2], c[3], c[4], c[5]))));
  std::optional<std::string> crs;
  // None when there is no CRS or when it has no EPSG code. An EPSG code of 4326 becomes
  // "EPSG:4326".
  if (grid.crs && grid.crs->epsg) crs = "EPSG:" + std::to_string(*grid.crs->epsg);
  set_item(dict.get(), "crs", PyRef::steal(to_python(std::move(crs))));
  if (nodata) set_item(dict.get(), "nodata", PyRef::steal(to_python(std::optional<double>(*nodata))));
  set_item(dict.get(), "width", PyRef::steal(to_python(grid.width)));
  set_item(dict.get(), "height", PyRef::steal(to_python(grid.height)));
  return dict;
}

}  // namespace

// PyDict_SetItemString takes its own reference to the value, so the PyRef passed in releases just
// its own reference on return.
void set_item(PyObject* dict, const char* key, PyRef value) {
  check(PyDict_SetItemString(dict, key, value.get()));
}

PyRef meta_dict(const GridMeta& grid) { return build(grid, nullptr); }

// The parameter lives until build returns, so passing its address is valid for the whole call.
PyRef meta_dict(const GridMeta& grid, std::optional<double> nodata) {
  return build(grid, &nodata);
}

}  // namespace velmora::python
