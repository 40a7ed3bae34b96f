#pragma once
// Registration of one table entry as a module function. Every function comes
// in here at import, so each signature line is checked against its C++
// callable's parameters and defaults in the same way.

#include <span>

#include "binding/function.hpp"

namespace velmora::python {

// Adds one function to the module: creates the built-in function bound to the
// module, appends its name to `__all__` and sets the attribute. Throws
// PythonErrorSet on failure.
void add_function(PyObject* module, const FunctionDef& function);

}  // namespace velmora::python
