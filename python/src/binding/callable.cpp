/*
 * Calls a Python object with positional arguments by packing new references to them into a tuple
 * and invoking the object without keyword arguments.
 */
#include "binding/callable.hpp"

#include "binding/errors.hpp"

namespace velmora::python {

PyRef PyCallable::operator()(std::initializer_list<PyObject*> arguments) const {
  PyRef tuple = PyRef::steal(check(PyTuple_New(Py_ssize_t(arguments.size()))));
  Py_ssize_t i = 0;
  for (PyObject* argument : arguments)
    check(PyTuple_SetItem(tuple.get(), i++, Py_NewRef(argument)));  // the tuple takes the new reference
  return PyRef::steal(check(PyObject_Call(object_.get(), tuple.get(), nullptr)));
}

}  // namespace velmora::python
