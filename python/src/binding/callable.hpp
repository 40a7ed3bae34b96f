#pragma once
// A Python callable argument (a model's predict method, say): bound as any
// object, untested until it is called, and called with positional arguments
// only.

#include <initializer_list>

#include "binding/convert.hpp"
#include "binding/python.hpp"

namespace velmora::python {

class PyCallable {
 public:
  explicit PyCallable(PyObject* object) : object_(PyRef::borrow(object)) {}

  // The call's result. When the call raises (or the object is not callable),
  // the exception stays set and PythonErrorSet is thrown, so the caller's
  // caller sees it unchanged.
  PyRef operator()(std::initializer_list<PyObject*> arguments) const;

 private:
  PyRef object_;
};

template <>
struct FromPython<PyCallable> {
  static PyCallable convert(PyObject* o) { return PyCallable(o); }
};

}  // namespace velmora::python
