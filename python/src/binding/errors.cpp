/*
 * Turns failures into Python exceptions at a call's boundary, and a pending Python error back into
 * text. translate_exception rethrows the exception being handled and sets one Python error for
 * each C++ type it knows, with a panic type, created lazily, for the rest. take_error_text goes
 * the other way and lifts a pending error off the interpreter.
 */
#include "binding/errors.hpp"

#include <new>

#include "cancellation.hpp"
#include "raster/buffer.hpp"

namespace velmora::python {

PyObject* panic_exception_type() noexcept {
  // Created on the first call and kept in a function-local static. If creation fails, the static
  // stays null for good, and raise_panic then sets nothing.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "velmora_runtime.PanicException",
      "A fault inside velmora's native code. Please report it with the call that raised it.",
      PyExc_BaseException, nullptr);
  return type;
}

void to_value_error(const Error& error) noexcept {
  PyErr_SetString(PyExc_ValueError, error.display().c_str());
}

std::string take_error_text() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonErrorSet{};
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef kind = PyRef::steal(type), error = PyRef::steal(value), trace = PyRef::steal(traceback);
  std::string text = "Exception";
  if (PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(kind.get()))))
    if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), nullptr)) text = s;
  // Clears any failure from the name lookup, so that str() below runs with no error pending.
  PyErr_Clear();
  if (PyRef message = PyRef::steal(PyObject_Str(error.get()))) {
    Py_ssize_t size = 0;
    // An empty message adds nothing: ValueError("bad") gives "ValueError: bad", and ValueError()
    // gives "ValueError".
    if (const char* s = PyUnicode_AsUTF8AndSize(message.get(), &size); s && size > 0)
      text += ": " + std::string(s, std::size_t(size));
  }
  PyErr_Clear();
  return text;
}

namespace {
void raise_panic(const char* message) noexcept {
  if (PyObject* type = panic_exception_type()) PyErr_SetString(type, message);
}
}  // namespace

void translate_exception() noexcept {
  try {
    // Rethrowing the active exception lets the handlers below pick it by its type.
    throw;
  } catch (const PythonErrorSet&) {
    if (!PyErr_Occurred()) raise_panic("a Python error was reported but none was set");
  } catch (const Cancelled&) {
    // A call is cancelled only for a signal handler's exception, which stays set.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const Error& e) {
    to_value_error(e);
  } catch (const ValueErrorText& e) {
    PyErr_SetString(PyExc_ValueError, e.text);
  } catch (const ValueErrorMessage& e) {
    // Built with an explicit length so that NUL characters in the text are kept. If building
    // fails, that failure stays as the call's error.
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(e.text.data(), Py_ssize_t(e.text.size())));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  } catch (const RuntimeErrorText& e) {
    PyErr_SetString(PyExc_RuntimeError, e.text);
  } catch (const AllocationFailure& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, "cannot allocate memory for the computation");
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
}

}  // namespace velmora::python
