/*
 * Turns one function-table entry into a module attribute. The first docstring line is parsed as a
 * Signature, and its parameter count is checked against the callable's arity. The Signature and
 * the PyMethodDef are then stored through the entry's pointers. Finally a built-in bound to the
 * module is created, its name is appended to `__all__`, and it is set on the module.
 */
#include "binding/registry.hpp"

namespace velmora::python {

void add_function(PyObject* module, const FunctionDef& function) {
  Signature signature = Signature::parse(function.doc);
  if (signature.parameters.size() != function.arity) {
    PyErr_Format(PyExc_SystemError, "velmora: %s lists %zu parameters but its C++ callable takes %zu",
                 signature.display_name.c_str(), signature.parameters.size(), function.arity);
    throw PythonErrorSet{};
  }
  // Assigning into an existing Signature keeps its address, so anything that already points at it
  // still sees the new contents.
  if (*function.signature)
    **function.signature = std::move(signature);
  else
    *function.signature = new Signature(std::move(signature));
  function.check_defaults();

  *function.method = PyMethodDef{(*function.signature)->function_name.c_str(),
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function.call)),
                                 METH_VARARGS | METH_KEYWORDS, function.doc};
  PyRef module_name = PyRef::steal(check(PyUnicode_FromString("velmora")));
  PyRef object = PyRef::steal(check(PyCFunction_NewEx(function.method, module, module_name.get())));
  PyRef name = PyRef::steal(check(PyObject_GetAttrString(object.get(), "__name__")));

  // On the first registration `__all__` is missing, so an empty list is created. Any error other
  // than AttributeError is passed on.
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonErrorSet{};
    PyErr_Clear();
    all = PyRef::steal(check(PyList_New(0)));
    check(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  check(PyList_Append(all.get(), name.get()));
  check(PyObject_SetAttr(module, name.get(), object.get()));
}

}  // namespace velmora::python
