#include "binding/convert.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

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

void refuse(PyObject* object, const char* kind, const std::string& where) {
  std::string message = where + "'" + type_name(object) + "' object cannot be converted to '" + kind + "'";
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

namespace {

// Sequences that are not text.
bool is_sequence(PyObject* o) {
  return PySequence_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o) &&
         !PyByteArray_Check(o);
}

std::size_t sequence_length(PyObject* o) {
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PythonErrorSet{};
  return std::size_t(n);
}

// Room reserved ahead for a sequence's items: a length that __len__ reports
// is not trusted with a large allocation before the items are there.
constexpr std::size_t kReserveAhead = std::size_t(1) << 16;

}  // namespace

std::vector<double> FromPython<std::vector<double>>::convert(PyObject* o) {
  if (!is_sequence(o)) refuse(o, "sequence of floats");
  std::vector<double> values;
  // A plain one-dimensional float64 array (what models return) is read in
  // place: its items' float conversion gives exactly its values.
  if (PyArray_CheckExact(o) && SeriesF64::accepts(o)) {
    const SeriesF64 array(reinterpret_cast<PyArrayObject*>(o));
    values.resize(array.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      std::memcpy(&values[i], array.bytes() + std::ptrdiff_t(i) * array.stride(0), sizeof(double));
    return values;
  }
  const std::size_t n = sequence_length(o);
  values.reserve(std::min(n, kReserveAhead));
  for (std::size_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(check(PySequence_GetItem(o, Py_ssize_t(i))));
    values.push_back(FromPython<double>::convert(item.get()));
  }
  return values;
}

std::vector<CellIndex> FromPython<std::vector<CellIndex>>::convert(PyObject* o) {
  if (!is_sequence(o)) refuse(o, "sequence of (row, col) tuples");
  const Py_ssize_t count = PySequence_Size(o);
  if (count < 0) throw PythonErrorSet{};
  std::vector<CellIndex> cells;
  cells.reserve(std::size_t(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef item = PyRef::steal(check(PySequence_GetItem(o, i)));
    if (!is_sequence(item.get())) refuse(item.get(), "(row, col) tuple");
    const Py_ssize_t size = PySequence_Size(item.get());
    if (size < 0) throw PythonErrorSet{};
    if (size != 2) refuse(item.get(), "(row, col) tuple");
    PyRef row = PyRef::steal(check(PySequence_GetItem(item.get(), 0)));
    PyRef col = PyRef::steal(check(PySequence_GetItem(item.get(), 1)));
    cells.push_back({FromPython<std::size_t>::convert(row.get()),
                     FromPython<std::size_t>::convert(col.get())});
  }
  return cells;
}

namespace {

// numpy.ma's function `name`, looked up once (sub-interpreters are refused,
// so one interpreter's objects serve for the life of the process).
PyObject* numpy_ma(const char* name, PyObject*& cached) {
  if (!cached) {
    PyRef module = PyRef::steal(check(PyImport_ImportModule("numpy.ma")));
    cached = check(PyObject_GetAttrString(module.get(), name));
  }
  return cached;
}

// How many cells of `o` are masked: 0 for anything but a numpy.ma.MaskedArray
// with masked cells.
std::size_t masked_cells(PyObject* o) {
  if (Py_IS_TYPE(o, &PyArray_Type)) return 0;  // a plain ndarray: the common case
  static PyObject* masked_array = nullptr;
  static PyObject* count_masked = nullptr;
  const int is_masked = PyObject_IsInstance(o, numpy_ma("MaskedArray", masked_array));
  if (is_masked < 0) throw PythonErrorSet{};
  if (!is_masked) return 0;
  PyRef count = PyRef::steal(
      check(PyObject_CallFunctionObjArgs(numpy_ma("count_masked", count_masked), o, nullptr)));
  PyRef index = PyRef::steal(check(PyNumber_Index(count.get())));  // a NumPy integer
  const std::size_t n = PyLong_AsSize_t(index.get());
  if (n == std::size_t(-1) && PyErr_Occurred()) throw PythonErrorSet{};
  return n;
}

// The array an argument (or list item, `where` naming it) is read from: `o`
// itself, or for a masked array with masked cells a float64 copy in the same
// memory order with NaN in them; a masked array of another type with masked
// cells is refused. `o` must be an accepted array.
template <class T, int N>
PyRef readable_array(PyObject* o, const std::string& where) {
  const std::size_t masked = masked_cells(o);
  auto* array = reinterpret_cast<PyArrayObject*>(o);
  // Every reader of 2-D arrays refuses one with gaps; filling it would produce
  // a gapless copy and hide that refusal.
  if (masked == 0 ||
      (N == 2 && !PyArray_IS_C_CONTIGUOUS(array) && !PyArray_IS_F_CONTIGUOUS(array)))
    return PyRef::borrow(o);
  if constexpr (std::is_same_v<T, double>) {
    PyRef method = PyRef::steal(check(PyUnicode_FromString("filled")));
    PyRef nan = PyRef::steal(check(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN())));
    PyRef filled =
        PyRef::steal(check(PyObject_CallMethodObjArgs(o, method.get(), nan.get(), nullptr)));
    if (!NdArray<T, N>::accepts(filled.get())) refuse(filled.get(), kind_name<T, N>(), where);
    return filled;
  } else {
    const std::string message = where + "masked array with " + std::to_string(masked) +
                                (masked == 1 ? " masked cell" : " masked cells") +
                                ": fill the mask with a value first, for example "
                                "array.filled(0)";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw PythonErrorSet{};
  }
}

}  // namespace

template <class T, int N>
NdArray<T, N> FromPython<NdArray<T, N>>::convert(PyObject* o) {
  if (!NdArray<T, N>::accepts(o)) refuse(o, kind_name<T, N>());
  PyRef readable = readable_array<T, N>(o, {});
  if (readable.get() == o) return NdArray<T, N>(reinterpret_cast<PyArrayObject*>(o));
  return NdArray<T, N>(std::move(readable));
}

template <class T, int N>
NdArrayList<T, N> FromPython<NdArrayList<T, N>>::convert(PyObject* o) {
  const std::string kind = std::string("sequence of ") + kind_name<T, N>() + "s";
  if (!is_sequence(o)) refuse(o, kind.c_str());
  const std::size_t n = sequence_length(o);
  NdArrayList<T, N> list;
  for (std::size_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(check(PySequence_GetItem(o, Py_ssize_t(i))));
    const std::string where = "item " + std::to_string(i) + ": ";
    if (!NdArray<T, N>::accepts(item.get())) refuse(item.get(), kind_name<T, N>(), where);
    list.push_back(readable_array<T, N>(item.get(), where));
  }
  return list;
}

template struct FromPython<ArrayF64>;
template struct FromPython<ArrayU8>;
template struct FromPython<StackF64>;
template struct FromPython<SeriesF64>;
template struct FromPython<ArrayListF64>;

}  // namespace velmora::python
