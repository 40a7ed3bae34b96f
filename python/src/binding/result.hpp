/*
 * Converts each native result type into a new Python reference. Rasters and owned arrays go
 * through the bridge functions to NumPy. Numbers, bools and strings become Python scalars and str.
 * An optional becomes its value or None, and a tuple becomes a Python tuple converted item by
 * item. Every C API result that can be null passes through check.
 */
#pragma once
// Conversion of native results to Python objects (with the interpreter lock held).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "binding/bridge.hpp"
#include "binding/errors.hpp"
#include "binding/python.hpp"

namespace velmora::python {

inline PyObject* to_python(Raster<double>&& r) { return raster_to_numpy(std::move(r)); }
inline PyObject* to_python(Raster<std::uint8_t>&& r) { return raster_u8_to_numpy(std::move(r)); }
inline PyObject* to_python(Raster<std::int32_t>&& r) {
  return raster_i32_to_numpy_f64(std::move(r));
}
inline PyObject* to_python(double v) { return check(PyFloat_FromDouble(v)); }
// The bool singletons get an added reference, so the caller owns one reference, just as with the
// newly created objects.
inline PyObject* to_python(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
inline PyObject* to_python(std::size_t v) { return check(PyLong_FromSize_t(v)); }
inline PyObject* to_python(std::uint32_t v) { return check(PyLong_FromUnsignedLong(v)); }
inline PyObject* to_python(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
inline PyObject* to_python(const std::string& v) {
  return check(PyUnicode_FromStringAndSize(v.data(), Py_ssize_t(v.size())));
}
template <class T>
PyObject* to_python(std::optional<T>&& v) {
  // An empty optional yields None with its own added reference. A full one is converted through
  // the overload of its value type.
  return v ? to_python(std::move(*v)) : Py_NewRef(Py_None);
}
inline PyObject* to_python(PyRef&& o) { return o.release(); }
template <std::size_t Rank>
PyObject* to_python(OwnedArray<Rank>&& a) {
  return owned_to_numpy(std::move(a.cells), a.shape);
}

template <class... T>
PyObject* to_python(std::tuple<T...>&& values) {
  // A std::tuple<Raster<double>, double> gives a Python tuple of size 2.
  PyRef tuple = PyRef::steal(check(PyTuple_New(sizeof...(T))));
  std::size_t i = 0;
  // Items are converted in order; a failure drops the tuple and what it holds.
  std::apply(
      [&](auto&&... v) {
        ((check(PyTuple_SetItem(tuple.get(), Py_ssize_t(i++), to_python(std::move(v))))), ...);
      },
      std::move(values));
  // Ownership passes to the caller only after every slot has been filled.
  return tuple.release();
}

}  // namespace velmora::python
