/*
 * Replaces the pending error from a failed argument conversion with a new TypeError whose message
 * names the argument.
 */
#include "binding/function.hpp"

namespace velmora::python {

void rethrow_with_argument_name(const std::string& name) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef original_type = PyRef::steal(type), original = PyRef::steal(value),
        original_traceback = PyRef::steal(traceback);

  std::string message = "argument '" + name + "': ";
  if (PyRef text = PyRef::steal(PyObject_Str(original.get()))) {
    if (const char* s = PyUnicode_AsUTF8AndSize(text.get(), nullptr)) message += s;
  }
  // If str() failed, the message keeps only its prefix, and that failure is cleared before the new
  // TypeError is built.
  PyErr_Clear();

  // The original's traceback is not carried over; only its cause is.
  PyRef renamed = PyRef::steal(check(PyObject_CallFunction(PyExc_TypeError, "s", message.c_str())));
  if (PyObject* cause = PyException_GetCause(original.get()))  // new reference, stolen below
    PyException_SetCause(renamed.get(), cause);
  PyErr_SetObject(PyExc_TypeError, renamed.get());
  throw PythonErrorSet{};
}

}  // namespace velmora::python
