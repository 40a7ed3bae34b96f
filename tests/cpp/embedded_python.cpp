/*
 * Compiles a block of Python source as a module body and runs it in __main__'s namespace; any
 * exception, a syntax error at compile time included, becomes a non-fatal gtest failure showing
 * the repr of the exception value and the code.
 */
#include "embedded_python.hpp"

namespace velmora::testing {

void expect_python(const std::string& code) {
  python::PyRef compiled = python::PyRef::steal(Py_CompileString(code.c_str(), "<test>", Py_file_input));
  python::PyRef result;
  if (compiled) {
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = PyModule_GetDict(main);       // borrowed
    result = python::PyRef::steal(PyEval_EvalCode(compiled.get(), globals, globals));
  }
  if (!result) {
    PyObject *type, *value, *traceback;
    // PyErr_Fetch hands over owned references, so each is released after the repr is built.
    PyErr_Fetch(&type, &value, &traceback);
    python::PyRef message = python::PyRef::steal(value ? PyObject_Repr(value) : nullptr);
    const char* text = message ? PyUnicode_AsUTF8AndSize(message.get(), nullptr) : "(no message)";
    ADD_FAILURE() << "Python raised " << (text ? text : "?") << "\nin:\n" << code;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
  }
}

}  // namespace velmora::testing
