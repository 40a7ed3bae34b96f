#include "binding/convert.hpp"

#include <string>

namespace velmora::python {
namespace {

std::string type_name(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  return text;
}

std::string array_description(PyArrayObject* array) {
  std::string dtype = "unknown";
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(array), "dtype"));
  if (name) {
    PyRef text = PyRef::steal(PyObject_Str(name.get()));
    if (text)
      if (const char* s = PyUnicode_AsUTF8AndSize(text.get(), nullptr)) dtype = s;
  }
  PyErr_Clear();
  if (!PyArray_ISNOTSWAPPED(array)) dtype += ", non-native byte order";
  return std::to_string(PyArray_NDIM(array)) + "-D " + dtype + " array";
}

template <class T, int N>
const char* kind_name() {
  if constexpr (std::is_same_v<T, double>) {
    if constexpr (N == 1) return "1-D float64 array";
    if constexpr (N == 2) return "2-D float64 array";
    if constexpr (N == 3) return "3-D float64 array";
  } else {
    return "2-D uint8 array";
  }
}

}  // namespace

void refuse(PyObject* object, const char* kind) {
  std::string message = "'" + type_name(object) + "' object cannot be converted to '" + kind + "'";
  if (PyArray_Check(object))
    message += " (got a " + array_description(reinterpret_cast<PyArrayObject*>(object)) + ")";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonErrorSet{};
}

std::uint32_t FromPython<std::uint32_t>::convert(PyObject* o) {
  PyRef index = PyRef::steal(check(PyNumber_Index(o)));
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) throw PythonErrorSet{};
  if (v < 0 || v > 4294967295LL) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw PythonErrorSet{};
  }
  return static_cast<std::uint32_t>(v);
}

bool FromPython<bool>::convert(PyObject* o) {
  // bool and its subclasses, and NumPy's boolean scalars; 0 and 1 are not flags.
  if (PyBool_Check(o) || PyArray_IsScalar(o, Bool)) {
    const int truth = PyObject_IsTrue(o);
    if (truth < 0) throw PythonErrorSet{};
    return truth == 1;
  }
  refuse(o, "bool");
}

std::string FromPython<std::string>::convert(PyObject* o) {
  if (!PyUnicode_Check(o)) refuse(o, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  if (!text) throw PythonErrorSet{};
  return std::string(text, static_cast<std::size_t>(size));
}

std::vector<double> FromPython<std::vector<double>>::convert(PyObject* o) {
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) refuse(o, "sequence of floats");
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PythonErrorSet{};
  std::vector<double> values;
  values.reserve(std::size_t(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(check(PySequence_GetItem(o, i)));
    values.push_back(FromPython<double>::convert(item.get()));
  }
  return values;
}

template <class T, int N>
NdArray<T, N> FromPython<NdArray<T, N>>::convert(PyObject* o) {
  if (!NdArray<T, N>::accepts(o)) refuse(o, kind_name<T, N>());
  return NdArray<T, N>(reinterpret_cast<PyArrayObject*>(o));
}

template struct FromPython<ArrayF64>;
template struct FromPython<ArrayU8>;
template struct FromPython<StackF64>;
template struct FromPython<SeriesF64>;

}  // namespace velmora::python
