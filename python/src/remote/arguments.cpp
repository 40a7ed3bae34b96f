/*
 * Converts Python arguments for the remote-data functions into a bounding box and a list of
 * strings. A wrong type, a wrong length or an element that does not convert raises the matching
 * Python error.
 */
#include "remote/arguments.hpp"

#include <string>

namespace velmora::python {

cloud::BBox FromPython<cloud::BBox>::convert(PyObject* o) {
  if (!PyTuple_Check(o)) refuse(o, "PyTuple");
  const Py_ssize_t n = PyTuple_Size(o);
  // Checked before any element is read, so PyTuple_GetItem stays in range. A 3-tuple gives
  // "expected tuple of length 4, but got tuple of length 3".
  if (n != 4)
    throw ValueErrorMessage{"expected tuple of length 4, but got tuple of length " +
                            std::to_string(n)};
  double v[4];
  for (Py_ssize_t i = 0; i < 4; ++i) v[i] = FromPython<double>::convert(PyTuple_GetItem(o, i));
  return cloud::BBox{v[0], v[1], v[2], v[3]};
}

std::vector<std::string> FromPython<std::vector<std::string>>::convert(PyObject* o) {
  // A str is itself a sequence of one-character strings. Without this test, "red" would become
  // ["r", "e", "d"].
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    throw PythonErrorSet{};
  }
  if (!PySequence_Check(o)) refuse(o, "Sequence");
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PythonErrorSet{};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, so it is stolen here and released after each
    // element is converted.
    PyRef item = PyRef::steal(check(PySequence_GetItem(o, i)));
    out.push_back(FromPython<std::string>::convert(item.get()));
  }
  return out;
}

}  // namespace velmora::python
