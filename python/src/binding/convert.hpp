#pragma once
// Conversion of Python arguments to native types, one `FromPython<T>` per kind.
//
// A converter either returns the value or throws PythonErrorSet with the
// interpreter's error set; the call frame then prefixes TypeErrors with the
// argument's name ("argument 'dem': ...") and lets other errors through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/arrays.hpp"
#include "binding/errors.hpp"
#include "binding/python.hpp"
#include "raster/cell_index.hpp"

namespace velmora::python {

// Raises "'{type}' object cannot be converted to '{kind}'", with what was
// received when it helps (arrays of the wrong shape or dtype), after `where`
// (which item of a sequence, say).
[[noreturn]] void refuse(PyObject* object, const char* kind, const std::string& where = {});

template <class T>
struct FromPython;

template <>
struct FromPython<double> {
  static double convert(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
    return v;
  }
};

// Radii, counts, indices: anything with __index__; floats are refused and
// negative values raise the interpreter's OverflowError.
template <>
struct FromPython<std::size_t> {
  static std::size_t convert(PyObject* o) {
    PyRef index = PyRef::steal(check(PyNumber_Index(o)));
    const std::size_t v = PyLong_AsSize_t(index.get());
    if (v == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw PythonErrorSet{};
    return v;
  }
};

template <>
struct FromPython<std::uint32_t> {
  static std::uint32_t convert(PyObject* o);
};

template <>
struct FromPython<bool> {
  static bool convert(PyObject* o);
};

template <>
struct FromPython<std::string> {
  static std::string convert(PyObject* o);
};

// Source cells: any sequence (list, tuple, (n, 2) array) of (row, col) pairs
// of non-negative integers.
template <>
struct FromPython<std::vector<CellIndex>> {
  static std::vector<CellIndex> convert(PyObject* o);
};

template <class T>
struct FromPython<std::optional<T>> {
  static std::optional<T> convert(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return FromPython<T>::convert(o);
  }
};

// A sequence of numbers (a list, a tuple, a NumPy array of any numeric dtype;
// not text), each item through Python's float conversion. Also how a value
// returned by Python code is read as floats.
template <>
struct FromPython<std::vector<double>> {
  static std::vector<double> convert(PyObject* o);
};

template <class T, int N>
struct FromPython<NdArray<T, N>> {
  static NdArray<T, N> convert(PyObject* o);
};

// A sequence (not text) of arrays, each accepted as an NdArray<T, N> argument.
template <class T, int N>
struct FromPython<NdArrayList<T, N>> {
  static NdArrayList<T, N> convert(PyObject* o);
};

// Any object, taken as it is (callables called later).
template <>
struct FromPython<PyObject*> {
  static PyObject* convert(PyObject* o) { return o; }
};

}  // namespace velmora::python
